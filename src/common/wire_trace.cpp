#include "common/wire_trace.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "codec/text.h"
#include "common/card_mask.h"
#include "common/log_file.h"
#include "platform/clock.h"
#include "quendal/version.h"

namespace quendal {
namespace wire_trace {

namespace {

// One call's trace. Calls never overlap in a process, so one state serves.
struct State {
  log_file::LogFile* file = nullptr;
  bool payloads = false;
  int64_t start_ms = 0;
  // Where the next report to the business host holds the card number and the expiry.
  bool report_spans = false;
  Span report_card{0, 0};
  Span report_expiry{0, 0};
};
State g_state;

}  // namespace

const char* NameOf(Direction d) {
  switch (d) {
    case Direction::kToTerminal:
      return "library->terminal";
    case Direction::kFromTerminal:
      return "terminal->library";
    case Direction::kToBank:
      return "library->bank";
    case Direction::kFromBank:
      return "bank->library";
    case Direction::kToBusiness:
      return "library->business";
    case Direction::kFromBusiness:
      return "business->library";
  }
  return "?";
}

std::string Hex(const uint8_t* bytes, size_t n) { return hex_encode(bytes, n, true, ' '); }

namespace {

void write_line(const std::string& line) {
  if (g_state.file == nullptr) return;
  long long ms = static_cast<long long>(clock().MonotonicMs() - g_state.start_ms);
  std::string whole = std::to_string(ms) + " " + line + "\n";
  // Any failure to write is the trace's loss alone: the trace ends there for the rest of the call.
  if (!log_file::append(g_state.file, whole.data(), whole.size())) {
    log_file::close(g_state.file);
    g_state.file = nullptr;
  }
}

}  // namespace

void MaskInNextReport(Span card_number, Span expiry) {
  g_state.report_spans = true;
  g_state.report_card = card_number;
  g_state.report_expiry = expiry;
}

namespace {

// The report with its card number masked and the digits of its expiry removed, as mask_card_data
// leaves a result record; the expiry's '/' stays. Only what lies within the message is touched.
std::string masked_report(const char* bytes, size_t n) {
  std::string shown(bytes, n);
  const Span& card = g_state.report_card;
  if (card.at < n) mask_card_number(&shown[card.at], std::min(card.width, n - card.at));
  for (const Span& pair : {result_report::kExpiryFirstPair, result_report::kExpirySecondPair}) {
    const size_t at = g_state.report_expiry.at + pair.at;
    if (pair.end() <= g_state.report_expiry.width && at < n) {
      remove_expiry(&shown[at], std::min(pair.width, n - at));
    }
  }
  return shown;
}

}  // namespace

void BeginCall() {
  // Nothing of the trace may reach the call, not even an allocation failure.
  try {
    EndCall();
    g_state.report_spans = false;
    const char* path = std::getenv("QUENDAL_TRACE");
    if (path == nullptr || *path == '\0') return;
    const char* payloads = std::getenv("QUENDAL_TRACE_PAYLOADS");
    g_state.payloads = payloads != nullptr && std::strcmp(payloads, "1") == 0;
    g_state.start_ms = clock().MonotonicMs();
    g_state.file = log_file::open_append(path, "the wire trace (QUENDAL_TRACE)");
    // Which call and which library: the trace's milliseconds count from here.
    write_line(std::string("call begins ") + local_date_time() + " quendal " +
               QUENDAL_VERSION_STRING);
  } catch (...) {
  }
}

void EndCall() {
  if (g_state.file == nullptr) return;
  try {
    write_line("call ends");
  } catch (...) {
  }
  log_file::close(g_state.file);
  g_state.file = nullptr;
}

bool Active() { return g_state.file != nullptr; }

bool ShowsPayloads() { return g_state.payloads; }

void Event(Direction direction, size_t n, const std::string& shown) {
  try {
    if (g_state.file == nullptr) return;
    write_line(std::string(NameOf(direction)) + " " + std::to_string(n) + " bytes" + shown);
  } catch (...) {
  }
}

void HostBytes(Direction direction, const char* bytes, size_t n) {
  try {
    if (g_state.file == nullptr || bytes == nullptr) return;
    std::string line = std::string(NameOf(direction)) + " " + std::to_string(n) + " bytes";
    const bool bank = direction == Direction::kToBank || direction == Direction::kFromBank;
    // The spans name the one report they were given for.
    const bool report = direction == Direction::kToBusiness && g_state.report_spans;
    if (direction == Direction::kToBusiness) g_state.report_spans = false;
    if (bank && !g_state.payloads) {
      line += " [not shown]";
    } else if (report && !g_state.payloads) {
      std::string shown = masked_report(bytes, n);
      line += ": " + Hex(reinterpret_cast<const uint8_t*>(shown.data()), n);
    } else {
      line += ": " + Hex(reinterpret_cast<const uint8_t*>(bytes), n);
    }
    write_line(line);
  } catch (...) {
  }
}

void Note(const char* text) {
  try {
    if (g_state.file == nullptr || text == nullptr) return;
    write_line(std::string("note ") + text);
  } catch (...) {
  }
}

void Status(const char* gbk, size_t n) {
  try {
    if (g_state.file == nullptr || gbk == nullptr) return;
    std::string text = gbk_to_utf8(gbk, n);
    // One line per event: a text's own line breaks are shown as \n.
    std::string shown;
    for (char c : text) {
      if (c == '\n') {
        shown += "\\n";
      } else {
        shown += c;
      }
    }
    write_line("status \"" + shown + "\"");
  } catch (...) {
  }
}

}  // namespace wire_trace
}  // namespace quendal
