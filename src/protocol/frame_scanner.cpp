#include "protocol/frame_scanner.h"

#include <algorithm>
#include <cstring>

namespace quendal {

void FrameScanner::Reset() {
  have_ = 0;
  need_ = 0;
  complete_ = false;
  check_ok_ = false;
}

FrameView FrameScanner::Frame() const {
  FrameView view;
  if (!complete_) return view;
  view.bytes = bytes_;
  view.size = have_;
  view.check_ok = check_ok_;
  return view;
}

size_t FrameScanner::Resync() {
  // bytes_ holds the start byte and the two bytes taken as its length.
  if (bytes_[1] == kFrameStart) {
    bytes_[1] = bytes_[2];
    have_ = 2;
    return 1;
  }
  if (bytes_[2] == kFrameStart) {
    have_ = 1;
    return 2;
  }
  have_ = 0;
  return 3;
}

FrameScanner::Step FrameScanner::Push(const uint8_t* data, size_t n) {
  Step step;
  if (complete_) Reset();
  if (data == nullptr) return step;
  size_t at = 0;
  while (at < n) {
    if (have_ == 0) {
      const void* start = std::memchr(data + at, kFrameStart, n - at);
      if (start == nullptr) {
        step.noise += n - at;
        at = n;
        break;
      }
      const size_t skipped = static_cast<size_t>(static_cast<const uint8_t*>(start) - (data + at));
      step.noise += skipped;
      at += skipped + 1;
      bytes_[0] = kFrameStart;
      have_ = 1;
      continue;
    }
    if (have_ < kBodyOffset) {
      bytes_[have_++] = data[at++];
      if (have_ < kBodyOffset) continue;
      const int body = frame_body_length(bytes_[1], bytes_[2]);
      if (body < 0) {
        step.noise += Resync();
        continue;
      }
      need_ = static_cast<size_t>(body) + kFrameOverhead;
      continue;
    }
    const size_t take = std::min(need_ - have_, n - at);
    std::memcpy(bytes_ + have_, data + at, take);
    have_ += take;
    at += take;
    if (have_ == need_) {
      complete_ = true;
      check_ok_ = check_byte_matches(bytes_, static_cast<int>(have_));
      step.frame = true;
      break;
    }
  }
  step.taken = at;
  return step;
}

}  // namespace quendal
