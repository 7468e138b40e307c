// The transaction journal, off by default. When QUENDAL_JOURNAL names a file, every call appends
// JSON Lines records to it, each on the disk before the step it records goes ahead:
//
//   begin           the call's id, local date-time, version, machine, process, the call's lock,
//                   type, reference, amount, COM port, both host endpoints and the request's bytes
//                   (no card data)
//   sent            the request is about to go to the terminal, with the bytes that identify it
//                   (type, reference, amount, stamp): from here money may move
//   final           the terminal's final answer (card number masked, no expiry)
//   cancel          the terminal is about to be sent a CANCEL notice
//   report-sending  the result report is about to go to the business host
//   report          what the business host made of it
//   end             return value, error code and text, the result's bytes and the outcome
//
// and, written later by the support tools, `reconciled` (what the terminal's memory proved) and
// `settled` (a person's verdict). Every record carries the format number, so that an older reader
// can tell a journal it does not understand. A call whose `begin` or `sent` cannot be written does
// not go ahead: the journal's promise is that a request never reaches the terminal unrecorded.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "common/error.h"
#include "common/result_record.h"
#include "intake/trans_record.h"
#include "journal/evidence.h"
#include "journal/journal_file.h"

namespace quendal {
namespace journal {

// The format this library writes; a reader meeting a larger one must not write verdicts.
constexpr int kFormat = 2;

// The journal of one call: the card_trans call's own, or an internal query's.
class CallJournal {
 public:
  // A record's members in the order they are written.
  using Fields = nlohmann::ordered_json;

  CallJournal() = default;
  CallJournal(const CallJournal&) = delete;
  CallJournal& operator=(const CallJournal&) = delete;

  // Opens the journal at `path`, takes the call's lock and writes `begin` for `request`; `purpose`
  // and `for_call`, when given, say why an internal call was made and for which call. False when
  // the journal could not be opened or written: the call must not go ahead.
  bool Begin(const char* path, const char* request, const char* purpose = nullptr,
             const std::string& for_call = std::string());
  // The same for a keyed call: every record of the call carries `key`, and `begin` the payment's
  // identity, so that the key's calls are found again and told apart.
  bool BeginKeyed(const char* path, const char* request, const std::string& key,
                  const std::string& identity);
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& Id() const { return call_; }
  const std::string& Path() const { return path_; }

  // False when the record could not be written: the request must not go out.
  bool Sent(const TransRecord& rec);
  // The terminal's final answer; nullptr for a CANCEL answer.
  void Final(const ResultRecord* res);
  void Cancel(const CError& notice);
  // The report is about to go out; `by` names who sends it ("call", "reconcile", "next-sale").
  void ReportSending(const char* by);
  void ReportAccepted();
  // The report was refused (`failure_text` holds the host's words) or failed on its socket.
  void ReportFailed(const CError& error, const char* failure_text);
  void Failure(const CError& error) { error_code_ = error.code; }
  // The result the call is about to return, written before the pause that closes its window: a
  // process killed in that pause still leaves the exact bytes for a replay.
  void Closing(int rc, const char* result);
  // Writes `end` and closes the journal, which lets go of the call's lock.
  void End(int rc, const char* result);
  // Closes the journal without a record; the next call starts afresh.
  void Close();
  // What this call has recorded so far.
  const CallEvidence& Evidence() const { return evidence_; }

 private:
  void Write(const char* kind, const Fields& fields);
  void GiveUp();

  JournalFile file_;
  std::string path_;
  std::string key_;       // a keyed call's key, carried by each of its records
  std::string identity_;  // while a keyed call's `begin` is written
  std::string call_;
  bool failed_ = false;  // a record could not be written
  int error_code_ = 0;
  CallEvidence evidence_;
};

// The card_trans call's journal. Calls never overlap in a process, so one serves.
CallJournal& current();

// The hooks of the card_trans call; each is a no-op when the journal is off, and none throws.
// BeginCall and Sent return false when the journal is on and could not be written: the call then
// stops before the terminal (kJournalWriteError).
bool BeginCall(const char* request);
bool Sent(const TransRecord& rec);
void Final(const ResultRecord* res);
void Cancel(const CError& notice);
void ReportSending();
void ReportAccepted();
void ReportFailed(const CError& error, const char* failure_text);
void Failure(const CError& error);
void Closing(int rc, const char* result);
void EndCall(int rc, const char* result);

// Appends a record of call `call` to the journal at `path`, written on that call's behalf by a
// later one or by the support tools (`reconciled`, `report-sending`, `report`, `settled`). False
// when it could not be written.
bool append_record(const std::string& path, const std::string& call, const char* kind,
                   const CallJournal::Fields& fields);
// The same for a call read back: a keyed call's record carries its key, as all its records do.
bool append_record(const std::string& path, const CallEvidence& call, const char* kind,
                   const CallJournal::Fields& fields);

// The journal's path from QUENDAL_JOURNAL; empty when the journal is off. A relative path is made
// absolute against the folder that was current the first time this process read it, and stays so.
std::string configured_path();

// The terminal's answer as the journal keeps it: card number masked, no expiry, up to the last
// field anything reads, in hex.
std::string answer_hex(const ResultRecord& res);

// Hex of `n` bytes, and back (false on anything but pairs of hex digits).
std::string to_hex(const void* bytes, size_t n);
bool from_hex(const std::string& hex, std::string* bytes);

}  // namespace journal
}  // namespace quendal
