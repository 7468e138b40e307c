#include "journal_book.h"

#include <cstdio>

#include "journal/journal.h"

namespace quendal_tool {

using quendal::journal::Outcome;

bool read_view(const std::string& path, JournalView* view, std::string* error) {
  quendal::journal::JournalBook book;
  quendal::journal::ReadOptions options;
  // A settled call is judged as it ends; nothing can change it after, so its bulky copies of the
  // wire are not kept for showing it again.
  options.on_settled = [&](quendal::journal::CallEvidence& call) {
    JournalEntry e;
    e.judgement = quendal::journal::judge(call);
    for (nlohmann::json* record : {&call.begin, &call.sent, &call.final, &call.end}) {
      if (!record->is_object()) continue;
      for (const char* bulky : {"request_hex", "record_hex", "answer_hex", "result_hex"}) {
        record->erase(bulky);
      }
    }
    e.call = std::move(call);
    view->entries.push_back(std::move(e));
  };
  if (!quendal::journal::read_journal(path, options, &book, error)) return false;
  view->notices = book.notices;
  view->newest_format = book.newest_format;
  for (quendal::journal::CallEvidence& call : book.calls) {
    JournalEntry e;
    e.judgement = quendal::journal::judge_in(call, path);
    e.unresolved = quendal::journal::unresolved(e.judgement.outcome, call);
    e.call = std::move(call);
    view->entries.push_back(std::move(e));
  }
  return true;
}

long long hundredths(const std::string& digits) {
  if (digits.empty() || digits.size() > 15) return -1;
  long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string visible(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += static_cast<char>(c);
    }
  }
  // C1 controls (U+0080 to U+009F, as UTF-8 C2 80 to C2 9F) act on terminals too.
  std::string clean;
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    const unsigned char next = i + 1 < out.size() ? static_cast<unsigned char>(out[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      char escaped[12];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", next);
      clean += escaped;
      ++i;
    } else {
      clean += out[i];
    }
  }
  return clean;
}

bool settle_call(const std::string& path, const std::string& id, const std::string& result,
                 const std::string& note, std::string* error) {
  if (result != "approved" && result != "not-approved") {
    *error = "the verdict is approved or not-approved, not '" + result + "'";
    return false;
  }
  if (note.empty()) {
    *error = "a note saying how it was settled is required (--note)";
    return false;
  }
  JournalView view;
  if (!read_view(path, &view, error)) return false;
  if (view.newest_format > quendal::journal::kFormat) {
    *error = path + " was written by a newer version of Quendal; settle it with that version";
    return false;
  }
  for (const JournalEntry& e : view.entries) {
    if (e.call.id != id) continue;
    const Outcome o = e.judgement.outcome;
    if (o != Outcome::kUnknown && o != Outcome::kApprovedUnreported) {
      *error = "call " + id + " is " + quendal::journal::outcome_name(o) +
               ", which its records prove; only an unknown or approved-unreported call is "
               "settled by hand";
      return false;
    }
    if (o == Outcome::kApprovedUnreported && result != "approved") {
      *error = "the terminal's approval of call " + id +
               " is on record: it cannot be settled as not approved";
      return false;
    }
    quendal::journal::CallJournal::Fields fields;
    fields["result"] = result;
    fields["by"] = "hand";
    fields["note"] = note;
    fields["machine"] = quendal::journal::machine_name();
    if (!quendal::journal::append_record(path, e.call, "settled", fields)) {
      *error = "cannot append to " + path;
      return false;
    }
    return true;
  }
  *error = "no call " + id + " in " + path;
  return false;
}

}  // namespace quendal_tool
