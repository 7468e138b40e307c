#include "zip_writer.h"

#include <cstdlib>

namespace quendal_tool {

namespace {

void put16(std::string* b, uint32_t v) {
  b->push_back(static_cast<char>(v & 0xFF));
  b->push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string* b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

constexpr uint16_t kUtf8Names = 1 << 11;
constexpr uint16_t kNeeded = 10;                 // version 1.0: stored entries
constexpr uint16_t kMadeBy = 0x031E;             // Unix, 3.0: the external attributes carry a mode
constexpr uint32_t kOwnerOnly = 0100600u << 16;  // a regular file its owner alone may read

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* bytes, size_t n) {
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    made = true;
  }
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

ZipWriter::ZipWriter(FILE* out, const std::string& date_time) : out_(out) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(date_time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) == 6 &&
      year >= 1980 && year <= 2107) {
    dos_date_ = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    dos_time_ = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  }
}

bool ZipWriter::Put(const std::string& bytes) {
  if (failed_ || std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
    failed_ = true;
    return false;
  }
  offset_ += static_cast<uint32_t>(bytes.size());
  return true;
}

bool ZipWriter::Begin(const std::string& name) {
  if (!EndEntry()) return false;
  entries_.push_back(Entry{name, 0, 0, offset_});
  std::string h;
  put32(&h, 0x04034b50);
  put16(&h, kNeeded);
  put16(&h, kUtf8Names);
  put16(&h, 0);  // stored
  put16(&h, dos_time_);
  put16(&h, dos_date_);
  put32(&h, 0);  // CRC, compressed and uncompressed sizes: written back by EndEntry
  put32(&h, 0);
  put32(&h, 0);
  put16(&h, static_cast<uint32_t>(name.size()));
  put16(&h, 0);
  h += name;
  crc_ = 0;
  size_ = 0;
  open_ = true;
  return Put(h);
}

bool ZipWriter::Write(const std::string& bytes) {
  if (!open_ || failed_) return false;
  // Room is kept for the headers still to come.
  const uint64_t room = kLimit - 64 * 1024 - 100ull * entries_.size();
  if (offset_ + static_cast<uint64_t>(bytes.size()) > room) return false;
  crc_ = crc32_update(crc_, bytes.data(), bytes.size());
  size_ += static_cast<uint32_t>(bytes.size());
  return Put(bytes);
}

bool ZipWriter::EndEntry() {
  if (!open_) return !failed_;
  open_ = false;
  Entry& e = entries_.back();
  e.crc = crc_;
  e.size = size_;
  std::string sizes;
  put32(&sizes, e.crc);
  put32(&sizes, e.size);
  put32(&sizes, e.size);
  if (failed_ || std::fseek(out_, static_cast<long>(e.offset + 14), SEEK_SET) != 0 ||
      std::fwrite(sizes.data(), 1, sizes.size(), out_) != sizes.size() ||
      std::fseek(out_, static_cast<long>(offset_), SEEK_SET) != 0) {
    failed_ = true;
  }
  return !failed_;
}

bool ZipWriter::Finish() {
  if (!EndEntry()) return false;
  const uint32_t directory_at = offset_;
  std::string d;
  for (const Entry& e : entries_) {
    put32(&d, 0x02014b50);
    put16(&d, kMadeBy);
    put16(&d, kNeeded);
    put16(&d, kUtf8Names);
    put16(&d, 0);
    put16(&d, dos_time_);
    put16(&d, dos_date_);
    put32(&d, e.crc);
    put32(&d, e.size);
    put32(&d, e.size);
    put16(&d, static_cast<uint32_t>(e.name.size()));
    put16(&d, 0);  // extra field
    put16(&d, 0);  // comment
    put16(&d, 0);  // disk
    put16(&d, 0);  // internal attributes
    put32(&d, kOwnerOnly);
    put32(&d, e.offset);
    d += e.name;
  }
  const uint32_t directory_size = static_cast<uint32_t>(d.size());
  put32(&d, 0x06054b50);
  put16(&d, 0);
  put16(&d, 0);
  put16(&d, static_cast<uint32_t>(entries_.size()));
  put16(&d, static_cast<uint32_t>(entries_.size()));
  put32(&d, directory_size);
  put32(&d, directory_at);
  put16(&d, 0);
  return Put(d) && std::fflush(out_) == 0;
}

}  // namespace quendal_tool
