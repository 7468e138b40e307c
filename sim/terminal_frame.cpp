// Terminal frames as the simulated terminal builds and shows them. No I/O: it serves the
// simulator, and the tests of the terminal messages on every platform.
#include "sim/terminal_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codec/text.h"
#include "common/card_mask.h"
#include "protocol/frame.h"

namespace quendal_sim {

namespace {

void put_digits(uint8_t* at, int width, int value) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  }
}

int digits(const uint8_t* at, int width) {
  int v = 0;
  for (int i = 0; i < width; ++i) v = v * 10 + (at[i] & 0x0F);
  return v;
}

}  // namespace

std::vector<uint8_t> terminal_frame(const std::string& code, uint8_t kind,
                                    const std::vector<uint8_t>& payload) {
  using namespace quendal;
  const size_t n = std::min<size_t>(payload.size(), kPayloadMax);
  uint8_t header[kHeaderLength] = {};
  put_digits(header, 3, 1);
  std::memcpy(header + kHeaderCodeAt, code.data(),
              std::min<size_t>(kHeaderCodeLength, code.size()));
  put_digits(header + 11, 2, 0);
  put_digits(header + 13, 3, 100);
  put_digits(header + 16, 3, 100);
  header[kHeaderKindAt] = kind;
  put_digits(header + 20, 3, 0);
  std::vector<uint8_t> f(n + kFrameMin);
  write_frame(f.data(), f.size(), header, payload.data(), n);
  return f;
}

std::vector<uint8_t> frame_with_card_masked(const std::vector<uint8_t>& frame) {
  constexpr size_t kPayloadAt = quendal::kPayloadOffset;
  constexpr size_t kCardAt = quendal::final_answer::kCardNumber.at;
  if (frame.size() <= kPayloadAt + kCardAt || frame[3 + 19] != 0) return frame;
  // The payload ends where the length says, before ETX; a cut frame holds what it holds.
  const int body = quendal::frame_body_length(frame[1], frame[2]);
  const size_t end =
      body < 0 ? frame.size() : std::min(frame.size(), static_cast<size_t>(3 + body));
  if (end <= kPayloadAt + kCardAt) return frame;
  std::vector<uint8_t> shown = frame;
  char* result = reinterpret_cast<char*>(shown.data() + kPayloadAt);
  quendal::mask_card_data(result, end - kPayloadAt);
  return shown;
}

std::string describe_frame(const std::vector<uint8_t>& frame) {
  using namespace quendal;
  std::string out;
  if (!frame.empty()) out = quendal::hex_encode(frame.data(), frame.size(), true, ' ') + " ";
  if (frame.size() >= static_cast<size_t>(kFrameMin)) {
    const uint8_t* h = frame.data() + kBodyOffset;
    std::string code;
    for (int i = kHeaderCodeAt; i < kHeaderCodeAt + kHeaderCodeLength; ++i)
      code += (h[i] >= 0x20 && h[i] < 0x7F) ? char(h[i]) : '.';
    const uint8_t k = h[kHeaderKindAt];
    const char* kind = k == 0x55 ? " bank relay" : k == 0x88 ? " settlement" : "";
    char line[200];
    std::snprintf(line, sizeof line,
                  "\n    length=%d header_code=%s kind=0x%02X%s num0=%03d num11=%02d num13=%03d "
                  "num16=%03d num20=%03d payload=%zu",
                  frame_body_length(frame[1], frame[2]), code.c_str(), k, kind, digits(h, 3),
                  digits(h + 11, 2), digits(h + 13, 3), digits(h + 16, 3), digits(h + 20, 3),
                  frame.size() - kFrameMin);
    out += line;
    // The payload as text (GBK as it is): each run of control bytes shows as one '.'.
    std::string text;
    for (size_t i = kPayloadOffset; i + 2 < frame.size(); ++i) {
      uint8_t b = frame[i];
      if (b < 0x20 || b == 0x7F) {
        if (text.empty() || text.back() != '.') text += '.';
      } else {
        text += static_cast<char>(b);
      }
    }
    while (!text.empty() && text.back() == '.') text.pop_back();
    if (!text.empty()) out += "\n    text: " + text;
  }
  return out;
}

}  // namespace quendal_sim
