// The key index of a journal: where the records of each keyed call are, so that a keyed call finds
// its key's earlier calls without reading the journal through. It lives in the folder beside the
// journal (`<journal>.keys`) and is only ever derived from the journal: the journal is the truth,
// the index a map of it, brought up to date from the journal's tail under the index's lock before
// every look-up.
//
//   lock       its first byte is held while a key is looked up and claimed
//   mark       one line per update: how far the journal is indexed, and the journal's fingerprint
//              (of its first line), by which a journal replaced behind the index's back is told
//   b000..fff  buckets by the key's hash: one line per record of a keyed call, "<hash> <offset>"
#pragma once

#include <string>
#include <vector>

#include "journal/evidence.h"
#include "journal/journal_file.h"

namespace quendal {
namespace journal {

class KeyIndex {
 public:
  enum class Status {
    kOk,
    kCannotWrite,  // the index or the journal cannot be read or written
    kBusy,         // another caller held the lock for longer than the wait
    kReplaced,     // the journal is not the one the index was made of: replaced without rotating
  };

  explicit KeyIndex(const std::string& journal_path);
  // Takes the lock (waiting up to `wait_ms`) and brings the index up to date with the journal.
  Status Open(int wait_ms);
  // Lets go of the lock.
  void Close();

  // Indexes what was written since the last update (a claim's `begin`, while the lock is held).
  Status Update();
  // Every call the key's records name, from those records, in the order of their first record.
  std::vector<CallEvidence> Calls(const std::string& key, std::string* error);

  // The index's folder for the journal at `journal_path`.
  static std::string FolderOf(const std::string& journal_path);
  // Empties the index (a rotation gives the journal a new first line): the next Open builds it
  // again from the new journal. The lock must be held.
  bool Clear();

  // The fingerprint of a journal: a hash of its first line ("0" when it has none).
  static std::string Fingerprint(const std::string& journal_path);

 private:
  std::string journal_;
  std::string folder_;
  JournalFile lock_;
  long long indexed_ = 0;  // the byte up to which the journal is indexed
  std::string fingerprint_;
};

// The payment a request names, as the terminal would get it: type, reference, agency, amount and
// business reference of the transaction record built from the request, in hex.
std::string payment_identity(const char* request);

// A keyed call's key: 1 to 64 printable ASCII characters.
bool valid_key(const char* key);

}  // namespace journal
}  // namespace quendal
