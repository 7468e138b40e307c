// Support log files on POSIX systems.
#include <errno.h>
#include <unistd.h>

#include <new>

#include "common/log_file.h"
#include "platform/file_write.h"
#include "platform/private_file.h"

namespace quendal {
namespace log_file {

struct LogFile {
  int fd;
};

LogFile* open_append(const char* path, const char* what) {
  // Opening a FIFO without a reader fails at once instead of waiting for one. The type is checked
  // on the open descriptor, so what was checked is what gets written.
  bool created = false;
  const intptr_t file = open_private_file(path, what, false, &created);
  if (file == kNoPrivateFile) return nullptr;
  const int fd = static_cast<int>(file);
  LogFile* log = new (std::nothrow) LogFile{fd};
  if (log == nullptr) ::close(fd);
  return log;
}

bool append(LogFile* log, const char* bytes, size_t n) {
  if (log == nullptr) return false;
  while (n > 0) {
    ssize_t written = write_without_signal(log->fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

void close(LogFile* log) {
  if (log == nullptr) return;
  ::close(log->fd);
  delete log;
}

}  // namespace log_file
}  // namespace quendal
