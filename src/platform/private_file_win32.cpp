// The library's own files on Windows: a new file gets a security descriptor whose only entry
// gives the user the process runs as full access, and that takes no entries from the folder.
// An existing file keeps the rules its maker gave it; when they let others in, that is said.
#include <windows.h>
// The security API's declarations need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/private_file.h"
#include "platform/private_file_win32.h"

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

// The user this process runs as (TOKEN_USER); empty when it cannot be read.
std::vector<BYTE> token_user() {
  std::vector<BYTE> user;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.resize(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE kind) { return IsWellKnownSid(sid, kind) != 0; }

// A SID as a person reads it: the common groups by name, any other as its S-1-... string.
std::string sid_name(PSID sid) {
  const struct {
    WELL_KNOWN_SID_TYPE kind;
    const char* name;
  } kNames[] = {{WinWorldSid, "Everyone"},
                {WinBuiltinUsersSid, "Users"},
                {WinAuthenticatedUserSid, "Authenticated Users"},
                {WinBuiltinGuestsSid, "Guests"},
                {WinInteractiveSid, "Interactive"},
                {WinNetworkSid, "Network"},
                {WinAnonymousSid, "Anonymous"}};
  for (const auto& n : kNames) {
    if (is_well_known(sid, n.kind)) return n.name;
  }
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "an unnamed account";
  std::string name = text;
  LocalFree(text);
  return name;
}

}  // namespace

std::string others_let_in(BOOL dacl_present, const ACL* dacl, PSID owner) {
  if (!dacl_present || dacl == nullptr) return "everyone (no access list)";
  const std::vector<BYTE> user = token_user();
  PSID me = user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  // Seeing that the file is there, reading its descriptor and waiting on it show nothing of
  // what it holds.
  const ACCESS_MASK kHarmless = SYNCHRONIZE | READ_CONTROL | FILE_READ_ATTRIBUTES;
  std::vector<std::string> names;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) continue;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // An entry only for what is made inside (a folder's) is not this file's.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & ~kHarmless) == 0) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((owner != nullptr && EqualSid(sid, owner)) || (me != nullptr && EqualSid(sid, me)) ||
        is_well_known(sid, WinLocalSystemSid) || is_well_known(sid, WinBuiltinAdministratorsSid) ||
        is_well_known(sid, WinCreatorOwnerRightsSid)) {
      continue;
    }
    const std::string name = sid_name(sid);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string who;
  for (const std::string& name : names) who += (who.empty() ? "" : ", ") + name;
  return who;
}

bool file_lets_others_in(const char* path, std::string* who) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL read_dacl = nullptr;
  const bool ok = GetSecurityDescriptorDacl(descriptor, &present, &read_dacl, &defaulted) != 0;
  if (ok) *who = others_let_in(present, read_dacl, owner);
  LocalFree(descriptor);
  return ok;
}

intptr_t open_private_file(const char* path, const char* what, bool readable, bool* created) {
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
  try {
    std::string who;
    if (!made && file_lets_others_in(path, &who) && !who.empty()) {
      notice_open_to_others(what, path, "its access list lets in " + who);
    }
  } catch (...) {
    // A notice is never worth the file: not even an allocation failure keeps it from the call.
  }
  return reinterpret_cast<intptr_t>(h);
}

void diagnostic_line(const char* line) {
  OutputDebugStringA(line);
  OutputDebugStringA("\n");
}

}  // namespace quendal
