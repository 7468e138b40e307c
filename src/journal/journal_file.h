// The platform side of the transaction journal: a file that only grows, whose every record is on
// the disk before the caller goes on, and the few facts of the process a record carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quendal {
namespace journal {

// How the journal is named in what the library says about it.
constexpr char kJournalName[] = "the transaction journal (QUENDAL_JOURNAL)";

class JournalFile {
 public:
  JournalFile() = default;
  ~JournalFile() { Close(); }
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Opens `path` for appending, creating it readable by its owner only (an existing one open to
  // others is pointed out, platform/private_file.h). Only a regular file is taken: a device, a
  // pipe or a directory named by mistake would block or swallow the records.
  bool Open(const char* path);
  // Writes `bytes` whole at the end of the file and returns only once they are on the disk.
  bool Append(const std::string& bytes);
  void Close();
  bool IsOpen() const { return handle_ != kClosed; }
  // Takes an exclusive lock on the call's own byte of the file's lock area, held for as long as
  // this file stays open and let go by the system when the process dies, so that a reader can
  // tell a call still running from one whose process stopped. The area lies far beyond any
  // record, so the lock never stands in a reader's way. False where the file system takes no
  // locks.
  bool LockCall(unsigned long long lock_id);
  // Takes an exclusive lock on the file's first byte, waiting for it up to `wait_ms`: the lock
  // file of a journal's key index, held while a keyed call looks its key up and claims it.
  bool LockFirstByte(int wait_ms);

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;  // a descriptor or a HANDLE
};

// Whether an open file of some process on this machine holds the lock of call `lock_id` on the
// journal at `path`.
enum class LockState { kFree, kHeld, kCannotTell };
LockState call_lock_state(const char* path, unsigned long long lock_id);
// Where the lock area starts: 2^62 bytes, beyond any file a journal becomes.
constexpr unsigned long long kLockAreaStart = 1ULL << 62;
// Lock ids are below this, so that every lock lies inside the area.
constexpr unsigned long long kLockIdLimit = 1ULL << 48;

// Whether `path` names a regular file (not a directory, a pipe or a device, which a reader
// would hang on or read without end).
bool is_regular_file(const char* path);

// Makes the folder `path` for its owner alone; true when it exists as a folder afterwards.
bool make_private_folder(const std::string& path);
// The file's size in bytes; -1 when it cannot be told (missing, not a regular file).
long long file_size(const std::string& path);
// Removes the file `path`; true when it is gone.
bool remove_file(const std::string& path);
// Renames `from` to `to`, which must not exist yet.
bool rename_file(const std::string& from, const std::string& to);

// Whether `path` names its file from the root (a drive or a share on Windows), so that it names
// the same file whatever the current folder.
bool is_absolute_path(const std::string& path);

// `path` made absolute against the current folder, or as it is when that cannot be told.
std::string absolute_path(const std::string& path);

// The name of this machine, written into each call's first record: a journal on a shared folder
// can hold the calls of several tills, and only the machine that ran a call can ask its terminal.
std::string machine_name();

// Milliseconds since 1970 (UTC).
long long utc_ms();
unsigned long process_id();
// Random bytes for call ids; never fails (falls back to weaker sources).
void random_bytes(unsigned char* out, size_t n);
// One line on the platform's diagnostic output (stderr; the debugger output on Windows).
void diagnostic(const char* line);

}  // namespace journal
}  // namespace quendal
