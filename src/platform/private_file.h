// The library's own files (the journal, the wire trace, the status log) hold what a till did and
// showed: they are made for the user the caller runs as, and a file someone else made open to
// others is pointed out rather than silently written to. One implementation per platform.
#pragma once

#include <cstdint>
#include <string>

namespace quendal {

constexpr intptr_t kNoPrivateFile = -1;

// Opens `path` for appending (and for reading too when `readable`), without waiting on the open
// itself and not inherited by the caller's child processes. A new file is made readable and
// writable by its owner alone, whatever the umask or the folder's inherited access rules. An
// existing file is taken as it is; when other users may read or write it, that is said once per
// process and path on the diagnostic output, naming it as `what`. Only a regular file on a disk is
// taken: anything else, or any failure, gives kNoPrivateFile. The result is a descriptor or a
// HANDLE; `*created` says whether this open made the file.
intptr_t open_private_file(const char* path, const char* what, bool readable, bool* created);

// One line on the platform's diagnostic output (stderr; the debugger output on Windows).
void diagnostic_line(const char* line);

// Says that the file at `path` (named `what`) is open to other users, unless that was said of this
// path before in this process; `how` tells how (e.g. "mode 0644").
void notice_open_to_others(const char* what, const std::string& path, const std::string& how);

}  // namespace quendal
