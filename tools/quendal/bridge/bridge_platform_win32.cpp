#include <winsock2.h>
// before windows.h
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cstdlib>
#include <string>

#include "bridge/bridge_platform.h"

namespace quendal_bridge {

bool system_random(unsigned char* out, size_t n) {
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

namespace {

// The user this process runs as, when that user is an administrator in this process (elevated,
// or without UAC): a file only they may change is an administrators' file.
bool running_user_if_admin(std::string* sid_bytes) {
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  BOOL member = FALSE;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size) ||
      !CheckTokenMembership(nullptr, admins, &member) || !member) {
    return false;
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  BYTE buffer[256];
  DWORD got = 0;
  const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &got) != 0;
  CloseHandle(token);
  if (!ok) return false;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  sid_bytes->assign(static_cast<const char*>(sid), GetLengthSid(sid));
  return true;
}

}  // namespace

bool only_admins_may_write(const std::string& path, std::string* why) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *why = "not a regular file, or not there";
    return false;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    *why = "its access list cannot be read";
    return false;
  }
  // A null list lets everyone do everything; otherwise every entry that grants a change must be
  // for the administrators or the system.
  bool others = dacl == nullptr;
  std::string admin_user;
  const bool user_is_admin = running_user_if_admin(&admin_user);
  const DWORD kChange = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL |
                        WRITE_DAC | WRITE_OWNER | DELETE | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && !others; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kChange) == 0) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    const bool this_admin = user_is_admin && EqualSid(sid, const_cast<char*>(admin_user.data()));
    if (!IsWellKnownSid(sid, WinBuiltinAdministratorsSid) &&
        !IsWellKnownSid(sid, WinLocalSystemSid) && !this_admin) {
      others = true;
    }
  }
  LocalFree(sd);
  if (others) {
    *why = "its access list lets others than Administrators and SYSTEM change it";
    return false;
  }
  return true;
}

bool write_admin_file(const std::string& path, const std::string& text, std::string* why) {
  // Administrators and SYSTEM full control, the machine's users read; nothing inherited.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          "D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;BU)", SDDL_REVISION_1, &sd, nullptr)) {
    *why = "no security descriptor could be made";
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "cannot be created (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  CloseHandle(h);
  if (!ok) *why = "cannot be written";
  return ok;
}

bool prepare_listener(std::uintptr_t socket) {
  const BOOL on = TRUE;
  return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                    reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

std::string default_settings_path() {
  const char* data = std::getenv("ProgramData");
  return std::string(data != nullptr ? data : "C:\\ProgramData") + "\\Quendal\\serve.json";
}

std::string default_token_path() {
  const char* local = std::getenv("LOCALAPPDATA");
  return std::string(local != nullptr ? local : ".") + "\\Quendal\\serve-token";
}

}  // namespace quendal_bridge
