// quendal serve: the bridge through which a web page on the till takes a payment. It listens on
// the loopback interface only, answers the pages the administrator allowed, and only those that
// show the till's token.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/bridge_doctor.h"
#include "bridge/bridge_platform.h"
#include "bridge/server.h"
#include "bridge/settings.h"
#include "commands.h"
#include "common/log_file.h"
#include "options.h"
#include "tool_platform.h"

namespace quendal_tool {

namespace {

const char kServeUsage[] =
    "usage: quendal serve [--settings FILE] [--token-file FILE]\n"
    "       quendal serve --show-token | --new-token [--token-file FILE]\n"
    "       quendal serve --init-settings FILE\n"
    "Serves web pages on this till: HTTP on 127.0.0.1 and ::1 only, the API under /v1.\n"
    "  --settings FILE    the administrator's settings (JSON); refused when others than the\n"
    "                     administrators may change it. Default: $QUENDAL_SERVE_SETTINGS, else\n"
    "                     %s\n"
    "  --token-file FILE  the token pages must send (Authorization: Bearer); made at the first\n"
    "                     start, readable by its owner only. Default: %s\n"
    "  --show-token       print the token, for the web application's settings, and stop\n"
    "  --new-token        replace the token with a new one, print it, and stop\n"
    "  --init-settings FILE  write a settings file to fill in, changeable by administrators only\n"
    "Exit status: 0 stopped by a signal or after --show-token; 1 a refusal to start; 2 misuse.\n";

const char kSettingsTemplate[] = R"({
  "port": 8765,
  "com_port": 1,
  "agency": "B0110001",
  "bank_host": {"address": "10.0.0.1", "port": 6001, "timeout": 60},
  "business_host": {"address": "10.0.0.2", "port": 6002, "timeout": 30},
  "allowed_origins": ["https://till.example"],
  "allow_refunds": false,
  "refund_limit": 0,
  "journal": "%s"
}
)";

int refuse(const std::string& why) {
  std::fprintf(stderr, "quendal serve: %s\n", why.c_str());
  return 1;
}

bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(native_path(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return !in.bad();
}

// A new token: 32 random bytes from the system, as 64 hex digits, in a file of its owner alone.
bool write_new_token(const std::string& path, std::string* token, std::string* why) {
  unsigned char raw[32];
  if (!quendal_bridge::system_random(raw, sizeof raw)) {
    *why = "the system gave no random bytes";
    return false;
  }
  static const char kHex[] = "0123456789abcdef";
  token->clear();
  for (unsigned char c : raw) {
    *token += kHex[c >> 4];
    *token += kHex[c & 15];
  }
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::u8path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // Made as the support logs are: its owner's alone, an owner-only access list on Windows.
  quendal::log_file::LogFile* f =
      quendal::log_file::open_append(native_path(path).c_str(), "token");
  if (f == nullptr) {
    *why = "it cannot be created";
    return false;
  }
  const std::string line = *token + "\n";
  const bool ok = quendal::log_file::append(f, line.data(), line.size());
  quendal::log_file::close(f);
  if (!ok) *why = "it cannot be written";
  return ok;
}

// The token from its file: refused when others may read it, since whoever has it can take
// payments through this till.
bool read_token(const std::string& path, std::string* token, std::string* why) {
  const FileFacts facts = file_facts(native_path(path));
  if (!facts.regular) {
    *why = "the token file " + path + " is not a regular file";
    return false;
  }
  if (facts.others_may_read) {
    *why = "the token file " + path + " may be read by other users (" + facts.access +
           "); make it readable by its owner alone, or make a new one with --new-token";
    return false;
  }
  std::string text;
  if (!read_file(path, &text)) {
    *why = "the token file " + path + " cannot be read";
    return false;
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.size() < 43 || text.find_first_of(" \t\r\n") != std::string::npos) {
    *why = "the token file " + path + " holds no token; make one with --new-token";
    return false;
  }
  *token = text;
  return true;
}

}  // namespace

int cmd_serve(int argc, char** argv) {
  std::string settings_path = quendal_bridge::settings_path_in_use();
  std::string token_path = quendal_bridge::default_token_path();
  std::string init_path;
  bool show = false, renew = false;
  // The usage names this machine's default places.
  std::vector<char> usage(sizeof kServeUsage + 512);
  std::snprintf(usage.data(), usage.size(), kServeUsage,
                quendal_bridge::default_settings_path().c_str(),
                quendal_bridge::default_token_path().c_str());
  CommandLine options("quendal serve", usage.data());
  options.Text("--settings", "a settings file", &settings_path);
  options.Text("--token-file", "a token file", &token_path);
  options.Text("--init-settings", "a new settings file", &init_path);
  options.Flag("--show-token", &show);
  options.Flag("--new-token", &renew);
  const int parsed = options.Parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (show && renew) return options.Refuse("--show-token and --new-token exclude each other");
  std::string why;
  if (!init_path.empty()) {
    char text[sizeof kSettingsTemplate + 64];
    std::snprintf(text, sizeof text, kSettingsTemplate,
                  path_is_absolute("/") ? "/var/lib/quendal/journal.jsonl"
                                        : "C:\\\\ProgramData\\\\Quendal\\\\journal.jsonl");
    if (!quendal_bridge::write_admin_file(native_path(init_path), text, &why)) {
      return refuse("cannot write " + init_path + ": " + why);
    }
    std::printf("quendal serve: wrote %s; fill it in, then start the service\n", init_path.c_str());
    return 0;
  }
  std::string token;
  quendal_bridge::Settings settings;
  if (!show && !renew) {
    // The settings decide where payments go: a file another user could change would let them send
    // the till's card data to a host of their own.
    if (!quendal_bridge::only_admins_may_write(native_path(settings_path), &why)) {
      return refuse("the settings file " + settings_path + " is refused: " + why);
    }
    std::string text;
    if (!read_file(settings_path, &text)) return refuse("cannot read " + settings_path);
    if (!quendal_bridge::parse_settings(text, &settings, &why)) {
      return refuse(settings_path + ": " + why);
    }
    if (!path_is_absolute(settings.journal)) {
      return refuse(settings_path + ": \"journal\" must be an absolute path");
    }
    set_env("QUENDAL_JOURNAL", native_path(settings.journal));
  }
  if (renew) {
    std::remove(native_path(token_path).c_str());
    if (!write_new_token(token_path, &token, &why)) {
      return refuse("cannot write the token file " + token_path + ": " + why);
    }
    std::printf("%s\n", token.c_str());
    return 0;
  }
  if (file_size(native_path(token_path)) < 0) {
    if (show) return refuse("there is no token yet at " + token_path + ": start the service once");
    if (!write_new_token(token_path, &token, &why)) {
      return refuse("cannot write the token file " + token_path + ": " + why);
    }
    std::fprintf(stderr,
                 "quendal serve: a new token was written to %s (quendal serve --show-token)\n",
                 token_path.c_str());
  } else if (!read_token(token_path, &token, &why)) {
    return refuse(why);
  }
  if (show) {
    std::printf("%s\n", token.c_str());
    return 0;
  }

  quendal_bridge::Server server(settings, token, quendal_bridge::make_library_runner());
  if (!server.Listen(&why)) return refuse("cannot listen: " + why);
  std::printf("quendal serve: listening on http://127.0.0.1:%ld/v1/ (%zu origin(s) allowed)\n",
              settings.port, settings.allowed_origins.size());
  std::fflush(stdout);
  server.Run();
  std::printf("quendal serve: stopped\n");
  return 0;
}

}  // namespace quendal_tool
