// The library's own files on Windows: a new file gets a security descriptor whose only entry
// gives the user the process runs as full access, and that takes no entries from the folder.
// An existing file's access rules are left unjudged: reading them back takes more than a check
// of mode bits, and the file keeps the rules its maker gave it.
#include <windows.h>

#include <vector>

#include "platform/private_file.h"

namespace quendal {

namespace {

// A security descriptor for "this user alone": the token's user SID, one allow entry, and a
// protected DACL (no inherited entries merged in). Empty when any step fails.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool got =
        size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size) != 0;
    CloseHandle(token);
    if (!got) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(acl_size);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    ok_ = InitializeAcl(acl, acl_size, ACL_REVISION) &&
          AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
          InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  // Null when the descriptor could not be made: the file then keeps the folder's rules.
  SECURITY_DESCRIPTOR* Descriptor() { return ok_ ? &descriptor_ : nullptr; }

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;  // DWORD-aligned enough: the vector's storage comes from new
  SECURITY_DESCRIPTOR descriptor_ = {};
  bool ok_ = false;
};

}  // namespace

intptr_t open_private_file(const char* path, const char*, bool readable, bool* created) {
  *created = false;
  if (path == nullptr || *path == '\0') return kNoPrivateFile;
  OwnerOnly owner_only;
  // Not inherited by the caller's child processes.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, owner_only.Descriptor(), FALSE};
  // Appending only: every write goes to the end of the file, whoever else writes to it.
  const DWORD access = FILE_APPEND_DATA | SYNCHRONIZE | (readable ? FILE_READ_DATA : 0);
  HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoPrivateFile;
  const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
  // A pipe or a device could hold a write up for ever: only a file on a disk is taken.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return kNoPrivateFile;
  }
  *created = made;
  return reinterpret_cast<intptr_t>(h);
}

void diagnostic_line(const char* line) {
  OutputDebugStringA(line);
  OutputDebugStringA("\n");
}

}  // namespace quendal
