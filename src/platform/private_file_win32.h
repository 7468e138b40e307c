// Who a Windows file's access list lets in besides the people it belongs to: the library warns of
// an existing journal, trace or status log that others may open, and the doctor says so. Windows
// only; the POSIX side judges the mode bits.
#pragma once

#include <windows.h>

#include <string>

namespace quendal {

// Whom the access list `dacl` lets at a file owned by `owner`, other than that owner, the user
// this process runs as, LocalSystem and the Administrators group: the names or SIDs, comma-
// separated ("Everyone, Users"), or "" when no one else. `dacl_present` false or a null `dacl`
// lets everyone do everything. Entries that only pass on to files made inside, or that grant no
// more than seeing the file (its attributes, its security descriptor, waiting on it), let no one
// in.
std::string others_let_in(BOOL dacl_present, const ACL* dacl, PSID owner);

// The same for the file at `path`, from its security descriptor; false when that cannot be read
// (nothing is then said of it).
bool file_lets_others_in(const char* path, std::string* who);

}  // namespace quendal
