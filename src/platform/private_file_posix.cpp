// The library's own files on POSIX systems: created 0600, existing ones checked for group and
// other bits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/private_file.h"

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace quendal {

intptr_t open_private_file(const char* path, const char* what, bool readable, bool* created) {
  *created = false;
  if (path == nullptr || *path == '\0') return kNoPrivateFile;
  // Non-blocking only for the open itself: opening a FIFO for writing would wait for a reader.
  const int flags = (readable ? O_RDWR : O_WRONLY) | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Creating and finding an existing file are told apart, so that only a file this open made is
  // given its mode, and only one it found is judged by its mode.
  int fd = ::open(path, flags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    *created = true;
  } else if (errno == EEXIST) {
    fd = ::open(path, flags);
  }
  if (fd < 0) return kNoPrivateFile;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *created = false;
    return kNoPrivateFile;
  }
  if (*created) {
    // The umask can only take bits away, but a folder's default ACL replaces it: the mode is set
    // again on the file itself.
    ::fchmod(fd, 0600);
  } else if ((st.st_mode & 077) != 0) {
    char how[32];
    std::snprintf(how, sizeof how, "mode 0%03o", static_cast<unsigned>(st.st_mode & 0777));
    notice_open_to_others(what, path, how);
  }
  // Writes block as writes to a file always do.
  ::fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

void diagnostic_line(const char* line) {
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

}  // namespace quendal
