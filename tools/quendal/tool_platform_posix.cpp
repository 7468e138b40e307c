// The quendal command on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tool_platform.h"

namespace quendal_tool {

void prepare_process(int*, char***) {}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }

long file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void unset_env(const char* name) { ::unsetenv(name); }

void remove_file_now(const char* path) { ::unlink(path); }

std::string native_path(const std::string& given) { return given; }

std::string invoked_path(const char* argv0) {
  std::string given = argv0 != nullptr ? argv0 : "";
  if (given.find('/') == std::string::npos) return given;
  char resolved[PATH_MAX];
  return ::realpath(given.c_str(), resolved) != nullptr ? resolved : given;
}

namespace {

std::string how_chosen(int number) {
  const std::string variable = "QUENDAL_COM" + std::to_string(number);
  const char* named = std::getenv(variable.c_str());
  return named != nullptr && *named != '\0' ? "from " + variable : variable + " is not set";
}

// The processes that have `device` open, as "pid (name)", from /proc where there is one; only
// those of this user are visible unless the command runs as root.
std::string holders_of(const std::string& device) {
  char wanted[PATH_MAX];
  if (::realpath(device.c_str(), wanted) == nullptr) return "";
  std::string found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return "";
  const std::string self = std::to_string(::getpid());
  while (dirent* p = ::readdir(proc)) {
    const std::string pid = p->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* d = ::opendir(fds.c_str());
    if (d == nullptr) continue;
    bool holds = false;
    while (dirent* f = ::readdir(d)) {
      char target[PATH_MAX];
      const std::string link = fds + "/" + f->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::strcmp(target, wanted) == 0) holds = true;
    }
    ::closedir(d);
    if (!holds) continue;
    std::string name;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, name);
    found += (found.empty() ? "" : ", ") + pid + " (" + name + ")";
  }
  ::closedir(proc);
  return found;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool port_is_free(int number, const std::string& device, std::string* detail) {
  const std::string head = device + " (" + how_chosen(number) + ")";
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) {
    *detail = head + " does not exist (" + std::strerror(errno) + ")";
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    *detail = head + " is not a character device";
    return false;
  }
  // As the library opens it, never waiting for a modem line; the lock is let go at the close.
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  bool held = false;
  if (fd < 0) {
    if (errno != EBUSY) {
      *detail = head + " cannot be opened (" + std::strerror(errno) +
                (errno == EACCES ? "; on Linux serial ports usually need the dialout group)" : ")");
      return false;
    }
    held = true;  // another opener set TIOCEXCL
  } else {
    held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
  }
  if (held) {
    const std::string who = holders_of(device);
    *detail = head + " is held by " + (who.empty() ? "another process" : "process " + who) +
              ": close it (or let its call end) first";
    return false;
  }
  *detail = head + " is a character device and free";
  return true;
}

FileFacts file_facts(const std::string& path) {
  FileFacts facts;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    const std::string folder = folder_of(path);
    if (error != ENOENT) {
      facts.why_not = std::strerror(error);
    } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      facts.why_not = "its folder " + folder + ": " + std::strerror(errno);
    } else {
      facts.writable = true;
    }
    return facts;
  }
  facts.exists = true;
  facts.regular = S_ISREG(st.st_mode);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  facts.access = mode;
  facts.others_may_read = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
  if (!facts.regular) {
    facts.why_not = "not a regular file";
  } else if (::access(path.c_str(), W_OK) != 0) {
    facts.why_not = std::strerror(errno);
  } else {
    facts.writable = true;
  }
  return facts;
}

bool path_is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

FILE* create_private_file(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
  }
  return f;
}

std::string system_description() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return std::string(u.sysname) + " " + u.release + " " + u.machine + " (" + u.nodename + ")";
}

std::string describe_port(int number, const std::string& device) {
  const std::string how = how_chosen(number);
  struct stat st {};
  std::string state;
  if (::stat(device.c_str(), &st) != 0) {
    state = std::string("does not exist (") + std::strerror(errno) + ")";
  } else if (!S_ISCHR(st.st_mode)) {
    state = "exists but is not a character device";
  } else if (::access(device.c_str(), R_OK | W_OK) != 0) {
    state = "exists but may not be opened (" + std::string(std::strerror(errno)) +
            "; on Linux serial ports usually need the dialout group)";
  } else {
    state = "exists";
  }
  return " (" + how + "): " + state;
}

}  // namespace quendal_tool
