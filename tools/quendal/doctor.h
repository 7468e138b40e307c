// quendal doctor: a till's set-up checked in one go, one line and a verdict per check, so that a
// support desk sees at once what stands between the till and a sale. Shared with the support
// bundle, which carries the report.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quendal_tool {

struct DoctorCheck {
  std::string name;     // "com-port", "terminal", "bank-host", ...
  std::string verdict;  // "ok", "FAIL", "off" (not set, which is allowed), "skip" (not tried)
  std::string detail;   // one line for a person, UTF-8
};

struct DoctorReport {
  std::vector<DoctorCheck> checks;
  bool Passed() const;  // no check failed
};

// Runs every check. `request` is a request line in GBK whose fields 8 to 14 name the terminal's
// COM port and the two hosts, or null: the terminal and the hosts are then not tried. The rest
// comes from the environment (QUENDAL_COM<n>, QUENDAL_JOURNAL, QUENDAL_TRACE,
// QUENDAL_STATUS_LOG). Nothing is written to the journal or the logs.
DoctorReport run_doctor(const std::string* request);

// Reads a request line typed in the terminal's encoding into `gbk`; false, with the reason for a
// usage error in `why`, when it cannot be converted or has fewer than 15 fields.
bool doctor_request(const std::string& given, std::string* gbk, std::string* why);

// `text` as a terminal may show it: its lines with their control characters made visible (\x1b),
// a Windows path's backslashes left as they are.
std::string shown(const std::string& text);

// The report as lines for a terminal, and as one JSON document.
std::string doctor_text(const DoctorReport& report);
nlohmann::ordered_json doctor_json(const DoctorReport& report);

}  // namespace quendal_tool
