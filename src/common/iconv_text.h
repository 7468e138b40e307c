// Text from one encoding to another through iconv: the one conversion loop of the POSIX builds
// (the trace's GBK, the command's terminal encoding). Windows converts through its code pages.
#pragma once

#include <cstddef>
#include <string>

namespace quendal {

// Converts the `n` bytes at `bytes` from the encoding `from` to `to` (iconv's names) into `out`.
// A byte that does not convert (not of `from`, or a character cut at the end) becomes '?' and is
// passed over; when `strict`, the conversion stops there instead and returns false, with the
// byte's offset in `*bad_at` (when given). Without a converter for the pair, `out` holds the bytes
// as they are, and only a strict conversion fails.
bool iconv_text(const char* to, const char* from, const char* bytes, size_t n, std::string* out,
                bool strict = false, size_t* bad_at = nullptr);

}  // namespace quendal
