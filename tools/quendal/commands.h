#pragma once

#include <string>

#include "options.h"

namespace quendal_tool {

extern const std::string kRequestHelp;

// Each command takes the arguments after its name and returns the process exit code. A new
// command is a function here and a row in main.cpp's table.
int cmd_run(int argc, char** argv);
int cmd_sim_terminal(int argc, char** argv);
int cmd_sim_hosts(int argc, char** argv);
int cmd_journal(int argc, char** argv);
int cmd_status(int argc, char** argv);
int cmd_reconcile(int argc, char** argv);
int cmd_settle(int argc, char** argv);
int cmd_doctor(int argc, char** argv);
int cmd_support_bundle(int argc, char** argv);
int cmd_serve(int argc, char** argv);

// How to call this command again in a hint: "quendal" when the shell found it on the PATH, else
// the absolute path it was started by (a copy in a build directory is not on the PATH).
void set_invoked_as(const char* argv0);
const std::string& command_name();

}  // namespace quendal_tool
