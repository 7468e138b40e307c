// Settling the calls of a journal that its records leave open: an approval the business host was
// not told of is told, and an unknown call is looked up in its terminal's memory of the last
// transaction. For the support tools; the check before a sale applies the same rules in a call.
#pragma once

#include <functional>
#include <string>

namespace quendal {

// One line of progress for a person, as each step starts and ends.
using ReconcileProgress = std::function<void(const std::string& line)>;

// Reconciles, in journal order, every unresolved sale and refund of this machine in the journal
// at `path`, appending a `reconciled` record (and the report's records) for each. Returns how
// many remain unresolved, or -1 with `error` when the journal cannot be read, was written by a
// newer version, or cannot be written.
// `scope` narrows it to one call, read from the byte its first record starts at (a keyed call's
// earlier attempt: what came before it cannot speak of it).
struct ReconcileScope {
  std::string call;    // empty: every call
  long long from = 0;  // the byte to read from
};
int reconcile_journal(const std::string& path, const ReconcileProgress& progress,
                      std::string* error, const ReconcileScope& scope = ReconcileScope());

}  // namespace quendal
