// GBK to UTF-8 for the wire trace, through iconv.
#include "common/iconv_text.h"
#include "common/wire_trace.h"

namespace quendal {
namespace wire_trace {

// Bytes that are not GBK (or a character cut in the middle) are shown as '?' and passed over.
std::string gbk_to_utf8(const char* gbk, size_t n) {
  std::string out;
  iconv_text("UTF-8", "GBK", gbk, n, &out);
  return out;
}

}  // namespace wire_trace
}  // namespace quendal
