// Starting a new journal between business days without forgetting a key or an open call.
#pragma once

#include <string>

namespace quendal {
namespace journal {

// Renames the journal at `path` to `old_name` and starts a new one at `path` that carries every
// keyed call (so that their keys are answered as before) and every call still open (so that
// reconciling finds it). The new journal's first record names the old one, by which the key index
// knows the journal was rotated and not replaced. Refused while a call is running. Returns the
// number of calls carried, or -1 with `error`.
long long rotate_journal(const std::string& path, const std::string& old_name, std::string* error);

}  // namespace journal
}  // namespace quendal
