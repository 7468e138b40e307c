#include "card_scrub.h"

#include <vector>

namespace quendal_tool {

namespace {

constexpr size_t kKeptFirst = 6;
constexpr size_t kKeptLast = 4;
constexpr size_t kShortest = 13;
constexpr size_t kLongest = 19;
constexpr size_t kExpiryWithin = 16;  // bytes after a number in which its expiry is looked for
constexpr size_t kPiece = 1 << 20;    // the most of a line scrubbed at once

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

size_t digit_run_end(const std::string& s, size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

// Marks the card numbers of `s` and what stands next to them in `hit`; returns how many.
int find_card_data(const std::string& s, std::vector<bool>* hit) {
  int found = 0;
  // Marks a number whose digits sit at `at` and the expiry after it; returns where to go on.
  auto mark = [&](const std::vector<size_t>& at) {
    for (size_t k = kKeptFirst; k + kKeptLast < at.size(); ++k) (*hit)[at[k]] = true;
    ++found;
    const size_t after = at.back() + 1;
    for (size_t p = after; p < s.size() && p < after + kExpiryWithin; ++p) {
      if (!is_digit(s[p])) continue;
      const size_t q = digit_run_end(s, p);
      if (s[p - 1] == '=' || q - p == 4) {
        for (size_t k = p; k < q; ++k) (*hit)[k] = true;
        return q;
      }
      break;
    }
    return after;
  };
  size_t i = 0;
  while (i < s.size()) {
    if (!is_digit(s[i])) {
      ++i;
      continue;
    }
    // A chain of digit groups joined by single blanks or dashes: "6222 0200 0000 0000 006".
    std::vector<std::pair<size_t, size_t>> groups;
    size_t j = i;
    for (;;) {
      const size_t end = digit_run_end(s, j);
      groups.emplace_back(j, end);
      if (end + 1 < s.size() && (s[end] == ' ' || s[end] == '-') && is_digit(s[end + 1])) {
        j = end + 1;
      } else {
        j = end;
        break;
      }
    }
    std::vector<size_t> digits;
    bool grouped = groups.size() > 1;
    for (const auto& g : groups) {
      if (g.second - g.first < 3 || g.second - g.first > 6) grouped = false;
      for (size_t k = g.first; k < g.second; ++k) digits.push_back(k);
    }
    auto is_card = [&](const std::vector<size_t>& at) {
      if (at.size() < kShortest || at.size() > kLongest) return false;
      std::string text;
      for (size_t k : at) text += s[k];
      return luhn_valid(text);
    };
    if ((grouped || groups.size() == 1) && is_card(digits)) {
      i = mark(digits);
      continue;
    }
    // Otherwise each group on its own: "6222020000000000006 2512".
    size_t next = j;
    for (const auto& g : groups) {
      if (g.first < i) continue;
      std::vector<size_t> one;
      for (size_t k = g.first; k < g.second; ++k) one.push_back(k);
      if (is_card(one)) {
        next = mark(one);
        break;
      }
    }
    i = next > i ? next : j;
  }
  return found;
}

// Masks what `find_card_data` finds in the bytes that the hex pairs at `pairs` of `s` encode.
int scrub_hex(std::string* s, const std::vector<size_t>& pairs) {
  std::string bytes;
  bool lower = false;
  for (size_t p : pairs) {
    bytes += static_cast<char>(hex_value((*s)[p]) * 16 + hex_value((*s)[p + 1]));
    lower = lower || ((*s)[p] >= 'a' && (*s)[p] <= 'f') || ((*s)[p + 1] >= 'a');
  }
  std::vector<bool> hit(bytes.size());
  const int found = find_card_data(bytes, &hit);
  for (size_t k = 0; k < bytes.size(); ++k) {
    if (!hit[k]) continue;
    (*s)[pairs[k]] = '2';
    (*s)[pairs[k] + 1] = lower ? 'a' : 'A';
  }
  return found;
}

}  // namespace

bool luhn_valid(const std::string& digits) {
  int sum = 0;
  bool twice = false;
  for (size_t k = digits.size(); k-- > 0;) {
    int d = digits[k] - '0';
    if (d < 0 || d > 9) return false;
    if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
    twice = !twice;
  }
  return !digits.empty() && sum % 10 == 0;
}

int scrub_card_data(std::string* text) {
  std::string& s = *text;
  int found = 0;
  // Hex first, while the pairs are still whole.
  size_t i = 0;
  while (i < s.size()) {
    if (!is_hex(s[i])) {
      ++i;
      continue;
    }
    std::vector<size_t> pairs;
    // Pairs apart, "36 32 32": each two hex digits, then a blank or the end of the pairs.
    size_t k = i;
    while (k + 1 < s.size() && is_hex(s[k]) && is_hex(s[k + 1]) &&
           (k + 2 == s.size() || !is_hex(s[k + 2]))) {
      pairs.push_back(k);
      if (k + 3 < s.size() && s[k + 2] == ' ') {
        k += 3;
      } else {
        k += 2;
        break;
      }
    }
    if (pairs.size() >= kShortest) {
      found += scrub_hex(&s, pairs);
      i = pairs.back() + 2;
      continue;
    }
    // Pairs together, "363232...", counted from the start of the run.
    size_t end = i;
    while (end < s.size() && is_hex(s[end])) ++end;
    if ((end - i) % 2 == 0 && end - i >= 2 * kShortest) {
      pairs.clear();
      for (size_t p = i; p < end; p += 2) pairs.push_back(p);
      found += scrub_hex(&s, pairs);
    }
    i = end;
  }
  std::vector<bool> hit(s.size());
  found += find_card_data(s, &hit);
  for (size_t k = 0; k < s.size(); ++k) {
    if (hit[k]) s[k] = '*';
  }
  return found;
}

std::string CardScrubber::Take(size_t n) {
  std::string piece = pending_.substr(0, n);
  pending_.erase(0, n);
  masked_ += scrub_card_data(&piece);
  return piece;
}

std::string CardScrubber::Feed(const char* bytes, size_t n) {
  pending_.append(bytes, n);
  std::string out;
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      out += Take(newline + 1);
      continue;
    }
    if (pending_.size() <= kPiece) break;
    // A long line: cut after the last byte that no number or hex pair can hold.
    size_t cut = kPiece;
    while (cut > 0) {
      const char c = pending_[cut - 1];
      if (!is_hex(c) && c != ' ' && c != '-' && c != '=') break;
      --cut;
    }
    if (cut > 0) {
      out += Take(cut);
    } else {
      out += "[quendal support-bundle: " + std::to_string(kPiece) +
             " bytes of nothing but digits and hex left out]\n";
      pending_.erase(0, kPiece);
    }
  }
  return out;
}

std::string CardScrubber::Finish() { return Take(pending_.size()); }

}  // namespace quendal_tool
