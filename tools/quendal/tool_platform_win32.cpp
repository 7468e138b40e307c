// The quendal command on Windows.
#include <windows.h>
// The shell's and the security API's declarations need windows.h first.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tool_platform.h"

namespace quendal_tool {

namespace {

std::string from_wide(const wchar_t* text, UINT code_page) {
  int n = WideCharToMultiByte(code_page, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::wstring to_wide(const std::string& text, UINT code_page) {
  int n = MultiByteToWideChar(code_page, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return L"";
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.c_str(), -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

UINT g_console_output_cp = 0;
bool g_terminal = false;

void restore_console() {
  if (g_console_output_cp != 0) SetConsoleOutputCP(g_console_output_cp);
}

}  // namespace

void prepare_process(int* argc, char*** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr && count == *argc) {
    static std::vector<std::string> utf8;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i) utf8.push_back(from_wide(wide[i], CP_UTF8));
    for (std::string& a : utf8) pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    *argv = pointers.data();
  }
  if (wide != nullptr) LocalFree(wide);

  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
    g_console_output_cp = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(restore_console);
    // The live line moves the cursor with escape sequences, which a console takes once asked to.
    g_terminal = SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
}

bool stdout_is_terminal() { return g_terminal; }

long file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<long>(data.nFileSizeLow);
}

// _putenv_s changes the C runtime's copy, which the library's getenv reads, and the process's.
void set_env(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

void unset_env(const char* name) { _putenv_s(name, ""); }

void remove_file_now(const char* path) { DeleteFileA(path); }

std::string native_path(const std::string& given) {
  return from_wide(to_wide(given, CP_UTF8).c_str(), CP_ACP);
}

std::string invoked_path(const char* argv0) {
  std::string given = argv0 != nullptr ? argv0 : "";
  if (given.find_first_of("\\/") == std::string::npos) return given;
  char full[MAX_PATH + 1];
  DWORD n = GetFullPathNameA(native_path(given).c_str(), sizeof full, full, nullptr);
  return n == 0 || n > MAX_PATH ? given : from_wide(to_wide(full, CP_ACP).c_str(), CP_UTF8);
}

std::string describe_port(int, const std::string& device) {
  // Opened without asking to read or write, and closed at once: the port's settings and its
  // pending bytes are not touched. A port that another program holds refuses even this.
  HANDLE h = CreateFileA(device.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return ": exists";
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    return ": no such port on this machine";
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
    return ": exists but another program holds it";
  return ": cannot be opened (Windows error " + std::to_string(error) + ")";
}

bool port_is_free(int, const std::string& device, std::string* detail) {
  const std::string state = describe_port(0, device);
  *detail = device + state;
  return state == ": exists";
}

namespace {

bool is_device_path(const std::string& path) { return path.rfind("\\\\.\\", 0) == 0; }

// Whether the file's access list lets everyone, the machine's users or any signed-in user read it
// (an empty, null list lets everyone do everything).
bool readable_by_others(const std::string& path, std::string* shown) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    *shown = "access list unreadable";
    return false;
  }
  bool others = dacl == nullptr;
  const WELL_KNOWN_SID_TYPE kinds[] = {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid};
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && !others; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) == 0) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    for (WELL_KNOWN_SID_TYPE kind : kinds) {
      if (IsWellKnownSid(sid, kind)) others = true;
    }
  }
  LocalFree(sd);
  *shown = others ? "access list lets other users read it" : "access list: owner and system only";
  return others;
}

}  // namespace

FileFacts file_facts(const std::string& path) {
  FileFacts facts;
  if (is_device_path(path)) {
    facts.exists = true;
    facts.why_not = "a device path, not a regular file";
    return facts;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      facts.why_not = "Windows error " + std::to_string(error);
      return facts;
    }
    const size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const DWORD folder_attributes = GetFileAttributesA(folder.c_str());
    if (folder_attributes == INVALID_FILE_ATTRIBUTES ||
        (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      facts.why_not = "its folder " + folder + " does not exist";
    } else {
      facts.writable = true;
    }
    return facts;
  }
  facts.exists = true;
  facts.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  if (!facts.regular) {
    facts.why_not = "not a regular file";
    return facts;
  }
  facts.others_may_read = readable_by_others(path, &facts.access);
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    facts.why_not = "Windows error " + std::to_string(GetLastError());
  } else {
    facts.writable = true;
    CloseHandle(h);
  }
  return facts;
}

bool path_is_absolute(const std::string& path) {
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  return path.rfind("\\\\", 0) == 0 || path.rfind("//", 0) == 0;
}

FILE* create_private_file(const std::string& path, std::string* error) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    *error =
        code == ERROR_FILE_EXISTS ? "it exists already" : "Windows error " + std::to_string(code);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  FILE* f = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (f == nullptr) {
    *error = "cannot open it for writing";
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(h);
    }
    DeleteFileA(path.c_str());
  }
  return f;
}

std::string system_description() {
  // The version Windows reports to programs that declare no support for it is capped; ntdll's
  // own call tells the truth.
  typedef LONG(WINAPI * GetVersionFn)(OSVERSIONINFOW*);
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  GetVersionFn get = ntdll == nullptr ? nullptr
                                      : reinterpret_cast<GetVersionFn>(reinterpret_cast<void*>(
                                            GetProcAddress(ntdll, "RtlGetVersion")));
  std::string text = "Windows";
  if (get != nullptr && get(&v) == 0) {
    text += " " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
            std::to_string(v.dwBuildNumber);
  }
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  text += info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? " x64" : " x86";
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = sizeof name;
  if (GetComputerNameA(name, &n)) text += std::string(" (") + name + ")";
  return text + (sizeof(void*) == 4 ? ", 32-bit command" : ", 64-bit command");
}

}  // namespace quendal_tool
