// quendal doctor: the till's COM port and terminal, both hosts, the journal and the support logs,
// each checked the way the library will use it, and said in one line.
#include "doctor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/bridge_doctor.h"
#include "bridge/bridge_platform.h"
#include "commands.h"
#include "common/error.h"
#include "driver/transaction.h"
#include "gbk.h"
#include "host/host_exchange.h"
#include "host/host_link.h"
#include "intake/checks.h"
#include "journal_book.h"
#include "pos/com_port.h"
#include "quendal/card_trans.h"
#include "tool_platform.h"
#include "ui/process_window.h"

namespace quendal_tool {

namespace {

const char kDoctorUsage[] =
    "usage: quendal doctor [--json] [--] [\"<request line>\"]\n"
    "Checks a till's set-up, one line and a verdict per check:\n"
    "  version        the library's version (built into this command) and the system\n"
    "  com-port       the device COM <field 8> opens: there, and not held by another process\n"
    "  terminal       the port opened as the library opens it, and the terminal's test answered\n"
    "  bank-host      a connection to fields 9-11 within their time-out\n"
    "  business-host  the network test (000204) with fields 12-14, accepted within their time-out\n"
    "  journal        QUENDAL_JOURNAL: an absolute path to a regular file, owner-only, writable\n"
    "  journal-calls  the journal's sales and refunds that still need someone (quendal journal)\n"
    "  trace          QUENDAL_TRACE: a regular file, owner-only, writable\n"
    "  status-log     QUENDAL_STATUS_LOG: likewise\n"
    "  web-bridge     quendal serve's settings (QUENDAL_SERVE_SETTINGS, else the default place)\n"
    "                 and token file, and who holds its port\n"
    "The request line is the business application's (quendal run --help lists its fields); only\n"
    "fields 8 to 14 are used, and nothing is sent to the terminal but its test. Without one, the\n"
    "terminal and the hosts are not tried. Nothing is written to the journal or the logs.\n"
    "Verdicts: ok, FAIL, off (not set, which is allowed), skip (not tried).\n"
    "--json prints one JSON document instead. Exit status: 0 no check failed, 1 some did,\n"
    "2 a usage error.\n";

const char* const kOk = "ok";
const char* const kFail = "FAIL";
const char* const kOff = "off";
const char* const kSkip = "skip";

std::string error_words(const quendal::CError& e) {
  return "error " + std::to_string(e.code) + " " + gbk_to_utf8(std::string(e.text, e.TextLength()));
}

std::string endpoint_text(const quendal::Endpoint& e) {
  return std::string(e.address) + ":" + std::to_string(e.port);
}

long long milliseconds_since(std::chrono::steady_clock::time_point from) {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from)
          .count());
}

// The status log is hidden from the library while the terminal is tried: the doctor looks at a
// till without leaving texts of its own in the till's records.
class StatusLogHidden {
 public:
  StatusLogHidden() {
    const char* v = std::getenv("QUENDAL_STATUS_LOG");
    if (v != nullptr) {
      saved_ = v;
      had_ = true;
      unset_env("QUENDAL_STATUS_LOG");
    }
  }
  ~StatusLogHidden() {
    if (had_) set_env("QUENDAL_STATUS_LOG", saved_);
  }

 private:
  std::string saved_;
  bool had_ = false;
};

DoctorCheck check_version() {
  return {"version", kOk,
          std::string("library ") + QUENDAL_VERSION_STRING + " (built into this command); " +
              system_description()};
}

DoctorCheck check_com(int number, bool* usable) {
  *usable = false;
  const std::string device = quendal::CComPort::DeviceName(number);
  if (device.empty()) {
    return {
        "com-port", kFail,
        "COM" + std::to_string(number) + " (field 8) names no port: COM numbers run from 1 to 255"};
  }
  std::string detail;
  *usable = port_is_free(number, device, &detail);
  return {"com-port", *usable ? kOk : kFail, "COM" + std::to_string(number) + ": " + detail};
}

DoctorCheck check_terminal(int number, bool com_usable) {
  const std::string com = "COM" + std::to_string(number);
  if (!com_usable) return {"terminal", kSkip, "not tried: " + com + " cannot be used"};
  StatusLogHidden hidden;
  DoctorCheck check{"terminal", kOk, ""};
  try {
    quendal::Transaction transaction;
    quendal::CProcessWindow window;
    transaction.OpenTerminal(window, number);
    check.detail = com + " opened; the terminal answered its test (YESIAMOK)";
  } catch (const quendal::CError& e) {
    check.verdict = kFail;
    if (e.code == quendal::kComOpenError) {
      check.detail = com + " could not be opened as the library opens it (" + error_words(e) + ")";
    } else if (e.code == quendal::kTerminalTestFailed) {
      check.detail = com + " opened, but the terminal did not answer its test within 2 s (" +
                     error_words(e) + "): is it switched on, its cable in, on this port?";
    } else {
      check.detail = com + ": the terminal test failed (" + error_words(e) + ")";
    }
  }
  quendal::com_port().Close();
  return check;
}

DoctorCheck check_host(const std::string& line, bool business) {
  const char* name = business ? "business-host" : "bank-host";
  const char* fields = business ? "fields 12-14" : "fields 9-11";
  quendal::Endpoint endpoint;
  try {
    endpoint = business ? quendal::check_business_endpoint(line.c_str())
                        : quendal::check_bank_endpoint(line.c_str());
  } catch (const quendal::CError& e) {
    return {name, kFail, std::string(fields) + " are no valid endpoint (" + error_words(e) + ")"};
  }
  const std::string where = endpoint_text(endpoint);
  const std::string within = "time-out " + std::to_string(endpoint.timeout_s) + " s";
  quendal::CHostLink link;
  link.SetEndpoint(endpoint, business ? quendal::kBusinessHost : quendal::kBankHost);
  const auto start = std::chrono::steady_clock::now();
  try {
    if (business) {
      quendal::test_insurer_network(link);
      return {name, kOk,
              where + " accepted the network test in " + std::to_string(milliseconds_since(start)) +
                  " ms (" + within + ")"};
    }
    link.Connect();
    link.Close();
    return {name, kOk,
            where + " accepted a connection in " + std::to_string(milliseconds_since(start)) +
                " ms (" + within + ")"};
  } catch (const quendal::CError& e) {
    std::string why;
    if (e.code == quendal::kNetworkTestRefused) {
      why = "refused the network test";
    } else if (e.code == quendal::kBankConnectError || e.code == quendal::kBusinessConnectError) {
      why = "took no connection (refused, or none within the " + within + ")";
    } else if (e.code == quendal::kBusinessReceiveError) {
      why = "gave no answer of this protocol to the network test within the " + within;
    } else {
      why = "failed";
    }
    return {name, kFail, where + " " + why + " (" + error_words(e) + ")"};
  }
}

// The file checks shared by the journal and the logs. `what` names the file for the reader.
DoctorCheck check_file(const char* name, const char* variable, const char* off_text) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') {
    return {name, kOff, std::string(variable) + " is not set: " + off_text};
  }
  const std::string path = value;
  const std::string head = std::string(variable) + "=" + path;
  if (!path_is_absolute(path)) {
    return {name, kFail,
            head +
                " is relative: it follows the application's current folder; give an "
                "absolute path"};
  }
  const FileFacts facts = file_facts(path);
  if (facts.exists && !facts.regular) {
    return {name, kFail, head + " is not a regular file (" + facts.why_not + ")"};
  }
  if (!facts.writable) {
    return {name, kFail, head + " cannot be written (" + facts.why_not + ")"};
  }
  if (!facts.exists) {
    return {name, kOk, head + " does not exist yet; it is created owner-only at the first call"};
  }
  if (facts.others_may_read) {
    return {name, kFail,
            head + " may be read by other users (" + facts.access +
                "): make it readable by its owner only (chmod 600; on Windows, its Security "
                "tab)"};
  }
  return {name, kOk, head + ", " + facts.access + ", writable"};
}

DoctorCheck check_journal_calls(const DoctorCheck& file_check) {
  const char* value = std::getenv("QUENDAL_JOURNAL");
  if (file_check.verdict == kOff) return {"journal-calls", kOff, "no journal"};
  const std::string path = value;
  const FileFacts facts = file_facts(path);
  if (!facts.exists || !facts.regular) {
    return {"journal-calls", facts.exists ? kSkip : kOk,
            facts.exists ? "not read: not a regular file" : "no calls yet"};
  }
  // Streamed, as quendal journal reads it: a busy till's journal costs the open calls' memory
  // only, not the file's.
  JournalView view;
  std::string error;
  long long calls = 0;
  std::string which;
  int unresolved = 0;
  const bool read = stream_view(
      path,
      [&](JournalEntry& e) {
        ++calls;
        if (!e.unresolved) return;
        ++unresolved;
        if (unresolved <= 3) {
          which += (which.empty() ? "" : ", ") + gbk_to_utf8(e.call.Begin("reference")) + " " +
                   quendal::journal::outcome_name(e.judgement.outcome);
        }
      },
      &view, &error);
  if (!read) return {"journal-calls", kFail, "the journal cannot be read: " + error};
  if (unresolved == 0) {
    return {"journal-calls", kOk, std::to_string(calls) + " calls, none unresolved"};
  }
  return {"journal-calls", kFail,
          std::to_string(unresolved) + " unresolved sale" + (unresolved > 1 ? "s" : "") +
              " or refund" + (unresolved > 1 ? "s" : "") + " (" + which +
              (unresolved > 3 ? ", ..." : "") + "): " + command_name() + " journal " + path +
              " tells each one's evidence; " + command_name() + " reconcile " + path +
              " settles them with the terminal"};
}

}  // namespace

std::string shown(const std::string& text) {
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t end = text.find('\n', from);
    std::string line = visible(text.substr(from, end == std::string::npos ? end : end - from));
    for (size_t at = 0; (at = line.find("\\\\", at)) != std::string::npos; ++at) line.erase(at, 1);
    out += line;
    if (end == std::string::npos) return out;
    out += '\n';
    from = end + 1;
  }
}

bool DoctorReport::Passed() const {
  return std::none_of(checks.begin(), checks.end(),
                      [](const DoctorCheck& c) { return c.verdict == kFail; });
}

DoctorReport run_doctor(const std::string* request) {
  DoctorReport report;
  report.checks.push_back(check_version());
  if (request != nullptr) {
    const int number = quendal::com_port_of(request->c_str());
    bool usable = false;
    report.checks.push_back(check_com(number, &usable));
    report.checks.push_back(check_terminal(number, usable));
    report.checks.push_back(check_host(*request, false));
    report.checks.push_back(check_host(*request, true));
  } else {
    for (const char* name : {"com-port", "terminal", "bank-host", "business-host"}) {
      report.checks.push_back({name, kSkip, "not tried: no request line given"});
    }
  }
  report.checks.push_back(check_file("journal", "QUENDAL_JOURNAL",
                                     "the journal is off, and nothing records whether a sale "
                                     "went through (the guide, section 10)"));
  report.checks.push_back(check_journal_calls(report.checks.back()));
  DoctorCheck trace = check_file("trace", "QUENDAL_TRACE", "no wire trace");
  const char* payloads = std::getenv("QUENDAL_TRACE_PAYLOADS");
  if (trace.verdict != kOff && payloads != nullptr && std::strcmp(payloads, "1") == 0) {
    trace.detail += "; QUENDAL_TRACE_PAYLOADS=1 writes card data in full: a test till only";
  }
  report.checks.push_back(trace);
  report.checks.push_back(check_file("status-log", "QUENDAL_STATUS_LOG", "no status log"));
  const quendal_bridge::BridgeFinding bridge = quendal_bridge::examine_bridge(
      quendal_bridge::settings_path_in_use(), quendal_bridge::default_token_path());
  report.checks.push_back({"web-bridge",
                           !bridge.set_up   ? kOff
                           : bridge.healthy ? kOk
                                            : kFail,
                           bridge.detail});
  return report;
}

std::string doctor_text(const DoctorReport& report) {
  std::string out = std::string("quendal doctor ") + QUENDAL_VERSION_STRING + "\n";
  std::string failed;
  for (const DoctorCheck& c : report.checks) {
    char head[40];
    std::snprintf(head, sizeof head, "%-5s %-14s ", c.verdict.c_str(), c.name.c_str());
    out += head + shown(c.detail) + "\n";
    if (c.verdict == kFail) failed += (failed.empty() ? "" : ", ") + c.name;
  }
  out += failed.empty() ? "no check failed\n" : "FAILED: " + failed + "\n";
  return out;
}

nlohmann::ordered_json doctor_json(const DoctorReport& report) {
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const DoctorCheck& c : report.checks) {
    checks.push_back({{"check", c.name}, {"verdict", c.verdict}, {"detail", c.detail}});
  }
  return {{"version", QUENDAL_VERSION_STRING}, {"passed", report.Passed()}, {"checks", checks}};
}

// The request line of `given`, as the library gets it; false (usage error) when it is no line.
bool doctor_request(const std::string& given, std::string* gbk, std::string* why) {
  size_t bad_at = 0;
  const std::string encoding = terminal_encoding();
  if (!to_gbk(given, encoding, gbk, &bad_at)) {
    *why = "the request line is not " + encoding + " text with a GBK form (byte " +
           std::to_string(bad_at) + ")";
    return false;
  }
  const size_t fields = 1 + static_cast<size_t>(std::count(gbk->begin(), gbk->end(), '|'));
  if (fields < 15) {
    *why = "the request line has " + std::to_string(fields) +
           " fields, not 15 (quendal run --help lists them)";
    return false;
  }
  return true;
}

int cmd_doctor(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> words;
  CommandLine options("quendal doctor", kDoctorUsage);
  options.Flag("--json", &json);
  options.Words(&words, true);
  const int parsed = options.Parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (words.size() > 1) return options.Refuse("one request line only (quote it: it holds '|')");
  const bool have_request = !words.empty();
  std::string line;
  std::string why;
  if (have_request && !doctor_request(words[0], &line, &why)) return options.Refuse(why);
  const DoctorReport report = run_doctor(have_request ? &line : nullptr);
  if (json) {
    std::printf("%s\n", doctor_json(report)
                            .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                            .c_str());
  } else {
    std::fputs(doctor_text(report).c_str(), stdout);
  }
  return report.Passed() ? 0 : 1;
}

}  // namespace quendal_tool
