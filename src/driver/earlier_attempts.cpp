// The terminal remembers only its last transaction. An earlier call whose outcome the journal
// cannot prove is therefore looked up in that memory before a new sale overwrites it, and a
// payment that may already have been taken is not taken again.
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/codec.h"
#include "codec/text.h"
#include "common/texts.h"
#include "common/wire_trace.h"
#include "driver/failure_text.h"
#include "driver/reconcile.h"
#include "driver/transaction.h"
#include "host/host_exchange.h"
#include "intake/checks.h"
#include "journal/journal.h"
#include "journal/journal_file.h"
#include "platform/clock.h"
#include "pos/com_port.h"
#include "pos/serial_line.h"
#include "protocol/trans_types.h"
#include "ui/process_window.h"

namespace quendal {

namespace {

// How long the terminal may take to answer a query of its memory, and after each relay.
constexpr int32_t kMemoryTimeoutS = 30;
constexpr int kMaxMemoryRelays = 4;
// Reconciling tries the terminal's test this often, this far apart.
constexpr int kTestAttempts = 3;
constexpr uint32_t kTestRetryPauseMs = 1000;

// The request line of the earlier call as its caller wrote it, or, from an older journal, as its
// first record names it.
std::string request_line_of(const journal::CallEvidence& call) {
  std::string line;
  if (hex_decode(call.Begin("request_hex"), &line) && !line.empty()) return line;
  auto f = [&](const char* key) { return call.Begin(key); };
  const nlohmann::json& b = call.begin;
  auto endpoint = [&](const char* which) {
    if (!b.contains(which) || !b[which].is_object()) return std::string("||");
    const nlohmann::json& e = b[which];
    auto s = [&](const char* k) {
      return e.contains(k) && e[k].is_string() ? e[k].get<std::string>() : std::string();
    };
    return s("host") + "|" + s("port") + "|" + s("timeout");
  };
  return "1|" + f("reference") + "|" + f("agency") + "|" + f("amount") + "||" + f("value") + "|" +
         f("business_ref") + "||" + f("com") + "|" + endpoint("bank") + "|" + endpoint("business");
}

// The same line as a query.
std::string query_line_of(const journal::CallEvidence& call) {
  const std::string line = request_line_of(call);
  const size_t bar = line.find('|');
  return std::to_string(kQueryOperation) +
         (bar == std::string::npos ? std::string("|") : line.substr(bar));
}

// A memory answer that names no transaction at all.
bool blank_answer(const ResultRecord& res) {
  return trimmed(res.ref15, sizeof res.ref15).empty() &&
         trimmed(res.amount, sizeof res.amount).find_first_not_of('0') == std::string::npos;
}

// Where field `n` of a request line starts (its end when the line has fewer fields).
const char* field_start(const std::string& line, int n) {
  size_t at = 0;
  for (int bars = 0; bars < n; ++bars) {
    at = line.find('|', at);
    if (at == std::string::npos) return line.c_str() + line.size();
    ++at;
  }
  return line.c_str() + at;
}

// What the terminal's memory proves of the call that sent `sent`: "approved" or "not-approved"
// only when the memory is that very call; "unknown" for anything else, with the reason.
struct MemoryVerdict {
  const char* result;
  std::string reason;
};
MemoryVerdict memory_verdict(const TransRecord& sent, const Transaction::Memory& m) {
  if (m.answered && journal::memory_is(sent, m.res)) {
    if (std::memcmp(m.res.resp_code, "00", 2) == 0) {
      return {"approved", "the terminal holds it approved"};
    }
    return {"not-approved", "the terminal holds it refused (" + trimmed(m.res.resp_code, 2) + ")"};
  }
  if (!m.answered) return {"unknown", m.why};
  return {"unknown", blank_answer(m.res) ? "the terminal holds no transaction: ask the bank with "
                                           "the reference, amount and time"
                                         : "a later transaction hides it: ask the bank with the "
                                           "reference, amount and time"};
}

journal::CallJournal::Fields terminal_fields(const Transaction::Memory& m) {
  // An object even when the terminal said nothing: a verdict is merged with it.
  journal::CallJournal::Fields f = journal::CallJournal::Fields::object();
  if (!m.query_call.empty()) f["query"] = m.query_call;
  if (m.answered) {
    f["terminal_type"] = trimmed(m.res.trans_type, sizeof m.res.trans_type);
    f["terminal_reference"] = trimmed(m.res.ref15, sizeof m.res.ref15);
    f["terminal_amount"] = trimmed(m.res.amount, sizeof m.res.amount);
    f["terminal_stamp"] = trimmed(m.res.stamp, sizeof m.res.stamp);
    f["terminal_response_code"] = trimmed(m.res.resp_code, sizeof m.res.resp_code);
    // The memory's answer as a final answer is kept, so that an approval it proves can be
    // returned to a keyed call as the call itself would have returned it.
    f["answer_hex"] = journal::answer_hex(m.res);
  }
  return f;
}

}  // namespace

Transaction::Memory Transaction::AskMemory(CProcessWindow& window, const TransRecord& asked,
                                           const Endpoint& bank, const std::string& journal_path,
                                           const std::string& for_call, const char* purpose,
                                           const char* request_line) {
  Memory m;
  std::memset(&m.res, ' ', sizeof m.res);
  journal::CallJournal q;
  if (!journal_path.empty()) {
    // A request that the journal cannot record does not go to the terminal, a query included.
    if (!q.Begin(journal_path.c_str(), request_line, purpose, for_call)) {
      m.why = "the journal cannot be written";
      return m;
    }
    m.query_call = q.Id();
  }
  int rc = 1;
  std::string result_text;
  try {
    bank_ = bank;
    CComPort& port = com_port();
    message_.BuildRequest(asked, kQueryRequest);
    int frame_length = message_.Pack();
    window.AppendStatus(text::kSendQuery);
    port.DiscardInput();
    port.SetTimeout(kMemoryTimeoutS);
    if (!journal_path.empty() && !q.Sent(asked)) {
      m.why = "the journal cannot be written";
      q.End(1, std::string(kResultSize, ' ').c_str());
      return m;
    }
    for (int relays = 0;; ++relays) {
      port.Send(message_.GetFrame(), frame_length);
      const int kind = ReceiveFromTerminal(window);
      if (kind == -1) {
        m.why = "the terminal did not answer the query within " + std::to_string(kMemoryTimeoutS) +
                " s";
        break;
      }
      if (kind == kKindRelay && relays < kMaxMemoryRelays) {
        frame_length = Relay(window, asked);
        port.SetTimeout(kMemoryTimeoutS);
        continue;
      }
      if (kind != kKindFinal) {
        m.why = "the terminal answered the query with a frame of another kind";
        break;
      }
      if (std::memcmp(message_.header.GetCode(), "CANCEL", 6) == 0) {
        q.Final(nullptr);
        m.cancelled = true;
        m.why = "the terminal answered the query with CANCEL";
        break;
      }
      if (message_.body.GetLength() <
          static_cast<int>(offsetof(ResultRecord, resp_text) + sizeof(ResultRecord::resp_text))) {
        m.why = "the terminal's answer to the query is too short to read";
        break;
      }
      message_.Unpack();
      message_.body.GetResult(m.res);
      q.Final(&m.res);
      m.answered = true;
      rc = 0;
      result_text.assign(m.res.resp_text, sizeof m.res.resp_text);
      break;
    }
  } catch (const CError& error) {
    // Which side failed, in the table's words for the support desk.
    m.why = (error.code >= kBankConnectError && error.code <= kBankReceiveError
                 ? "the bank host failed during the query: "
                 : "the terminal's line failed during the query: ") +
            std::string("error ") + std::to_string(error.code);
    q.Failure(error);
    result_text.assign(error.text, error.TextLength());
  } catch (...) {
    m.why = "the query failed";
  }
  if (host_link_.IsConnected()) host_link_.Close();
  result_text.resize(kResultSize, ' ');
  q.End(rc, result_text.c_str());
  return m;
}

bool Transaction::TellBusinessHost(CProcessWindow& window, const std::string& path,
                                   const journal::CallEvidence& call, const ResultRecord& res,
                                   const char* by, std::string* why) {
  journal::CallJournal::Fields sending;
  sending["by"] = by;
  // Written first, so that a report whose answer is lost is sent again rather than forgotten.
  if (!journal::append_record(path, call, "report-sending", sending)) {
    *why = "the journal cannot be written";
    return false;
  }
  // The business reference and the host as the earlier call had them.
  const std::string line = request_line_of(call);
  char business_ref[sizeof TransRecord::business_ref + 1] = {};
  const std::string field = raw_field(line.c_str(), 6, sizeof TransRecord::business_ref);
  std::memcpy(business_ref, field.data(), field.size());
  const Endpoint business = endpoint_at(field_start(line, 12));
  char failure_text[kFailureTextSize] = {};
  journal::CallJournal::Fields answer;
  bool accepted = false;
  window.AppendStatus(text::kReportToBusiness);
  try {
    host_link_.SetEndpoint(business, kBusinessHost);
    report_result(window, host_link_, res, business_ref, failure_text);
    answer["result"] = "accepted";
    accepted = true;
    window.AppendStatus(text::kSucceeded);
  } catch (const CError& error) {
    if (failure_text[0] != '\0') {
      answer["result"] = "refused";
      answer["text"] = wire_trace::gbk_to_utf8(failure_text, std::strlen(failure_text));
      *why = "the business host refused the report";
    } else {
      answer["result"] = "failed";
      answer["code"] = error.code;
      *why = "the business host could not be told (error " + std::to_string(error.code) + ")";
    }
  }
  answer["by"] = by;
  if (host_link_.IsConnected()) host_link_.Close();
  if (!journal::append_record(path, call, "report", answer) && accepted) {
    *why = "the business host accepted the report, but the journal cannot record it";
  }
  return accepted;
}

void Transaction::CheckEarlierAttempts(CProcessWindow& window, const TransRecord& rec) {
  const std::string path = journal::current().Path();
  journal::JournalBook book;
  journal::ReadOptions options;
  options.keep_settled = false;
  std::string error;
  // A journal that cannot be read back cannot keep its promise either.
  if (!journal::read_journal(path, options, &book, &error)) throw table_error(kJournalWriteError);

  const std::string me = journal::machine_name();
  const std::string own = journal::current().Id();
  const std::string port_key = me + "|" + std::to_string(com_port_);
  bool paid = false;
  bool open = false;
  for (journal::CallEvidence& call : book.calls) {
    if (call.id == own || !journal::moves_money(call.Type())) continue;
    // Another machine's calls are for that machine's terminal to answer.
    const std::string machine = call.Begin("machine");
    if (!machine.empty() && machine != me) continue;
    journal::Judgement j = journal::judge_in(call, path);
    // An approval whose caller never learned of it (its process died before the call ended) is
    // as much a reason not to charge again as an open call.
    const bool untold = j.outcome == journal::Outcome::kApproved && call.end.is_null();
    if (!journal::unresolved(j.outcome, call) && !untold) continue;

    TransRecord sent;
    if (!call.SentRecord(&sent)) continue;
    ResultRecord proof;
    bool have_proof = call.FinalAnswer(&proof);
    const bool last_here =
        book.last_sent_on.count(port_key) != 0 && book.last_sent_on.at(port_key) == call.order;
    if (j.outcome == journal::Outcome::kUnknown && last_here) {
      // The one call the terminal's memory can still speak of.
      const std::string line = query_line_of(call);
      Memory m = AskMemory(window, sent, bank_, path, call.id, "check-before-sale", line.c_str());
      const MemoryVerdict v = memory_verdict(sent, m);
      journal::CallJournal::Fields verdict = terminal_fields(m);
      verdict["by"] = "next-sale";
      verdict["result"] = v.result;
      verdict["reason"] = v.reason;
      if (std::strcmp(v.result, "approved") == 0) {
        j.outcome = journal::Outcome::kApprovedUnreported;
        proof = m.res;
        have_proof = true;
      } else if (std::strcmp(v.result, "not-approved") == 0) {
        j.outcome = journal::Outcome::kDeclined;
      }
      journal::append_record(path, call, "reconciled", verdict);
    }
    if (!journal::same_payment(sent, rec)) continue;
    if (j.outcome == journal::Outcome::kApproved ||
        (j.outcome == journal::Outcome::kApprovedUnreported && have_proof)) {
      std::string why;
      if (j.outcome == journal::Outcome::kApprovedUnreported) {
        TellBusinessHost(window, path, call, proof, "next-sale", &why);
      }
      paid = true;
    } else if (j.outcome == journal::Outcome::kUnknown ||
               j.outcome == journal::Outcome::kApprovedUnreported) {
      open = true;
    }
  }
  if (paid) throw table_error(kAlreadyPaid);
  if (open) throw table_error(kEarlierUnresolved);
}

}  // namespace quendal

namespace quendal {

int reconcile_journal(const std::string& path, const ReconcileProgress& progress,
                      std::string* error, const ReconcileScope& scope) {
  journal::JournalBook book;
  journal::ReadOptions options;
  options.keep_settled = false;
  options.from = scope.from;
  if (!journal::read_journal(path, options, &book, error)) return -1;
  if (book.newest_format > journal::kFormat) {
    *error = path + " was written by a newer version of Quendal (format " +
             std::to_string(book.newest_format) + "); reconcile it with that version";
    return -1;
  }
  const std::string me = journal::machine_name();
  int left = 0;
  for (const journal::CallEvidence& call : book.calls) {
    if (!journal::moves_money(call.Type())) continue;
    if (!scope.call.empty() && call.id != scope.call) continue;
    const journal::Judgement j = journal::judge_in(call, path);
    const std::string who =
        call.id + " " + call.Begin("reference") + " " + amount_text(call.Begin("amount"));
    if (j.outcome == journal::Outcome::kRunning) {
      progress(who + ": still running; left alone");
      continue;
    }
    if (!journal::unresolved(j.outcome, call)) continue;
    const std::string machine = call.Begin("machine");
    if (!machine.empty() && machine != me) {
      progress(who + ": a call of machine " + machine + "; reconcile it there");
      ++left;
      continue;
    }
    journal::CallJournal::Fields verdict;
    verdict["by"] = "reconcile";
    auto record = [&](const char* result, const std::string& reason) {
      verdict["result"] = result;
      verdict["reason"] = reason;
      if (!journal::append_record(path, call, "reconciled", verdict)) {
        *error = "cannot append to " + path;
        return false;
      }
      progress(who + ": " + result + " (" + reason + ")");
      return true;
    };
    if (call.begin.is_null()) {
      if (!record("unknown", "the call's first record is lost: its terminal is not known")) {
        return -1;
      }
      ++left;
      continue;
    }
    Transaction transaction;
    CProcessWindow window;
    std::string why;
    ResultRecord res;
    if (j.outcome == journal::Outcome::kApprovedUnreported && call.FinalAnswer(&res)) {
      // The journal proves the approval: only the business host is left to tell.
      progress(who + ": approved, the business host not told; telling it now");
      if (transaction.TellBusinessHost(window, path, call, res, "reconcile", &why)) {
        progress(who + ": approved; the business host accepted the report");
      } else {
        progress(who + ": approved-unreported (" + why + ")");
        ++left;
      }
      continue;
    }
    TransRecord sent;
    const std::string key = call.Begin("machine") + "|" + call.Begin("com");
    if (!call.SentRecord(&sent)) {
      if (!record("unknown", "the journal does not hold what was sent")) return -1;
      ++left;
      continue;
    }
    if (book.last_sent_on.count(key) != 0 && book.last_sent_on.at(key) != call.order) {
      if (!record("unknown",
                  "a later transaction reached the same terminal: ask the bank with the "
                  "reference, amount and time")) {
        return -1;
      }
      ++left;
      continue;
    }
    const int com = std::atoi(call.Begin("com").c_str());
    const std::string device =
        serial_device_name(static_cast<uint8_t>(com > 0 && com < 256 ? com : 0));
    progress(who + ": asking the terminal on COM " + std::to_string(com) + " (" + device +
             ") for its last transaction");
    const std::string line = query_line_of(call);
    Transaction::Memory m;
    try {
      // A terminal left in the middle of the killed call may still send a frame of that call,
      // which its test takes for a wrong answer: the test is tried again on a quiet line.
      for (int attempt = 1;; ++attempt) {
        try {
          transaction.OpenTerminal(window, com);
          break;
        } catch (const CError& e) {
          com_port().Close();
          if (e.code != kTerminalTestFailed || attempt == kTestAttempts) throw;
          progress(who + ": the terminal's test failed; trying again");
          clock().SleepMs(kTestRetryPauseMs);
        }
      }
      m = transaction.AskMemory(window, sent, endpoint_at(field_start(line, 9)), path, call.id,
                                "reconcile", line.c_str());
    } catch (const CError& e) {
      m.why = "the terminal on COM " + std::to_string(com) + " (" + device + ") " +
              (e.code == kComOpenError ? "could not be opened" : "did not answer its test") +
              " (error " + std::to_string(e.code) + ")";
    }
    com_port().Close();
    verdict.update(terminal_fields(m));
    const MemoryVerdict v = memory_verdict(sent, m);
    if (!record(v.result, v.reason)) return -1;
    if (std::strcmp(v.result, "not-approved") == 0) continue;
    if (std::strcmp(v.result, "approved") == 0) {
      if (transaction.TellBusinessHost(window, path, call, m.res, "reconcile", &why)) {
        progress(who + ": the business host accepted the report");
      } else {
        progress(who + ": approved-unreported (" + why + ")");
        ++left;
      }
      continue;
    }
    ++left;
  }
  return left;
}

}  // namespace quendal
