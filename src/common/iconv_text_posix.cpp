#include <iconv.h>

#include "common/iconv_text.h"

namespace quendal {

bool iconv_text(const char* to, const char* from, const char* bytes, size_t n, std::string* out,
                bool strict, size_t* bad_at) {
  out->clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    out->assign(bytes, n);
    return !strict;
  }
  char* in = const_cast<char*>(bytes);
  size_t in_left = n;
  char buffer[256];
  bool ok = true;
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    const size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out->append(buffer, sizeof buffer - o_left);
    // A failure that wrote nothing is the byte at `in`: a full buffer only asks for another turn.
    if (rc == static_cast<size_t>(-1) && o_left == sizeof buffer && in_left > 0) {
      if (strict) {
        ok = false;
        if (bad_at != nullptr) *bad_at = n - in_left;
        break;
      }
      out->push_back('?');
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // whatever the converter held of it goes
    }
  }
  iconv_close(cd);
  return ok;
}

}  // namespace quendal
