#include "journal/journal.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "codec/text.h"
#include "common/card_mask.h"
#include "common/wire_trace.h"
#include "intake/checks.h"
#include "journal/evidence.h"
#include "platform/clock.h"
#include "quendal/version.h"

namespace quendal {
namespace journal {

namespace {

using nlohmann::json;

constexpr size_t kFieldMax = 64;  // the longest request field the journal keeps (business ref)
// The request's bytes are kept up to here: every field a call reads lies well within it, and a
// hostile caller's endless line must not make an endless record.
constexpr size_t kRequestKept = 2048;

CallJournal g_current;
bool g_said = false;  // the one diagnostic of a journal that cannot be written

std::string utf8(const char* gbk, size_t n) { return wire_trace::gbk_to_utf8(gbk, n); }

// A fixed-width field without the blanks and zero bytes around it, in UTF-8.
std::string trimmed_utf8(const char* bytes, size_t n) {
  const std::string field = trimmed(bytes, n);
  return utf8(field.data(), field.size());
}

// Request field `n`, at most `max` bytes (its width in the transaction record), in UTF-8.
std::string request_field(const char* request, int n, size_t max = kFieldMax) {
  const std::string field = raw_field(request, n, max);
  return utf8(field.data(), field.size());
}

// Unique across processes and restarts: the UTC time in ms, the process id and random bytes.
std::string new_call_id() {
  char head[40];
  std::snprintf(head, sizeof head, "%011llx-%lx-", utc_ms(), process_id());
  unsigned char noise[4];
  random_bytes(noise, sizeof noise);
  return head + hex_encode(noise, sizeof noise);
}

unsigned long long new_lock_id() {
  unsigned char noise[6];
  random_bytes(noise, sizeof noise);
  unsigned long long id = 0;
  for (unsigned char b : noise) id = (id << 8) | b;
  return id % kLockIdLimit;
}

CallJournal::Fields endpoint(const char* request, int first) {
  CallJournal::Fields e;
  e["host"] = request_field(request, first);
  e["port"] = request_field(request, first + 1);
  e["timeout"] = request_field(request, first + 2);
  return e;
}

// One record as its line: "record", "format", "call" and "time", then `fields`.
std::string record_line(const char* kind, const std::string& call,
                        const CallJournal::Fields& fields) {
  CallJournal::Fields record;
  record["record"] = kind;
  record["format"] = kFormat;
  record["call"] = call;
  record["time"] = local_date_time();
  for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = it.value();
  return record.dump(-1, ' ', false, CallJournal::Fields::error_handler_t::replace);
}

}  // namespace

std::string answer_hex(const ResultRecord& res) {
  ResultRecord kept = res;
  mask_card_data(kept);
  return hex_encode(&kept, offsetof(ResultRecord, area235));
}

std::string configured_path() {
  const char* path = std::getenv("QUENDAL_JOURNAL");
  if (path == nullptr || *path == '\0') return std::string();
  // A relative path is resolved against the folder that was current when the library first saw
  // it, and kept so for the life of the process: a file dialog of the caller's changes the current
  // folder, and the journal must not follow it.
  static std::mutex guard;
  static std::map<std::string, std::string> resolved;
  try {
    std::lock_guard<std::mutex> lock(guard);
    auto it = resolved.find(path);
    if (it == resolved.end()) it = resolved.emplace(path, absolute_path(path)).first;
    return it->second;
  } catch (...) {
    return path;
  }
}

void CallJournal::GiveUp() {
  failed_ = true;
  file_.Close();
  if (!g_said) {
    g_said = true;
    diagnostic(
        "quendal: the transaction journal (QUENDAL_JOURNAL) cannot be written; calls stop before "
        "the terminal until it can");
  }
}

// Writes one record: "record", "format", "call" and "time", then `fields`. The record also goes
// into the call's own evidence, from which `end` is judged by the rule every reader applies. A
// record that cannot be written ends the journal of this call.
void CallJournal::Write(const char* kind, const Fields& fields) {
  if (!file_.IsOpen()) return;
  std::string line;
  if (key_.empty()) {
    line = record_line(kind, call_, fields);
  } else {
    Fields keyed;
    keyed["key"] = key_;
    keyed.update(fields);
    line = record_line(kind, call_, keyed);
  }
  if (!file_.Append(line + "\n")) {
    GiveUp();
    return;
  }
  evidence_.Add(json::parse(line, nullptr, false));
}

bool CallJournal::BeginKeyed(const char* path, const char* request, const std::string& key,
                             const std::string& identity) {
  key_ = key;
  identity_ = identity;
  const bool begun = Begin(path, request);
  identity_.clear();
  return begun;
}

bool CallJournal::Begin(const char* path, const char* request, const char* purpose,
                        const std::string& for_call) {
  file_.Close();
  path_ = path;
  failed_ = false;
  error_code_ = 0;
  evidence_ = CallEvidence();
  try {
    if (!file_.Open(path)) {
      GiveUp();
      return false;
    }
    call_ = new_call_id();
    evidence_.id = call_;
    const std::string operation = raw_field(request, 0, std::strlen(request));
    Fields fields;
    fields["version"] = QUENDAL_VERSION_STRING;
    fields["machine"] = machine_name();
    fields["pid"] = static_cast<long long>(process_id());
    // Taken before `begin` is on the disk, so that no reader sees the call without its lock.
    const unsigned long long lock = new_lock_id();
    if (file_.LockCall(lock)) fields["lock"] = lock;
    if (purpose != nullptr) fields["purpose"] = purpose;
    if (!for_call.empty()) fields["for"] = for_call;
    if (!identity_.empty()) fields["identity"] = identity_;
    fields["type"] = std::string(trans_type_of(operation.data(), operation.size()), 2);
    fields["reference"] = request_field(request, 1, 15);
    fields["agency"] = request_field(request, 2);
    fields["amount"] = request_field(request, 3);
    fields["value"] = request_field(request, 5);
    fields["business_ref"] = request_field(request, 6);
    fields["com"] = com_port_of(request);
    fields["bank"] = endpoint(request, 9);
    fields["business"] = endpoint(request, 12);
    fields["request_hex"] = hex_encode(request, strnlen(request, kRequestKept));
    Write("begin", fields);
  } catch (...) {
    GiveUp();
  }
  return !failed_;
}

bool CallJournal::Sent(const TransRecord& rec) {
  if (!file_.IsOpen()) return !failed_;
  if (!evidence_.sent.is_null()) return true;
  try {
    Fields fields;
    fields["type"] = trimmed_utf8(rec.trans_type, sizeof rec.trans_type);
    fields["reference"] = trimmed_utf8(rec.ref15, sizeof rec.ref15);
    fields["amount"] = trimmed_utf8(rec.amount, sizeof rec.amount);
    fields["stamp"] = trimmed_utf8(rec.stamp, sizeof rec.stamp);
    // The bytes that identify the request, exactly as the terminal gets them.
    fields["record_hex"] = hex_encode(&rec, offsetof(TransRecord, reserved));
    Write("sent", fields);
  } catch (...) {
    GiveUp();
  }
  return !failed_;
}

void CallJournal::Final(const ResultRecord* res) {
  if (!file_.IsOpen()) return;
  try {
    Fields fields;
    if (res == nullptr) {
      fields["cancel"] = true;
      Write("final", fields);
      return;
    }
    // Card data as the one masking rule leaves it: the number masked, the expiry gone.
    ResultRecord kept = *res;
    mask_card_data(kept);
    fields["type"] = trimmed_utf8(kept.trans_type, 2);
    fields["response_code"] = trimmed_utf8(kept.resp_code, 2);
    fields["response_text"] = trimmed_utf8(kept.resp_text, sizeof kept.resp_text);
    fields["reference"] = trimmed_utf8(kept.ref15, sizeof kept.ref15);
    fields["amount"] = trimmed_utf8(kept.amount, sizeof kept.amount);
    fields["text2"] = trimmed_utf8(kept.text2, sizeof kept.text2);
    fields["card"] = trimmed_utf8(kept.card_number, sizeof kept.card_number);
    fields["date_time"] = trimmed_utf8(kept.date_time, sizeof kept.date_time);
    fields["stamp"] = trimmed_utf8(kept.stamp, sizeof kept.stamp);
    fields["area87"] = trimmed_utf8(kept.area87, sizeof kept.area87);
    fields["area142"] = trimmed_utf8(kept.area142, sizeof kept.area142);
    fields["area173"] = trimmed_utf8(kept.area173, sizeof kept.area173);
    fields["area193"] = trimmed_utf8(kept.area193, sizeof kept.area193);
    fields["area199"] = trimmed_utf8(kept.area199, sizeof kept.area199);
    fields["area211"] = trimmed_utf8(kept.area211, sizeof kept.area211);
    fields["area217"] = trimmed_utf8(kept.area217, sizeof kept.area217);
    // The answer up to the last field anything reads, so that a report can be made again from
    // the journal alone, its texts in the terminal's own bytes.
    fields["answer_hex"] = answer_hex(kept);
    Write("final", fields);
  } catch (...) {
    GiveUp();
  }
}

void CallJournal::Cancel(const CError& notice) {
  if (!file_.IsOpen()) return;
  try {
    Fields fields;
    fields["code"] = notice.code;
    fields["text"] = utf8(notice.text, notice.TextLength());
    Write("cancel", fields);
  } catch (...) {
    GiveUp();
  }
}

void CallJournal::ReportSending(const char* by) {
  if (!file_.IsOpen()) return;
  try {
    Fields fields;
    fields["by"] = by;
    Write("report-sending", fields);
  } catch (...) {
    GiveUp();
  }
}

void CallJournal::ReportAccepted() {
  if (!file_.IsOpen()) return;
  try {
    Fields fields;
    fields["result"] = "accepted";
    Write("report", fields);
  } catch (...) {
    GiveUp();
  }
}

void CallJournal::ReportFailed(const CError& error, const char* failure_text) {
  if (!file_.IsOpen()) return;
  try {
    // A refusal leaves the host's words in the failure text; a socket failure leaves none.
    const bool refused = failure_text != nullptr && failure_text[0] != '\0';
    Fields fields;
    if (refused) {
      fields["result"] = "refused";
      fields["text"] = utf8(failure_text, std::strlen(failure_text));
    } else {
      fields["result"] = "failed";
      fields["code"] = error.code;
    }
    Write("report", fields);
  } catch (...) {
    GiveUp();
  }
}

void CallJournal::End(int rc, const char* result) {
  if (!file_.IsOpen()) return;
  try {
    // The caller's text: the result up to the spaces that pad it (the terminal's 40-byte text
    // when approved).
    const size_t n = rc == 0 ? sizeof ResultRecord::resp_text : kResultSize;
    Fields fields;
    fields["return"] = rc;
    fields["error_code"] = rc == 0 ? 0 : error_code_;
    fields[rc == 0 ? "text" : "error_text"] = trimmed_utf8(result, n);
    // The caller's whole result, without the spaces that end them.
    size_t used = kResultSize;
    while (used > 0 && result[used - 1] == ' ') --used;
    fields["result_hex"] = hex_encode(result, used);
    // The outcome by the rule every reader applies, from what this call recorded.
    CallEvidence judged = evidence_;
    judged.end = json{{"return", rc}};
    fields["outcome"] = outcome_name(judge(judged).outcome);
    Write("end", fields);
    file_.Close();
  } catch (...) {
    GiveUp();
  }
}

void CallJournal::Closing(int rc, const char* result) {
  if (!file_.IsOpen()) return;
  try {
    Fields fields;
    fields["return"] = rc;
    size_t used = kResultSize;
    while (used > 0 && result[used - 1] == ' ') --used;
    fields["result_hex"] = hex_encode(result, used);
    Write("closing", fields);
  } catch (...) {
    GiveUp();
  }
}

void CallJournal::Close() {
  file_.Close();
  key_.clear();
  failed_ = false;
  evidence_ = CallEvidence();
}

bool append_record(const std::string& path, const std::string& call, const char* kind,
                   const CallJournal::Fields& fields) {
  try {
    JournalFile file;
    if (!file.Open(path.c_str())) return false;
    return file.Append(record_line(kind, call, fields) + "\n");
  } catch (...) {
    return false;
  }
}

bool append_record(const std::string& path, const CallEvidence& call, const char* kind,
                   const CallJournal::Fields& fields) {
  const std::string key = call.Key();
  if (key.empty()) return append_record(path, call.id, kind, fields);
  CallJournal::Fields keyed;
  keyed["key"] = key;
  keyed.update(fields);
  return append_record(path, call.id, kind, keyed);
}

CallJournal& current() { return g_current; }

bool BeginCall(const char* request) {
  g_current.Close();
  const std::string path = configured_path();
  if (path.empty()) return true;
  return g_current.Begin(path.c_str(), request);
}

bool Sent(const TransRecord& rec) { return g_current.Sent(rec); }
void Final(const ResultRecord* res) { g_current.Final(res); }
void Cancel(const CError& notice) { g_current.Cancel(notice); }
void ReportSending() { g_current.ReportSending("call"); }
void ReportAccepted() { g_current.ReportAccepted(); }
void ReportFailed(const CError& error, const char* failure_text) {
  g_current.ReportFailed(error, failure_text);
}
void Failure(const CError& error) { g_current.Failure(error); }
void Closing(int rc, const char* result) { g_current.Closing(rc, result); }
void EndCall(int rc, const char* result) { g_current.End(rc, result); }

}  // namespace journal
}  // namespace quendal
