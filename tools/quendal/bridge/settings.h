// The bridge's settings, written by the till's administrator: which terminal and hosts a payment
// uses, which pages may start one and what they may start. The page never names any of these.
#pragma once

#include <string>
#include <vector>

namespace quendal_bridge {

struct HostSetting {
  std::string address;  // IPv4, as the request line takes it
  long port = 0;
  long timeout_s = 30;
};

struct Settings {
  long port = 8765;                    // the service's TCP port
  std::vector<std::string> addresses;  // 127.0.0.1 and/or ::1
  long com_port = 1;
  std::string agency;
  HostSetting bank;
  HostSetting business;
  std::vector<std::string> allowed_origins;
  bool allow_refunds = false;
  long long refund_limit = 0;  // hundredths; a refund above it is refused
  std::string journal;         // absolute path
  long read_timeout_s = 30;    // a request not wholly read by then is cut
  long max_connections = 8;
};

// Parses the settings' JSON text. False with the reason (naming the setting) when anything is
// missing, of the wrong kind or out of range; unknown settings are refused too, so a misspelt
// one is not silently left at its default.
bool parse_settings(const std::string& text, Settings* settings, std::string* error);

}  // namespace quendal_bridge
