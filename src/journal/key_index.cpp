#include "journal/key_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "intake/trans_record.h"
#include "journal/journal.h"

namespace quendal {
namespace journal {

namespace {

constexpr int kBuckets = 4096;
// What the index keeps of a rebuild in memory before it writes it out.
constexpr size_t kPendingMax = 16u << 20;

unsigned long long hash_of(const std::string& text) {
  unsigned long long h = 1469598103934665603ULL;  // FNV-1a, 64 bits
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string hex16(unsigned long long v) {
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", v);
  return out;
}

std::string bucket_name(const std::string& folder, unsigned long long hash) {
  char name[8];
  std::snprintf(name, sizeof name, "/b%03x", static_cast<unsigned>(hash % kBuckets));
  return folder + name;
}

// The last whole line of a small append-only file ("" when there is none).
std::string last_line(const std::string& path) {
  const long long size = file_size(path);
  if (size <= 0) return std::string();
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return std::string();
  const long back = static_cast<long>(std::min<long long>(size, 4096));
  std::string tail(static_cast<size_t>(back), '\0');
  const bool read = std::fseek(in, -back, SEEK_END) == 0 &&
                    std::fread(&tail[0], 1, tail.size(), in) == tail.size();
  std::fclose(in);
  if (!read) return std::string();
  const size_t end = tail.rfind('\n');
  if (end == std::string::npos) return std::string();
  const size_t start = tail.rfind('\n', end == 0 ? 0 : end - 1);
  return start == std::string::npos || end == 0 ? tail.substr(0, end)
                                                : tail.substr(start + 1, end - start - 1);
}

bool append_to(const std::string& path, const std::string& bytes) {
  JournalFile file;
  return file.Open(path.c_str()) && file.Append(bytes);
}

}  // namespace

std::string payment_identity(const char* request) {
  TransRecord rec;
  std::memset(&rec, 0, sizeof rec);
  build_trans_record(request, rec);
  std::string bytes;
  bytes.append(rec.trans_type, sizeof rec.trans_type);
  bytes.append(rec.ref15, sizeof rec.ref15);
  bytes.append(rec.agent_code, sizeof rec.agent_code);
  bytes.append(rec.amount, sizeof rec.amount);
  bytes.append(rec.business_ref, sizeof rec.business_ref);
  return to_hex(bytes.data(), bytes.size());
}

bool valid_key(const char* key) {
  if (key == nullptr) return false;
  size_t n = 0;
  for (; key[n] != '\0'; ++n) {
    if (n == 64) return false;
    const unsigned char c = static_cast<unsigned char>(key[n]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return n > 0;
}

KeyIndex::KeyIndex(const std::string& journal_path)
    : journal_(journal_path), folder_(FolderOf(journal_path)) {}

std::string KeyIndex::FolderOf(const std::string& journal_path) { return journal_path + ".keys"; }

std::string KeyIndex::Fingerprint(const std::string& journal_path) {
  std::string error;
  std::FILE* in = open_journal(journal_path, 0, &error);
  if (in == nullptr) return "0";
  LineReader reader(in, 0);
  std::string line;
  bool too_long = false, ended = false;
  long long start = 0;
  const bool got = reader.Next(&line, &too_long, &ended, &start) && ended;
  std::fclose(in);
  return got ? hex16(hash_of(line)) : "0";
}

KeyIndex::Status KeyIndex::Open(int wait_ms) {
  Close();
  if (!make_private_folder(folder_) || !lock_.Open((folder_ + "/lock").c_str())) {
    return Status::kCannotWrite;
  }
  if (!lock_.LockFirstByte(wait_ms)) {
    lock_.Close();
    return Status::kBusy;
  }
  // How far the journal is indexed, and of which journal.
  const std::string mark = last_line(folder_ + "/mark");
  char fingerprint[17] = {};
  long long at = 0;
  indexed_ = 0;
  fingerprint_ = "0";
  if (!mark.empty() && std::sscanf(mark.c_str(), "%lld %16s", &at, fingerprint) == 2 && at >= 0) {
    indexed_ = at;
    fingerprint_ = fingerprint;
  }
  const std::string now = Fingerprint(journal_);
  const long long size = file_size(journal_);
  const bool same = fingerprint_ == now && size >= indexed_;
  if (!same && fingerprint_ != "0") {
    // A rotation names the journal it was made from; anything else took the indexed journal's
    // place behind the index's back, and the keys it held would be forgotten.
    bool rotated = false;
    std::string error;
    if (std::FILE* in = open_journal(journal_, 0, &error)) {
      LineReader reader(in, 0);
      std::string line;
      bool too_long = false, ended = false;
      long long start = 0;
      nlohmann::json first;
      rotated = reader.Next(&line, &too_long, &ended, &start) && ended && !too_long &&
                parse_record(line, &first) && text_of(first, "record") == "rotated" &&
                text_of(first, "from_fingerprint") == fingerprint_;
      std::fclose(in);
    }
    if (!rotated) {
      Close();
      return Status::kReplaced;
    }
    if (!Clear()) {
      Close();
      return Status::kCannotWrite;
    }
  } else if (!same) {
    indexed_ = 0;  // nothing was indexed of a journal that had no line yet
  }
  const Status status = Update();
  if (status != Status::kOk) Close();
  return status;
}

void KeyIndex::Close() { lock_.Close(); }

bool KeyIndex::Clear() {
  bool ok = remove_file(folder_ + "/mark");
  for (int b = 0; b < kBuckets; ++b) ok = remove_file(bucket_name(folder_, b)) && ok;
  indexed_ = 0;
  fingerprint_ = "0";
  return ok;
}

KeyIndex::Status KeyIndex::Update() {
  if (!lock_.IsOpen()) return Status::kCannotWrite;
  const long long size = file_size(journal_);
  if (size < 0) {
    // No journal yet: nothing to index, and no journal to tell from another.
    if (indexed_ != 0 || fingerprint_ != "0") return Status::kReplaced;
    return Status::kOk;
  }
  if (size == indexed_ && fingerprint_ != "0") return Status::kOk;
  std::string error;
  std::FILE* in = open_journal(journal_, indexed_, &error);
  if (in == nullptr) return Status::kCannotWrite;
  std::map<std::string, std::string> pending;  // bucket file -> its new lines
  size_t pending_bytes = 0;
  auto flush = [&]() {
    for (const auto& entry : pending) {
      if (!append_to(entry.first, entry.second)) return false;
    }
    pending.clear();
    pending_bytes = 0;
    return true;
  };
  LineReader reader(in, indexed_);
  std::string line;
  bool too_long = false, ended = false;
  long long start = 0, whole = indexed_;
  bool ok = true;
  while (ok && reader.Next(&line, &too_long, &ended, &start)) {
    // A line still being written is left for the next update.
    if (!ended) break;
    whole = reader.At();
    nlohmann::json r;
    if (too_long || line.find("\"key\"") == std::string::npos || !parse_record(line, &r)) continue;
    const std::string key = text_of(r, "key");
    if (key.empty()) continue;
    const unsigned long long h = hash_of(key);
    const std::string entry = hex16(h) + " " + std::to_string(start) + "\n";
    pending[bucket_name(folder_, h)] += entry;
    pending_bytes += entry.size();
    if (pending_bytes > kPendingMax) ok = flush();
  }
  std::fclose(in);
  if (!ok || !flush()) return Status::kCannotWrite;
  // The buckets are on the disk before the mark that says they hold these records.
  const std::string now = Fingerprint(journal_);
  if (whole != indexed_ || now != fingerprint_) {
    if (!append_to(folder_ + "/mark", std::to_string(whole) + " " + now + "\n")) {
      return Status::kCannotWrite;
    }
  }
  indexed_ = whole;
  fingerprint_ = now;
  return Status::kOk;
}

std::vector<CallEvidence> KeyIndex::Calls(const std::string& key, std::string* error) {
  std::vector<CallEvidence> calls;
  const unsigned long long h = hash_of(key);
  const std::string want = hex16(h);
  std::vector<long long> offsets;
  if (std::FILE* in = std::fopen(bucket_name(folder_, h).c_str(), "rb")) {
    LineReader reader(in, 0);
    std::string line;
    bool too_long = false, ended = false;
    long long start = 0;
    while (reader.Next(&line, &too_long, &ended, &start)) {
      long long at = -1;
      if (ended && line.compare(0, want.size(), want) == 0 &&
          std::sscanf(line.c_str() + want.size(), " %lld", &at) == 1 && at >= 0) {
        offsets.push_back(at);
      }
    }
    std::fclose(in);
  }
  std::sort(offsets.begin(), offsets.end());
  std::map<std::string, size_t> by_call;
  std::FILE* in = offsets.empty() ? nullptr : open_journal(journal_, 0, error);
  if (!offsets.empty() && in == nullptr) return calls;
  for (long long at : offsets) {
    // Each record is read where the index says it starts, and taken only when it is a record
    // of this very key: a bucket holds other keys too.
    std::fclose(in);
    in = open_journal(journal_, at, error);
    if (in == nullptr) break;
    LineReader reader(in, at, 8192);
    std::string line;
    bool too_long = false, ended = false;
    long long start = 0;
    nlohmann::json r;
    if (!reader.Next(&line, &too_long, &ended, &start) || !ended || too_long ||
        !parse_record(line, &r) || text_of(r, "key") != key) {
      continue;
    }
    const std::string id = text_of(r, "call");
    auto it = by_call.find(id);
    if (it == by_call.end()) {
      it = by_call.emplace(id, calls.size()).first;
      calls.emplace_back();
      calls.back().id = id;
      calls.back().offset = at;
      calls.back().order = at;
    }
    calls[it->second].Add(r);
  }
  if (in != nullptr) std::fclose(in);
  return calls;
}

}  // namespace journal
}  // namespace quendal
