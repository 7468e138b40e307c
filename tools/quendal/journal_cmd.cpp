// quendal journal, quendal reconcile and quendal settle: what became of each call in a
// transaction journal, settling what its records leave open by asking the terminal and telling
// the business host, and a person's verdict where nothing else can settle a call.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "driver/reconcile.h"
#include "journal/journal.h"
#include "journal/outcome.h"
#include "journal_book.h"
#include "tool_platform.h"

namespace quendal_tool {

namespace {

using quendal::journal::Outcome;

const char kJournalUsage[] =
    "usage: quendal journal [--json] [--] FILE\n"
    "Shows each call recorded in the transaction journal FILE (QUENDAL_JOURNAL): date-time, type,\n"
    "reference, amount, outcome and why. Outcomes: approved, approved-unreported (paid; the\n"
    "business host not told), refused-by-host, declined, cancelled, not-started (nothing moved),\n"
    "running, unknown (the request reached the terminal and nothing settles it). Sales and "
    "refunds\n"
    "that are unknown or approved-unreported are marked UNRESOLVED.\n"
    "--json prints one JSON object per call instead.\n"
    "Exit status: 0 all settled, 1 unresolved calls remain, 2 usage error or unreadable file.\n";

const char kReconcileUsage[] =
    "usage: quendal reconcile [--] FILE\n"
    "For each unresolved sale or refund of this machine in the transaction journal FILE, in\n"
    "order: an approval the business host was not told of is reported to it; an unknown call is\n"
    "looked up in its terminal's memory of the last transaction (on the call's own COM port,\n"
    "without a business-host test) and, if approved there, reported. Appends a `reconciled`\n"
    "record for each. It never starts a sale and settles a call as not approved only when the\n"
    "terminal holds that very call refused. Exit status: 0 all settled, 1 some remain, 2 usage\n"
    "error or the journal cannot be read or written.\n";

const char kSettleUsage[] =
    "usage: quendal settle [--] FILE CALL approved|not-approved --note TEXT\n"
    "Records a person's verdict on CALL (its id, as quendal journal --json shows it), after the\n"
    "bank or the business host has been asked. Only an unknown or approved-unreported call takes\n"
    "one; an outcome that the records prove is never changed. Exit status: 0 recorded, 1 refused,\n"
    "2 usage error.\n";

// The journal file, the one word these commands take.
int one_file(const CommandLine& options, const std::vector<std::string>& words, std::string* path) {
  if (words.size() != 1) {
    return options.Refuse(words.empty() ? "no journal file given" : "one journal file only");
  }
  *path = native_path(words[0]);
  return -1;
}

std::string amount_text(const std::string& digits) {
  long long h = hundredths(digits);
  if (h < 0) return digits;
  char out[32];
  std::snprintf(out, sizeof out, "%lld.%02lld", h / 100, h % 100);
  return out;
}

std::string text_of(const nlohmann::json& r, const char* key) {
  if (!r.is_object() || !r.contains(key)) return std::string();
  const nlohmann::json& v = r[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  return std::string();
}

// What the caller was told, or where the call stopped.
std::string call_text(const JournalEntry& e) {
  if (e.call.end.is_null()) return "(no end: " + e.judgement.why + ")";
  std::string t = text_of(e.call.end, "text");
  return t.empty() ? text_of(e.call.end, "error_text") : t;
}

// The step the call reached and what its records hold, for a person on the phone with the shop:
// "terminal approved 00 at 04:06:05, card 622200*********0000; report sent, no answer".
std::string evidence_of(const JournalEntry& e) {
  const quendal::journal::CallEvidence& c = e.call;
  auto clock_time = [](const std::string& t) { return t.size() >= 19 ? t.substr(11, 8) : t; };
  std::string out;
  if (c.sent.is_null()) {
    out = "the request did not go to the terminal";
  } else if (c.final.is_null()) {
    out = "request sent at " + clock_time(text_of(c.sent, "time")) + ", no final answer";
  } else if (text_of(c.final, "cancel") == "true") {
    out = "the terminal answered CANCEL at " + clock_time(text_of(c.final, "time"));
  } else {
    const std::string code = text_of(c.final, "response_code");
    out = std::string(code == "00" ? "terminal approved" : "terminal refused") + " " + code +
          " at " + clock_time(text_of(c.final, "time"));
    const std::string card = text_of(c.final, "card");
    if (!card.empty()) out += ", card " + card;
    if (code == "00") {
      if (c.report_accepted) {
        out += "; the business host accepted the report";
      } else if (c.report_refused) {
        out += "; the business host refused the report";
      } else if (c.report_sending) {
        out += "; report sent, no answer";
      } else {
        out += "; no report sent";
      }
    }
  }
  if (c.cancel_sent) out += "; the terminal was told to cancel";
  if (c.end.is_null() && e.judgement.outcome != Outcome::kRunning) {
    out += "; the process stopped before the call ended";
  }
  return out;
}

}  // namespace

int cmd_journal(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> words;
  CommandLine options("quendal journal", kJournalUsage);
  options.Flag("--json", &json);
  options.Words(&words);
  std::string path;
  int rc = options.Parse(argc, argv);
  if (rc >= 0) return rc;
  if ((rc = one_file(options, words, &path)) >= 0) return rc;
  int unresolved = 0;
  auto show = [&](const JournalEntry& e) {
    unresolved += e.unresolved;
    const quendal::journal::CallEvidence& c = e.call;
    const char* outcome = quendal::journal::outcome_name(e.judgement.outcome);
    if (json) {
      nlohmann::ordered_json j;
      j["call"] = c.id;
      j["time"] = c.Begin("time");
      j["machine"] = c.Begin("machine");
      j["type"] = c.Begin("type");
      j["reference"] = c.Begin("reference");
      const long long amount = hundredths(c.Begin("amount"));
      j["amount"] = amount < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(amount);
      const long long com = hundredths(c.Begin("com"));
      j["com"] = com < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(com);
      j["outcome"] = outcome;
      j["basis"] = e.judgement.basis;
      j["why"] = e.judgement.why;
      j["money"] = quendal::journal::outcome_info(e.judgement.outcome).money;
      j["to_do"] = quendal::journal::outcome_info(e.judgement.outcome).to_do;
      j["text"] = call_text(e);
      j["evidence"] = evidence_of(e);
      j["ended"] = !c.end.is_null();
      j["unresolved"] = e.unresolved;
      std::printf("%s\n",
                  j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
      return;
    }
    std::string shown = outcome;
    if (e.judgement.basis != "journal") shown += " (" + e.judgement.basis + ")";
    std::printf("%-29s  %-2s  %-15s  %12s  %-24s  %s%s\n", visible(c.Begin("time")).c_str(),
                visible(c.Begin("type")).c_str(), visible(c.Begin("reference")).c_str(),
                visible(amount_text(c.Begin("amount"))).c_str(), shown.c_str(),
                visible(call_text(e)).c_str(), e.unresolved ? "  UNRESOLVED" : "");
    // What the records hold and what to do, where someone must act.
    if (e.unresolved || e.judgement.outcome == Outcome::kRunning) {
      std::printf("    %s; next: %s\n", visible(evidence_of(e)).c_str(),
                  quendal::journal::outcome_info(e.judgement.outcome).to_do);
    }
  };
  // Streamed: a call is shown as soon as its end settles it, so memory holds only the calls
  // still open, whatever the journal's size; the open ones follow in the order they began.
  quendal::journal::JournalBook book;
  quendal::journal::ReadOptions reading;
  reading.on_settled = [&](quendal::journal::CallEvidence& call) {
    JournalEntry e;
    e.judgement = quendal::journal::judge(call);
    e.call = std::move(call);
    show(e);
  };
  std::string error;
  if (!quendal::journal::read_journal(path, reading, &book, &error)) {
    std::fprintf(stderr, "quendal: %s\n", visible(error).c_str());
    return 2;
  }
  for (quendal::journal::CallEvidence& call : book.calls) {
    JournalEntry e;
    e.judgement = quendal::journal::judge_in(call, path);
    e.unresolved = quendal::journal::unresolved(e.judgement.outcome, call);
    e.call = std::move(call);
    show(e);
  }
  for (const std::string& n : book.notices)
    std::fprintf(stderr, "quendal: %s: %s\n", visible(path).c_str(), n.c_str());
  if (book.newest_format > quendal::journal::kFormat) {
    std::fprintf(stderr,
                 "quendal: %s holds records of a newer version of Quendal; outcomes may be "
                 "incomplete\n",
                 visible(path).c_str());
  }
  if (!json && unresolved > 0) {
    std::printf("%d unresolved: run quendal reconcile %s with the terminal connected\n", unresolved,
                visible(path).c_str());
  }
  return unresolved > 0 ? 1 : 0;
}

int cmd_reconcile(int argc, char** argv) {
  std::vector<std::string> words;
  CommandLine options("quendal reconcile", kReconcileUsage);
  options.Words(&words);
  std::string path;
  int rc = options.Parse(argc, argv);
  if (rc >= 0) return rc;
  if ((rc = one_file(options, words, &path)) >= 0) return rc;
  std::string error;
  const int left = quendal::reconcile_journal(
      path,
      [](const std::string& line) {
        std::printf("%s\n", visible(line).c_str());
        std::fflush(stdout);
      },
      &error);
  if (left < 0) {
    std::fprintf(stderr, "quendal: %s\n", visible(error).c_str());
    return 2;
  }
  return left > 0 ? 1 : 0;
}

int cmd_settle(int argc, char** argv) {
  std::string note;
  bool has_note = false;
  std::vector<std::string> words;
  CommandLine options("quendal settle", kSettleUsage);
  options.Text("--note", "a text", &note, &has_note);
  options.Words(&words);
  int rc = options.Parse(argc, argv);
  if (rc >= 0) return rc;
  if (words.size() != 3 || !has_note) {
    return options.Refuse("settle takes FILE, CALL, a verdict and --note TEXT");
  }
  const std::string verdict = words[2];
  if (verdict != "approved" && verdict != "not-approved") {
    return options.Refuse("the verdict is approved or not-approved, not '" + visible(verdict) +
                          "'");
  }
  std::string error;
  if (!settle_call(native_path(words[0]), words[1], verdict, note, &error)) {
    std::fprintf(stderr, "quendal: %s\n", visible(error).c_str());
    return 1;
  }
  std::printf("%s: settled %s by hand\n", visible(words[1]).c_str(), verdict.c_str());
  return 0;
}

}  // namespace quendal_tool
