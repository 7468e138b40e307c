// Card data taken out of text that leaves the till (the support bundle). The library's own files
// keep only masked card numbers, but a bundle trusts none of its inputs: a trace written with
// payloads shown, a status log holding a terminal's text or a note typed by a person may all carry
// a full number. So every file is scrubbed again, by rules that err towards masking.
#pragma once

#include <cstddef>
#include <string>

namespace quendal_tool {

// Whether the digits pass the Luhn check.
bool luhn_valid(const std::string& digits);

// Masks in `text`, and returns how many card numbers (Luhn-valid runs) it masked:
//  - every run of 13 to 19 digits (alone, or in groups of 3 to 6 digits joined by single blanks or
//    dashes) that passes the Luhn check keeps its first six and last four digits, the others
//    becoming '*';
//  - a run of more than 19 digits (fixed-width fields side by side may hide a number among them)
//    keeps its first six and last four digits likewise;
//  - after either, the next digit run that starts within 16 bytes: its first four digits (an
//    expiry) become "****", all of it when it follows a '=' (a magnetic track's expiry and
//    discretionary data), and, when it is longer than 19 digits, all but its last four;
//  - a masked JSON number ("lock":123456*****7890) is quoted, so that a JSON line stays JSON;
//  - the same rules applied to hex-encoded bytes (pairs such as "36 32 32 32 ..." or
//    "36323232...", as the wire trace and the journal write them), the masked bytes becoming
//    "2A" ('*').
int scrub_card_data(std::string* text);

// The same over a stream, line by line, so that a file of any size passes through in small
// pieces. A line longer than a piece is cut at a byte that cannot be part of a number; a stretch
// of a megabyte of nothing but digits and hex, which holds no line of any support file, is left
// out with a note.
class CardScrubber {
 public:
  // Takes `n` more bytes; returns the scrubbed text that is complete so far.
  std::string Feed(const char* bytes, size_t n);
  // The rest, at the end of the input.
  std::string Finish();
  int Masked() const { return masked_; }

 private:
  std::string Take(size_t n);

  std::string pending_;
  int masked_ = 0;
};

}  // namespace quendal_tool
