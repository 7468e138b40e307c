// The steps of one transaction after its request has passed the checks: the business host test,
// the terminal, the exchange with it and the reports. It owns the objects that talk to the
// terminal and the hosts for the length of one call.
#pragma once

#include <string>

#include "common/error.h"
#include "common/result_record.h"
#include "host/host_link.h"
#include "intake/checks.h"
#include "intake/trans_record.h"
#include "journal/evidence.h"
#include "pos/message.h"
#include "ui/process_window.h"

namespace quendal {

// The request codes the terminal knows: a transaction, and a query of the transaction it last had.
inline constexpr char kTransactionRequest[2] = {'A', '0'};
inline constexpr char kQueryRequest[2] = {'B', '0'};

class Transaction {
 public:
  Transaction() = default;
  // The library's port is closed on every way out of a call, whatever ended it.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Runs the sequence. Returns at success completion with `res` holding the terminal's result;
  // every failure is thrown as a CError.
  void Run(CProcessWindow& window, CheckedRequest& req, ResultRecord& res);

  // Opens COM `com` and checks that the terminal answers: kComOpenError, kTerminalTestFailed.
  void OpenTerminal(CProcessWindow& window, int com);

  // On the way out of a failure: the cancel notice to the terminal where the error asks for one,
  // then closing the port and the host link. Never throws.
  void ReleaseOnFailure(const CError& error) noexcept;

 private:
  // Waits for the terminal's next frame that is not a settlement notice, within the port's
  // time-out; returns its kind, or -1 when none came in time. Throws kLrcMismatch on a bad check
  // byte.
  int ReceiveFromTerminal(CProcessWindow& window);
  // The exchange loop's steps; each returns the length of the frame to send next.
  int TimedOut(CProcessWindow& window, TransRecord& rec);
  int Relay(CProcessWindow& window, const TransRecord& rec);
  void Finish(CProcessWindow& window, const TransRecord& rec, ResultRecord& res);
  void Report(CProcessWindow& window, const TransRecord& rec, const ResultRecord& res);
  // The check before a sale or a refund (earlier_attempts.cpp): an unresolved earlier call on
  // this terminal is looked up in its memory, and the same payment is not taken twice.
  void CheckEarlierAttempts(CProcessWindow& window, const TransRecord& rec);

 public:
  // What the terminal's memory holds of its last transaction, asked on the open port.
  struct Memory {
    bool answered = false;   // a final answer came (`res` holds it)
    bool cancelled = false;  // the terminal answered the query with CANCEL
    ResultRecord res;
    std::string why;         // when not answered: what failed
    std::string query_call;  // the query's own call in the journal, if it has one
  };
  // Sends the terminal a query for its last transaction, `asked` being the request whose fate is
  // sought, and waits a bounded time for the answer, relaying to `bank` if the terminal asks for
  // its bank. Journaled as a call of its own in `journal_path` (when not empty) for `for_call`.
  // Never sends a cancel notice and never throws.
  Memory AskMemory(CProcessWindow& window, const TransRecord& asked, const Endpoint& bank,
                   const std::string& journal_path, const std::string& for_call,
                   const char* purpose, const char* request_line);
  // Reports `res`, the approval of the earlier call `call`, to that call's business host, with
  // `report-sending` and the host's answer written on its behalf to the journal at `path`. True
  // when the host accepted it; else `why` says what failed.
  bool TellBusinessHost(CProcessWindow& window, const std::string& path,
                        const journal::CallEvidence& call, const ResultRecord& res, const char* by,
                        std::string* why);

 private:
  Endpoint bank_;                           // where the terminal's bank traffic goes
  Endpoint business_;                       // where the network test and the result report go
  CMessage message_;                        // every frame to and from the terminal
  uint8_t receive_buffer_[kFrameMax] = {};  // the terminal's frames, then the bank host's answers
  CHostLink host_link_;    // pointed at the business host or the bank host before each use
  int com_port_ = 0;       // the terminal's COM port number
  int timeout_count_ = 0;  // the terminal's receive time-outs in this call
  int relays_ = 0;         // requests for the bank served in this call
};

}  // namespace quendal
