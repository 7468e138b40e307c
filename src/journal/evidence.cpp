#include "journal/evidence.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "codec/codec.h"
#include "journal/journal.h"

namespace quendal {
namespace journal {

namespace {

// A record is a few kilobytes at most; a longer line is not one of ours, and reading it whole
// would let one hostile line take the reader's memory.
constexpr size_t kLineMax = 64 * 1024;

bool blank(const char* bytes, size_t n) { return trimmed(bytes, n).empty(); }

long long hundredths(const char* digits, size_t n) {
  return std::llround(amount_value(digits, n) * 100);
}

// Where a file position beyond what a long holds (journals past 2 GiB on 32-bit builds) is reached
// by steps a long can hold.
bool seek_to(std::FILE* in, long long offset) {
  if (std::fseek(in, 0, SEEK_SET) != 0) return false;
  const long long step = 1LL << 30;
  while (offset > 0) {
    const long n = static_cast<long>(offset < step ? offset : step);
    if (std::fseek(in, n, SEEK_CUR) != 0) return false;
    offset -= n;
  }
  return true;
}

}  // namespace

std::string text_of(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return std::string();
  auto it = record.find(key);
  if (it == record.end()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
  return std::string();
}

namespace {

void put_text(char* area, size_t n, const std::string& text) {
  std::memset(area, ' ', n);
  std::memcpy(area, text.data(), text.size() < n ? text.size() : n);
}

}  // namespace

std::string trimmed(const char* bytes, size_t n) {
  size_t from = 0;
  while (from < n && (bytes[from] == ' ' || bytes[from] == '\0')) ++from;
  while (n > from && (bytes[n - 1] == ' ' || bytes[n - 1] == '\0')) --n;
  return std::string(bytes + from, n - from);
}

bool moves_money(const std::string& type) { return type == "30" || type == "40"; }

bool answer_belongs_to(const TransRecord& rec, const ResultRecord& res) {
  if (trimmed(rec.ref15, sizeof rec.ref15) != trimmed(res.ref15, sizeof res.ref15)) return false;
  return hundredths(rec.amount, sizeof rec.amount) == hundredths(res.amount, sizeof res.amount);
}

bool memory_is(const TransRecord& rec, const ResultRecord& res) {
  if (std::memcmp(rec.trans_type, res.trans_type, 2) != 0) return false;
  if (blank(res.ref15, sizeof res.ref15) || blank(res.amount, sizeof res.amount)) return false;
  if (!answer_belongs_to(rec, res)) return false;
  if (!blank(res.stamp, sizeof res.stamp) &&
      std::memcmp(rec.stamp, res.stamp, sizeof rec.stamp) != 0) {
    return false;
  }
  return true;
}

bool same_payment(const TransRecord& a, const TransRecord& b) {
  return std::memcmp(a.trans_type, b.trans_type, 2) == 0 &&
         trimmed(a.ref15, sizeof a.ref15) == trimmed(b.ref15, sizeof b.ref15) &&
         hundredths(a.amount, sizeof a.amount) == hundredths(b.amount, sizeof b.amount);
}

void CallEvidence::Add(const nlohmann::json& r) {
  const int f =
      r.contains("format") && r["format"].is_number_integer() ? r["format"].get<int>() : 1;
  if (f > format) format = f;
  const std::string kind = text_of(r, "record");
  if (kind == "begin") {
    begin = r;
  } else if (kind == "sent") {
    sent = r;
  } else if (kind == "final") {
    final = r;
  } else if (kind == "cancel") {
    cancel_sent = true;
  } else if (kind == "report-sending") {
    report_sending = true;
  } else if (kind == "report") {
    report = r;
    const std::string result = text_of(r, "result");
    if (result == "accepted") report_accepted = true;
    if (result == "refused") report_refused = true;
  } else if (kind == "end") {
    end = r;
  } else if (kind == "reconciled") {
    reconciled = r;
  } else if (kind == "settled") {
    settled = r;
  } else if (kind == "closing") {
    closing = r;
  }
}

std::string CallEvidence::Begin(const char* key) const { return text_of(begin, key); }

bool CallEvidence::SentRecord(TransRecord* rec) const {
  std::memset(rec, 0, sizeof *rec);
  if (sent.is_null()) return false;
  std::string bytes;
  if (from_hex(text_of(sent, "record_hex"), &bytes) && !bytes.empty() &&
      bytes.size() <= sizeof *rec) {
    std::memcpy(rec, bytes.data(), bytes.size());
    return true;
  }
  // An older journal kept the request's fields only in `begin`, as the caller wrote them.
  if (begin.is_null()) return false;
  put_text(rec->trans_type, sizeof rec->trans_type, Begin("type"));
  put_text(rec->ref15, sizeof rec->ref15, Begin("reference"));
  const std::string amount = Begin("amount");
  if (amount.size() > sizeof rec->amount) return false;
  std::memset(rec->amount, '0', sizeof rec->amount);
  std::memcpy(rec->amount + sizeof rec->amount - amount.size(), amount.data(), amount.size());
  std::memset(rec->stamp, ' ', sizeof rec->stamp);
  return true;
}

bool CallEvidence::FinalAnswer(ResultRecord* res) const {
  std::memset(res, ' ', sizeof *res);
  if (final.is_null() || text_of(final, "cancel") == "true") return false;
  std::string kept;
  if (from_hex(text_of(final, "answer_hex"), &kept) && !kept.empty() &&
      kept.size() <= sizeof *res) {
    std::memcpy(res, kept.data(), kept.size());
    return true;
  }
  // An older journal: the fields it named.
  put_text(res->trans_type, sizeof res->trans_type, text_of(final, "type"));
  put_text(res->resp_code, sizeof res->resp_code, text_of(final, "response_code"));
  put_text(res->ref15, sizeof res->ref15, text_of(final, "reference"));
  put_text(res->amount, sizeof res->amount, text_of(final, "amount"));
  put_text(res->stamp, sizeof res->stamp, text_of(final, "stamp"));
  return true;
}

bool CallEvidence::ApprovalAnswer(ResultRecord* res) const {
  if (FinalAnswer(res) && std::memcmp(res->resp_code, "00", 2) == 0) return true;
  std::memset(res, ' ', sizeof *res);
  std::string kept;
  if (text_of(reconciled, "result") != "approved" ||
      !from_hex(text_of(reconciled, "answer_hex"), &kept) || kept.empty() ||
      kept.size() > sizeof *res) {
    return false;
  }
  std::memcpy(res, kept.data(), kept.size());
  return true;
}

bool unresolved(Outcome outcome, const CallEvidence& call) {
  return moves_money(call.Type()) &&
         (outcome == Outcome::kUnknown || outcome == Outcome::kApprovedUnreported);
}

namespace {

Judgement verdict(Outcome outcome, const char* basis, const std::string& why) {
  Judgement j;
  j.outcome = outcome;
  j.basis = basis;
  j.why = why;
  return j;
}

// What the call's own records prove, before any later verdict.
Judgement from_records(const CallEvidence& c) {
  const bool money = moves_money(c.Type());
  const bool ended = !c.end.is_null();
  if (ended && text_of(c.end, "return") == "0") {
    return verdict(Outcome::kApproved, "journal", "the call returned its approval");
  }
  if (c.sent.is_null()) {
    if (c.begin.is_null()) {
      return verdict(Outcome::kUnknown, "journal", "the call's first record is lost");
    }
    if (!ended && c.format < 2) {
      // An older library went on with the call when its journal failed, so a missing `sent`
      // proves nothing there.
      return verdict(Outcome::kUnknown, "journal",
                     "no end, and a journal of an older version does not prove the request "
                     "stayed at the till");
    }
    if (!ended && c.torn_after_begin) {
      return verdict(Outcome::kUnknown, "journal",
                     "a torn or unreadable line follows the call's first record: its `sent` may "
                     "be lost");
    }
    return verdict(Outcome::kNotStarted, "journal", "the request never went to the terminal");
  }
  if (c.final.is_null()) {
    return verdict(Outcome::kUnknown, "journal",
                   "the request went to the terminal and no final answer is recorded");
  }
  if (text_of(c.final, "cancel") == "true") {
    return verdict(Outcome::kCancelled, "journal", "the terminal answered CANCEL");
  }
  TransRecord rec;
  ResultRecord res;
  const bool ours = c.SentRecord(&rec) && c.FinalAnswer(&res) && answer_belongs_to(rec, res);
  const std::string code = text_of(c.final, "response_code");
  if (code != "00") {
    if (ours || !money) {
      return verdict(Outcome::kDeclined, "journal", "the terminal refused it (" + code + ")");
    }
    return verdict(Outcome::kUnknown, "journal",
                   "the terminal's refusal names another reference or amount");
  }
  if (!ours && money) {
    return verdict(Outcome::kUnknown, "journal",
                   "the terminal's approval names another reference or amount");
  }
  if (!money) return verdict(Outcome::kApproved, "journal", "the terminal approved it");
  if (c.report_accepted) {
    return verdict(Outcome::kApproved, "journal",
                   "the terminal approved it and the business host accepted the report");
  }
  // An older library wrote no `cancel` record; its failure path sent the notice before `end`.
  const bool cancelled = c.cancel_sent || (c.format < 2 && ended && !c.report.is_null());
  if (cancelled && c.report_refused) {
    return verdict(Outcome::kRefusedByHost, "journal",
                   "the business host refused the report; the terminal was told to cancel");
  }
  if (cancelled) {
    return verdict(Outcome::kUnknown, "journal",
                   "the terminal approved it, then was told to cancel: whether it reversed the "
                   "payment is not known");
  }
  if (c.report_refused) {
    return verdict(Outcome::kApprovedUnreported, "journal",
                   "the terminal approved it; the business host refused the report");
  }
  return verdict(Outcome::kApprovedUnreported, "journal",
                 c.report_sending ? "the terminal approved it; the report got no answer"
                                  : "the terminal approved it; the report was not sent");
}

}  // namespace

Judgement judge(const CallEvidence& c, LockState lock) {
  Judgement j = from_records(c);
  if (j.outcome == Outcome::kUnknown || j.outcome == Outcome::kApprovedUnreported) {
    // A reconciliation of this format: what the terminal's memory proved. Older ones took another
    // last transaction for a refusal and matched on reference and amount alone, so they prove
    // nothing and are read as if never made.
    if (!c.reconciled.is_null() && c.reconciled.contains("format")) {
      const std::string result = text_of(c.reconciled, "result");
      if (result == "approved") {
        j = verdict(Outcome::kApprovedUnreported, "terminal",
                    "the terminal holds it approved; the business host was not told");
      } else if (result == "not-approved" && j.outcome == Outcome::kUnknown) {
        // Never over an approval the call's own records hold.
        j = verdict(Outcome::kDeclined, "terminal", text_of(c.reconciled, "reason"));
      }
    }
    if (!c.settled.is_null()) {
      const std::string result = text_of(c.settled, "result");
      const std::string why = "settled by hand: " + text_of(c.settled, "note");
      if (result == "approved") j = verdict(Outcome::kApproved, "hand", why);
      if (result == "not-approved" && j.outcome == Outcome::kUnknown) {
        j = verdict(Outcome::kDeclined, "hand", why);
      }
    }
    if (j.outcome == Outcome::kApprovedUnreported && c.report_accepted) {
      j = verdict(Outcome::kApproved, j.basis.c_str(),
                  j.why + "; the business host accepted it later");
    }
  }
  // A call whose process still holds its lock may yet send its request: never "not-started".
  const bool open = j.outcome == Outcome::kNotStarted || !outcome_info(j.outcome).settled;
  if (c.end.is_null() && open && lock == LockState::kHeld) {
    j = verdict(Outcome::kRunning, "journal", "its process still holds the call's lock");
  }
  return j;
}

Judgement judge_in(const CallEvidence& call, const std::string& path) {
  LockState lock = LockState::kCannotTell;
  if (call.end.is_null() && call.begin.contains("lock") &&
      call.begin["lock"].is_number_unsigned()) {
    lock = call_lock_state(path.c_str(), call.begin["lock"].get<unsigned long long>());
  }
  return judge(call, lock);
}

std::string dump(const nlohmann::json& record) {
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LineReader::LineReader(std::FILE* in, long long from, size_t block)
    : in_(in), at_(from), block_(block) {}

bool LineReader::Next(std::string* line, bool* too_long, bool* ended, long long* start) {
  line->clear();
  *too_long = false;
  *ended = false;
  *start = at_;
  // One line of at most kLineMax bytes; the rest of a longer one is skipped, not held.
  while (!*ended) {
    if (pos_ == filled_) {
      if (eof_) break;
      filled_ = std::fread(block_.data(), 1, block_.size(), in_);
      pos_ = 0;
      if (filled_ == 0) {
        eof_ = true;
        break;
      }
    }
    const char* from = block_.data() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(from, '\n', filled_ - pos_));
    const size_t n = nl == nullptr ? filled_ - pos_ : static_cast<size_t>(nl - from);
    const size_t room = kLineMax - std::min(kLineMax, line->size());
    line->append(from, std::min(n, room));
    if (n > room) *too_long = true;
    pos_ += n;
    at_ += static_cast<long long>(n);
    if (nl != nullptr) {
      ++pos_;
      ++at_;
      *ended = true;
    }
  }
  return *ended || !line->empty() || *too_long;
}

bool parse_record(const std::string& line, nlohmann::json* r) {
  *r = nlohmann::json::parse(line, nullptr, false);
  return !r->is_discarded() && r->is_object() && !text_of(*r, "call").empty() &&
         !text_of(*r, "record").empty();
}

std::FILE* open_journal(const std::string& path, long long from, std::string* error) {
  if (!is_regular_file(path.c_str())) {
    *error = path + " is not a regular file";
    return nullptr;
  }
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    *error = "cannot read " + path;
    return nullptr;
  }
  if (from > 0 && !seek_to(in, from)) {
    std::fclose(in);
    *error = "cannot read " + path;
    return nullptr;
  }
  return in;
}

bool read_journal(const std::string& path, const ReadOptions& options, JournalBook* book,
                  std::string* error) {
  std::FILE* in = open_journal(path, options.from, error);
  if (in == nullptr) return false;
  std::map<std::string, CallEvidence> open;  // by call id
  long long order = 0;
  int number = 0;
  std::string line;
  LineReader reader(in, options.from);
  auto settle = [&](std::map<std::string, CallEvidence>::iterator it) {
    book->calls.push_back(std::move(it->second));
    open.erase(it);
  };
  bool too_long = false, ended = false;
  long long start = 0;
  while (reader.Next(&line, &too_long, &ended, &start)) {
    ++number;
    ++order;
    if (line.empty() && !too_long) continue;
    nlohmann::json r;
    if (too_long || !parse_record(line, &r)) {
      book->notices.push_back(
          !ended ? "the last line is torn (the process stopped while writing it); ignored"
                 : "line " + std::to_string(number) + " is not a record; ignored");
      for (auto& entry : open) {
        if (entry.second.end.is_null()) entry.second.torn_after_begin = true;
      }
      if (!ended) break;
      continue;
    }
    const std::string id = text_of(r, "call");
    auto it = open.find(id);
    if (it == open.end()) {
      it = open.emplace(id, CallEvidence()).first;
      it->second.id = id;
      it->second.order = order;
      it->second.offset = start;
    }
    it->second.Add(r);
    if (text_of(r, "record") == "sent" && it->second.Type() != "93") {
      book->last_sent_on[it->second.Begin("machine") + "|" + it->second.Begin("com")] =
          it->second.order;
    }
    if (it->second.format > book->newest_format) book->newest_format = it->second.format;
    if (text_of(r, "record") == "end" && outcome_info(judge(it->second).outcome).settled) {
      if (options.on_settled) {
        options.on_settled(it->second);
        open.erase(it);
      } else if (!options.keep_settled) {
        open.erase(it);
      }
    }
  }
  std::fclose(in);
  // Calls that a record has touched stay in the order of their first record.
  std::vector<std::map<std::string, CallEvidence>::iterator> rest;
  for (auto it = open.begin(); it != open.end(); ++it) rest.push_back(it);
  std::sort(rest.begin(), rest.end(),
            [](const auto& a, const auto& b) { return a->second.order < b->second.order; });
  for (auto& it : rest) settle(it);
  return true;
}

}  // namespace journal
}  // namespace quendal
