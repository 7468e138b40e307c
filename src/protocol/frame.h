// The terminal's frame on the serial line, the same in both directions: start byte 0x02, the body
// length as four packed BCD digits in two bytes (23 is 0x00 0x23), the body (the 23-byte header,
// then the payload), end byte 0x03, and the check byte: the XOR of every byte from the first
// length byte through the end byte. This is the one place that says so; the port, the messages,
// the trace and the simulated terminal all read and write frames through it.
//
// Pure: bytes in caller buffers, no I/O, no clock, no allocation, no global state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quendal {

constexpr uint8_t kFrameStart = 0x02;
constexpr uint8_t kFrameEnd = 0x03;
constexpr int kFrameMax = 512;  // longest frame on the line, and the size of every receive buffer
constexpr int kFrameOverhead = 5;  // start byte, two length bytes, end byte, check byte
constexpr int kBodyOffset = 3;     // the body follows the start byte and the length
constexpr int kHeaderLength = 23;
constexpr int kPayloadOffset = kBodyOffset + kHeaderLength;  // 26
constexpr int kBodyMin = kHeaderLength;                      // a body holds at least a header
constexpr int kBodyMax = kFrameMax - kFrameOverhead;         // 507
constexpr int kPayloadMax = kBodyMax - kHeaderLength;        // 484
constexpr int kFrameMin = kBodyMin + kFrameOverhead;         // 28: a header and nothing else

// Where the library reads the header itself (offsets within the header).
constexpr int kHeaderCodeAt = 3;
constexpr int kHeaderCodeLength = 8;
constexpr int kHeaderKindAt = 19;

// The body length that the two length bytes announce, or -1 when they are no length a frame can
// have: a nibble above 9, or a body shorter than a header or longer than a 512-byte frame holds.
int frame_body_length(uint8_t high, uint8_t low);

// Writes `body_length` (0 to 9999; higher digits are dropped) as the two length bytes at `at`.
void put_frame_length(uint8_t* at, int body_length);

// The check byte of the `length`-byte frame at `frame`: the XOR of bytes 1 to length - 2 (the
// length bytes, the body and the end byte). 0 for anything shorter than a frame's five bytes.
uint8_t frame_check_byte(const uint8_t* frame, size_t length);

// Whether the last byte of the `length`-byte frame at `frame` is its check byte. False for
// anything shorter than five bytes.
bool check_byte_matches(const uint8_t* frame, int length);

// Why a frame could not be written.
enum class FrameWriteError {
  kNone,
  kPayloadTooLong,  // more than kPayloadMax bytes: no frame can carry it
  kBufferTooSmall,  // the frame does not fit the room the caller gave
};

struct FrameWrite {
  size_t length = 0;  // bytes of the frame written; 0 on an error
  FrameWriteError error = FrameWriteError::kNone;
  explicit operator bool() const { return error == FrameWriteError::kNone; }
};

// Writes one whole frame into `out`, which has room for `capacity` bytes: the start byte, the
// length, the 23 bytes at `header`, the `payload_length` bytes at `payload`, the end byte and the
// check byte. `header` and `payload` may lie inside `out` (at their places in the frame, or
// elsewhere): they are moved, not copied. Nothing is written when there is an error.
FrameWrite write_frame(uint8_t* out, size_t capacity, const uint8_t* header, const uint8_t* payload,
                       size_t payload_length);

// A received frame, read in place: the bytes stay where the scanner holds them. A view only ever
// covers a whole frame of at least kFrameMin bytes, so the header and the trailer are there.
struct FrameView {
  const uint8_t* bytes = nullptr;
  size_t size = 0;        // the whole frame, start byte to check byte
  bool check_ok = false;  // whether its last byte is the check byte of the rest

  int BodyLength() const { return static_cast<int>(size) - kFrameOverhead; }
  const uint8_t* Header() const { return bytes + kBodyOffset; }
  const uint8_t* Code() const { return Header() + kHeaderCodeAt; }
  uint8_t Kind() const { return Header()[kHeaderKindAt]; }
  const uint8_t* Payload() const { return bytes + kPayloadOffset; }
  size_t PayloadLength() const { return size - kPayloadOffset - 2; }
  uint8_t EndByte() const { return bytes[size - 2]; }
};

}  // namespace quendal
