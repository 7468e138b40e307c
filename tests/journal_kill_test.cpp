// The journal against the death of the calling process: an approved sale with one relay, and one
// whose report the business host refuses, are killed (SIGKILL) after each line of their wire
// trace in turn, that is after every status text and every wire event. What the journal says
// must match what the terminal did: not-started only when the request never reached it, the
// approval wherever the records hold it, unknown in between; reconciling against the terminal's
// memory turns every unknown into the terminal's truth and tells the business host of every
// approval. Never approved for money that did not move, never lost for money that did.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "card_trans_fixture.h"
#include "driver/reconcile.h"
#include "fault_matrix.h"
#include "journal/evidence.h"

namespace quendal_test {
namespace {

using quendal_sim::TerminalSim;

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class JournalKill : public CardTransTest {
 protected:
  void SetUp() override {
    CardTransTest::SetUp();
    journal_ = log_path_ + ".journal";
    trace_ = log_path_ + ".trace";
  }
  void TearDown() override {
    unsetenv("QUENDAL_JOURNAL");
    unlink(journal_.c_str());
    unlink(trace_.c_str());
    if (quiet_ != nullptr) std::fclose(quiet_);
    CardTransTest::TearDown();
  }

  // Runs the caller on `request`, stopped after trace line `stop_at` (0: never) and then killed.
  // Returns true when it was killed, false when it ran to its end.
  bool RunCaller(const std::string& request, int stop_at) {
    unlink(journal_.c_str());
    unlink(trace_.c_str());
    pid_t pid = fork();
    if (pid == 0) {
      setenv("QUENDAL_JOURNAL", journal_.c_str(), 1);
      setenv("QUENDAL_TRACE", trace_.c_str(), 1);
      setenv("QUENDAL_STOP_AT", std::to_string(stop_at).c_str(), 1);
      execl(QUENDAL_KILL_CALLER, QUENDAL_KILL_CALLER, request.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (!WIFSTOPPED(status)) return false;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return true;
  }

  // The one call of the journal, judged.
  quendal::journal::Judgement Judge(quendal::journal::CallEvidence* call) {
    quendal::journal::JournalBook book;
    std::string error;
    EXPECT_TRUE(quendal::journal::read_journal(journal_, {}, &book, &error)) << error;
    // Reconciling adds the query's own call; the sale is the first.
    EXPECT_GE(book.calls.size(), 1u);
    EXPECT_TRUE(book.notices.empty());
    if (book.calls.empty()) return {};
    *call = book.calls[0];
    return quendal::journal::judge_in(*call, journal_);
  }

  // The sale's steps: the lines of its wire trace when it runs to its end.
  size_t StepsOf(const Scenario& scenario) {
    ScenarioRig rig(scenario, clock_);
    EXPECT_TRUE(rig.ok());
    EXPECT_FALSE(RunCaller(rig.Request(), 0));
    return lines_of(trace_).size();
  }

  std::string journal_;
  std::string trace_;
  FILE* quiet_ = std::fopen("/dev/null", "w");
};

// A sale with one relay against a terminal that remembers its last transaction; `refused`: the
// business host refuses its report.
Scenario kill_scenario(bool refused) {
  Scenario s = fault_scenarios()[0];
  s.terminal = [](TerminalScenario& t) {
    t.relays = 1;
    t.remember_last = true;
  };
  if (refused) s.business = Business::kRefuseReport;
  return s;
}

TEST_F(JournalKill, EveryKillPointReadsTrueAndReconcilesToTheTerminalsTruth) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the business host refuses the report" : "an approved sale");
    const Scenario scenario = kill_scenario(refused);
    const size_t steps = StepsOf(scenario);
    ASSERT_GE(steps, 15u);
    int not_started = 0, unknown = 0, reconciled_approved = 0, reconciled_not = 0;
    for (size_t point = 1; point <= steps; ++point) {
      ScenarioRig rig(scenario, clock_);
      ASSERT_TRUE(rig.ok());
      const bool killed = RunCaller(rig.Request(), static_cast<int>(point));
      const std::vector<std::string> trace = lines_of(trace_);
      const std::string where = trace.empty() ? "(no trace)" : trace.back().substr(0, 60);
      SCOPED_TRACE("killed after trace line " + std::to_string(point) + ": " + where);
      ASSERT_TRUE(killed);
      ASSERT_EQ(trace.size(), point);

      quendal::journal::CallEvidence call;
      const std::string outcome = quendal::journal::outcome_name(Judge(&call).outcome);
      // The request reaches the terminal with the second frame the library writes to it.
      int frames_written = 0;
      for (const std::string& line : trace)
        frames_written += line.find("library->terminal") != std::string::npos;
      const bool request_written = frames_written >= 2;
      const bool reached = terminal_received(rig.Terminal(), 'A');
      if (request_written) {
        EXPECT_NE(outcome, "not-started");
      } else {
        EXPECT_EQ(outcome, "not-started");
      }
      // Where the journal holds the terminal's approval, it never says unknown.
      if (!call.final.is_null()) {
        EXPECT_NE(outcome, "unknown");
      }
      std::printf("%s kill point %2zu, after %-48s -> %s", refused ? "refused " : "approved", point,
                  where.substr(0, 48).c_str(), outcome.c_str());
      if (outcome == "not-started") {
        EXPECT_FALSE(reached) << "money may have moved on a call read as not started";
        ++not_started;
        std::printf("\n");
        continue;
      }
      if (outcome == "approved" || outcome == "refused-by-host") {
        EXPECT_EQ(rig.Terminal().Approvals(), 1);
        EXPECT_EQ(outcome, refused ? "refused-by-host" : "approved");
        std::printf("\n");
        continue;
      }
      ++unknown;
      // Reconciling: the terminal's memory answers, and every approval is reported to the
      // business host at least once.
      std::string error;
      std::string said;
      ASSERT_GE(quendal::reconcile_journal(
                    journal_, [&](const std::string& line) { said += line + "\n"; }, &error),
                0)
          << error;
      // The terminal's truth: its query was answered after every frame the killed call had sent,
      // so nothing is still on its way.
      const bool money_moved = rig.Terminal().Approvals() > 0;
      // A request cut off by the kill never reached the terminal whole: its memory then holds no
      // transaction, which proves nothing either way.
      const bool got_request = terminal_received(rig.Terminal(), 'A');
      const quendal::journal::Judgement after = Judge(&call);
      const std::string result = quendal::journal::outcome_name(after.outcome);
      const char* expected = money_moved   ? (refused ? "approved-unreported" : "approved")
                             : got_request ? "declined"
                                           : "unknown";
      EXPECT_EQ(result, expected) << after.why << "\n" << said;
      if (money_moved) {
        EXPECT_TRUE(call.report_sending) << "the business host was told";
      }
      std::printf(", reconciled %s\n", result.c_str());
      (money_moved ? reconciled_approved : reconciled_not)++;
    }
    // Both sides of the request and both sides of the terminal's approval were killed at.
    EXPECT_GT(not_started, 0);
    EXPECT_GT(reconciled_approved, 0);
    EXPECT_GT(reconciled_not, 0);
    std::printf("%zu kill points: %d not-started, %d open (%d proven paid, %d proven not)\n", steps,
                not_started, unknown, reconciled_approved, reconciled_not);
  }
}

// A till killed during a sale and the same payment taken again at once, by a new call: the
// terminal never approves the payment twice, and the new call never reports success where the
// old one may have been paid.
TEST_F(JournalKill, TheSamePaymentAgainAfterEveryKillPointIsChargedAtMostOnce) {
  const Scenario scenario = kill_scenario(false);
  const size_t steps = StepsOf(scenario);
  setenv("QUENDAL_JOURNAL", journal_.c_str(), 1);
  int refused_as_paid = 0, refused_as_open = 0, taken = 0;
  for (size_t point = 1; point <= steps; ++point) {
    SCOPED_TRACE("killed after trace line " + std::to_string(point));
    ScenarioRig rig(scenario, clock_);
    ASSERT_TRUE(rig.ok());
    ASSERT_TRUE(RunCaller(rig.Request(), static_cast<int>(point)));
    // Killed after its `end`: the call had returned its answer, and another sale of the same
    // payment is the caller's own choice (a key tells a retry from a new sale).
    quendal::journal::CallEvidence call;
    Judge(&call);
    if (!call.end.is_null()) continue;
    rig.Arm();
    const int rc = Call(rig.Request());
    // Read after the new call: the killed call's last frames may still have been on their way.
    const int approvals = rig.Terminal().Approvals();
    EXPECT_LE(approvals, 1) << "the customer was charged twice";
    const std::string text = Result();
    if (rc == 0) {
      EXPECT_EQ(approvals, 1) << "the new sale was approved, the first attempt was not";
      ++taken;
    } else if (text.rfind(quendal::table_error(quendal::kAlreadyPaid).text, 0) == 0) {
      EXPECT_EQ(approvals, 1);
      ++refused_as_paid;
    } else {
      EXPECT_EQ(text.rfind(quendal::table_error(quendal::kEarlierUnresolved).text, 0), 0u)
          << "an unexpected ending";
      ++refused_as_open;
    }
  }
  unsetenv("QUENDAL_JOURNAL");
  EXPECT_GT(taken, 0);
  EXPECT_GT(refused_as_paid, 0);
  std::printf("%zu kill points, then the same payment: %d taken, %d already paid, %d open\n", steps,
              taken, refused_as_paid, refused_as_open);
}

}  // namespace
}  // namespace quendal_test
