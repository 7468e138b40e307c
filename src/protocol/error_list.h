// The error list (errors.def) as the library uses it: a name for each cause, and the table of rows
// that an error is filled from. Both come from the one list; the texts' GBK bytes are made from
// its readable texts when the build is configured (protocol/error_texts_gbk.h).
#pragma once

#include <cstdint>

#include "protocol/error_texts_gbk.h"

namespace quendal {

// The list's codes, in its order. Where one code stands for several causes, each cause has a name
// of its own with the same value, so a raising site says which cause it is.
enum ErrorCode : int32_t {
#define QUENDAL_ERROR(code, name, cancel, text) name = code,
#define QUENDAL_ERROR_CAUSE(name, row_name) name = row_name,
#include "protocol/errors.def"
};

struct ErrorRow {
  int32_t code;
  const char* text;  // GBK, zero-terminated, at most 40 bytes
  uint8_t cancel_pos;
};

// The error table, searched from the first row to the last.
inline constexpr ErrorRow kErrorTable[] = {
#define QUENDAL_ERROR(code, name, cancel, text) {code, QUENDAL_ERROR_GBK_##name, cancel},
#include "protocol/errors.def"
};
inline constexpr int kErrorTableRows = sizeof(kErrorTable) / sizeof(kErrorTable[0]);

}  // namespace quendal
