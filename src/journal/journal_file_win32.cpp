// The journal's file on Windows: FILE_APPEND_DATA writes, FlushFileBuffers after each record.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "journal/journal_file.h"
#include "platform/private_file.h"

namespace quendal {
namespace journal {

bool JournalFile::Open(const char* path) {
  Close();
  // Created with a security descriptor for its owner alone; only a file on a disk is taken.
  bool created = false;
  const intptr_t file = open_private_file(path, kJournalName, true, &created);
  if (file == kNoPrivateFile) return false;
  HANDLE h = reinterpret_cast<HANDLE>(file);
  handle_ = reinterpret_cast<intptr_t>(h);
  // A process that died in the middle of a record left it without its line end: the next record
  // starts on a line of its own, so that only the torn one is lost.
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(size.QuadPart - 1);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD got = 0;
    if (ReadFile(h, &last, 1, &got, &at) && got == 1 && last != '\n' && !Append("\n")) {
      Close();
      return false;
    }
  }
  return true;
}

bool JournalFile::Append(const std::string& bytes) {
  if (handle_ == kClosed) return false;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    DWORD want = static_cast<DWORD>(bytes.size() - done);
    if (!WriteFile(h, bytes.data() + done, want, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return FlushFileBuffers(h) != 0;
}

bool JournalFile::LockCall(unsigned long long lock_id) {
  if (handle_ == kClosed || lock_id >= kLockIdLimit) return false;
  const unsigned long long at = kLockAreaStart + lock_id;
  OVERLAPPED range = {};
  range.Offset = static_cast<DWORD>(at);
  range.OffsetHigh = static_cast<DWORD>(at >> 32);
  return LockFileEx(reinterpret_cast<HANDLE>(handle_),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) != 0;
}

bool JournalFile::LockFirstByte(int wait_ms) {
  if (handle_ == kClosed) return false;
  // Held briefly by whoever looks a key up; polled rather than waited on, so that a stuck
  // holder costs a bounded wait.
  for (int waited = 0;; waited += 5) {
    OVERLAPPED range = {};
    if (LockFileEx(reinterpret_cast<HANDLE>(handle_),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
      return true;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION || waited >= wait_ms) return false;
    Sleep(5);
  }
}

bool make_private_folder(const std::string& path) {
  // The folder inherits the journal folder's protection; the files in it are made owner-only
  // one by one, as the journal is.
  CreateDirectoryA(path.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

long long file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return -1;
  }
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool remove_file(const std::string& path) {
  return DeleteFileA(path.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool rename_file(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

LockState call_lock_state(const char* path, unsigned long long lock_id) {
  if (lock_id >= kLockIdLimit) return LockState::kCannotTell;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LockState::kCannotTell;
  const unsigned long long at = kLockAreaStart + lock_id;
  OVERLAPPED range = {};
  range.Offset = static_cast<DWORD>(at);
  range.OffsetHigh = static_cast<DWORD>(at >> 32);
  // A shared lock is refused only while a call holds its exclusive one.
  LockState state = LockState::kCannotTell;
  if (LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    UnlockFileEx(h, 0, 1, 0, &range);
    state = LockState::kFree;
  } else if (GetLastError() == ERROR_LOCK_VIOLATION) {
    state = LockState::kHeld;
  }
  CloseHandle(h);
  return state;
}

bool is_regular_file(const char* path) {
  HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(h);
  return regular;
}

bool is_absolute_path(const std::string& path) {
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && slash(path[2])) {
    return true;
  }
  return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

std::string absolute_path(const std::string& path) {
  if (path.empty()) return path;
  // The current folder of the drive too: "C:journal.txt" and "\\journal.txt" are relative to it.
  const DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::string full(size, '\0');
  const DWORD n = GetFullPathNameA(path.c_str(), size, &full[0], nullptr);
  if (n == 0 || n >= size) return path;
  full.resize(n);
  return full;
}

std::string machine_name() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = sizeof name;
  if (!GetComputerNameA(name, &n)) return std::string();
  return std::string(name, n);
}

void JournalFile::Close() {
  if (handle_ == kClosed) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

long long utc_ms() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  unsigned long long t =
      (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // 100 ns units since 1601; 11644473600 s lie between 1601 and 1970.
  return static_cast<long long>(t / 10000ULL) - 11644473600000LL;
}

unsigned long process_id() { return GetCurrentProcessId(); }

void random_bytes(unsigned char* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned int r = 0;
    if (rand_s(&r) != 0) r = static_cast<unsigned int>(GetTickCount() * 2654435761u + i);
    out[i] = static_cast<unsigned char>(r);
  }
}

void diagnostic(const char* line) { diagnostic_line(line); }

}  // namespace journal
}  // namespace quendal
