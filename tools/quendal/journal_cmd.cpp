// quendal journal, quendal reconcile and quendal settle: what became of each call in a
// transaction journal, settling what its records leave open by asking the terminal and telling
// the business host, and a person's verdict where nothing else can settle a call.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codec/text.h"
#include "commands.h"
#include "driver/reconcile.h"
#include "gbk.h"
#include "journal/journal.h"
#include "journal/outcome.h"
#include "journal/rotate.h"
#include "journal_book.h"
#include "platform/clock.h"
#include "quendal/card_trans.h"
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
    "Exit status: 0 all settled, 1 unresolved calls remain, 2 usage error or unreadable file.\n"
    "\n"
    "usage: quendal journal rotate [--to OLD] [--] FILE\n"
    "Starts a new journal between business days: FILE is renamed to OLD (FILE.YYYYMMDD-hhmmss\n"
    "by default) and a new FILE carries every keyed call and every call still open, so that keys\n"
    "and open calls outlive the day. Refused while a call runs. Exit status: 0 rotated, 1 "
    "refused,\n"
    "2 usage error.\n";

const char kRotateUsage[] =
    "usage: quendal journal rotate [--to OLD] [--] FILE\n"
    "Renames the journal FILE to OLD (FILE.YYYYMMDD-hhmmss by default) and starts a new FILE that\n"
    "carries every keyed call and every call still open. Refused while a call runs.\n"
    "Exit status: 0 rotated, 1 refused, 2 usage error.\n";

const char kStatusUsage[] =
    "usage: quendal status [--json] --key KEY [--] FILE\n"
    "What became of the payment KEY names, from the transaction journal FILE alone (nothing is\n"
    "sent anywhere): not-found, running, approved, approved-unreported, declined, cancelled,\n"
    "refused-by-host, not-started or unknown, and the result's text where the payment is settled.\n"
    "Exit status: 0 the journal answered, 1 it could not, 2 usage error.\n";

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

int cmd_rotate(int argc, char** argv) {
  std::string old_name;
  bool named = false;
  std::vector<std::string> words;
  CommandLine options("quendal journal rotate", kRotateUsage);
  options.Text("--to", "a file name that does not exist yet", &old_name, &named);
  options.Words(&words);
  std::string path;
  int rc = options.Parse(argc, argv);
  if (rc >= 0) return rc;
  if ((rc = one_file(options, words, &path)) >= 0) return rc;
  if (!named) {
    std::string stamp = quendal::local_date_time();  // YYYY-MM-DD hh:mm:ss
    std::string digits;
    for (char ch : stamp) {
      if (ch >= '0' && ch <= '9') digits += ch;
    }
    old_name = path + "." + digits.substr(0, 8) + "-" + digits.substr(8);
  } else {
    old_name = native_path(old_name);
  }
  std::string error;
  const long long carried = quendal::journal::rotate_journal(path, old_name, &error);
  if (carried < 0) {
    std::fprintf(stderr, "quendal journal rotate: %s\n", visible(error).c_str());
    return 1;
  }
  std::printf("rotated: %s is now %s; the new %s carries %lld calls (keyed or open)\n",
              visible(path).c_str(), visible(old_name).c_str(), visible(path).c_str(), carried);
  if (!error.empty()) std::printf("warning: %s\n", visible(error).c_str());
  return 0;
}

int cmd_status(int argc, char** argv) {
  bool json = false;
  std::string key;
  bool keyed = false;
  std::vector<std::string> words;
  CommandLine options("quendal status", kStatusUsage);
  options.Flag("--json", &json);
  options.Text("--key", "the payment's key", &key, &keyed);
  options.Words(&words);
  std::string path;
  int rc = options.Parse(argc, argv);
  if (rc >= 0) return rc;
  if (!keyed) return options.Refuse("no --key given");
  if ((rc = one_file(options, words, &path)) >= 0) return rc;
  set_env("QUENDAL_JOURNAL", quendal::journal::absolute_path(path));
  char result[QUENDAL_RESULT_SIZE];
  const int state = card_trans_status(key.c_str(), result);
  static const char* const kNames[] = {"not-found",           "running",     "approved",
                                       "approved-unreported", "declined",    "cancelled",
                                       "refused-by-host",     "not-started", "unknown"};
  const std::string name = state >= 0 && state <= 8 ? kNames[state] : "error";
  // Approved: the terminal's 40-byte text; otherwise the whole result, without its padding.
  const std::string text =
      quendal::trimmed(result, state == QUENDAL_KEY_APPROVED ? 40 : sizeof result);
  if (json) {
    nlohmann::ordered_json j;
    j["key"] = key;
    j["state"] = name;
    j["state_number"] = state;
    j["text"] = gbk_to_utf8(text);
    std::printf("%s\n",
                j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else {
    std::printf("%s: %s%s%s\n", visible(key).c_str(), name.c_str(), text.empty() ? "" : ": ",
                visible(gbk_to_terminal(text)).c_str());
  }
  return state == QUENDAL_KEY_ERROR ? 1 : 0;
}

int cmd_journal(int argc, char** argv) {
  if (argc >= 1 && std::string(argv[0]) == "rotate") return cmd_rotate(argc - 1, argv + 1);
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
                visible(quendal::amount_text(c.Begin("amount"))).c_str(), shown.c_str(),
                visible(call_text(e)).c_str(), e.unresolved ? "  UNRESOLVED" : "");
    // What the records hold and what to do, where someone must act.
    if (e.unresolved || e.judgement.outcome == Outcome::kRunning) {
      std::printf("    %s; next: %s\n", visible(evidence_of(e)).c_str(),
                  quendal::journal::outcome_info(e.judgement.outcome).to_do);
    }
  };
  // Streamed: a call is shown as soon as its end settles it, so memory holds only the calls
  // still open, whatever the journal's size; the open ones follow in the order they began.
  JournalView book;
  std::string error;
  if (!stream_view(path, show, &book, &error)) {
    std::fprintf(stderr, "quendal: %s\n", visible(error).c_str());
    return 2;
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
