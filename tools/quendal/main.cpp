// The quendal command: runs one transaction through the library, and hosts the simulators.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "commands.h"
#include "quendal/card_trans.h"
#include "tool_platform.h"

namespace {

const char kUsage[] =
    "usage: quendal run [--raw] \"<request line>\"  one transaction through card_trans\n"
    "       quendal journal [--json] FILE        the calls of a transaction journal\n"
    "       quendal reconcile FILE               settles its open calls with the terminal\n"
    "       quendal settle FILE CALL VERDICT --note TEXT  a person's verdict on an open call\n"
    "       quendal doctor [--json] [\"<request line>\"]  checks the till's set-up\n"
    "       quendal support-bundle [--request LINE] FILE  an archive for escalation\n"
    "       quendal serve [options]              the bridge for web pages on this till\n"
    "       quendal sim-terminal [options]       a simulated POS terminal on a pty\n"
    "       quendal sim-hosts [options]          simulated bank and business hosts\n"
    "       quendal --version                    the version\n"
    "       quendal --help                       this text and the request fields\n"
    "Each command takes --help.\n";

int usage(FILE* out, int rc) {
  std::fputs(kUsage, out);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  quendal_tool::prepare_process(&argc, &argv);
  if (argc < 2) {
    std::fputs("quendal: no command given\n", stderr);
    return usage(stderr, 2);
  }
  quendal_tool::set_invoked_as(argv[0]);
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    std::fputs(quendal_tool::kRequestHelp, stdout);
    return 0;
  }
  if (command == "--version" || command == "-V" || command == "version") {
    if (argc > 2) {
      std::fprintf(stderr, "quendal: %s takes no argument\n", command.c_str());
      return usage(stderr, 2);
    }
    std::printf("quendal %s\n", QUENDAL_VERSION_STRING);
    return 0;
  }
  using Command = int (*)(int, char**);
  Command run = nullptr;
  if (command == "run") run = quendal_tool::cmd_run;
  if (command == "journal") run = quendal_tool::cmd_journal;
  if (command == "reconcile") run = quendal_tool::cmd_reconcile;
  if (command == "settle") run = quendal_tool::cmd_settle;
  if (command == "doctor") run = quendal_tool::cmd_doctor;
  if (command == "support-bundle") run = quendal_tool::cmd_support_bundle;
  if (command == "serve") run = quendal_tool::cmd_serve;
  if (command == "sim-terminal") run = quendal_tool::cmd_sim_terminal;
  if (command == "sim-hosts") run = quendal_tool::cmd_sim_hosts;
  if (run == nullptr) {
    std::fprintf(stderr, "quendal: unknown command '%s'\n", command.c_str());
    return usage(stderr, 2);
  }
  // Whatever a file or the system throws at a command ends it with a message, never an abort
  // and a core dump in front of a support desk.
  try {
    return run(argc - 2, argv + 2);
  } catch (const std::bad_alloc&) {
    std::fputs("quendal: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quendal: %s\n", e.what());
  } catch (...) {
    std::fputs("quendal: an unexpected error\n", stderr);
  }
  return 2;
}
