// A zip archive of stored (uncompressed) entries, written by hand: every unzip tool and Windows'
// own folder view read it, and it needs no library in either build of the command. Entries are
// streamed; each one's size and CRC are written back into its header when it ends, so the output
// must be a seekable file. An archive stays below 2 GiB (the 32-bit command's file offsets).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quendal_tool {

// The CRC-32 of zip (and gzip), continued from `crc` (0 to start).
uint32_t crc32_update(uint32_t crc, const void* bytes, size_t n);

class ZipWriter {
 public:
  // Writes to `out`, which the caller opened in binary and closes. `date_time` is the local time
  // the entries are dated ("2026-12-11T10:04:05...", as local_date_time gives it).
  ZipWriter(FILE* out, const std::string& date_time);

  // Starts an entry named `name` (ASCII, '/' between folders), ending the one before.
  bool Begin(const std::string& name);
  // Adds bytes to the current entry. False, with nothing written, once the archive would reach
  // its size limit: the caller notes the cut and goes on with the next entry.
  bool Write(const std::string& bytes);
  // Ends the last entry and writes the central directory. False on a write error.
  bool Finish();
  // The bytes of the current entry so far.
  uint32_t EntrySize() const { return size_; }

  static constexpr uint32_t kLimit = 0x7FF00000u;

 private:
  bool EndEntry();
  bool Put(const std::string& bytes);

  struct Entry {
    std::string name;
    uint32_t crc, size, offset;
  };
  FILE* out_;
  uint16_t dos_time_ = 0, dos_date_ = 0x21;  // 1980-01-01 00:00 when the time cannot be read
  std::vector<Entry> entries_;
  bool open_ = false;
  bool failed_ = false;
  uint32_t offset_ = 0;  // bytes written so far
  uint32_t crc_ = 0, size_ = 0;
};

}  // namespace quendal_tool
