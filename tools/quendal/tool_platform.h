// What the quendal command asks of the system it runs on, one function each, implemented once per
// platform (tool_platform_posix.cpp, tool_platform_win32.cpp). The commands themselves are shared.
#pragma once

#include <cstdio>
#include <string>

namespace quendal_tool {

// Called first by main. On Windows the arguments are taken again from the wide command line as
// UTF-8, the command's own encoding there (the ANSI code page would lose every character outside
// it), and a console shows UTF-8 for the life of the command. Elsewhere nothing changes: the
// arguments are in the locale's encoding, as the terminal typed them.
void prepare_process(int* argc, char*** argv);

// Whether standard output is a terminal that takes the live line's escape sequences.
bool stdout_is_terminal();

// The size of the file at `path`, or -1 when there is none.
long file_size(const std::string& path);

// Sets or removes a variable of this process's environment, where the library reads it.
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// Removes a file.
void remove_file_now(const char* path);

// The path a file named on the command line is opened by: unchanged on POSIX; on Windows the
// UTF-8 argument in the ANSI code page, which the library and the C runtime open files by.
std::string native_path(const std::string& given);

// How to call this command again: `argv0` made absolute when it holds a folder, else unchanged.
std::string invoked_path(const char* argv0);

// Where COM `number` leads on this machine, after "COM<n> opens <device> ": how the device was
// chosen and whether it is there, for the first-contact hint of quendal run.
std::string describe_port(int number, const std::string& device);

// The doctor's look at COM `number`, whose device is `device`, without configuring it or reading
// from it: true when it is there and no one holds it; `detail` says how the device was chosen,
// what was found and, where the system tells, which process holds it.
bool port_is_free(int number, const std::string& device, std::string* detail);

// What the doctor and the support bundle need to know of a support file (journal, trace, status
// log) without changing it.
struct FileFacts {
  bool exists = false;
  bool regular = false;          // a regular file (not a directory, FIFO or device)
  bool others_may_read = false;  // users other than its owner may read it
  std::string access;            // its permissions as shown to a person ("0600"), or why not known
  bool writable = false;  // this user may append to it, or create it in its folder when absent
  std::string why_not;    // why it is not writable
};
FileFacts file_facts(const std::string& path);

// Whether `path` is absolute (a relative one follows the process's current folder).
bool path_is_absolute(const std::string& path);

// Creates `path` as a new file that only its owner may read, open for writing in binary; null,
// with the reason in `error`, when it exists already or cannot be made.
FILE* create_private_file(const std::string& path, std::string* error);

// The operating system and machine, in one line, for the support bundle.
std::string system_description();

}  // namespace quendal_tool
