// The simulated terminal's ledger: the sales and refunds it approved, which is what its bank would
// settle and what a test of charging once holds the caller's story against. An approval is on the
// ledger, in memory and on file, before anything of its answer reaches the line, so that a caller
// killed in between is still seen to have been paid for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "card_trans_fixture.h"
#include "fault_matrix.h"
#include "journal/evidence.h"

namespace quendal_test {
namespace {

using quendal_sim::LedgerEntry;

std::vector<std::string> file_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The request line with field `n` replaced.
std::string with_field(const std::string& request, int n, const std::string& value) {
  size_t from = 0;
  for (int i = 0; i < n; ++i) from = request.find('|', from) + 1;
  const size_t to = request.find('|', from);
  return request.substr(0, from) + value + request.substr(to);
}

class TerminalLedger : public CardTransTest {
 protected:
  void SetUp() override {
    CardTransTest::SetUp();
    ledger_ = log_path_ + ".ledger";
    journal_ = log_path_ + ".journal";
  }
  void TearDown() override {
    unlink(ledger_.c_str());
    unlink(journal_.c_str());
    CardTransTest::TearDown();
  }
  // An approving terminal with a ledger file, changed by `more`.
  Scenario Approving(std::function<void(TerminalScenario&)> more = nullptr) {
    Scenario s = fault_scenarios()[0];
    const std::string file = ledger_;
    s.terminal = [file, more](TerminalScenario& t) {
      t.ledger_file = file;
      if (more) more(t);
    };
    return s;
  }
  std::string ledger_;
  std::string journal_;
};

TEST_F(TerminalLedger, HoldsEachApprovedSaleAndRefundOnceAndNothingElse) {
  {
    ScenarioRig rig(Approving(), clock_);
    ASSERT_TRUE(rig.ok());
    const std::string sale = rig.Request();
    // A reference with a tab, a backslash and a GBK character stays one field of one line.
    const std::string odd = with_field(with_field(sale, 0, "5"), 1, "R\t\\\xb1\xa3");
    ASSERT_EQ(Call(sale), 0);
    ASSERT_EQ(Call(odd), 0);
    // A transaction of type 92 is approved too, but moves no money.
    ASSERT_EQ(Call(with_field(sale, 0, "2")), 0);
    EXPECT_EQ(rig.Terminal().Approvals(), 3);

    const std::vector<LedgerEntry> ledger = rig.Terminal().Ledger();
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(ledger[0].sequence, 1);
    EXPECT_EQ(ledger[0].type, "30");
    EXPECT_EQ(ledger[0].reference, "REF000000000001");
    EXPECT_EQ(ledger[0].amount, "000000012345");
    EXPECT_EQ(ledger[1].sequence, 2);
    EXPECT_EQ(ledger[1].type, "40");
    EXPECT_EQ(ledger[1].reference, "R\t\\\xb1\xa3");
    for (const LedgerEntry& e : ledger) {
      EXPECT_EQ(e.stamp.size(), 6u);
      EXPECT_EQ(e.approved_at.size(), 14u);
    }
    const std::vector<std::string> lines = file_lines(ledger_);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], quendal_sim::ledger_line(ledger[0]));
    EXPECT_EQ(lines[0], "1\t30\tREF000000000001\t000000012345\t" + ledger[0].stamp + "\t" +
                            ledger[0].approved_at);
    EXPECT_EQ(lines[1], "2\t40\tR\\x09\\x5c\\xb1\\xa3\t000000012345\t" + ledger[1].stamp + "\t" +
                            ledger[1].approved_at);
  }
  // A terminal that refuses or cancels settles nothing; a new one appends to the same file.
  for (FinalAnswer answer : {FinalAnswer::kDecline, FinalAnswer::kCancel}) {
    ScenarioRig rig(Approving([answer](TerminalScenario& t) {
                      t.final_answer = answer;
                      t.resp_code = "51";
                    }),
                    clock_);
    ASSERT_TRUE(rig.ok());
    EXPECT_NE(Call(rig.Request()), 0);
    EXPECT_TRUE(rig.Terminal().Ledger().empty());
  }
  EXPECT_EQ(file_lines(ledger_).size(), 2u);
}

// The caller, another process, is killed while the terminal holds its approval's answer back:
// the ledger has the approval, the caller's journal has no final answer.
TEST_F(TerminalLedger, AnApprovalIsOnFileBeforeItsAnswerReachesTheCaller) {
  std::atomic<int> hooked{0};
  ScenarioRig rig(Approving([&hooked](TerminalScenario& t) {
                    t.on_approval = [&hooked](const LedgerEntry&) { ++hooked; };
                    t.hold_final_ms = 120000;
                  }),
                  clock_);
  ASSERT_TRUE(rig.ok());
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QUENDAL_JOURNAL", journal_.c_str(), 1);
    execl(QUENDAL_KILL_CALLER, QUENDAL_KILL_CALLER, rig.Request().c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Bounded, in case the call never gets that far (checked below).
  for (int i = 0; i < 600 && file_lines(ledger_).empty(); ++i) usleep(50 * 1000);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the call ended before it was killed";

  ASSERT_EQ(file_lines(ledger_).size(), 1u);
  EXPECT_EQ(rig.Terminal().Ledger().size(), 1u);
  EXPECT_EQ(hooked.load(), 1);
  quendal::journal::JournalBook book;
  std::string error;
  ASSERT_TRUE(quendal::journal::read_journal(journal_, {}, &book, &error)) << error;
  ASSERT_EQ(book.calls.size(), 1u);
  EXPECT_FALSE(book.calls[0].sent.is_null());
  EXPECT_TRUE(book.calls[0].final.is_null()) << "the answer reached the caller";
  EXPECT_EQ(quendal::journal::judge(book.calls[0]).outcome, quendal::journal::Outcome::kUnknown);
}

}  // namespace
}  // namespace quendal_test
