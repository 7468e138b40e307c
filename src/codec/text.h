// Text helpers that the library, the command, the simulators and the tests share, each written
// once: hex pairs both ways, a fixed-width field without its padding, and the GBK character rule.
// Pure (no I/O); unlike codec.h they return strings.
#pragma once

#include <cstddef>
#include <string>

namespace quendal {

// The value of one hex digit (either case), or -1 for any other character.
int hex_digit(char c);

// Bytes as hex pairs, lower case unless `upper`, with `separator` between pairs when it is not
// '\0' ("0a 1b" rather than "0a1b").
std::string hex_encode(const void* bytes, size_t n, bool upper = false, char separator = '\0');

// Hex pairs (either case, no separators) back to bytes. False, with `bytes` holding nothing, on
// an odd count or any character that is not a hex digit (no signs or blanks slip through).
bool hex_decode(const std::string& hex, std::string* bytes);

// The `n` bytes of a fixed-width field without the blanks and zero bytes around the text.
std::string trimmed(const char* bytes, size_t n);

// An amount in hundredths as text with its decimal point: "000000012345" is "123.45", "5" is
// "0.05". Anything but 1 to 15 digits comes back as it is, so that nothing unreadable is dressed
// as an amount.
std::string amount_text(const std::string& digits);

// How many bytes the GBK character starting with `lead` takes: two from a lead byte (0x81 to
// 0xFE), one for every other byte (ASCII, and 0x80 and 0xFF, which GBK leaves single).
inline size_t gbk_char_width(unsigned char lead) { return lead >= 0x81 && lead <= 0xFE ? 2 : 1; }

// The longest head of the `n` GBK bytes that ends on a whole character: a lead byte whose second
// byte has not come yet is left for later.
size_t gbk_whole_length(const char* bytes, size_t n);

}  // namespace quendal
