// What the commands share in reading their options: CLI11 parses, and this file turns its
// verdicts into the command's own words.
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "commands.h"
#include "journal_book.h"
#include "tool_platform.h"

namespace quendal_tool {

bool parse_number(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

std::string number_from_to(long low, long high) {
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

struct CommandLine::Parser {
  std::string command;
  const char* usage;
  const char* more_help;
  CLI::App app;
  std::map<std::string, std::string> expected;  // by option name: what it takes
  std::string refusal;  // why the last value was refused, for the error CLI11 raises
  std::vector<std::string>* words = nullptr;
  bool request_lines = false;
};

CommandLine::CommandLine(std::string command, const char* usage, const char* more_help)
    : parser_(new Parser{std::move(command), usage, more_help, CLI::App(), {}, {}}) {
  CLI::App& app = parser_->app;
  app.set_help_flag("-h,--help");
  // Unknown options are said in this command's words, below; CLI11 keeps them aside.
  app.allow_extras();
}

CommandLine::~CommandLine() = default;

void CommandLine::Flag(const std::string& name, std::function<void()> on) {
  parser_->app.add_flag_callback(name, std::move(on))->trigger_on_parse();
}

void CommandLine::Flag(const std::string& name, bool* on) {
  Flag(name, [on] { *on = true; });
}

void CommandLine::Value(const std::string& name, const std::string& expected,
                        std::function<bool(const std::string&)> take) {
  Parser* p = parser_.get();
  p->expected[name] = expected;
  // Judged as each occurrence is parsed, so that options that change the same thing act in the
  // order they were given, the last one winning.
  CLI::Validator judge(
      [p, name, expected, take](std::string& value) -> std::string {
        if (take(value)) return std::string();
        p->refusal =
            "bad value for " + name + ": '" + visible(value) + "' (expected " + expected + ")";
        return p->refusal;
      },
      std::string());
  p->app.add_option(name)->check(judge)->trigger_on_parse();
}

void CommandLine::Text(const std::string& name, const std::string& expected, std::string* value,
                       bool* given) {
  Value(name, expected, [value, given](const std::string& v) {
    *value = v;
    if (given != nullptr) *given = true;
    return true;
  });
}

void CommandLine::Number(const std::string& name, long low, long high, long* value) {
  Value(name, number_from_to(low, high),
        [=](const std::string& v) { return parse_number(v, low, high, value); });
}

void CommandLine::Words(std::vector<std::string>* words, bool request_lines) {
  parser_->words = words;
  parser_->request_lines = request_lines;
  parser_->app.add_option("words", *words);
}

int CommandLine::Parse(int argc, char** argv) {
  Parser& p = *parser_;
  // CLI11 takes the arguments last first.
  std::vector<std::string> args(argv, argv + argc);
  std::reverse(args.begin(), args.end());
  try {
    p.app.parse(args);
  } catch (const CLI::CallForHelp&) {
    std::fputs(p.usage, stdout);
    if (p.more_help != nullptr) std::fputs(p.more_help, stdout);
    return 0;
  } catch (const CLI::ValidationError&) {
    return Refuse(p.refusal);
  } catch (const CLI::ArgumentMismatch& e) {
    // An option short of its value can only be the last argument.
    const std::string name = argc > 0 ? argv[argc - 1] : "";
    auto it = p.expected.find(name);
    if (it == p.expected.end()) return Refuse(e.what());
    return Refuse("missing value for " + name + " (expected " + it->second + ")");
  } catch (const CLI::ParseError& e) {
    return Refuse(e.what());
  }
  // What CLI11 set aside: options no one declared, and the `--` that ended the options.
  for (const std::string& extra : p.app.remaining()) {
    if (extra == "--") continue;
    const bool request_line = p.request_lines && extra.find('|') != std::string::npos;
    if (p.words == nullptr || (extra.size() > 1 && extra[0] == '-' && !request_line)) {
      return Refuse((extra.size() > 1 && extra[0] == '-' ? "unknown option " : "unexpected word ") +
                    visible(extra));
    }
    p.words->push_back(extra);
  }
  return -1;
}

int CommandLine::Refuse(const std::string& why) const {
  std::fprintf(stderr, "%s: %s\n", parser_->command.c_str(), why.c_str());
  std::fputs(parser_->usage, stderr);
  return 2;
}

namespace {
std::string g_command_name = "quendal";
}

void set_invoked_as(const char* argv0) {
  // A name without a folder was found on the PATH, and serves as it is.
  std::string path = invoked_path(argv0);
  if (!path.empty()) g_command_name = path;
}

const std::string& command_name() { return g_command_name; }

}  // namespace quendal_tool
