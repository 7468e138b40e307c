#include "codec/text.h"

namespace quendal {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_encode(const void* bytes, size_t n, bool upper, char separator) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && separator != '\0') out += separator;
    out += digits[b[i] >> 4];
    out += digits[b[i] & 0x0F];
  }
  return out;
}

bool hex_decode(const std::string& hex, std::string* bytes) {
  bytes->clear();
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]);
    const int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      bytes->clear();
      return false;
    }
    *bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

std::string trimmed(const char* bytes, size_t n) {
  size_t from = 0;
  while (from < n && (bytes[from] == ' ' || bytes[from] == '\0')) ++from;
  while (n > from && (bytes[n - 1] == ' ' || bytes[n - 1] == '\0')) --n;
  return std::string(bytes + from, n - from);
}

std::string amount_text(const std::string& digits) {
  if (digits.empty() || digits.size() > 15) return digits;
  long long h = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return digits;
    h = h * 10 + (c - '0');
  }
  const std::string units = std::to_string(h / 100);
  const int cents = static_cast<int>(h % 100);
  return units + "." + static_cast<char>('0' + cents / 10) + static_cast<char>('0' + cents % 10);
}

size_t gbk_whole_length(const char* bytes, size_t n) {
  size_t whole = 0;
  while (whole < n) {
    const size_t width = gbk_char_width(static_cast<unsigned char>(bytes[whole]));
    if (whole + width > n) break;
    whole += width;
  }
  return whole;
}

}  // namespace quendal
