// Encodings through iconv and the locale.
#include <langinfo.h>

#include <cctype>
#include <clocale>

#include "common/iconv_text.h"
#include "gbk.h"

namespace quendal_tool {

bool convert_text(const char* to, const char* from, const std::string& text, std::string* out,
                  bool strict, size_t* bad_at) {
  return quendal::iconv_text(to, from, text.data(), text.size(), out, strict, bad_at);
}

std::string terminal_encoding() {
  static const std::string encoding = [] {
    std::setlocale(LC_CTYPE, "");
    std::string name = nl_langinfo(CODESET);
    std::string u = name;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u.empty() || u == "ANSI_X3.4-1968" || u == "ASCII" || u == "US-ASCII")
      return std::string("UTF-8");
    return name;
  }();
  return encoding;
}

}  // namespace quendal_tool
