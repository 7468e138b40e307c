// The terminal's memory of its last transaction, read for an earlier call that the journal
// cannot settle: by `quendal reconcile` and by the check before the next sale. Only the terminal
// holding that very call (type, reference, amount and stamp) settles it; anything else leaves it
// unknown, and a payment that may already be paid is never sent to the terminal again.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>

#include "card_trans_fixture.h"
#include "codec/text.h"
#include "common/error.h"
#include "driver/reconcile.h"
#include "fault_matrix.h"
#include "intake/checks.h"
#include "intake/trans_record.h"
#include "journal/evidence.h"
#include "journal/journal.h"

namespace quendal_test {
namespace {

using quendal::journal::Outcome;

const char kStamp[] = "101010";

class EarlierAttempts : public CardTransTest {
 protected:
  void SetUp() override {
    CardTransTest::SetUp();
    journal_ = log_path_ + ".journal";
    approved_ = fault_scenarios()[0];
    approved_.terminal = [](TerminalScenario& t) {
      t.relays = 1;
      t.remember_last = true;
    };
  }
  void TearDown() override {
    unsetenv("QUENDAL_JOURNAL");
    unlink(journal_.c_str());
    CardTransTest::TearDown();
  }

  // An earlier sale of `request` on this machine and terminal whose process died after the
  // request went out: its `begin` and `sent`, nothing after.
  void WriteUnknownCall(const std::string& request) {
    quendal::TransRecord rec;
    std::memset(&rec, 0, sizeof rec);
    quendal::build_trans_record(request.c_str(), rec);
    std::memcpy(rec.stamp, kStamp, 6);
    quendal::journal::CallJournal::Fields begin;
    begin["machine"] = quendal::journal::machine_name();
    begin["type"] = "30";
    begin["reference"] = quendal::raw_field(request.c_str(), 1, 15);
    begin["amount"] = quendal::raw_field(request.c_str(), 3, 12);
    begin["com"] = kMatrixCom;
    begin["request_hex"] = quendal::hex_encode(request.data(), request.size());
    quendal::journal::CallJournal::Fields sent;
    sent["record_hex"] = quendal::hex_encode(&rec, offsetof(quendal::TransRecord, reserved));
    ASSERT_TRUE(quendal::journal::append_record(journal_, "earlier", "begin", begin));
    ASSERT_TRUE(quendal::journal::append_record(journal_, "earlier", "sent", sent));
  }

  quendal::journal::CallEvidence Earlier() {
    quendal::journal::JournalBook book;
    std::string error;
    EXPECT_TRUE(quendal::journal::read_journal(journal_, {}, &book, &error)) << error;
    for (const auto& call : book.calls) {
      if (call.id == "earlier") return call;
    }
    ADD_FAILURE() << "the earlier call is gone";
    return {};
  }

  std::string journal_;
  Scenario approved_;
};

TEST_F(EarlierAttempts, ReconcileSettlesOnlyOnTheTerminalsMemoryOfThatCall) {
  struct Case {
    const char* name;
    const char* type;  // the terminal's last transaction: "" for none
    const char* reference;
    const char* amount;
    const char* stamp;
    const char* code;
    Outcome outcome;
  };
  const Case cases[] = {
      {"(a) that sale, approved", "30", "REF000000000001", "000000012345", kStamp, "00",
       Outcome::kApproved},
      {"(a) that sale, refused", "30", "REF000000000001", "000000012345", kStamp, "51",
       Outcome::kDeclined},
      {"(b) a later sale", "30", "REF000000000002", "000000050000", "111111", "00",
       Outcome::kUnknown},
      {"(b) a later sale, refused", "30", "REF000000000002", "000000050000", "090909", "51",
       Outcome::kUnknown},
      {"(c) no transaction", "", "", "", "", "", Outcome::kUnknown},
      {"(d) a refund of the same reference and amount", "40", "REF000000000001", "000000012345",
       "111111", "00", Outcome::kUnknown},
      {"(d) a declined retry of the same payment", "30", "REF000000000001", "000000012345",
       "111111", "51", Outcome::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(journal_.c_str());
    ScenarioRig rig(approved_, clock_);
    ASSERT_TRUE(rig.ok());
    WriteUnknownCall(rig.Request());
    rig.Terminal().SetLast(c.type, c.reference, c.amount, c.stamp, c.code);
    std::string error;
    const int left = quendal::reconcile_journal(
        journal_, [](const std::string&) {}, &error);
    ASSERT_GE(left, 0) << error;
    EXPECT_EQ(left, c.outcome == Outcome::kUnknown ? 1 : 0);
    const quendal::journal::CallEvidence call = Earlier();
    const quendal::journal::Judgement j = quendal::journal::judge(call);
    EXPECT_STREQ(quendal::journal::outcome_name(j.outcome),
                 quendal::journal::outcome_name(c.outcome))
        << j.why;
    // Every approval reaches the business host; nothing else is reported.
    EXPECT_EQ(call.report_accepted, c.outcome == Outcome::kApproved);
    EXPECT_FALSE(terminal_received(rig.Terminal(), 'A')) << "reconciling never starts a sale";
  }
}

TEST_F(EarlierAttempts, TheNextSaleNeverChargesTheSamePaymentTwice) {
  setenv("QUENDAL_JOURNAL", journal_.c_str(), 1);
  struct Case {
    const char* name;
    bool memory_approved;  // the terminal holds the earlier call approved; else no transaction
    bool same_payment;
    int rc;
    quendal::ErrorCode code;  // the refusal's row when rc is 1
  };
  const Case cases[] = {
      {"same payment, proven paid", true, true, 1, quendal::kAlreadyPaid},
      {"same payment, still unknown", false, true, 1, quendal::kEarlierUnresolved},
      {"another payment goes out after the query", false, false, 0, quendal::kAlreadyPaid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(journal_.c_str());
    ScenarioRig rig(approved_, clock_);
    ASSERT_TRUE(rig.ok());
    WriteUnknownCall(rig.Request());
    if (c.memory_approved) {
      rig.Terminal().SetLast("30", "REF000000000001", "000000012345", kStamp, "00");
    } else {
      rig.Terminal().SetLast("", "", "", "", "");
    }
    std::string request = rig.Request();
    if (!c.same_payment) request.replace(request.find("REF000000000001"), 15, "REF000000000009");
    EXPECT_EQ(Call(request), c.rc);
    EXPECT_TRUE(terminal_received(rig.Terminal(), 'B')) << "the terminal's memory was read first";
    if (c.rc == 1) {
      EXPECT_EQ(Result(), Padded(quendal::table_error(c.code).text));
      // An application that retries on every failure is refused as often as it tries.
      rig.Arm();
      EXPECT_EQ(Call(request), 1);
      EXPECT_EQ(Result(), Padded(quendal::table_error(c.code).text));
      EXPECT_FALSE(terminal_received(rig.Terminal(), 'A'))
          << "a second request for the same payment";
    } else {
      EXPECT_TRUE(terminal_received(rig.Terminal(), 'A'));
    }
    const quendal::journal::CallEvidence earlier = Earlier();
    EXPECT_FALSE(earlier.reconciled.is_null()) << "the memory's answer is on record";
    if (c.memory_approved) {
      EXPECT_TRUE(earlier.report_accepted) << "the business host is told of the approval";
      EXPECT_EQ(quendal::journal::judge(earlier).outcome, Outcome::kApproved);
    }
  }
}

TEST_F(EarlierAttempts, ReconcileAsksTheTerminalEvenWithTheBusinessHostDown) {
  // Once a whole query call, reconciling tested the business host first, so a host that was
  // down (a common cause of an unknown call) kept the terminal from being asked at all.
  Scenario host_down = approved_;
  host_down.business = Business::kNotListening;
  for (const char* code : {"51", "00"}) {
    SCOPED_TRACE(code);
    unlink(journal_.c_str());
    ScenarioRig rig(host_down, clock_);
    ASSERT_TRUE(rig.ok());
    WriteUnknownCall(rig.Request());
    rig.Terminal().SetLast("30", "REF000000000001", "000000012345", kStamp, code);
    std::string error;
    std::vector<std::string> said;
    const int left = quendal::reconcile_journal(
        journal_, [&](const std::string& line) { said.push_back(line); }, &error);
    ASSERT_GE(left, 0) << error;
    const Outcome outcome = quendal::journal::judge(Earlier()).outcome;
    if (std::string(code) == "51") {
      EXPECT_EQ(outcome, Outcome::kDeclined);
      EXPECT_EQ(left, 0);
    } else {
      // Paid; the business host is still to be told, and the progress says which side failed.
      EXPECT_EQ(outcome, Outcome::kApprovedUnreported);
      EXPECT_EQ(left, 1);
      ASSERT_FALSE(said.empty());
      EXPECT_NE(said.back().find("business host could not be told"), std::string::npos)
          << said.back();
    }
  }
}

TEST_F(EarlierAttempts, ReconcileLeavesRunningCallsAndOtherMachinesAlone) {
  ScenarioRig rig(approved_, clock_);
  ASSERT_TRUE(rig.ok());
  // A call of this machine still running: its process holds the call's lock.
  quendal::journal::CallJournal running;
  ASSERT_TRUE(running.Begin(journal_.c_str(), rig.Request().c_str()));
  // A call of another till sharing the journal, and this till's own unknown call after both.
  quendal::journal::CallJournal::Fields other;
  other["machine"] = "TILL-2";
  other["type"] = "30";
  other["com"] = kMatrixCom;
  ASSERT_TRUE(quendal::journal::append_record(journal_, "other", "begin", other));
  ASSERT_TRUE(quendal::journal::append_record(journal_, "other", "sent", {}));
  WriteUnknownCall(rig.Request());
  rig.Terminal().SetLast("30", "REF000000000001", "000000012345", kStamp, "51");

  quendal::journal::JournalBook book;
  std::string error;
  ASSERT_TRUE(quendal::journal::read_journal(journal_, {}, &book, &error));
  ASSERT_EQ(book.calls.size(), 3u);
  EXPECT_EQ(quendal::journal::judge_in(book.calls[0], journal_).outcome, Outcome::kRunning);
  EXPECT_EQ(book.calls[0].Begin("machine"), quendal::journal::machine_name());

  const int left = quendal::reconcile_journal(
      journal_, [](const std::string&) {}, &error);
  EXPECT_EQ(left, 1) << "the other till's call is left for that till";
  book = quendal::journal::JournalBook();
  ASSERT_TRUE(quendal::journal::read_journal(journal_, {}, &book, &error));
  EXPECT_TRUE(book.calls[0].reconciled.is_null()) << "a running call is not reconciled";
  EXPECT_TRUE(book.calls[1].reconciled.is_null()) << "nor another machine's";
  // This till's own call is answered by its own query, whatever else the journal holds.
  EXPECT_EQ(quendal::journal::judge(Earlier()).outcome, Outcome::kDeclined);

  // Once the running call's process lets go, its lock is free: no longer running.
  running.End(1, std::string(555, ' ').c_str());
  book = quendal::journal::JournalBook();
  ASSERT_TRUE(quendal::journal::read_journal(journal_, {}, &book, &error));
  EXPECT_EQ(quendal::journal::judge_in(book.calls[0], journal_).outcome, Outcome::kNotStarted);
}

// A file at the process's size limit fails the write; it never kills the caller with SIGXFSZ,
// whose disposition the caller keeps. For the journal that means the call stops before the
// terminal; for the trace and the status log, that the call goes on without them.
TEST_F(EarlierAttempts, FilesAtTheSizeLimitNeverKillTheCaller) {
  struct Case {
    const char* name;
    const char* variable;
    long room;  // bytes the file may still grow by
    int rc;
    bool request_sent;
  };
  const Case cases[] = {
      {"journal full before begin", "QUENDAL_JOURNAL", 0, 1, false},
      // Room for `begin` but not for `sent`: the disk filled up between them.
      {"journal full after begin", "QUENDAL_JOURNAL", -1, 1, false},
      {"trace full", "QUENDAL_TRACE", 0, 0, true},
      {"status log full", "QUENDAL_STATUS_LOG", 0, 0, true},
  };
  // How long a `begin` of this request is, from a call that had room.
  long begin_length = 0;
  {
    ScenarioRig rig(approved_, clock_);
    ASSERT_TRUE(rig.ok());
    setenv("QUENDAL_JOURNAL", journal_.c_str(), 1);
    ASSERT_EQ(Call(rig.Request()), 0);
    unsetenv("QUENDAL_JOURNAL");
    std::ifstream in(journal_);
    std::string first;
    std::getline(in, first);
    begin_length = static_cast<long>(first.size()) + 1;
    unlink(journal_.c_str());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = log_path_ + ".full";
    const long filled = 4096;
    {
      std::ofstream out(file, std::ios::binary);
      out << std::string(filled - 1, 'x') << "\n";
    }
    ScenarioRig rig(approved_, clock_);
    ASSERT_TRUE(rig.ok());
    const long room = c.room >= 0 ? c.room : begin_length + 40;
    pid_t pid = fork();
    if (pid == 0) {
      setenv(c.variable, file.c_str(), 1);
      struct rlimit limit = {static_cast<rlim_t>(filled + room),
                             static_cast<rlim_t>(filled + room)};
      setrlimit(RLIMIT_FSIZE, &limit);
      char result[555];
      const int rc = card_trans(rig.Request().c_str(), result);
      struct sigaction now = {};
      sigaction(SIGXFSZ, nullptr, &now);
      _exit(now.sa_handler == SIG_DFL ? rc : 100);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the caller was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.rc);
    EXPECT_EQ(terminal_received(rig.Terminal(), 'A'), c.request_sent);
    unlink(file.c_str());
  }
}

}  // namespace
}  // namespace quendal_test
