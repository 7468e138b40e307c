// What finding a key costs as the journal grows: journals of 1,000 and 1,000,000 keyed calls
// (each with the records an approved sale writes, at their real sizes), the key index built once,
// then the look-up a keyed call makes before it sends anything (the index's lock, its tail, the
// key's bucket, the key's records, the verdict), timed for keys spread over the whole journal.
//
//   quendal_key_bench [FOLDER] [--calls N[,N...]] [--lookups N]
//
// FOLDER (default: the current folder) holds the journals, which are kept for a later run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "journal/evidence.h"
#include "journal/journal.h"
#include "journal/journal_file.h"
#include "journal/key_index.h"

namespace {

using Clock = std::chrono::steady_clock;
using quendal::journal::CallJournal;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string key_of(long long i) { return "order-" + std::to_string(i) + "/1"; }

// One approved keyed sale's records, the sizes of what the library writes.
std::string call_lines(long long i) {
  const std::string id = "bench-" + std::to_string(i);
  const std::string key = key_of(i);
  const std::string hex200(200, 'a'), hex226(226, 'b'), hex470(470, 'c'), hex80(80, 'd');
  std::string out;
  auto line = [&](const char* kind, CallJournal::Fields fields) {
    CallJournal::Fields r;
    r["record"] = kind;
    r["format"] = 2;
    r["call"] = id;
    r["time"] = "2026-12-13 10:00:00";
    r["key"] = key;
    r.update(fields);
    out += r.dump() + "\n";
  };
  line("begin", {{"version", "1.0.1.1"},
                 {"machine", "till-1"},
                 {"pid", 4242},
                 {"lock", i},
                 {"identity", std::string(202, 'e')},
                 {"type", "30"},
                 {"reference", "REF" + std::to_string(100000000000 + i)},
                 {"agency", "B0110001"},
                 {"amount", "12345"},
                 {"com", 1},
                 {"request_hex", hex200}});
  line("sent",
       {{"type", "30"}, {"amount", "000000012345"}, {"stamp", "101010"}, {"record_hex", hex226}});
  line("final", {{"type", "30"},
                 {"response_code", "00"},
                 {"response_text", "APPROVED"},
                 {"answer_hex", hex470}});
  line("report-sending", {{"by", "call"}});
  line("report", {{"result", "accepted"}});
  line("closing", {{"return", 0}, {"result_hex", hex80}});
  line("end", {{"return", 0},
               {"error_code", 0},
               {"text", "APPROVED"},
               {"result_hex", hex80},
               {"outcome", "approved"}});
  return out;
}

bool make_journal(const std::string& path, long long calls) {
  if (quendal::journal::file_size(path) > 0) return true;  // kept from an earlier run
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  for (long long i = 0; i < calls; ++i) {
    const std::string lines = call_lines(i);
    if (std::fwrite(lines.data(), 1, lines.size(), out) != lines.size()) {
      std::fclose(out);
      return false;
    }
  }
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = ".";
  std::vector<long long> sizes = {1000, 1000000};
  int lookups = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--calls" && i + 1 < argc) {
      sizes.clear();
      for (char* p = argv[++i]; *p != '\0';) {
        sizes.push_back(std::strtoll(p, &p, 10));
        if (*p == ',') ++p;
      }
    } else if (a == "--lookups" && i + 1 < argc) {
      lookups = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] != '-') {
      folder = a;
    } else {
      std::fprintf(stderr, "usage: quendal_key_bench [FOLDER] [--calls N[,N...]] [--lookups N]\n");
      return 2;
    }
  }
  std::printf("%12s %12s %14s %16s %16s\n", "calls", "journal MB", "index build s",
              "look-up mean ms", "look-up max ms");
  for (long long calls : sizes) {
    const std::string path = folder + "/keys-" + std::to_string(calls) + ".jsonl";
    auto start = Clock::now();
    if (!make_journal(path, calls)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    start = Clock::now();
    {
      // The first look-up indexes the whole journal (a journal from before keys, or a lost index).
      quendal::journal::KeyIndex index(path);
      if (index.Open(60000) != quendal::journal::KeyIndex::Status::kOk) {
        std::fprintf(stderr, "cannot index %s\n", path.c_str());
        return 1;
      }
    }
    const double build_s = ms_since(start) / 1000;
    std::mt19937_64 pick(42);
    double total = 0, worst = 0;
    for (int n = 0; n < lookups; ++n) {
      const std::string key = key_of(static_cast<long long>(pick() % calls));
      const auto t = Clock::now();
      quendal::journal::KeyIndex index(path);
      std::string error;
      if (index.Open(60000) != quendal::journal::KeyIndex::Status::kOk) return 1;
      const std::vector<quendal::journal::CallEvidence> found = index.Calls(key, &error);
      if (found.size() != 1 || quendal::journal::judge_in(found[0], path).outcome !=
                                   quendal::journal::Outcome::kApproved) {
        std::fprintf(stderr, "key %s: %zu calls found\n", key.c_str(), found.size());
        return 1;
      }
      const double ms = ms_since(t);
      total += ms;
      if (ms > worst) worst = ms;
    }
    std::printf("%12lld %12.1f %14.2f %16.3f %16.3f\n", calls,
                quendal::journal::file_size(path) / 1048576.0, build_s, total / lookups, worst);
    std::fflush(stdout);
  }
  return 0;
}
