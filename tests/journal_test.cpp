// The transaction journal: the records each kind of ending leaves, the outcome judged from them,
// card data kept out, a journal that cannot be written stopping the call before the terminal, and
// hostile lines costing only themselves.
#include "journal/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "card_trans_fixture.h"
#include "common/error.h"
#include "fault_matrix.h"
#include "journal/evidence.h"
#include "journal_book.h"
#include "support/json_lines.h"

namespace quendal_test {
namespace {

using quendal::journal::CallEvidence;
using quendal::journal::LockState;
using quendal::journal::Outcome;

const Scenario& scenario_named(const std::string& name) {
  static const std::vector<Scenario> all = [] {
    std::vector<Scenario> s = fault_scenarios();
    s.push_back({"declined sale",
                 [](TerminalScenario& t) {
                   t.final_answer = FinalAnswer::kDecline;
                   t.resp_code = "51";
                   t.resp_text = "INSUFFICIENT FUNDS";
                 },
                 Bank::kAnswer, Business::kAccept, nullptr, nullptr, 1, "INSUFFICIENT FUNDS", false,
                 false});
    return s;
  }();
  for (const Scenario& s : all) {
    if (name == s.name) return s;
  }
  ADD_FAILURE() << "no scenario " << name;
  return all.front();
}

std::string member(const std::string& line, const std::string& name) {
  return json_member(line, name);
}

class Journal : public CardTransTest {
 protected:
  void SetUp() override {
    CardTransTest::SetUp();
    journal_path_ = log_path_ + ".journal";
    setenv("QUENDAL_JOURNAL", journal_path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUENDAL_JOURNAL");
    unlink(journal_path_.c_str());
    CardTransTest::TearDown();
  }

  // Runs the named scenario and returns the journal's lines of that call.
  std::vector<std::string> Run(const std::string& name) {
    ScenarioRig rig(scenario_named(name), clock_);
    EXPECT_TRUE(rig.ok());
    rc_ = Call(rig.Request());
    std::ifstream in(journal_path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    unlink(journal_path_.c_str());
    return lines;
  }

  static std::string Kinds(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : ",") + member(line, "record");
    return out;
  }

  std::string journal_path_;
  int rc_ = -1;
};

TEST_F(Journal, EachEndingLeavesItsRecordsAndOutcome) {
  struct Case {
    const char* scenario;
    const char* records;
    const char* outcome;
    const char* error_code;
  };
  const Case cases[] = {
      {"approved sale with one relay", "begin,sent,final,report-sending,report,closing,end",
       "approved", "0"},
      {"declined sale", "begin,sent,final,report-sending,report,closing,end", "declined", "51"},
      {"terminal cancels", "begin,sent,final,closing,end", "cancelled", "206"},
      {"business host refuses the test", "begin,closing,end", "not-started", "0"},
      {"terminal silent", "begin,closing,end", "not-started", "182"},
      {"COM device missing", "begin,closing,end", "not-started", "178"},
      // From the request on, an ending without the terminal's own answer is unknown.
      {"bank host silent", "begin,sent,cancel,closing,end", "unknown", "198"},
      {"final answer too short for a result", "begin,sent,closing,end", "unknown", "189"},
      // Approved, refused by the business host, and the terminal told to cancel.
      {"business host refuses the report",
       "begin,sent,final,report-sending,report,cancel,closing,end", "refused-by-host", "0"},
      {"business host silent", "begin,closing,end", "not-started", "201"},
  };
  std::set<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::vector<std::string> lines = Run(c.scenario);
    ASSERT_EQ(Kinds(lines), c.records);
    const std::string id = member(lines[0], "call");
    EXPECT_TRUE(ids.insert(id).second) << "call ids repeat: " << id;
    for (const std::string& line : lines) EXPECT_EQ(member(line, "call"), id);
    const std::string& end = lines.back();
    EXPECT_EQ(member(end, "outcome"), c.outcome);
    EXPECT_EQ(member(end, "return"), std::to_string(rc_));
    if (std::string(c.error_code) != "0") {
      EXPECT_EQ(member(end, "error_code"), c.error_code);
    }
    EXPECT_EQ(member(lines[0], "reference"), "REF000000000001");
    EXPECT_EQ(member(lines[0], "amount"), "12345");
    EXPECT_EQ(member(lines[0], "type"), "30");
    EXPECT_EQ(member(lines[0], "com"), std::to_string(kMatrixCom));
  }
}

TEST_F(Journal, FinalAnswerKeepsWhatReconcilingNeedsAndNoCardData) {
  std::vector<std::string> lines = Run("approved sale with one relay");
  ASSERT_EQ(lines.size(), 7u);
  const std::string& final_line = lines[2];
  EXPECT_EQ(member(final_line, "response_code"), "00");
  EXPECT_EQ(member(final_line, "response_text"), "APPROVED");
  EXPECT_EQ(member(final_line, "reference"), "REF000000000001");
  EXPECT_EQ(member(final_line, "amount"), "000000012345");
  EXPECT_EQ(member(final_line, "card"), "622200*********0000");
  EXPECT_EQ(member(lines[4], "result"), "accepted");
  EXPECT_EQ(member(lines[5], "record"), "closing");
  EXPECT_EQ(member(lines[6], "text"), "APPROVED");
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_EQ(all.find("6222000000000000000"), std::string::npos);
  EXPECT_EQ(all.find("\"1230\""), std::string::npos) << "the expiry is never written";

  lines = Run("business host refuses the report");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(member(lines[4], "result"), "refused");
  EXPECT_EQ(member(lines[4], "text").rfind("NO WAY", 0), 0u);
}

TEST_F(Journal, JournalThatCannotBeWrittenStopsTheCallBeforeTheTerminal) {
  // A directory that does not exist, and a device that is no regular file (it would swallow the
  // records, and a pipe would block the call).
  const std::string refusal = quendal::table_error(quendal::kJournalWriteError).text;
  for (const char* path : {"/nonexistent/dir/journal", "/dev/null"}) {
    SCOPED_TRACE(path);
    setenv("QUENDAL_JOURNAL", path, 1);
    const std::vector<std::string> before = open_descriptors();
    for (int i = 0; i < 2; ++i) {
      ScenarioRig rig(scenario_named("approved sale with one relay"), clock_);
      ASSERT_TRUE(rig.ok());
      EXPECT_EQ(Call(rig.Request()), 1);
      EXPECT_EQ(Result(), Padded(refusal));
      EXPECT_TRUE(rig.Terminal().Received().empty()) << "nothing may reach the terminal";
    }
    EXPECT_EQ(descriptors_settled(before), before);
  }
  // Without the variable nothing changes.
  unsetenv("QUENDAL_JOURNAL");
  Run("approved sale with one relay");
  EXPECT_EQ(rc_, 0) << Result();
}

// A relative QUENDAL_JOURNAL names a file in the folder that was current at the first call: the
// caller's file dialogs change the current folder later, and the journal must stay one file.
TEST_F(Journal, RelativePathStaysInTheFolderOfTheFirstCall) {
  const std::string first = log_path_ + ".first";
  const std::string later = log_path_ + ".later";
  ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(later.c_str(), 0700), 0);
  char was[4096];
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  // A name of this test's own: the library keeps what a relative name meant for its whole life.
  const std::string name = journal_path_.substr(journal_path_.rfind('/') + 1);
  setenv("QUENDAL_JOURNAL", name.c_str(), 1);
  for (const std::string& folder : {first, later}) {
    ASSERT_EQ(chdir(folder.c_str()), 0);
    ScenarioRig rig(scenario_named("approved sale with one relay"), clock_);
    ASSERT_TRUE(rig.ok());
    EXPECT_EQ(Call(rig.Request()), 0) << Result();
  }
  ASSERT_EQ(chdir(was), 0);
  std::ifstream in(first + "/" + name);
  int begins = 0;
  for (std::string line; std::getline(in, line);) begins += member(line, "record") == "begin";
  EXPECT_EQ(begins, 2);
  EXPECT_NE(access((later + "/" + name).c_str(), F_OK), 0) << "the journal followed the folder";
  for (const std::string& folder : {first, later}) {
    unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
  }
}

TEST_F(Journal, TornLastLineCostsOnlyItself) {
  // A process that died while writing a record left half a line.
  {
    std::ofstream torn(journal_path_, std::ios::binary);
    torn << "{\"record\":\"begin\",\"call\":\"1a2-7-00\",\"ti";
  }
  quendal::journal::JournalBook book;
  std::string error;
  const quendal::journal::ReadOptions all;
  ASSERT_TRUE(quendal::journal::read_journal(journal_path_, all, &book, &error));
  EXPECT_TRUE(book.calls.empty());
  ASSERT_EQ(book.notices.size(), 1u);
  EXPECT_NE(book.notices[0].find("last line is torn"), std::string::npos);

  ScenarioRig rig(scenario_named("approved sale with one relay"), clock_);
  ASSERT_TRUE(rig.ok());
  ASSERT_EQ(Call(rig.Request()), 0);
  book = quendal::journal::JournalBook();
  ASSERT_TRUE(quendal::journal::read_journal(journal_path_, all, &book, &error));
  ASSERT_EQ(book.calls.size(), 1u) << "the next call's records start on a line of their own";
  EXPECT_EQ(quendal::journal::judge(book.calls[0]).outcome, Outcome::kApproved);
  EXPECT_EQ(book.calls[0].Begin("reference"), "REF000000000001");
  ASSERT_EQ(book.notices.size(), 1u);
  EXPECT_NE(book.notices[0].find("line 1 is not a record"), std::string::npos);
}

// The outcome of a sale from its records alone. Each row is a call's records in order; `v1`
// rows are of the older format, which wrote no format number, no `cancel` and no
// `report-sending`, and went on with a call whose journal failed.
TEST(JournalJudge, OutcomesNeedTheirEvidence) {
  struct Row {
    const char* name;
    std::vector<const char*> records;
    Outcome outcome;
    bool v1 = false;
    bool torn = false;
    LockState lock = LockState::kFree;
  };
  const char* kFinal00 =
      R"({"record":"final","reference":"R1","amount":"000000012345","response_code":"00"})";
  const char* kFinal51 =
      R"({"record":"final","reference":"R1","amount":"000000012345","response_code":"51"})";
  const char* kForeign =
      R"({"record":"final","reference":"R2","amount":"000000012345","response_code":"00"})";
  const char* kForeign51 =
      R"({"record":"final","reference":"R1","amount":"000000000700","response_code":"51"})";
  const char* kSent = R"({"record":"sent"})";
  const char* kSending = R"({"record":"report-sending","by":"call"})";
  const char* kAccepted = R"({"record":"report","result":"accepted"})";
  const char* kRefused = R"({"record":"report","result":"refused","text":"NO"})";
  const char* kFailed = R"({"record":"report","result":"failed","code":201})";
  const char* kCancel = R"({"record":"cancel","code":201})";
  const char* kEnd1 = R"({"record":"end","return":1})";
  const std::vector<Row> rows = {
      {"killed before the request", {}, Outcome::kNotStarted},
      {"an older journal proves no such thing", {}, Outcome::kUnknown, true},
      {"a torn line after begin may be the lost sent", {}, Outcome::kUnknown, false, true},
      {"ended before the request", {kEnd1}, Outcome::kNotStarted},
      {"request out, no answer", {kSent}, Outcome::kUnknown},
      {"approved and accepted, killed in the closing pause",
       {kSent, kFinal00, kSending, kAccepted},
       Outcome::kApproved},
      {"approved, report sent, no answer",
       {kSent, kFinal00, kSending},
       Outcome::kApprovedUnreported},
      {"approved, killed before the report", {kSent, kFinal00}, Outcome::kApprovedUnreported},
      {"approved, report refused, cancel sent",
       {kSent, kFinal00, kSending, kRefused, kCancel, kEnd1},
       Outcome::kRefusedByHost},
      {"approved, report failed, cancel sent",
       {kSent, kFinal00, kSending, kFailed, kCancel},
       Outcome::kUnknown},
      {"refused by the terminal", {kSent, kFinal51}, Outcome::kDeclined},
      {"a refusal of another amount", {kSent, kForeign51}, Outcome::kUnknown},
      {"an approval of another reference", {kSent, kForeign, kCancel, kEnd1}, Outcome::kUnknown},
      {"the terminal cancelled",
       {kSent, R"({"record":"final","cancel":true})"},
       Outcome::kCancelled},
      {"still holding its lock", {kSent}, Outcome::kRunning, false, false, LockState::kHeld},
      {"an old verdict from another last transaction",
       {kSent,
        R"({"record":"reconciled","result":"not-approved","reason":"the terminal's last transaction is another one"})"},
       Outcome::kUnknown},
      {"the terminal holds it refused",
       {kSent, R"({"record":"reconciled","format":2,"result":"not-approved","reason":"x"})"},
       Outcome::kDeclined},
      {"the terminal holds it approved",
       {kSent, R"({"record":"reconciled","format":2,"result":"approved"})"},
       Outcome::kApprovedUnreported},
      {"... and the business host was told",
       {kSent, R"({"record":"reconciled","format":2,"result":"approved"})", kSending, kAccepted},
       Outcome::kApproved},
      {"settled by hand",
       {kSent, R"({"record":"settled","format":2,"result":"approved","note":"bank"})"},
       Outcome::kApproved},
      // A later "not approved", by the terminal's memory or by hand, never outweighs the
      // terminal's own approval of the call.
      {"a refusal on record over an approval",
       {kSent, kFinal00, kSending,
        R"({"record":"reconciled","format":2,"result":"not-approved","reason":"x"})",
        R"({"record":"settled","format":2,"result":"not-approved","note":"x"})"},
       Outcome::kApprovedUnreported},
      {"older: approved, report refused, ended",
       {kSent, kFinal00, kRefused, kEnd1},
       Outcome::kRefusedByHost,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CallEvidence call;
    auto add = [&](const char* text) {
      nlohmann::json r = nlohmann::json::parse(text);
      r["call"] = "c1";
      if (!row.v1 && !r.contains("format") && r["record"] != "reconciled") r["format"] = 2;
      call.Add(r);
    };
    add(R"({"record":"begin","type":"30","reference":"R1","amount":"12345"})");
    for (const char* record : row.records) add(record);
    call.torn_after_begin = row.torn;
    EXPECT_STREQ(quendal::journal::outcome_name(quendal::journal::judge(call, row.lock).outcome),
                 quendal::journal::outcome_name(row.outcome));
  }
}

TEST(JournalJudge, TheTerminalsMemoryMustEchoTheCallItself) {
  quendal::TransRecord sent;
  std::memset(&sent, ' ', sizeof sent);
  std::memcpy(sent.trans_type, "30", 2);
  std::memcpy(sent.ref15, "R1", 2);
  std::memcpy(sent.amount, "000000012345", 12);
  std::memcpy(sent.stamp, "101010", 6);
  auto memory = [](const char* type, const char* ref, const char* amount, const char* stamp) {
    quendal::ResultRecord res;
    std::memset(&res, ' ', sizeof res);
    std::memcpy(res.trans_type, type, 2);
    std::memcpy(res.ref15, ref, std::strlen(ref));
    std::memcpy(res.amount, amount, std::strlen(amount));
    std::memcpy(res.stamp, stamp, std::strlen(stamp));
    return res;
  };
  EXPECT_TRUE(quendal::journal::memory_is(sent, memory("30", "R1", "000000012345", "101010")));
  EXPECT_TRUE(quendal::journal::memory_is(sent, memory("30", "R1", "000000012345", "")))
      << "a stamp the answer leaves blank is not compared";
  EXPECT_FALSE(quendal::journal::memory_is(sent, memory("40", "R1", "000000012345", "101010")))
      << "a refund of the same reference and amount";
  EXPECT_FALSE(quendal::journal::memory_is(sent, memory("30", "R1", "000000012345", "111111")))
      << "a retry of the same payment";
  EXPECT_FALSE(quendal::journal::memory_is(sent, memory("30", "R2", "000000012345", "101010")));
  EXPECT_FALSE(quendal::journal::memory_is(sent, memory("30", "", "", "")))
      << "no transaction at all";
}

TEST(JournalReader, HostileLinesCostOnlyThemselves) {
  const std::string path = make_temp_file();
  {
    std::ofstream out(path, std::ios::binary);
    out << R"({"record":"begin","format":2,"call":"c1","type":"30"})"
        << "\n";
    out << "[1,2]\n\"just a string\"\n42\n";
    out << R"({"record":"begin","reference":"no call id"})"
        << "\n";
    for (int i = 0; i < 200000; ++i) out << "{\"a\":";
    out << "\n";
    out << "{\"record\":\"sent\",\"call\":\"c\xff\"}\n";
    out << R"({"record":"sent","call":"\ud800"})"
        << "\n";
    out << R"({"record":"begin","format":2,"call":"c2","reference":"\ud83d\ude00"})"
        << "\n";
  }
  quendal::journal::JournalBook book;
  std::string error;
  ASSERT_TRUE(quendal::journal::read_journal(path, {}, &book, &error)) << error;
  ASSERT_EQ(book.calls.size(), 2u);
  EXPECT_EQ(book.calls[1].Begin("reference"), "\xf0\x9f\x98\x80") << "a surrogate pair";
  EXPECT_EQ(book.notices.size(), 7u);
  EXPECT_EQ(quendal::journal::judge(book.calls[0]).outcome, Outcome::kUnknown)
      << "unreadable lines after its begin";
  remove_file(path);

  // What is not a regular file is refused at once: it would hang or never end.
  for (const char* odd : {"/", "/dev/zero", "/nonexistent/journal"}) {
    EXPECT_FALSE(quendal::journal::read_journal(odd, {}, &book, &error)) << odd;
  }
}

}  // namespace
}  // namespace quendal_test
