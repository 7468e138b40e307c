// quendal run: one call of card_trans from a shell. The request is typed in the terminal's own
// encoding and sent as GBK; the status texts are shown live while the call blocks, and the call
// ends with one line that says how it went.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "commands.h"
#include "common/log_file.h"
#include "gbk.h"
#include "intake/checks.h"
#include "journal/journal_file.h"
#include "pos/com_port.h"
#include "quendal/card_trans.h"
#include "tool_platform.h"
#include "ui/process_window.h"

namespace quendal_tool {

const char kRequestHelp[] =
    "\n"
    "The request line has 15 fields separated by '|':\n"
    "   0  operation type: 1 or 4 sale (\"30\"), 2 (\"92\"), 3 query (\"93\"), 5 (\"40\"),\n"
    "      6 (\"80\"); any other value is taken as 1. Only its first two characters count.\n"
    "   1  reference, up to 15 characters\n"
    "   2  agency company number, exactly B0110001\n"
    "   3  amount in hundredths (1 is 0.01), up to 12 digits; checked for types 1, 4, 5\n"
    "   4  stamp, up to 6 characters (replaced by the time of day except for type 3)\n"
    "   5  value, up to 6 characters\n"
    "   6  business reference, up to 64 characters\n"
    "   7  not used\n"
    "   8  COM port number of the terminal (POSIX: env QUENDAL_COM<n>, else /dev/ttyS<n-1>)\n"
    "   9  bank host IPv4 address          12  business host IPv4 address\n"
    "  10  bank host TCP port, 1000-10000   13  business host TCP port, 1000-10000\n"
    "  11  bank host time-out, 1-300 s      14  business host time-out, 1-300 s\n"
    "\n"
    "Example:\n"
    "  quendal run \"1|REF000000000001|B0110001|12345|000000|VAL001|POLICY-42||1|"
    "127.0.0.1|6001|30|127.0.0.1|6002|30\"\n";

namespace {

const char kRunUsage[] =
    "usage: quendal run [--raw] \"<request line>\"\n"
    "Runs one transaction through card_trans. The request line is converted from the\n"
    "terminal's encoding (the locale's, normally UTF-8) to GBK; --raw sends its bytes as given.\n"
    "Shows each status text as the progress window receives it (on a terminal, with the seconds\n"
    "since the last one while the library waits), then one line: approved or failed, with the\n"
    "text. Exit status: 0 approved, 1 failed, 2 a usage error.\n"
    "QUENDAL_STATUS_LOG, when set, keeps the raw GBK status texts in that file, made readable\n"
    "by its owner only when new, as the library makes it; a path that is no regular file (a\n"
    "FIFO, a device, a folder) is not written, and a warning says so.\n";

using SteadyClock = std::chrono::steady_clock;

// Where COM n leads on this machine, before the library tries it: the commonest first-contact
// fault is a port number that names no device, which the library can only report as 打开COM错误.
void describe_com_port(const std::string& gbk_line) {
  const int number = quendal::com_port_of(gbk_line.c_str());
  const std::string device = quendal::CComPort::DeviceName(number);
  if (device.empty()) {
    std::printf("COM%d names no port (COM numbers run from 1 to 255)\n", number);
    std::fflush(stdout);
    return;
  }
  std::printf("COM%d opens %s%s\n", number, device.c_str(), describe_port(number, device).c_str());
  std::fflush(stdout);
}

// Shows the status texts as the progress window receives them. The library hands each text to
// the observer on the calling thread, which is blocked in card_trans between texts; so the texts
// are queued, and a thread of this command's own prints them and, on a terminal, the seconds
// since the last one while the library waits.
class LiveStatus {
 public:
  explicit LiveStatus(bool live) : live_(live) {}

  void Start() {
    last_text_ = SteadyClock::now();
    thread_ = std::thread([this] { Loop(); });
    quendal::SetStatusObserver(&LiveStatus::Observe, this);
  }

  // Shows what is still queued and clears the live line.
  void Stop() {
    quendal::SetStatusObserver(nullptr, nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    ClearLive();
    if (!at_line_start_) std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  static void Observe(void* context, const char* gbk, size_t n) {
    auto* self = static_cast<LiveStatus*>(context);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->queued_.append(gbk, n);
    }
    self->wake_.notify_one();
  }

  void Loop() {
    long shown_seconds = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // Wakes for a text, for the end, or when the count shown would change.
      const auto next_count = last_text_ + std::chrono::seconds(shown_seconds + 1);
      if (live_) {
        wake_.wait_until(lock, next_count, [this] { return stop_ || !queued_.empty(); });
      } else {
        wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
      }
      if (!queued_.empty()) {
        std::string gbk;
        gbk.swap(queued_);
        lock.unlock();
        Show(gbk);
        lock.lock();
        shown_seconds = 0;
        continue;
      }
      if (stop_) return;
      const long seconds = static_cast<long>(
          std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - last_text_)
              .count());
      if (seconds >= 1 && seconds != shown_seconds) {
        ClearLive();
        // The cursor is saved so that the next text continues exactly where the last one ended,
        // on its line or at the start of a new one.
        std::printf("\0337\033[2m  (%ld s since the last status text)\033[0m", seconds);
        std::fflush(stdout);
        live_shown_ = true;
        shown_seconds = seconds;
      }
    }
  }

  // Each text the library hands over is whole GBK: no character is cut between two of them.
  void Show(const std::string& gbk) {
    const std::string text = gbk_to_terminal(gbk);
    last_text_ = SteadyClock::now();
    if (text.empty()) return;
    ClearLive();
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    at_line_start_ = text.back() == '\n';
  }

  void ClearLive() {
    if (!live_shown_) return;
    std::fputs("\0338\033[K", stdout);
    live_shown_ = false;
  }

  const bool live_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string queued_;  // texts received and not yet shown, guarded by mutex_
  bool stop_ = false;   // guarded by mutex_
  std::thread thread_;
  // The display's own, touched by its thread and by Stop after the join.
  SteadyClock::time_point last_text_;
  bool live_shown_ = false;
  bool at_line_start_ = true;
};

// The library's reading of field 0: its first two characters as a number.
long operation_type(const std::string& line) {
  char first_two[3] = {};
  std::memcpy(first_two, line.data(),
              std::min<size_t>(2, quendal::field_length(line.c_str(), 0, '|')));
  return quendal::leading_int(first_two);
}

// Opens the status log at `path` as the library will (made for its owner alone when new, and only
// a regular file): false with the reason when the library could not write it either, which it
// never says itself.
bool open_status_log(const std::string& path, std::string* why) {
  const bool existed = file_size(path) >= 0;
  errno = 0;
  quendal::log_file::LogFile* log =
      quendal::log_file::open_append(path.c_str(), "the status log (QUENDAL_STATUS_LOG)");
  if (log != nullptr) {
    quendal::log_file::close(log);
    return true;
  }
  const int error = errno;
  if (existed && !quendal::journal::is_regular_file(path.c_str())) {
    *why = "not a regular file";
  } else {
    *why = error != 0 ? std::strerror(error) : "it cannot be opened";
  }
  return false;
}

std::string trimmed(const char* bytes, size_t n) {
  std::string text(bytes, n);
  size_t end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

int cmd_run(int argc, char** argv) {
  bool raw = false;
  std::vector<std::string> words;
  CommandLine options("quendal run", kRunUsage, kRequestHelp);
  options.Flag("--raw", &raw);
  options.Words(&words, true);
  const int parsed = options.Parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (words.empty()) return options.Refuse("no request line");
  if (words.size() > 1) return options.Refuse("one request line only (quote it: it holds '|')");
  const std::string& request = words[0];

  std::string line = request;
  if (!raw) {
    std::string encoding = terminal_encoding();
    size_t bad_at = 0;
    if (!to_gbk(request, encoding, &line, &bad_at)) {
      return options.Refuse("the request line is not " + encoding + " text with a GBK form (byte " +
                            std::to_string(bad_at) + "); --raw sends the bytes as given");
    }
  }
  // A missing field shifts every later one; the library can only call that a format error. One
  // too many is ignored by the library, but usually means a field was split or repeated.
  size_t fields = 1 + static_cast<size_t>(std::count(line.begin(), line.end(), '|'));
  if (fields != 15) {
    std::fprintf(stderr,
                 "warning: the request line has %zu fields, not 15%s (%s --help lists them)\n",
                 fields, fields > 15 ? "; the library ignores those after the 15th" : "",
                 command_name().c_str());
  }
  long type = operation_type(line);
  if (type < 1 || type > 6) {
    std::string field0 = line.substr(0, line.find('|'));
    std::fprintf(stderr,
                 "warning: operation type '%s' is not 1 to 6: the library takes it as 1, a sale\n",
                 gbk_to_terminal(field0).c_str());
  }
  std::fflush(stderr);
  describe_com_port(line);

  // The library never says when it cannot write the status log: say so here, before the call.
  const char* given = std::getenv("QUENDAL_STATUS_LOG");
  std::string why;
  if (given != nullptr && *given != '\0' && !open_status_log(given, &why)) {
    std::fprintf(stderr, "warning: QUENDAL_STATUS_LOG=%s cannot be written (%s)\n", given,
                 why.c_str());
    std::fflush(stderr);
  }

  LiveStatus status(stdout_is_terminal());
  status.Start();
  char result[QUENDAL_RESULT_SIZE];
  std::memset(result, 0, sizeof result);
  int rc = card_trans(line.c_str(), result);
  status.Stop();

  // Approved: the terminal's 40-byte response text; failed: the whole text, then spaces.
  std::string text = trimmed(result, rc == 0 ? 40 : sizeof result);
  // A business host that refuses its network test, or a terminal that declines, without a word
  // leaves no text at all.
  std::printf("%s: %s\n", rc == 0 ? "approved" : "failed",
              text.empty() ? "(no text)" : gbk_to_terminal(text).c_str());
  return rc;
}

}  // namespace quendal_tool
