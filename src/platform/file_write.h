// Writing to the library's own files (journal, trace, status log) on POSIX systems.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace quendal {

// write(2), except that a file at the process's size limit (RLIMIT_FSIZE) fails the write with
// EFBIG instead of killing the caller's process with SIGXFSZ. The caller's own disposition of
// SIGXFSZ is left as it was, and a SIGXFSZ that was already pending stays pending.
ssize_t write_without_signal(int fd, const void* bytes, size_t n);

}  // namespace quendal
