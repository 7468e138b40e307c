#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/file_write.h"

namespace quendal {

ssize_t write_without_signal(int fd, const void* bytes, size_t n) {
  // With SIGXFSZ blocked in this thread, a write past the limit returns EFBIG and leaves the
  // signal pending for this thread; it is taken back before the mask is restored, so it is never
  // delivered.
  sigset_t xfsz;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  sigset_t old;
  if (pthread_sigmask(SIG_BLOCK, &xfsz, &old) != 0) return ::write(fd, bytes, n);
  sigset_t pending;
  sigemptyset(&pending);
  const bool pending_before = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
  const ssize_t written = ::write(fd, bytes, n);
  const int error = errno;
  if (!pending_before && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
    const struct timespec now = {0, 0};
    while (sigtimedwait(&xfsz, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return written;
}

}  // namespace quendal
