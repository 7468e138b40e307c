// Keyed calls: a payment named by the caller's key is charged at most once, and its outcome can be
// asked for from the journal at any time. The key's earlier calls are found through the journal's
// key index and judged by the rule every reader of the journal applies; only a key whose every
// earlier attempt is proven not to have charged runs the payment again.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/result_record.h"
#include "driver/call.h"
#include "driver/reconcile.h"
#include "driver/transaction.h"
#include "intake/trans_record.h"
#include "journal/evidence.h"
#include "journal/journal.h"
#include "journal/key_index.h"
#include "quendal/card_trans.h"
#include "ui/process_window.h"

namespace quendal {

namespace {

using journal::CallEvidence;
using journal::Judgement;
using journal::Outcome;

constexpr int kIndexWaitMs = 10000;

int refuse(ErrorCode code, char* result) {
  fill_result(table_error(code), result);
  return 1;
}

// The journal a keyed call needs: QUENDAL_JOURNAL as an absolute path. A relative one would name
// another file whenever the caller's current folder changes, and the key's calls with it.
bool keyed_journal(std::string* path) {
  const char* given = std::getenv("QUENDAL_JOURNAL");
  if (given == nullptr || !journal::is_absolute_path(given)) return false;
  *path = journal::configured_path();
  return true;
}

struct KeyState {
  const CallEvidence* call = nullptr;  // the call the state is of (null: no call)
  Judgement judgement;
  bool other_payment = false;  // a call of the key names another payment
};

// Which earlier call speaks for the key: any charge outweighs everything else, then a call still
// running or open, then the latest attempt.
KeyState state_of(const std::vector<CallEvidence>& calls, const std::string& path,
                  const std::string& identity) {
  KeyState s;
  const CallEvidence* approved = nullptr;
  const CallEvidence* unreported = nullptr;
  const CallEvidence* open = nullptr;
  Judgement ja, ju, jo;
  for (const CallEvidence& call : calls) {
    if (!call.begin.is_null() && call.Begin("identity") != identity) s.other_payment = true;
    const Judgement j = journal::judge_in(call, path);
    if (j.outcome == Outcome::kApproved && approved == nullptr) {
      approved = &call;
      ja = j;
    } else if (j.outcome == Outcome::kApprovedUnreported && unreported == nullptr) {
      unreported = &call;
      ju = j;
    } else if ((j.outcome == Outcome::kRunning || j.outcome == Outcome::kUnknown) &&
               (open == nullptr || j.outcome == Outcome::kRunning)) {
      open = &call;
      jo = j;
    }
    s.call = &call;
    s.judgement = j;
  }
  if (approved != nullptr) {
    s.call = approved;
    s.judgement = ja;
  } else if (unreported != nullptr) {
    s.call = unreported;
    s.judgement = ju;
  } else if (open != nullptr) {
    s.call = open;
    s.judgement = jo;
  }
  return s;
}

// Not approved by proof: never reached the terminal, or a refusal that the terminal's memory or a
// person recorded for a call whose own records left it open. Such a key may be tried again.
bool may_try_again(const Judgement& j) {
  return j.outcome == Outcome::kNotStarted ||
         (j.outcome == Outcome::kDeclined && j.basis != "journal");
}

// An approval's result as a call returns it: the terminal's response text, then the caller's
// own bytes (zero bytes made spaces).
void approval_result(const ResultRecord& res, char* result) {
  std::memcpy(result, res.resp_text, sizeof res.resp_text);
  for (int i = 0; i < QUENDAL_RESULT_SIZE; ++i) {
    if (result[i] == '\0') result[i] = ' ';
  }
}

// The result and return value the call gave, or was about to give when its process stopped: the
// bytes `end` or `closing` holds, else made again from its final answer as the call makes them.
int stored_result(const CallEvidence& call, const Outcome outcome, char* result) {
  for (const nlohmann::json* r : {&call.end, &call.closing}) {
    std::string bytes;
    if (r->is_null() || !journal::from_hex(journal::text_of(*r, "result_hex"), &bytes) ||
        bytes.size() > QUENDAL_RESULT_SIZE) {
      continue;
    }
    std::memset(result, ' ', QUENDAL_RESULT_SIZE);
    std::memcpy(result, bytes.data(), bytes.size());
    return journal::text_of(*r, "return") == "0" ? 0 : 1;
  }
  ResultRecord res;
  if (outcome == Outcome::kApproved && call.ApprovalAnswer(&res)) {
    approval_result(res, result);
    return 0;
  }
  const bool answered = call.FinalAnswer(&res);
  if (outcome == Outcome::kDeclined && answered) {
    // The terminal's own text ends a refused call.
    std::memset(result, ' ', QUENDAL_RESULT_SIZE);
    std::memcpy(result, res.resp_text, strnlen(res.resp_text, sizeof res.resp_text));
    return 1;
  }
  if (outcome == Outcome::kRefusedByHost) return refuse(kNetworkTestRefused, result);
  return refuse(kCancelled, result);
}

enum class Next { kRun, kDone, kReconcile };

struct Decision {
  Next next = Next::kRun;
  int rc = 1;
};

}  // namespace

int keyed_call(const char* key, const char* request, char* result) {
  if (!journal::valid_key(key)) return refuse(kKeyError, result);
  const std::string op = raw_field(request, 0, std::strlen(request));
  if (!journal::moves_money(trans_type_of(op.data(), op.size()))) {
    return refuse(kKeyTypeError, result);
  }
  std::string path;
  if (!keyed_journal(&path)) return refuse(kJournalWriteError, result);
  const std::string identity = journal::payment_identity(request);

  for (int pass = 0;; ++pass) {
    journal::KeyIndex index(path);
    switch (index.Open(kIndexWaitMs)) {
      case journal::KeyIndex::Status::kOk:
        break;
      case journal::KeyIndex::Status::kBusy:
        return refuse(kJournalBusy, result);
      case journal::KeyIndex::Status::kReplaced:
        return refuse(kJournalReplaced, result);
      default:
        return refuse(kJournalWriteError, result);
    }
    std::string error;
    const std::vector<CallEvidence> calls = index.Calls(key, &error);
    if (!error.empty()) return refuse(kJournalWriteError, result);
    const KeyState s = state_of(calls, path, identity);
    if (s.judgement.outcome == Outcome::kRunning) return refuse(kKeyInFlight, result);
    if (s.other_payment) return refuse(kKeyOtherPayment, result);

    if (s.call == nullptr || may_try_again(s.judgement)) {
      // The claim: the new attempt's `begin` is on the disk, its lock held and the record indexed
      // before the index's lock is let go, so that no second caller with this key can start.
      if (!enter_call()) {
        refuse_overlapping_call(result);
        return 1;
      }
      journal::current().Close();
      const bool ready = journal::current().BeginKeyed(path.c_str(), request, key, identity);
      if (ready && index.Update() != journal::KeyIndex::Status::kOk) {
        journal::current().Close();
        index.Close();
        leave_call();
        return refuse(kJournalWriteError, result);
      }
      index.Close();
      const int rc = run_entered_call(request, result, ready);
      leave_call();
      return rc;
    }

    const Outcome o = s.judgement.outcome;
    if (o == Outcome::kApproved || o == Outcome::kDeclined || o == Outcome::kCancelled ||
        o == Outcome::kRefusedByHost) {
      // Settled: what the call gave, again, with the terminal and the hosts untouched.
      const int rc = stored_result(*s.call, o, result);
      journal::CallJournal::Fields replay;
      replay["return"] = rc;
      replay["outcome"] = journal::outcome_name(o);
      journal::append_record(path, *s.call, "replay", replay);
      return rc;
    }
    index.Close();

    if (o == Outcome::kApprovedUnreported) {
      // Paid: the business host is told, as a reconciliation tells it, and the approval returned.
      ResultRecord res;
      if (!s.call->ApprovalAnswer(&res)) return refuse(kPaidNotReported, result);
      if (!enter_call()) {
        refuse_overlapping_call(result);
        return 1;
      }
      bool told = false;
      {
        Transaction transaction;
        CProcessWindow window;
        std::string why;
        told = transaction.TellBusinessHost(window, path, *s.call, res, "keyed-retry", &why);
      }
      leave_call();
      if (!told) return refuse(kPaidNotReported, result);
      approval_result(res, result);
      journal::CallJournal::Fields replay;
      replay["return"] = 0;
      replay["outcome"] = journal::outcome_name(Outcome::kApproved);
      journal::append_record(path, *s.call, "replay", replay);
      return 0;
    }

    // Unknown: settled first from the terminal's memory, then looked at again; an attempt still
    // unresolved after that is not run over.
    if (pass > 0) return refuse(kEarlierUnresolved, result);
    if (!enter_call()) {
      refuse_overlapping_call(result);
      return 1;
    }
    ReconcileScope scope;
    scope.call = s.call->id;
    scope.from = s.call->offset < 0 ? 0 : s.call->offset;
    std::string why;
    reconcile_journal(
        path, [](const std::string&) {}, &why, scope);
    leave_call();
  }
}

int key_status(const char* key, char* result) {
  std::memset(result, ' ', QUENDAL_RESULT_SIZE);
  if (!journal::valid_key(key)) {
    refuse(kKeyError, result);
    return QUENDAL_KEY_ERROR;
  }
  std::string path;
  if (!keyed_journal(&path)) {
    refuse(kJournalWriteError, result);
    return QUENDAL_KEY_ERROR;
  }
  journal::KeyIndex index(path);
  const journal::KeyIndex::Status opened = index.Open(kIndexWaitMs);
  if (opened != journal::KeyIndex::Status::kOk) {
    refuse(opened == journal::KeyIndex::Status::kBusy       ? kJournalBusy
           : opened == journal::KeyIndex::Status::kReplaced ? kJournalReplaced
                                                            : kJournalWriteError,
           result);
    return QUENDAL_KEY_ERROR;
  }
  std::string error;
  const std::vector<CallEvidence> calls = index.Calls(key, &error);
  index.Close();
  if (!error.empty()) {
    refuse(kJournalWriteError, result);
    return QUENDAL_KEY_ERROR;
  }
  const KeyState s = state_of(calls, path, std::string());
  if (s.call == nullptr) return QUENDAL_KEY_NOT_FOUND;
  const Outcome o = s.judgement.outcome;
  switch (o) {
    case Outcome::kRunning:
      return QUENDAL_KEY_RUNNING;
    case Outcome::kApprovedUnreported:
      return QUENDAL_KEY_APPROVED_UNREPORTED;
    case Outcome::kNotStarted:
      return QUENDAL_KEY_NOT_STARTED;
    case Outcome::kUnknown:
      return QUENDAL_KEY_UNKNOWN;
    default:
      break;
  }
  stored_result(*s.call, o, result);
  if (o == Outcome::kApproved) return QUENDAL_KEY_APPROVED;
  if (o == Outcome::kDeclined) return QUENDAL_KEY_DECLINED;
  if (o == Outcome::kCancelled) return QUENDAL_KEY_CANCELLED;
  return QUENDAL_KEY_REFUSED_BY_HOST;
}

}  // namespace quendal

extern "C" QUENDAL_API int QUENDAL_CALL card_trans_key(const char* key, const char* request,
                                                       char* result) {
  if (result == nullptr) return 1;
  try {
    return quendal::keyed_call(key, request == nullptr ? "" : request, result);
  } catch (...) {
    // Out of memory before the call could begin: nothing was sent.
    std::memset(result, ' ', QUENDAL_RESULT_SIZE);
    return 1;
  }
}

extern "C" QUENDAL_API int QUENDAL_CALL card_trans_status(const char* key, char* result) {
  if (result == nullptr) return QUENDAL_KEY_ERROR;
  try {
    return quendal::key_status(key, result);
  } catch (...) {
    std::memset(result, ' ', QUENDAL_RESULT_SIZE);
    return QUENDAL_KEY_ERROR;
  }
}
