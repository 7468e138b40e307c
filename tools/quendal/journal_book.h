// A transaction journal (QUENDAL_JOURNAL) as the support desk reads it: each call with what its
// records prove, and a person's verdict on a call that nothing else can settle.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "journal/evidence.h"

namespace quendal_tool {

struct JournalEntry {
  quendal::journal::CallEvidence call;
  quendal::journal::Judgement judgement;
  bool unresolved = false;  // a sale or refund that still needs someone
};

struct JournalView {
  std::vector<JournalEntry> entries;
  std::vector<std::string> notices;
  int newest_format = 1;
};

// Reads and judges every call of the journal at `path`; false (with `error`) when it cannot be
// read.
bool read_view(const std::string& path, JournalView* view, std::string* error);

// The same, streamed: each call is handed to `each` as soon as it is judged, a settled one when
// its `end` settles it and the open ones after the last line, in the order they began; nothing is
// kept, so memory holds only the calls still open whatever the journal's size. `view` gets the
// notices and the newest format, not the entries.
bool stream_view(const std::string& path, const std::function<void(JournalEntry& entry)>& each,
                 JournalView* view, std::string* error);

// An amount in hundredths as a number, or -1 when the text is not one.
long long hundredths(const std::string& digits);

// `text` with every control character shown visibly (\x1b), so that nothing a journal holds can
// move the cursor, clear the screen or rewrite an earlier line of a support desk's terminal.
std::string visible(const std::string& text);

// Appends a person's verdict on call `id`: "approved" or "not-approved", with a note. Only a call
// whose outcome is unknown or approved-unreported takes one. False with `error` otherwise.
bool settle_call(const std::string& path, const std::string& id, const std::string& result,
                 const std::string& note, std::string* error);

}  // namespace quendal_tool
