#include "journal/outcome.h"

#include <cstring>

namespace quendal {
namespace journal {

namespace {

constexpr OutcomeInfo kOutcomes[] = {
    {Outcome::kNotStarted, "not-started", "no money moved: the request never reached the terminal",
     "the payment may be taken again", true},
    {Outcome::kApproved, "approved", "the customer paid; the business host has it",
     "nothing: do not take the payment again", true},
    {Outcome::kApprovedUnreported, "approved-unreported",
     "the customer paid; the business host was not told",
     "do not take the payment again; run quendal reconcile to tell the business host", false},
    {Outcome::kRefusedByHost, "refused-by-host",
     "the terminal approved, the business host refused it and the terminal was told to cancel",
     "check the business host's reason; ask the bank if the customer's statement shows the charge",
     true},
    {Outcome::kDeclined, "declined", "no money moved: the terminal refused the payment",
     "the payment may be taken again", true},
    {Outcome::kCancelled, "cancelled", "no money moved: the terminal cancelled the payment",
     "the payment may be taken again", true},
    {Outcome::kRunning, "running", "the call is still going on",
     "wait for it to end; take no other card on its terminal meanwhile", false},
    {Outcome::kUnknown, "unknown", "not known: the request reached the terminal",
     "do not take the payment again; run quendal reconcile with the terminal connected, or ask "
     "the bank with the reference, amount and time",
     false},
};

}  // namespace

const OutcomeInfo& outcome_info(Outcome outcome) {
  for (const OutcomeInfo& row : kOutcomes) {
    if (row.outcome == outcome) return row;
  }
  return kOutcomes[sizeof kOutcomes / sizeof kOutcomes[0] - 1];
}

bool outcome_by_name(const char* name, Outcome* outcome) {
  for (const OutcomeInfo& row : kOutcomes) {
    if (std::strcmp(row.name, name) == 0) {
      *outcome = row.outcome;
      return true;
    }
  }
  return false;
}

const OutcomeInfo* outcome_table(int* rows) {
  *rows = static_cast<int>(sizeof kOutcomes / sizeof kOutcomes[0]);
  return kOutcomes;
}

}  // namespace journal
}  // namespace quendal
