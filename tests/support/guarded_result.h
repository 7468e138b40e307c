// A caller's result buffer with guard bytes behind its QUENDAL_RESULT_SIZE bytes, so that a
// write past the result shows: the one guard check of the tests that call card_trans.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "quendal/card_trans.h"

namespace quendal_test {

class GuardedResult {
 public:
  static constexpr size_t kSize = QUENDAL_RESULT_SIZE;
  static constexpr size_t kGuard = 16;
  static constexpr unsigned char kGuardByte = 0xA5;

  explicit GuardedResult(char fill = '\0') { Reset(fill); }

  // The result area set to `fill`, the guard bytes behind it to theirs.
  void Reset(char fill) {
    std::memset(bytes_, fill, kSize);
    std::memset(bytes_ + kSize, kGuardByte, kGuard);
  }
  char* data() { return bytes_; }
  std::string Text() const { return std::string(bytes_, kSize); }
  bool GuardIntact() const {
    for (size_t i = kSize; i < kSize + kGuard; ++i) {
      if (static_cast<unsigned char>(bytes_[i]) != kGuardByte) return false;
    }
    return true;
  }

 private:
  char bytes_[kSize + kGuard];
};

// The failure result for a text: the text, then spaces to the result's size.
inline std::string padded_result(const std::string& text) {
  return text + std::string(QUENDAL_RESULT_SIZE - text.size(), ' ');
}

}  // namespace quendal_test
