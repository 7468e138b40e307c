/*
 * Decodes and encodes the BCD length, computes the XOR check byte and builds a whole frame in a
 * caller's buffer. write_frame puts in the payload, header, start byte, length and end byte first,
 * then the check byte over them.
 */
#include "protocol/frame.h"

#include <cstring>

namespace quendal {

int frame_body_length(uint8_t high, uint8_t low) {
  // Each nibble is one decimal digit, high first: 0x01 0x23 gives 0, 1, 2, 3, so 123, which lies
  // within 23 to 507.
  const int nibbles[4] = {high >> 4, high & 0x0F, low >> 4, low & 0x0F};
  int value = 0;
  for (int digit : nibbles) {
    if (digit > 9) return -1;
    value = value * 10 + digit;
  }
  return (value >= kBodyMin && value <= kBodyMax) ? value : -1;
}

void put_frame_length(uint8_t* at, int body_length) {
  // Only the low four digits fit two bytes: 12345 becomes 2345, written as 0x23 0x45.
  const int n = body_length < 0 ? 0 : body_length % 10000;
  at[0] = static_cast<uint8_t>(((n / 1000) << 4) | (n / 100 % 10));
  at[1] = static_cast<uint8_t>(((n / 10 % 10) << 4) | (n % 10));
}

uint8_t frame_check_byte(const uint8_t* frame, size_t length) {
  if (frame == nullptr || length < static_cast<size_t>(kFrameOverhead)) return 0;
  uint8_t check = 0;
  // Index 0 (start byte) and the last index (the check byte's own place) are left out.
  for (size_t i = 1; i + 1 < length; ++i) check ^= frame[i];
  return check;
}

bool check_byte_matches(const uint8_t* frame, int length) {
  if (frame == nullptr || length < kFrameOverhead) return false;
  return frame_check_byte(frame, static_cast<size_t>(length)) == frame[length - 1];
}

FrameWrite write_frame(uint8_t* out, size_t capacity, const uint8_t* header, const uint8_t* payload,
                       size_t payload_length) {
  FrameWrite result;
  if (payload_length > static_cast<size_t>(kPayloadMax)) {
    result.error = FrameWriteError::kPayloadTooLong;
    return result;
  }
  const size_t length = payload_length + kFrameMin;
  if (out == nullptr || capacity < length) {
    result.error = FrameWriteError::kBufferTooSmall;
    return result;
  }
  // The payload first: a header that lies in the payload's place would otherwise be overwritten.
  if (payload_length > 0) std::memmove(out + kPayloadOffset, payload, payload_length);
  std::memmove(out + kBodyOffset, header, kHeaderLength);
  out[0] = kFrameStart;
  put_frame_length(out + 1, kHeaderLength + static_cast<int>(payload_length));
  out[length - 2] = kFrameEnd;
  // Computed last, since it covers the length and end byte written above.
  out[length - 1] = frame_check_byte(out, length);
  result.length = length;
  return result;
}

}  // namespace quendal
