// Finds the terminal's frames in the bytes that come off the line, however they were split into
// reads and whatever noise lies between them. Bytes are pushed in as they arrive; each push takes
// bytes up to the end of the next whole frame (or all of them), says how many it dropped as noise
// and whether a frame is complete, and the frame is then read in place through a view.
//
// A frame start is the start byte followed by two length bytes that a frame can have (see
// frame_body_length). Anything before a start byte is noise; so is a start byte whose length bytes
// are no length, and the hunt goes on from the byte after it, so a start byte among those two
// bytes is still found. Once a length is accepted, that many bytes make the frame whatever they
// hold: the end byte and the check byte are not looked at to find the frame's end, and the check
// byte's verdict comes out with the frame for the caller to act on.
//
// Pure: no I/O, no clock, no allocation; the frame under way is held in the scanner itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"

namespace quendal {

class FrameScanner {
 public:
  struct Step {
    size_t taken = 0;    // bytes of the input used; the rest is for the next push
    size_t noise = 0;    // bytes dropped as noise in this push (some may have come in earlier ones)
    bool frame = false;  // a frame ended with the last byte taken: Frame() shows it
  };

  // Takes bytes from `data` (`n` of them) until a frame is complete or the bytes run out.
  Step Push(const uint8_t* data, size_t n);
  // The frame the last push completed (an empty view when it completed none). It points into the
  // scanner: valid until the next Push or Reset.
  FrameView Frame() const;
  // Whether no frame is under way: everything taken so far was a frame or noise.
  bool Hunting() const { return have_ == 0 || complete_; }
  // Whether a frame's length has been accepted and its bytes are being collected: from here on
  // the bytes taken are the frame's, not noise (a start byte alone, or with one length byte, may
  // still turn out to be noise).
  bool InFrame() const { return !complete_ && have_ >= static_cast<size_t>(kBodyOffset); }
  // Bytes of the frame under way (its start and length bytes included).
  size_t Pending() const { return complete_ ? 0 : have_; }
  // Forgets the frame under way, if any, and the last frame.
  void Reset();

 private:
  // The start and the two bytes after it are no frame start: drops the start byte and looks for
  // one in the other two. Returns the bytes dropped.
  size_t Resync();

  uint8_t bytes_[kFrameMax] = {};
  size_t have_ = 0;        // bytes of the frame under way in bytes_
  size_t need_ = 0;        // its whole length, once its length bytes are in
  bool complete_ = false;  // bytes_ holds the frame the last push completed
  bool check_ok_ = false;  // and its check byte matched
};

}  // namespace quendal
