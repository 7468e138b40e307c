// What the web bridge costs a payment. An approved sale with one relay against the simulators, on
// a virtual clock (the call's fixed pauses cost nothing, so what is left is work):
//
// SaleDirect: card_trans_key in the calling thread, as a business application calls it.
// SaleThroughBridge: the same sale as a web page takes it through quendal serve over loopback: the
//   POST, then the event stream read to its outcome. The bridge's cost is the difference of the
//   medians (--benchmark_repetitions).
//   status_to_event_us: the median delay from a status text reaching the bridge (the library's
//   observer) to the page receiving its event, over the texts that came after the page
//   subscribed; status_to_event_max_us the longest of them.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <glob.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/payments.h"
#include "bridge/server.h"
#include "quendal/card_trans.h"
#include "sim/host_sim.h"
#include "sim/terminal_sim.h"
#include "support/virtual_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The library's runner, with the time each status text reached the bridge.
class TimedRunner : public quendal_bridge::PaymentRunner {
 public:
  int Run(const std::string& key, const std::string& line, char* result,
          const std::function<void(const std::string&)>& status) override {
    return inner_->Run(key, line, result, [&](const std::string& gbk) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        times_.push_back(Clock::now());
      }
      status(gbk);
    });
  }
  int Status(const std::string& key, char* result) override { return inner_->Status(key, result); }
  std::vector<Clock::time_point> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(times_);
  }

 private:
  std::unique_ptr<quendal_bridge::PaymentRunner> inner_ = quendal_bridge::make_library_runner();
  std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

struct Simulators {
  quendal_sim::TerminalSim terminal{[] {
    quendal_sim::TerminalScenario s;
    s.relays = 1;
    return s;
  }()};
  quendal_sim::HostSim bank{"bank", quendal_sim::HostRole::kBank};
  quendal_sim::HostSim business{"business", quendal_sim::HostRole::kBusiness};
  // A journal of its own each time: the keyed calls' index beside it would take a new journal at
  // an old path for one replaced without rotating.
  std::string journal = "/dev/shm/quendal_serve_bench_" + std::to_string(::getpid()) + "_" +
                        std::to_string(++journals_made) + ".jsonl";
  static inline int journals_made = 0;

  bool Start() {
    if (!terminal.Start() || !bank.Start() || !business.Start()) return false;
    bank.SetScenario(quendal_sim::answer_of_size(40));
    business.SetScenario(quendal_sim::business_accept());
    setenv("QUENDAL_COM97", terminal.SlavePath().c_str(), 1);
    setenv("QUENDAL_JOURNAL", journal.c_str(), 1);
    return true;
  }
  ~Simulators() {
    terminal.Stop();
    bank.Stop();
    business.Stop();
    unsetenv("QUENDAL_COM97");
    unsetenv("QUENDAL_JOURNAL");
    glob_t found{};
    if (::glob((journal + "*").c_str(), 0, nullptr, &found) == 0) {
      // The journal and the keyed calls' index folder beside it.
      std::error_code ignored;
      for (size_t i = 0; i < found.gl_pathc; ++i)
        std::filesystem::remove_all(found.gl_pathv[i], ignored);
    }
    ::globfree(&found);
  }
};

int g_key = 0;
std::string next_key() {
  return "bench-" + std::to_string(::getpid()) + "-" + std::to_string(++g_key);
}

void SaleDirect(benchmark::State& state) {
  quendal::VirtualClock virtual_clock;
  quendal::ScopedClock use(virtual_clock);
  Simulators sims;
  if (!sims.Start()) return state.SkipWithError("no pty or host port");
  const std::string hosts = "||97|127.0.0.1|" + std::to_string(sims.bank.Port()) +
                            "|30|127.0.0.1|" + std::to_string(sims.business.Port()) + "|30";
  char result[QUENDAL_RESULT_SIZE];
  for (auto _ : state) {
    const std::string key = next_key();
    const std::string request = "1|" + key + "|B0110001|12345|000000|VAL001|POLICY-42" + hosts;
    if (card_trans_key(key.c_str(), request.c_str(), result) != 0) {
      return state.SkipWithError(("the sale was not approved: " + std::string(result, 40)).c_str());
    }
  }
}
BENCHMARK(SaleDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads until the service closes; `arrivals` gets the time each status event
// arrived, `subscribed` the time the answer's head did.
std::string exchange(int port, const std::string& request, std::vector<Clock::time_point>* arrivals,
                     Clock::time_point* subscribed) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), 0);
  std::string got;
  char buffer[8192];
  ssize_t n;
  size_t counted = 0;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    const auto now = Clock::now();
    if (got.empty() && subscribed != nullptr) *subscribed = now;
    got.append(buffer, static_cast<size_t>(n));
    if (arrivals == nullptr) continue;
    size_t at;
    while ((at = got.find("event: status", counted)) != std::string::npos) {
      arrivals->push_back(now);
      counted = at + 1;
    }
  }
  ::close(fd);
  return got;
}

void SaleThroughBridge(benchmark::State& state) {
  quendal::VirtualClock virtual_clock;
  quendal::ScopedClock use(virtual_clock);
  Simulators sims;
  if (!sims.Start()) return state.SkipWithError("no pty or host port");
  quendal_bridge::Settings settings;
  std::string why;
  const int port = 20000 + ::getpid() % 20000;
  const std::string text = R"({"port": )" + std::to_string(port) +
                           R"(, "addresses": ["127.0.0.1"], "com_port": 97, "agency": "B0110001",
      "bank_host": {"address": "127.0.0.1", "port": )" +
                           std::to_string(sims.bank.Port()) + R"(},
      "business_host": {"address": "127.0.0.1", "port": )" +
                           std::to_string(sims.business.Port()) + R"(},
      "journal": ")" + sims.journal +
                           R"("})";
  if (!quendal_bridge::parse_settings(text, &settings, &why))
    return state.SkipWithError(why.c_str());
  auto runner = std::make_unique<TimedRunner>();
  TimedRunner* timed = runner.get();
  quendal_bridge::Server server(settings, kToken, std::move(runner));
  if (!server.Listen(&why)) return state.SkipWithError(why.c_str());
  std::thread serving([&] { server.Run(); });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
  std::vector<double> delays;
  for (auto _ : state) {
    const std::string key = next_key();
    const std::string body =
        R"({"reference":")" + key +
        R"(","amount":"12345","value":"VAL001","business_reference":"POLICY-42"})";
    const std::string post =
        "POST /v1/payments HTTP/1.1\r\n" + host + auth +
        "Content-Type: application/json\r\nIdempotency-Key: " + key +
        "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    if (exchange(port, post, nullptr, nullptr).find(" 202 ") == std::string::npos) {
      state.SkipWithError("the payment was not accepted");
      break;
    }
    std::vector<Clock::time_point> arrivals;
    Clock::time_point subscribed;
    const std::string events =
        exchange(port, "GET /v1/payments/" + key + "/events HTTP/1.1\r\n" + host + auth + "\r\n",
                 &arrivals, &subscribed);
    if (events.find("\"state\":\"approved\"") == std::string::npos) {
      const size_t outcome = events.find("event: outcome");
      state.SkipWithError(("the sale was not approved: " +
                           events.substr(outcome == std::string::npos ? 0 : outcome, 300))
                              .c_str());
      break;
    }
    const std::vector<Clock::time_point> shown = timed->Take();
    for (size_t i = 0; i < shown.size() && i < arrivals.size(); ++i) {
      if (shown[i] <= subscribed) continue;  // sent as the backlog of a late subscriber
      delays.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - shown[i]).count());
    }
  }
  server.Stop();
  serving.join();
  if (!delays.empty()) {
    std::sort(delays.begin(), delays.end());
    state.counters["status_to_event_us"] = delays[delays.size() / 2];
    state.counters["status_to_event_max_us"] = delays.back();
    state.counters["texts_timed"] = static_cast<double>(delays.size());
  }
}
BENCHMARK(SaleThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
