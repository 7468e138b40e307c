// Support log files on Windows.
#include <windows.h>

#include <new>

#include "common/log_file.h"
#include "platform/private_file.h"

namespace quendal {
namespace log_file {

struct LogFile {
  HANDLE handle;
};

LogFile* open_append(const char* path, const char* what) {
  // A new log gets an owner-only security descriptor; a pipe or a device, which could hold a
  // write up for ever, is no log.
  bool created = false;
  const intptr_t file = open_private_file(path, what, false, &created);
  if (file == kNoPrivateFile) return nullptr;
  HANDLE h = reinterpret_cast<HANDLE>(file);
  LogFile* log = new (std::nothrow) LogFile{h};
  if (log == nullptr) CloseHandle(h);
  return log;
}

bool append(LogFile* log, const char* bytes, size_t n) {
  if (log == nullptr) return false;
  while (n > 0) {
    DWORD chunk = n > 0x10000 ? 0x10000 : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(log->handle, bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    n -= written;
  }
  return true;
}

void close(LogFile* log) {
  if (log == nullptr) return;
  CloseHandle(log->handle);
  delete log;
}

}  // namespace log_file
}  // namespace quendal
