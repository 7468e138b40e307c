// The journal's file on POSIX systems: O_APPEND writes, fsync after each record.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "journal/journal_file.h"
#include "platform/file_write.h"
#include "platform/private_file.h"

namespace quendal {
namespace journal {

namespace {

// Makes a newly created file's name durable too: its directory entry lives in the directory.
void sync_directory_of(const char* path) {
  std::string dir(path);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool JournalFile::Open(const char* path) {
  Close();
  // Made for its owner alone; only a regular file is taken, and a FIFO fails without waiting.
  bool created = false;
  const intptr_t file = open_private_file(path, kJournalName, true, &created);
  if (file == kNoPrivateFile) return false;
  const int fd = static_cast<int>(file);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  if (created) sync_directory_of(path);
  handle_ = fd;
  // A process that died in the middle of a record left it without its line end: the next record
  // starts on a line of its own, so that only the torn one is lost.
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    if (!Append("\n")) {
      Close();
      return false;
    }
  }
  return true;
}

bool JournalFile::Append(const std::string& bytes) {
  if (handle_ == kClosed) return false;
  const int fd = static_cast<int>(handle_);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write_without_signal(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool JournalFile::LockCall(unsigned long long lock_id) {
  if (handle_ == kClosed || lock_id >= kLockIdLimit) return false;
  // An open file description's lock: a plain record lock would be let go as soon as any other
  // descriptor of the journal in this process closed, such as a reader's.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kLockAreaStart + lock_id);
  fl.l_len = 1;
  return ::fcntl(static_cast<int>(handle_), F_OFD_SETLK, &fl) == 0;
}

bool JournalFile::LockFirstByte(int wait_ms) {
  if (handle_ == kClosed) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  // Held briefly by whoever looks a key up; polled rather than waited on, so that a stuck
  // holder costs a bounded wait.
  for (int waited = 0;; waited += 5) {
    if (::fcntl(static_cast<int>(handle_), F_OFD_SETLK, &fl) == 0) return true;
    if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || waited >= wait_ms) return false;
    ::usleep(5000);
  }
}

bool make_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool rename_file(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  sync_directory_of(to.c_str());
  return true;
}

LockState call_lock_state(const char* path, unsigned long long lock_id) {
  if (lock_id >= kLockIdLimit) return LockState::kCannotTell;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return LockState::kCannotTell;
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kLockAreaStart + lock_id);
  fl.l_len = 1;
  const int rc = ::fcntl(fd, F_OFD_GETLK, &fl);
  ::close(fd);
  if (rc != 0) return LockState::kCannotTell;
  return fl.l_type == F_UNLCK ? LockState::kFree : LockState::kHeld;
}

bool is_regular_file(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_absolute_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string absolute_path(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string folder(256, '\0');
  while (::getcwd(&folder[0], folder.size()) == nullptr) {
    if (errno != ERANGE || folder.size() > (1u << 20)) return path;
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder + (folder.back() == '/' ? "" : "/") + path;
}

std::string machine_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

void JournalFile::Close() {
  if (handle_ == kClosed) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

long long utc_ms() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

void random_bytes(unsigned char* out, size_t n) {
  size_t got = 0;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (got < n) {
      ssize_t r = ::read(fd, out + got, n - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    ::close(fd);
  }
  // Without /dev/urandom the time and the address space still set calls apart.
  unsigned long long mix = static_cast<unsigned long long>(utc_ms()) ^
                           reinterpret_cast<uintptr_t>(&mix) ^
                           (static_cast<unsigned long long>(::getpid()) << 32);
  for (; got < n; ++got) {
    mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    out[got] = static_cast<unsigned char>(mix >> 56);
  }
}

void diagnostic(const char* line) { diagnostic_line(line); }

}  // namespace journal
}  // namespace quendal
