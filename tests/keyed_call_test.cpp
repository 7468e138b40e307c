// Keyed calls: one payment named by the caller's key is charged at most once. A settled outcome
// comes back byte for byte without the terminal; an open one is settled from the evidence first;
// a key that names another payment, or one still running, is refused before anything is sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "card_trans_fixture.h"
#include "common/error.h"
#include "fault_matrix.h"
#include "intake/checks.h"
#include "intake/trans_record.h"
#include "journal/evidence.h"
#include "journal/journal.h"
#include "journal/key_index.h"

namespace quendal_test {
namespace {

using quendal::journal::Outcome;

class KeyedCall : public CardTransTest {
 protected:
  void SetUp() override {
    CardTransTest::SetUp();
    journal_ = log_path_ + ".journal";
    setenv("QUENDAL_JOURNAL", journal_.c_str(), 1);
    approved_ = fault_scenarios()[0];
    approved_.terminal = [](TerminalScenario& t) {
      t.relays = 1;
      t.remember_last = true;
    };
  }
  void TearDown() override {
    unsetenv("QUENDAL_JOURNAL");
    Forget();
    CardTransTest::TearDown();
  }
  void Forget() {
    unlink(journal_.c_str());
    const std::string folder = quendal::journal::KeyIndex::FolderOf(journal_);
    std::string ignored;
    (void)!system(("rm -rf '" + folder + "'").c_str());
  }

  // A keyed call with the result buffer filled with `fill` first.
  int Keyed(const char* key, const std::string& request, char fill = 'x') {
    buffer_.Reset(fill);
    return card_trans_key(key, request.c_str(), buffer_.data());
  }
  int Status(const char* key, std::string* result = nullptr) {
    char out[555];
    const int state = card_trans_status(key, out);
    if (result != nullptr) result->assign(out, sizeof out);
    return state;
  }
  std::string Refusal(quendal::ErrorCode code) { return Padded(quendal::table_error(code).text); }

  quendal::journal::JournalBook Book() {
    quendal::journal::JournalBook book;
    std::string error;
    EXPECT_TRUE(quendal::journal::read_journal(journal_, {}, &book, &error)) << error;
    return book;
  }
  int Records(const char* kind) {
    std::ifstream in(journal_);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      n += line.find(std::string("{\"record\":\"") + kind + "\"") == 0;
    }
    return n;
  }

  std::string journal_;
  Scenario approved_;
};

TEST_F(KeyedCall, ASettledPaymentComesBackByteForByteWithoutTheTerminal) {
  struct Case {
    const char* name;
    bool decline;
    int rc;
    int state;
  };
  const Case cases[] = {
      {"approved", false, 0, QUENDAL_KEY_APPROVED},
      {"declined", true, 1, QUENDAL_KEY_DECLINED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    Scenario s = approved_;
    if (c.decline) {
      s.terminal = [](TerminalScenario& t) {
        t.final_answer = FinalAnswer::kDecline;
        t.resp_code = "51";
        t.resp_text = "DECLINED";
      };
    }
    ScenarioRig rig(s, clock_);
    ASSERT_TRUE(rig.ok());
    EXPECT_EQ(Status("order-7/1"), QUENDAL_KEY_NOT_FOUND);
    ASSERT_EQ(Keyed("order-7/1", rig.Request()), c.rc);
    const std::string first = Result();
    if (!c.decline) {
      EXPECT_EQ(first.substr(40), std::string(515, 'x')) << "the caller's bytes stay";
    }

    rig.Arm();
    ASSERT_EQ(Keyed("order-7/1", rig.Request()), c.rc);
    EXPECT_EQ(Result(), first);
    EXPECT_EQ(terminal_count(rig.Terminal(), 'A'), 1) << "a replay reached the terminal";
    EXPECT_EQ(rig.Terminal().Approvals(), c.decline ? 0 : 1);
    EXPECT_EQ(Records("replay"), 1);

    std::string stored;
    EXPECT_EQ(Status("order-7/1", &stored), c.state);
    EXPECT_EQ(stored, first);
  }
}

TEST_F(KeyedCall, RefusedBeforeAnythingIsSent) {
  ScenarioRig rig(approved_, clock_);
  ASSERT_TRUE(rig.ok());
  std::string other = rig.Request();
  other.replace(other.find("|12345|"), 7, "|12346|");
  std::string query = rig.Request();
  query[0] = '3';
  struct Case {
    const char* name;
    std::string key;
    std::string request;
    const char* journal;  // QUENDAL_JOURNAL: nullptr unset, "" as the fixture's
    quendal::ErrorCode code;
  };
  const Case cases[] = {
      {"empty key", "", rig.Request(), "", quendal::kKeyError},
      {"65 characters", std::string(65, 'k'), rig.Request(), "", quendal::kKeyError},
      {"a control character", "order\t1", rig.Request(), "", quendal::kKeyError},
      {"a byte above ASCII", "order\xb6", rig.Request(), "", quendal::kKeyError},
      {"a query", "order-1", query, "", quendal::kKeyTypeError},
      {"no journal", "order-1", rig.Request(), nullptr, quendal::kJournalWriteError},
      {"a relative journal", "order-1", rig.Request(), "journal.jsonl",
       quendal::kJournalWriteError},
      {"the key of another payment", "order-0", other, "", quendal::kKeyOtherPayment},
  };
  // order-0 was a sale of 123.45.
  ASSERT_EQ(Keyed("order-0", rig.Request()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.journal == nullptr) {
      unsetenv("QUENDAL_JOURNAL");
    } else {
      setenv("QUENDAL_JOURNAL", *c.journal ? c.journal : journal_.c_str(), 1);
    }
    rig.Arm();
    EXPECT_EQ(Keyed(c.key.c_str(), c.request), 1);
    EXPECT_EQ(Result(), Refusal(c.code));
    EXPECT_EQ(terminal_count(rig.Terminal(), 'A'), 1) << "only order-0 reached the terminal";
  }
  setenv("QUENDAL_JOURNAL", journal_.c_str(), 1);
  EXPECT_EQ(card_trans_key("order-1", rig.Request().c_str(), nullptr), 1);
  EXPECT_EQ(card_trans_key(nullptr, rig.Request().c_str(), buffer_.data()), 1);
  EXPECT_EQ(Result(), Refusal(quendal::kKeyError));
  EXPECT_EQ(Status(""), QUENDAL_KEY_ERROR);
  EXPECT_EQ(card_trans_status("order-0", nullptr), QUENDAL_KEY_ERROR);
  EXPECT_EQ(rig.Terminal().Approvals(), 1);
}

TEST_F(KeyedCall, AKeyInFlightIsRefusedAtOnce) {
  ScenarioRig rig(approved_, clock_);
  ASSERT_TRUE(rig.ok());
  std::string request = rig.Request();
  // Another process of this machine is in the middle of the payment: its `begin` is written and
  // its lock held.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    quendal::journal::CallJournal running;
    const bool begun = running.BeginKeyed(journal_.c_str(), request.c_str(), "order-9",
                                          quendal::journal::payment_identity(request.c_str()));
    (void)!write(ready[1], begun ? "1" : "0", 1);
    pause();
    _exit(0);
  }
  char began = 0;
  ASSERT_EQ(read(ready[0], &began, 1), 1);
  ASSERT_EQ(began, '1');
  EXPECT_EQ(Status("order-9"), QUENDAL_KEY_RUNNING);
  EXPECT_EQ(Keyed("order-9", request), 1);
  EXPECT_EQ(Result(), Refusal(quendal::kKeyInFlight));
  EXPECT_FALSE(terminal_received(rig.Terminal(), 'A'));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // Its process gone before anything was sent: not started, and the key runs the payment.
  EXPECT_EQ(Status("order-9"), QUENDAL_KEY_NOT_STARTED);
  rig.Arm();
  EXPECT_EQ(Keyed("order-9", request), 0);
  EXPECT_EQ(rig.Terminal().Approvals(), 1);
}

TEST_F(KeyedCall, AnAttemptThatNeverReachedTheTerminalIsRunAgain) {
  Scenario down = approved_;
  down.business = Business::kNotListening;
  {
    ScenarioRig rig(down, clock_);
    ASSERT_TRUE(rig.ok());
    // The business host's test fails before the terminal is touched.
    EXPECT_EQ(Keyed("order-3", rig.Request()), 1);
    EXPECT_FALSE(terminal_received(rig.Terminal(), 'A'));
  }
  EXPECT_EQ(Status("order-3"), QUENDAL_KEY_NOT_STARTED);
  ScenarioRig rig(approved_, clock_);
  ASSERT_TRUE(rig.ok());
  // The same payment: the new hosts' ports are not part of it.
  EXPECT_EQ(Keyed("order-3", rig.Request()), 0);
  EXPECT_EQ(rig.Terminal().Approvals(), 1);
  EXPECT_EQ(Status("order-3"), QUENDAL_KEY_APPROVED);
}

// An earlier keyed attempt whose process died after its request went out: the terminal's memory
// settles it before anything else happens.
TEST_F(KeyedCall, AnUnknownAttemptIsSettledFromTheTerminalFirst) {
  struct Case {
    const char* name;
    const char* memory_code;  // the terminal holds that call with this code; "" nothing
    int rc;
    const char* refusal_or_null;
    bool new_sale;
    bool no_terminal = false;  // its COM device is gone: nothing can be asked
  };
  const Case cases[] = {
      {"the terminal holds it approved", "00", 0, nullptr, false},
      {"the terminal holds it refused", "51", 0, nullptr, true},
      {"the terminal holds nothing", "", 1, "209", false},
      {"the terminal cannot be opened", "00", 1, "209", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    ScenarioRig rig(approved_, clock_);
    ASSERT_TRUE(rig.ok());
    const std::string request = rig.Request();
    {
      quendal::journal::CallJournal killed;
      quendal::TransRecord rec;
      std::memset(&rec, 0, sizeof rec);
      quendal::build_trans_record(request.c_str(), rec);
      std::memcpy(rec.stamp, "101010", 6);
      ASSERT_TRUE(killed.BeginKeyed(journal_.c_str(), request.c_str(), "order-5",
                                    quendal::journal::payment_identity(request.c_str())));
      ASSERT_TRUE(killed.Sent(rec));
      killed.Close();  // the process is gone: no end
    }
    EXPECT_EQ(Status("order-5"), QUENDAL_KEY_UNKNOWN);
    if (*c.memory_code) {
      rig.Terminal().SetLast("30", "REF000000000001", "000000012345", "101010", c.memory_code);
    } else {
      rig.Terminal().SetLast("", "", "", "", "");
    }
    const std::string com = "QUENDAL_COM" + std::to_string(kMatrixCom);
    const std::string device = std::getenv(com.c_str()) ? std::getenv(com.c_str()) : "";
    if (c.no_terminal) setenv(com.c_str(), "/nonexistent/tty", 1);
    EXPECT_EQ(Keyed("order-5", request), c.rc);
    setenv(com.c_str(), device.c_str(), 1);
    EXPECT_EQ(terminal_received(rig.Terminal(), 'B'), !c.no_terminal)
        << "the terminal's memory is read where it can be";
    EXPECT_EQ(terminal_received(rig.Terminal(), 'A'), c.new_sale);
    if (c.refusal_or_null != nullptr) {
      EXPECT_EQ(Result(), Refusal(quendal::kEarlierUnresolved));
      EXPECT_EQ(Status("order-5"), QUENDAL_KEY_UNKNOWN);
    } else {
      EXPECT_EQ(Result().substr(0, 8), "APPROVED");
      EXPECT_EQ(Status("order-5"), QUENDAL_KEY_APPROVED);
    }
  }
}

}  // namespace
}  // namespace quendal_test
