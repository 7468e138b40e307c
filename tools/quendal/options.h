// How a quendal command reads its options: each command declares its flags, valued options and
// words on a CommandLine, which parses them (CLI11 underneath) and says every misuse the same
// way: "quendal CMD: what is wrong", the command's usage after it, on stderr, exit status 2.
// Adding an option is one line in the command that takes it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quendal_tool {

class CommandLine {
 public:
  // `command` names the command in messages ("quendal run"). `usage` is printed by --help (with
  // `more_help` after it, when given) and after a usage error.
  CommandLine(std::string command, const char* usage, const char* more_help = nullptr);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // A flag: `on` runs each time it is given, in the order the options were given.
  void Flag(const std::string& name, std::function<void()> on);
  void Flag(const std::string& name, bool* on);

  // An option that takes a value. `take` judges the value and keeps it, in the order the options
  // were given; when it returns false the option is refused with "bad value for NAME: 'VALUE'
  // (expected EXPECTED)". A missing value is refused with "missing value for NAME (expected ...)".
  void Value(const std::string& name, const std::string& expected,
             std::function<bool(const std::string&)> take);
  // A value taken as it is.
  void Text(const std::string& name, const std::string& expected, std::string* value,
            bool* given = nullptr);
  // A whole decimal number from `low` to `high`.
  void Number(const std::string& name, long low, long high, long* value);

  // The words that are not options, in order. With `request_lines`, a word that starts with '-'
  // but holds '|' is a request line (its field 0 may be negative), not an unknown option.
  void Words(std::vector<std::string>* words, bool request_lines = false);

  // Parses the arguments after the command's name; `--` ends the options. Returns -1 when the
  // command goes on, 0 after --help, 2 after a usage error (said on stderr).
  int Parse(int argc, char** argv);

  // A usage error the command finds itself after parsing: said like the parser's. Returns 2.
  int Refuse(const std::string& why) const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// A whole decimal number from `low` to `high` in `text`, into `value`; false (value untouched)
// when the text is anything else.
bool parse_number(const std::string& text, long low, long high, long* value);

// What a number option takes, for the message that refuses its value: "a whole number from 1 to
// 255".
std::string number_from_to(long low, long high);

}  // namespace quendal_tool
