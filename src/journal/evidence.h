// Reading a journal back and judging each call from its records alone: the one rule by which the
// library's `end` record, the support tools and the check before a sale say what became of a call.
// A verdict is never stronger than its evidence: a call is `not-started` only when the journal
// proves the request never went out, and `approved` or `declined` only on the terminal's own
// answer to that very request.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/result_record.h"
#include "intake/trans_record.h"
#include "journal/journal_file.h"
#include "journal/outcome.h"

namespace quendal {
namespace journal {

// A fixed-width field's bytes without the blanks and zero bytes around them.
std::string trimmed(const char* bytes, size_t n);

// Sales and refunds: the types that move money, whose every final answer the business host hears
// of, and that a later check of the terminal's memory may settle.
bool moves_money(const std::string& type);

// Whether a live call's final answer `res` answers the request `rec`: the reference, and the
// amount by value as the report reads it (the last two bytes are hundredths, so "12345" followed
// by blanks is not taken for 123.45).
bool answer_belongs_to(const TransRecord& rec, const ResultRecord& res);

// Whether the terminal's memory of its last transaction, `res`, is the request `rec` that a call
// sent: every identifying field the answer echoes must match — type, reference and amount always,
// the stamp wherever the answer fills it. Reference and amount alone prove nothing: a refund or a
// retry of the same payment carries the same ones.
bool memory_is(const TransRecord& rec, const ResultRecord& res);

// The same payment: the same type, reference and amount (by value).
bool same_payment(const TransRecord& a, const TransRecord& b);

struct CallEvidence {
  std::string id;
  int format = 1;         // the largest format number among the call's records (1: none written)
  long long order = 0;    // the position of the call's first record in the file, in lines read
  long long offset = -1;  // the byte at which its first record starts (-1: not known)
  nlohmann::json begin, sent, final, end, reconciled, settled;  // null when absent
  nlohmann::json closing;    // the result the call was about to return, written before its pause
  nlohmann::json report;     // the latest report record
  bool cancel_sent = false;  // a `cancel` record
  bool report_sending = false;
  bool report_accepted = false;  // by the call or by a later re-send
  bool report_refused = false;
  bool torn_after_begin = false;  // an unreadable line came after `begin` and before `end`

  void Add(const nlohmann::json& record);
  // A member of `begin` as text ("" when absent); numbers are written out.
  std::string Begin(const char* key) const;
  std::string Type() const { return Begin("type"); }
  // The caller's key of a keyed call ("" for a call without one).
  std::string Key() const { return Begin("key"); }
  // The request as the terminal got it, from `sent` (or, for an older journal, from `begin`);
  // false when the journal does not hold it.
  bool SentRecord(TransRecord* rec) const;
  // The terminal's final answer as the call got it (card number masked, no expiry); false when
  // there is none or it was a CANCEL.
  bool FinalAnswer(ResultRecord* res) const;
  // The terminal's approval of the call: its final answer, or else the answer the terminal's
  // memory gave when a reconciliation found it approved; false when neither is held.
  bool ApprovalAnswer(ResultRecord* res) const;
};

struct Judgement {
  Outcome outcome = Outcome::kUnknown;
  std::string basis;  // "journal", "terminal" (a reconciliation), "hand" (settled by a person)
  std::string why;    // one line for a person
};

// What the call's records prove. `lock` tells whether its process still holds its lock.
Judgement judge(const CallEvidence& call, LockState lock = LockState::kCannotTell);
// The same, the lock looked up in the journal at `path`.
Judgement judge_in(const CallEvidence& call, const std::string& path);

// Whether the call still needs someone: a sale or refund whose outcome is unknown or approved but
// not reported.
bool unresolved(Outcome outcome, const CallEvidence& call);

struct JournalBook {
  std::vector<CallEvidence> calls;   // in the order of their first record
  std::vector<std::string> notices;  // lines that are not records, each said once
  int newest_format = 1;             // the largest format number met
  // For each terminal ("machine|COM number"), the `order` of the last call whose request went to
  // it: the only call its memory of the last transaction can speak of. Queries do not count.
  std::map<std::string, long long> last_sent_on;
};

struct ReadOptions {
  // False: a call that its `end` settles is dropped as soon as it ends, so that what stays in
  // memory is only what may still need someone (the check before a sale).
  bool keep_settled = true;
  long long from = 0;  // the byte to start reading at
  // When set, a call that its `end` settles is handed here as soon as it ends, and not kept:
  // what stays in memory is only the calls still open, whatever the journal's size.
  std::function<void(CallEvidence& call)> on_settled;
};

// Reads the journal at `path`. Lines longer than a record can be, lines that are not JSON
// objects and records without a call id are passed over with a notice. False (with `error`) when
// the file cannot be read or is not a regular file.
bool read_journal(const std::string& path, const ReadOptions& options, JournalBook* book,
                  std::string* error);

// A member of a record as text ("" when absent); numbers and booleans written out.
std::string text_of(const nlohmann::json& record, const char* key);

// Whether `line` is a record: a JSON object with a call id and a kind.
bool parse_record(const std::string& line, nlohmann::json* record);

// Opens the journal at `path` for reading from byte `from`; null (with `error`) when it cannot be
// read or is not a regular file.
std::FILE* open_journal(const std::string& path, long long from, std::string* error);

// The journal's lines one at a time, from a block buffer: memory stays small whatever the file's
// size, and a line longer than a record can be is cut (`too_long`), not held.
class LineReader {
 public:
  LineReader(std::FILE* in, long long from, size_t block = 1 << 20);
  // The next line without its newline; `ended`: a newline closed it (false for a torn last
  // line); `start`: the byte it starts at. False at the end of the file.
  bool Next(std::string* line, bool* too_long, bool* ended, long long* start);
  // The byte after the last line read.
  long long At() const { return at_; }

 private:
  std::FILE* in_;
  long long at_;
  std::vector<char> block_;
  size_t pos_ = 0, filled_ = 0;
  bool eof_ = false;
};

// A JSON record's members as one line, the way the journal writes them.
std::string dump(const nlohmann::json& record);

}  // namespace journal
}  // namespace quendal
