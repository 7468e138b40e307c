// What reading a busy till's journal costs the support desk: time and peak memory of a command
// (by default `quendal journal`) run as a child process over journals of N calls each.
//
//   quendal_journal_read_bench [--calls N,N,...] [--dir DIR] [--open-every K] [--keep] [--reuse]
//                              [--windows-paths] [-- COMMAND WORD...]
//
// The journals are made of real records: an approved sale with a relay and a declined sale are
// first made by card_trans itself against the simulated terminal and hosts (on a virtual clock),
// and their records are then repeated, each call with an id and a reference of its own; every
// K-th call (default 1000) stops after its `sent` record, as a till killed in mid-sale leaves it,
// so that the reader ends with open calls to hold and judge. Every 20th call is declined.
//
// COMMAND defaults to `quendal journal {}`; `{}` in any word becomes the journal's path
// (`Z:\...` with --windows-paths, for a Windows program under wine), and without one the path is
// appended. Its standard output and error go to files beside the journal (DIR/read-N.out, .err).
// --keep leaves the journals (DIR/journal-N.jsonl) in place, and --reuse reads such a journal
// again instead of making it anew, to run another command over the same files.
//
// Reported per size: the file's size, the command's wall time, its CPU time (user and system,
// which other work on the machine changes little) and that per call, and its peak
// resident memory, both as the kernel's high-water mark of the process (VmHWM, read while it
// runs) and as wait4's ru_maxrss (which also covers any child the command waited for), and its
// peak address space (VmPeak). A size of 0 gives the command's own baseline. Nothing here is
// judged: the figures are for reading.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quendal/card_trans.h"
#include "sim/host_sim.h"
#include "sim/terminal_sim.h"
#include "support/virtual_clock.h"

namespace {

struct Templates {
  std::vector<std::string> approved;  // the records of an approved sale, one line each
  std::vector<std::string> declined;
  std::string approved_id, declined_id;
};

const char kReference[] = "REF000000000001";

std::string hex_of(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value of "call" in a record line.
std::string call_of(const std::string& line) {
  const std::string key = "\"call\":\"";
  const size_t at = line.find(key);
  if (at == std::string::npos) return std::string();
  const size_t from = at + key.size();
  return line.substr(from, line.find('"', from) - from);
}

// One approved and one declined sale through card_trans, journaled into `path`.
bool make_templates(const std::string& path, Templates* t) {
  quendal::VirtualClock virtual_clock;
  quendal::ScopedClock use(virtual_clock);
  bool ok = true;
  for (const bool approve : {true, false}) {
    quendal_sim::TerminalScenario scenario;
    scenario.relays = 1;
    if (!approve) {
      scenario.final_answer = quendal_sim::FinalAnswer::kDecline;
      scenario.resp_code = "51";
      scenario.resp_text = "INSUFFICIENT FUNDS";
    }
    quendal_sim::TerminalSim terminal(scenario);
    quendal_sim::HostSim bank("bank", quendal_sim::HostRole::kBank);
    quendal_sim::HostSim business("business", quendal_sim::HostRole::kBusiness);
    if (!terminal.Start() || !bank.Start() || !business.Start()) return false;
    bank.SetScenario(quendal_sim::answer_of_size(40));
    business.SetScenario(quendal_sim::business_accept());
    setenv("QUENDAL_COM97", terminal.SlavePath().c_str(), 1);
    setenv("QUENDAL_JOURNAL", path.c_str(), 1);
    const std::string request =
        std::string("1|") + kReference + "|B0110001|12345|000000|VAL001|POLICY-42||97|127.0.0.1|" +
        std::to_string(bank.Port()) + "|30|127.0.0.1|" + std::to_string(business.Port()) + "|30";
    char result[QUENDAL_RESULT_SIZE];
    ok = ok && card_trans(request.c_str(), result) == (approve ? 0 : 1);
    unsetenv("QUENDAL_JOURNAL");
    unsetenv("QUENDAL_COM97");
    terminal.Stop();
    bank.Stop();
    business.Stop();
  }
  const std::vector<std::string> lines = lines_of(path);
  if (!ok || lines.empty()) return false;
  t->approved_id = call_of(lines.front());
  for (const std::string& line : lines) {
    const std::string id = call_of(line);
    if (id == t->approved_id) {
      t->approved.push_back(line);
    } else {
      t->declined_id = id;
      t->declined.push_back(line);
    }
  }
  return t->approved.size() >= 6 && !t->declined.empty() &&
         t->approved[1].find("\"record\":\"sent\"") != std::string::npos;
}

void replace_all(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s->find(from, at)) != std::string::npos; at += to.size()) {
    s->replace(at, from.size(), to);
  }
}

// A journal of `calls` calls made of the templates.
bool write_journal(const std::string& path, const Templates& t, long calls, long open_every) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  const std::string reference_hex = hex_of(kReference);
  std::string line;
  for (long i = 0; i < calls; ++i) {
    const bool open = open_every > 0 && i % open_every == open_every - 1;
    const bool declined = !open && i % 20 == 19;
    const std::vector<std::string>& records = declined ? t.declined : t.approved;
    const std::string& template_id = declined ? t.declined_id : t.approved_id;
    char id[48];
    std::snprintf(id, sizeof id, "%011llx-%x-%08lx", 0x19b00000000ULL + static_cast<unsigned>(i),
                  4242u, static_cast<unsigned long>(i));
    char reference[24];
    std::snprintf(reference, sizeof reference, "R%014ld", i);
    const std::string reference_as_hex = hex_of(reference);
    const size_t n = open ? 2 : records.size();  // begin and sent: killed in mid-sale
    for (size_t r = 0; r < n; ++r) {
      line = records[r];
      replace_all(&line, template_id, id);
      replace_all(&line, kReference, reference);
      replace_all(&line, reference_hex, reference_as_hex);
      line += '\n';
      if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
        std::fclose(out);
        return false;
      }
    }
  }
  return std::fclose(out) == 0;
}

struct Figures {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time: what the reading cost, whatever else ran
  long hwm_kb = 0, peak_kb = 0, maxrss_kb = 0;
  int status = -1;
};

// VmHWM and VmPeak of process `pid`, in kB; unchanged where they cannot be read.
void read_status(pid_t pid, long* hwm, long* peak) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) *hwm = std::max(*hwm, std::atol(line.c_str() + 6));
    if (line.rfind("VmPeak:", 0) == 0) *peak = std::max(*peak, std::atol(line.c_str() + 7));
  }
}

Figures run(const std::vector<std::string>& words, const std::string& out, const std::string& err) {
  Figures f;
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0) _exit(126);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  struct rusage usage {};
  int status = 0;
  // The high-water marks are read while the command runs; they only grow, so the last reading
  // before it ends is its peak to within the last few milliseconds.
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    read_status(pid, &f.hwm_kb, &f.peak_kb);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.maxrss_kb = usage.ru_maxrss;
  auto in_seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  f.cpu_seconds = in_seconds(usage.ru_utime) + in_seconds(usage.ru_stime);
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return f;
}

std::string shown_path(const std::string& path, bool windows) {
  if (!windows) return path;
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  return std::string(::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".") + "/" + path;
}

int usage(const char* why) {
  std::fprintf(stderr,
               "quendal_journal_read_bench: %s\n"
               "usage: quendal_journal_read_bench [--calls N,N,...] [--dir DIR] [--open-every K]\n"
               "         [--keep] [--reuse] [--windows-paths] [-- COMMAND...]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes = {0, 100000, 1000000};
  std::string dir = ".";
  long open_every = 1000;
  bool keep = false;
  bool reuse = false;
  bool windows = false;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      for (++i; i < argc; ++i) command.push_back(argv[i]);
    } else if (a == "--calls" && i + 1 < argc) {
      sizes.clear();
      for (const char* p = argv[++i]; *p != '\0';) {
        char* end = nullptr;
        sizes.push_back(std::strtol(p, &end, 10));
        if (end == p || sizes.back() < 0) return usage("--calls takes numbers, comma-separated");
        p = *end == ',' ? end + 1 : end;
      }
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--open-every" && i + 1 < argc) {
      open_every = std::atol(argv[++i]);
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--reuse") {
      reuse = true;
    } else if (a == "--windows-paths") {
      windows = true;
    } else {
      return usage(("unknown or incomplete option " + a).c_str());
    }
  }
  if (command.empty()) command = {QUENDAL_CLI_PATH, "journal", "{}"};
  dir = absolute(dir);

  Templates t;
  const std::string template_path = dir + "/journal-template.jsonl";
  ::unlink(template_path.c_str());
  const bool made = make_templates(template_path, &t);
  ::unlink(template_path.c_str());
  if (!made) {
    std::fprintf(stderr, "could not make the template calls (no pty, or a call failed)\n");
    return 1;
  }
  std::printf(
      "records of an approved sale: %zu (%zu bytes), of a declined one: %zu; every %ld-th "
      "call left open after `sent`\n",
      t.approved.size(),
      [&] {
        size_t n = 0;
        for (const std::string& l : t.approved) n += l.size() + 1;
        return n;
      }(),
      t.declined.size(), open_every);
  std::printf("%9s %10s %9s %9s %10s %9s %11s %9s %6s\n", "calls", "file MB", "seconds", "cpu s",
              "cpu us/call", "VmHWM MB", "maxrss MB", "VmPeak MB", "exit");
  for (long calls : sizes) {
    const std::string path = dir + "/journal-" + std::to_string(calls) + ".jsonl";
    struct stat st {};
    const bool reused = reuse && ::stat(path.c_str(), &st) == 0;
    if (!reused && !write_journal(path, t, calls, open_every)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    ::stat(path.c_str(), &st);
    std::vector<std::string> words;
    bool placed = false;
    for (std::string w : command) {
      const size_t at = w.find("{}");
      if (at != std::string::npos) {
        w.replace(at, 2, shown_path(path, windows));
        placed = true;
      }
      words.push_back(w);
    }
    if (!placed) words.push_back(shown_path(path, windows));
    const std::string base = dir + "/read-" + std::to_string(calls);
    const Figures f = run(words, base + ".out", base + ".err");
    std::printf("%9ld %10.1f %9.2f %9.2f %10.2f %9.1f %11.1f %9.1f %6d\n", calls,
                static_cast<double>(st.st_size) / 1e6, f.seconds, f.cpu_seconds,
                calls > 0 ? f.cpu_seconds * 1e6 / static_cast<double>(calls) : 0.0,
                f.hwm_kb / 1024.0, f.maxrss_kb / 1024.0, f.peak_kb / 1024.0, f.status);
    std::fflush(stdout);
    if (!keep) ::unlink(path.c_str());
  }
  return 0;
}
