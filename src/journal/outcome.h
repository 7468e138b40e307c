// What became of a call, as the journal's evidence proves it. One table for the library's `end`
// record, every reader of a journal, reconciliation and the support desk's advice, so that no two
// places can tell a shop different things about the same money.
#pragma once

namespace quendal {
namespace journal {

enum class Outcome {
  kNotStarted,          // the request provably never went to the terminal
  kApproved,            // the terminal approved this call and the business host accepted it
  kApprovedUnreported,  // the terminal approved this call; the business host has not accepted it
  kRefusedByHost,       // approved, the business host refused the report, the terminal told CANCEL
  kDeclined,            // the terminal refused this call
  kCancelled,           // the terminal answered CANCEL
  kRunning,             // the call is still going on (its process holds the call's lock)
  kUnknown,             // the request may have reached the terminal and nothing settles it
};

struct OutcomeInfo {
  Outcome outcome;
  const char* name;   // as written in the journal and shown: "approved-unreported"
  const char* money;  // whether the customer's money moved, in a few words
  const char* to_do;  // what the till or the support desk does next
  bool settled;       // nothing further can change it
};

const OutcomeInfo& outcome_info(Outcome outcome);
inline const char* outcome_name(Outcome outcome) { return outcome_info(outcome).name; }
// The outcome named `name`; false when no outcome has that name.
bool outcome_by_name(const char* name, Outcome* outcome);

// Every row, in the order of the enum.
const OutcomeInfo* outcome_table(int* rows);

}  // namespace journal
}  // namespace quendal
