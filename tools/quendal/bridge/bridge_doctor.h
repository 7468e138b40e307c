// What the doctor says of the web bridge: its settings, its token file, and who holds its port.
#pragma once

#include <string>

namespace quendal_bridge {

// Where the settings are looked for: QUENDAL_SERVE_SETTINGS when set, else the default place.
std::string settings_path_in_use();

struct BridgeFinding {
  bool set_up = false;  // a settings file is there
  bool healthy = false;
  std::string detail;  // one line for a person
};

// The settings at `settings_path` (may others change them?), the token at `token_path` (may others
// read it?), and the settings' port on 127.0.0.1: free, answered by quendal serve, or held by
// another program, which could collect the token the web application sends.
BridgeFinding examine_bridge(const std::string& settings_path, const std::string& token_path);

}  // namespace quendal_bridge
