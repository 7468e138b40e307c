// The frame as exact bytes: the writer against golden frames, the length bytes, and the scanner
// over a table of wires cut at every point.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/frame_scanner.h"

namespace quendal {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A header as the library's messages lay it out, with `code` and `kind`.
Bytes header(const std::string& code, uint8_t kind) {
  Bytes h = bytes_of("000" + code.substr(0, 8) + "00100100");
  h.push_back(kind);
  Bytes tail = bytes_of("000");
  h.insert(h.end(), tail.begin(), tail.end());
  return h;
}

Bytes frame(const std::string& code, uint8_t kind, const Bytes& payload = {}) {
  Bytes h = header(code, kind);
  Bytes out(payload.size() + kFrameMin);
  FrameWrite w = write_frame(out.data(), out.size(), h.data(), payload.data(), payload.size());
  EXPECT_TRUE(w) << code;
  out.resize(w.length);
  return out;
}

TEST(ProtocolFrame, WriterGivesTheGoldenFrames) {
  // The terminal test: no payload, so a body of 23 bytes and a frame of 28.
  const Bytes test = {0x02, 0x00, 0x23, '0', '0', '0', 'A', 'R', 'E',  'Y', 'O', 'U', 'O',  'K',
                      '0',  '0',  '1',  '0', '0', '1', '0', '0', 0x00, '0', '0', '0', 0x03, 0x31};
  EXPECT_EQ(frame("AREYOUOK", 0), test);

  // The cancel notice: a 42-byte payload, body 65 (0x00 0x65), 70 bytes.
  Bytes payload = bytes_of("C4");
  Bytes text = bytes_of(std::string("PIN PAD CANCELLED") + std::string(23, ' '));
  payload.insert(payload.end(), text.begin(), text.end());
  Bytes cancel = {0x02, 0x00, 0x65};
  Bytes h = header(std::string("CANCEL\0\0", 8), 0);
  cancel.insert(cancel.end(), h.begin(), h.end());
  cancel.insert(cancel.end(), payload.begin(), payload.end());
  cancel.push_back(0x03);
  cancel.push_back(0x7E);
  EXPECT_EQ(frame(std::string("CANCEL\0\0", 8), 0, payload), cancel);

  // The transaction request: 453 payload bytes, body 476 (0x04 0x76), 481 bytes.
  Bytes request = frame("B0110001", 0, Bytes(453, 'r'));
  ASSERT_EQ(request.size(), 481u);
  EXPECT_EQ(request[1], 0x04);
  EXPECT_EQ(request[2], 0x76);
  EXPECT_EQ(request[479], 0x03);
  EXPECT_TRUE(check_byte_matches(request.data(), 481));

  // The longest: 484 payload bytes, body 507 (0x05 0x07), all 512 bytes.
  Bytes longest = frame("00000000", 0x55, Bytes(484, 'x'));
  ASSERT_EQ(longest.size(), 512u);
  EXPECT_EQ(longest[1], 0x05);
  EXPECT_EQ(longest[2], 0x07);
}

TEST(ProtocolFrame, WriterRefusesWhatDoesNotFitAndWritesNothing) {
  const Bytes h = header("00000000", 0);
  const Bytes payload(485, 'p');
  struct Case {
    const char* what;
    size_t payload_length;
    size_t capacity;
    FrameWriteError error;
  } cases[] = {
      {"payload longer than a frame carries", 485, 600, FrameWriteError::kPayloadTooLong},
      {"longest frame, one byte short of room", 484, 511, FrameWriteError::kBufferTooSmall},
      {"bare header, one byte short of room", 0, 27, FrameWriteError::kBufferTooSmall},
      {"longest frame, exact room", 484, 512, FrameWriteError::kNone},
  };
  for (const Case& c : cases) {
    Bytes out(600, 0xEE);
    FrameWrite w = write_frame(out.data(), c.capacity, h.data(), payload.data(), c.payload_length);
    EXPECT_EQ(w.error, c.error) << c.what;
    if (c.error == FrameWriteError::kNone) {
      EXPECT_EQ(w.length, c.payload_length + 28) << c.what;
      EXPECT_EQ(out[c.capacity], 0xEE) << c.what;
    } else {
      EXPECT_EQ(w.length, 0u) << c.what;
      EXPECT_EQ(out, Bytes(600, 0xEE)) << c.what;
    }
  }
}

TEST(ProtocolFrame, WriterSealsABodyAlreadyInPlace) {
  const Bytes payload = bytes_of("payload with \x02 and \x03 inside");
  const Bytes expected = frame("XXXXXXXX", 0x55, payload);
  Bytes in_place(kFrameMax, 0);
  Bytes h = header("XXXXXXXX", 0x55);
  std::memcpy(in_place.data() + kBodyOffset, h.data(), h.size());
  std::memcpy(in_place.data() + kPayloadOffset, payload.data(), payload.size());
  FrameWrite w = write_frame(in_place.data(), in_place.size(), in_place.data() + kBodyOffset,
                             in_place.data() + kPayloadOffset, payload.size());
  ASSERT_TRUE(w);
  EXPECT_EQ(Bytes(in_place.begin(), in_place.begin() + static_cast<long>(w.length)), expected);
}

TEST(ProtocolFrame, LengthBytesNameOnlyBodiesAFrameCanHave) {
  struct Case {
    uint8_t high, low;
    int body;
  } cases[] = {
      {0x00, 0x23, 23}, {0x04, 0x76, 476}, {0x05, 0x07, 507},
      {0x05, 0x08, -1},                                       // one byte more than 512
      {0x00, 0x22, -1},                                       // shorter than a header
      {0x10, 0x00, -1},                                       // 1000
      {0x0A, 0x00, -1}, {0x00, 0x2A, -1},  {0xF0, 0x23, -1},  // nibbles above 9
      {0x00, 0x00, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_body_length(c.high, c.low), c.body) << std::hex << int(c.high) << int(c.low);
  }
  uint8_t at[2];
  for (int body : {23, 65, 476, 507}) {
    put_frame_length(at, body);
    EXPECT_EQ(frame_body_length(at[0], at[1]), body);
  }
}

// What a scan of a whole wire found.
struct Scan {
  std::vector<Bytes> frames;
  std::vector<bool> checks;
  size_t noise = 0;
  size_t pending = 0;
};

// Pushes `wire` in pieces ending at `cuts` (and at its end), each piece until all of it is taken.
Scan scan(const Bytes& wire, const std::vector<size_t>& cuts) {
  Scan out;
  FrameScanner scanner;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(wire.size());
  for (size_t end : ends) {
    while (from < end) {
      FrameScanner::Step step = scanner.Push(wire.data() + from, end - from);
      from += step.taken;
      out.noise += step.noise;
      if (step.frame) {
        FrameView f = scanner.Frame();
        out.frames.emplace_back(f.bytes, f.bytes + f.size);
        out.checks.push_back(f.check_ok);
      } else {
        EXPECT_EQ(from, end) << "a push that ends no frame takes every byte";
      }
    }
  }
  out.pending = scanner.Pending();
  return out;
}

TEST(ProtocolFrame, ScannerFindsTheSameFramesHoweverTheWireIsCut) {
  const Bytes answer = frame("YESIAMOK", 0);
  const Bytes relay = frame("00000000", 0x55, Bytes(40, 0x02));  // start bytes in the payload
  const Bytes longest = frame("00000000", 0x55, Bytes(484, 0x03));
  Bytes damaged = answer;
  damaged.back() ^= 0xFF;
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* what;
    Bytes wire;
    std::vector<Bytes> frames;
    size_t noise;
    size_t pending;
  } cases[] = {
      {"plain", answer, {answer}, 0, 0},
      {"noise first", cat({{0x00, 0xFF, 0x03, 0x41}, answer}), {answer}, 4, 0},
      {"length 1000 first", cat({{0x02, 0x10, 0x00, 0x33}, answer}), {answer}, 4, 0},
      {"length below a header first", cat({{0x02, 0x00, 0x22}, answer}), {answer}, 3, 0},
      {"nibble above 9, start byte next", cat({{0x02, 0x0A}, answer}), {answer}, 2, 0},
      {"start byte as second length byte", cat({{0x02, 0xA0}, answer}), {answer}, 2, 0},
      {"start byte as first length byte", cat({{0x02, 0x02, 0xFF}, answer}), {answer}, 3, 0},
      {"start bytes inside a payload", relay, {relay}, 0, 0},
      {"two frames back to back", cat({answer, relay}), {answer, relay}, 0, 0},
      {"noise between frames", cat({answer, {0x41, 0x42}, answer}), {answer, answer}, 2, 0},
      {"the longest frame", longest, {longest}, 0, 0},
      {"wrong check byte", damaged, {damaged}, 0, 0},
      {"cut off in the header", Bytes(answer.begin(), answer.begin() + 10), {}, 0, 10},
      {"only a start byte", cat({{0x41}, {0x02}}), {}, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<size_t>> cuttings = {{}};
    std::vector<size_t> every;
    for (size_t i = 1; i < c.wire.size(); ++i) {
      cuttings.push_back({i});
      every.push_back(i);
    }
    cuttings.push_back(every);
    for (const auto& cuts : cuttings) {
      const std::string where =
          std::string(c.what) + (cuts.empty()      ? " whole"
                                 : cuts.size() > 1 ? " byte by byte"
                                                   : " cut at " + std::to_string(cuts[0]));
      Scan s = scan(c.wire, cuts);
      ASSERT_EQ(s.frames, c.frames) << where;
      EXPECT_EQ(s.noise, c.noise) << where;
      EXPECT_EQ(s.pending, c.pending) << where;
      for (size_t i = 0; i < s.frames.size(); ++i) {
        EXPECT_EQ(s.checks[i], s.frames[i] != damaged) << where;
      }
    }
  }
}

TEST(ProtocolFrame, ScannerStopsAtTheFramesEndAndViewsItInPlace) {
  const Bytes answer = frame("YESIAMOK", 0);
  const Bytes relay = frame("00000000", 0x55, bytes_of("to the bank"));
  Bytes wire = answer;
  wire.insert(wire.end(), relay.begin(), relay.end());
  FrameScanner scanner;
  FrameScanner::Step first = scanner.Push(wire.data(), wire.size());
  ASSERT_TRUE(first.frame);
  EXPECT_EQ(first.taken, answer.size());  // the relay waits for the next push
  FrameView f = scanner.Frame();
  EXPECT_EQ(std::string(f.Code(), f.Code() + 8), "YESIAMOK");
  EXPECT_EQ(f.PayloadLength(), 0u);
  EXPECT_EQ(f.EndByte(), kFrameEnd);

  FrameScanner::Step second = scanner.Push(wire.data() + first.taken, wire.size() - first.taken);
  ASSERT_TRUE(second.frame);
  f = scanner.Frame();
  EXPECT_EQ(f.Kind(), 0x55);
  EXPECT_EQ(std::string(f.Payload(), f.Payload() + f.PayloadLength()), "to the bank");
  EXPECT_TRUE(f.check_ok);

  // A reset forgets a frame under way: its rest is noise.
  scanner.Push(answer.data(), 10);
  scanner.Reset();
  EXPECT_TRUE(scanner.Hunting());
  FrameScanner::Step rest = scanner.Push(answer.data() + 10, answer.size() - 10);
  EXPECT_FALSE(rest.frame);
  EXPECT_EQ(rest.noise, answer.size() - 10);
}

}  // namespace
}  // namespace quendal
