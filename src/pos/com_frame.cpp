// Whole frames over the COM port, the same on every platform: Send, ReceiveFrame with its one
// deadline in milliseconds, and the terminal test. The receive is a pump: it reads the line in
// blocks and feeds the frame scanner (protocol/frame_scanner.h), which finds the frames.
#include <chrono>
#include <cstring>
#include <thread>

#include "common/error.h"
#include "platform/clock.h"
#include "pos/com_port.h"
#include "pos/frame_trace.h"
#include "pos/message.h"
#include "protocol/frame_scanner.h"

namespace quendal {

namespace {

constexpr uint32_t kPollPauseMs = 100;
constexpr uint32_t kNoiseRestMs = 10;
constexpr int32_t kTestTimeoutS = 2;

}  // namespace

bool CComPort::Send(const uint8_t* data, int32_t len) {
  if (len > kFrameMax || len < 0) throw table_error(kComSendError);
  if (!Write(data, len)) throw table_error(kComSendError);
  trace_terminal_frame(wire_trace::Direction::kToTerminal, data, static_cast<size_t>(len));
  return true;
}

int32_t CComPort::ReceiveFrame(uint8_t* buffer) {
  return ReceiveFrameWithin(buffer, static_cast<int64_t>(timeout_s) * 1000);
}

bool CComPort::PauseUntil(int64_t deadline_ms) {
  Clock& c = clock();
  int64_t left = deadline_ms - c.MonotonicMs();
  if (left <= 0) return false;
  // The "pause 100 ms" after an empty poll ends as soon as the line has input, so a frame is taken
  // the moment it lands; it never runs past the deadline.
  uint32_t pause = left < kPollPauseMs ? static_cast<uint32_t>(left) : kPollPauseMs;
  bool broken = false;
  c.WaitReady(pause, [this, &broken](uint32_t ms) {
    if (line == nullptr) return false;
    LineWait got = line->WaitReadable(ms);
    broken = got == LineWait::kBroken;
    return got != LineWait::kQuiet;
  });
  // A line that hung up never brings the frame: say so now, not at the deadline.
  if (broken) throw table_error(kComReceiveError);
  return true;
}

bool CComPort::FillAhead(int64_t deadline_ms, bool& block_was_full) {
  while (ahead_from >= ahead_to) {
    int32_t n = (line == nullptr || is_open == 0) ? 0 : line->Read(ahead, sizeof ahead);
    if (n < 0) throw table_error(kComReceiveError);
    if (n > 0) {
      ahead_from = 0;
      ahead_to = static_cast<uint32_t>(n);
      block_was_full = ahead_to == sizeof ahead;
      return true;
    }
    if (!PauseUntil(deadline_ms)) return false;
  }
  return true;
}

int32_t CComPort::ReceiveFrameWithin(uint8_t* buffer, int64_t ms) {
  Clock& c = clock();
  c.BeginPeerWait();
  const int64_t deadline_ms = c.MonotonicMs() + (ms > 0 ? ms : 0);
  bool block_was_full = false;
  // Each receive starts a frame of its own: what an earlier one left half done is gone.
  FrameScanner scanner;
  for (;;) {
    if (!FillAhead(deadline_ms, block_was_full)) return 0;
    const FrameScanner::Step step = scanner.Push(ahead + ahead_from, ahead_to - ahead_from);
    // What follows the frame stays ahead for the next receive.
    ahead_from += static_cast<uint32_t>(step.taken);
    if (step.frame) {
      const FrameView frame = scanner.Frame();
      std::memcpy(buffer, frame.bytes, frame.size);
      trace_terminal_frame(wire_trace::Direction::kFromTerminal, buffer, frame.size);
      return static_cast<int32_t>(frame.size);
    }
    // The bytes of a frame whose length was accepted are all taken as they come, even past the
    // deadline.
    if (scanner.InFrame()) continue;
    // Only noise, or a frame start not yet judged. A whole block of it means the line holds more
    // than it can carry at its speed: a flood (of stray bytes or of impossible frame starts).
    // Rest before the next block, so the flood costs next to no processor time; a line at its
    // real speed never fills a block between two reads.
    if (block_was_full) {
      c.WaitReady(kNoiseRestMs, [](uint32_t rest_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(rest_ms));
        return false;
      });
    }
    // Noise never holds the receive past its deadline.
    if (c.MonotonicMs() >= deadline_ms) return 0;
  }
}

bool TestTerminal(CComPort port) {
  CMessage message;
  int n = message.BuildTest();
  port.Send(message.GetFrame(), n);
  port.SetTimeout(kTestTimeoutS);
  uint8_t answer[kFrameMax];
  int32_t got = port.ReceiveFrame(answer);
  // A time-out leaves no answer to read: the test fails.
  if (got == 0) throw table_error(kTerminalTestFailed);
  message.Load(answer, got);
  message.UnpackHeaderOnly();
  if (std::memcmp(message.header.GetCode(), "YESIAMOK", 8) != 0)
    throw table_error(kTerminalTestFailed);
  return true;
}

}  // namespace quendal
