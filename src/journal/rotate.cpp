#include "journal/rotate.h"

#include "journal/evidence.h"
#include "journal/journal.h"
#include "journal/journal_file.h"
#include "journal/key_index.h"
#include "platform/clock.h"

namespace quendal {
namespace journal {

namespace {

// A call's records as the reader kept them, one line each, in the order they were written.
std::string lines_of(const CallEvidence& c) {
  std::string out;
  auto add = [&](const nlohmann::json& r) {
    if (!r.is_null()) out += dump(r) + "\n";
  };
  auto made = [&](const char* kind, nlohmann::json fields) {
    fields["record"] = kind;
    fields["format"] = kFormat;
    fields["call"] = c.id;
    if (!c.Key().empty()) fields["key"] = c.Key();
    out += dump(fields) + "\n";
  };
  add(c.begin);
  add(c.sent);
  add(c.final);
  if (c.cancel_sent) made("cancel", {{"carried", true}});
  if (c.report_sending) made("report-sending", {{"by", "carried"}});
  if (c.report_accepted) {
    made("report", {{"result", "accepted"}, {"carried", true}});
  } else {
    add(c.report);
  }
  add(c.reconciled);
  add(c.settled);
  add(c.closing);
  add(c.end);
  return out;
}

}  // namespace

long long rotate_journal(const std::string& path, const std::string& old_name, std::string* error) {
  if (file_size(path) < 0) {
    *error = path + " is not a journal file";
    return -1;
  }
  if (file_size(old_name) >= 0) {
    *error = old_name + " exists already";
    return -1;
  }
  KeyIndex index(path);
  const KeyIndex::Status opened = index.Open(10000);
  if (opened != KeyIndex::Status::kOk) {
    *error = opened == KeyIndex::Status::kReplaced
                 ? path +
                       " is not the journal its key index was made of (replaced without "
                       "rotating); put the old journal back first"
                 : "the key index of " + path + " cannot be used";
    return -1;
  }
  const std::string fresh = path + ".rotating";
  remove_file(fresh);
  JournalFile out;
  if (!out.Open(fresh.c_str())) {
    *error = "cannot write " + fresh;
    return -1;
  }
  CallJournal::Fields first;
  first["record"] = "rotated";
  first["format"] = kFormat;
  first["call"] = "rotation";
  first["time"] = local_date_time();
  first["from"] = old_name;
  first["from_fingerprint"] = KeyIndex::Fingerprint(path);
  bool ok = out.Append(dump(first) + "\n");
  long long carried = 0;
  bool running = false;
  ReadOptions options;
  // Settled calls are passed on as they end, so memory holds only the open ones.
  options.on_settled = [&](CallEvidence& call) {
    if (ok && !call.Key().empty()) {
      ok = out.Append(lines_of(call));
      ++carried;
    }
  };
  JournalBook book;
  if (!read_journal(path, options, &book, error)) {
    out.Close();
    remove_file(fresh);
    return -1;
  }
  if (book.newest_format > kFormat) {
    *error = path + " was written by a newer version of Quendal; rotate it with that version";
    out.Close();
    remove_file(fresh);
    return -1;
  }
  for (const CallEvidence& call : book.calls) {
    const Judgement j = judge_in(call, path);
    if (j.outcome == Outcome::kRunning) running = true;
    // Open calls, and keyed ones, go on in the new journal; a settled call without a key stays
    // in the old one only.
    const bool settled = outcome_info(j.outcome).settled && !unresolved(j.outcome, call);
    if (ok && (!settled || !call.Key().empty()) && !call.begin.is_null()) {
      ok = out.Append(lines_of(call));
      ++carried;
    }
  }
  out.Close();
  if (running) {
    remove_file(fresh);
    *error = "a call is running on " + path + "; rotate it when the till is idle";
    return -1;
  }
  if (!ok || !rename_file(path, old_name) || !rename_file(fresh, path)) {
    remove_file(fresh);
    *error = "cannot write the new journal beside " + path;
    return -1;
  }
  // The index is made again from the new journal, whose offsets are all new.
  if (!index.Clear() || index.Update() != KeyIndex::Status::kOk) {
    *error =
        "the journal was rotated, but its key index could not be rebuilt; the next keyed "
        "call rebuilds it";
  }
  return carried;
}

}  // namespace journal
}  // namespace quendal
