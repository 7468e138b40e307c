// The quendal command: runs one transaction through the library, and hosts the simulators.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "quendal/card_trans.h"
#include "tool_platform.h"

namespace {

struct Command {
  const char* name;
  const char* arguments;  // as the usage shows them
  const char* summary;
  int (*run)(int argc, char** argv);
};

// Every command, in the order the usage lists them.
const Command kCommands[] = {
    {"run", "[--raw] [--key KEY] [--json] \"<request line>\"", "one transaction through card_trans",
     quendal_tool::cmd_run},
    {"journal", "[--json] FILE", "the calls of a transaction journal", quendal_tool::cmd_journal},
    {"journal rotate", "[--to OLD] FILE", "a new journal for a new business day", nullptr},
    {"status", "[--json] --key KEY FILE", "what became of a keyed payment",
     quendal_tool::cmd_status},
    {"reconcile", "FILE", "settles its open calls with the terminal", quendal_tool::cmd_reconcile},
    {"settle", "FILE CALL VERDICT --note TEXT", "a person's verdict on an open call",
     quendal_tool::cmd_settle},
    {"doctor", "[--json] [\"<request line>\"]", "checks the till's set-up",
     quendal_tool::cmd_doctor},
    {"support-bundle", "[--request LINE] FILE", "an archive for escalation",
     quendal_tool::cmd_support_bundle},
    {"serve", "[options]", "the bridge for web pages on this till", quendal_tool::cmd_serve},
    {"sim-terminal", "[options]", "a simulated POS terminal on a pty",
     quendal_tool::cmd_sim_terminal},
    {"sim-hosts", "[options]", "simulated bank and business hosts", quendal_tool::cmd_sim_hosts},
};

std::string usage_text() {
  std::string out;
  auto line = [&out](const std::string& call, const char* summary) {
    std::string head = (out.empty() ? "usage: quendal " : "       quendal ") + call;
    head.resize(std::max<size_t>(head.size() + 2, 44), ' ');
    out += head + summary + "\n";
  };
  for (const Command& c : kCommands) line(std::string(c.name) + " " + c.arguments, c.summary);
  line("--version", "the version");
  line("--help", "this text and the request fields");
  return out + "Each command takes --help.\n";
}

int usage_error(const std::string& why) {
  std::fprintf(stderr, "quendal: %s\n%s", why.c_str(), usage_text().c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  quendal_tool::prepare_process(&argc, &argv);
  if (argc > 0) quendal_tool::set_invoked_as(argv[0]);
  // The command's own options come before the command's name; everything from the name on is
  // the command's to read.
  CLI::App app("quendal");
  app.set_help_flag();
  bool help = false;
  bool version = false;
  app.add_flag("-h,--help", help);
  app.add_flag("-V,--version", version);
  app.prefix_command();
  app.allow_extras();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }
  std::vector<std::string> rest = app.remaining();
  const int first = argc - static_cast<int>(rest.size());  // where the command's name is
  std::string command = rest.empty() ? "" : rest[0];
  if (!help && !version && command.size() > 1 && command[0] == '-') {
    return usage_error("unknown option " + command);
  }
  if (help || command == "help") {
    std::fputs(usage_text().c_str(), stdout);
    std::fputs(quendal_tool::kRequestHelp.c_str(), stdout);
    return 0;
  }
  if (version || command == "version") {
    if (rest.size() > (version ? 0u : 1u)) {
      return usage_error(std::string(version ? "--version" : "version") + " takes no argument");
    }
    std::printf("quendal %s\n", QUENDAL_VERSION_STRING);
    return 0;
  }
  if (rest.empty()) return usage_error("no command given");
  const Command* found = nullptr;
  for (const Command& c : kCommands) {
    if (command == c.name) found = &c;
  }
  if (found == nullptr || found->run == nullptr) {
    return usage_error("unknown command '" + command + "'");
  }
  // Whatever a file or the system throws at a command ends it with a message, never an abort
  // and a core dump in front of a support desk.
  try {
    return found->run(argc - first - 1, argv + first + 1);
  } catch (const std::bad_alloc&) {
    std::fputs("quendal: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quendal: %s\n", e.what());
  } catch (...) {
    std::fputs("quendal: an unexpected error\n", stderr);
  }
  return 2;
}
