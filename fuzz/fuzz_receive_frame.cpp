// Arbitrary bytes from the terminal's line through the frame scanner, pushed in pieces of sizes the
// input chooses. Whatever arrives and however it is cut, the scanner must find what a plain model
// finds reading the whole wire at once, byte by byte: the same frames, each a run of the wire
// that starts with the start byte and is as long as its length bytes say, with the right check
// byte verdict; the same noise; the same bytes left under way. Nothing is lost or counted twice.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol/frame.h"
#include "protocol/frame_scanner.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Found {
  std::vector<size_t> frame_ends;  // wire offset just past each frame
  std::vector<Bytes> frames;
  std::vector<bool> checks;
  size_t noise = 0;
  size_t pending = 0;
};

void check(bool ok) {
  if (!ok) std::abort();
}

// The model: at each byte, a start byte whose next two bytes are a frame's length begins a frame
// of that length; anything else is one byte of noise. The wire's tail that may still become a
// frame is under way.
Found model(const Bytes& wire) {
  Found out;
  size_t at = 0;
  const size_t n = wire.size();
  while (at < n) {
    if (wire[at] != quendal::kFrameStart) {
      ++out.noise;
      ++at;
      continue;
    }
    if (n - at < 3) {
      out.pending = n - at;
      break;
    }
    const int body = quendal::frame_body_length(wire[at + 1], wire[at + 2]);
    if (body < 0) {
      ++out.noise;
      ++at;
      continue;
    }
    const size_t size = static_cast<size_t>(body) + quendal::kFrameOverhead;
    if (n - at < size) {
      out.pending = n - at;
      break;
    }
    out.frames.emplace_back(wire.begin() + static_cast<long>(at),
                            wire.begin() + static_cast<long>(at + size));
    uint8_t x = 0;
    for (size_t i = at + 1; i + 1 < at + size; ++i) x ^= wire[i];
    out.checks.push_back(x == wire[at + size - 1]);
    at += size;
    out.frame_ends.push_back(at);
  }
  return out;
}

// The scanner, fed pieces of at most `piece_max` bytes drawn from `seed`.
Found scan(const Bytes& wire, uint32_t seed, uint32_t piece_max) {
  Found out;
  quendal::FrameScanner scanner;
  size_t from = 0;
  while (from < wire.size()) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = 1 + (seed >> 16) % piece_max;
    if (piece > wire.size() - from) piece = wire.size() - from;
    const size_t end = from + piece;
    while (from < end) {
      const quendal::FrameScanner::Step step = scanner.Push(wire.data() + from, end - from);
      check(step.taken <= end - from);
      from += step.taken;
      out.noise += step.noise;
      if (!step.frame) {
        check(from == end);
        check(scanner.Frame().bytes == nullptr);
        continue;
      }
      const quendal::FrameView f = scanner.Frame();
      check(f.size >= static_cast<size_t>(quendal::kFrameMin));
      check(f.size <= static_cast<size_t>(quendal::kFrameMax));
      check(f.bytes[0] == quendal::kFrameStart);
      check(quendal::frame_body_length(f.bytes[1], f.bytes[2]) == f.BodyLength());
      check(f.PayloadLength() + quendal::kPayloadOffset + 2 == f.size);
      out.frames.emplace_back(f.bytes, f.bytes + f.size);
      out.checks.push_back(f.check_ok);
      out.frame_ends.push_back(from);
    }
  }
  out.pending = scanner.Pending();
  check(scanner.Hunting() == (out.pending == 0));
  check(scanner.InFrame() == (out.pending >= static_cast<size_t>(quendal::kBodyOffset)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  const uint32_t piece_max = in.ConsumeIntegralInRange<uint32_t>(1, 700);
  Bytes wire = in.ConsumeRemainingBytes<uint8_t>();
  if (wire.size() > 8192) wire.resize(8192);

  const Found expected = model(wire);
  const Found got = scan(wire, seed, piece_max);
  check(got.frames == expected.frames);
  check(got.frame_ends == expected.frame_ends);
  check(got.checks == expected.checks);
  check(got.noise == expected.noise);
  check(got.pending == expected.pending);
  size_t accounted = got.noise + got.pending;
  for (const Bytes& f : got.frames) accounted += f.size();
  check(accounted == wire.size());
  return 0;
}
