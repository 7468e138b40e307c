#include "card_scrub.h"

#include <vector>

#include "codec/text.h"

namespace quendal_tool {

namespace {

constexpr size_t kKeptFirst = 6;
constexpr size_t kKeptLast = 4;
constexpr size_t kShortest = 13;
constexpr size_t kLongest = 19;
constexpr size_t kExpiryWithin = 16;  // bytes after a number in which its expiry is looked for
constexpr size_t kPiece = 1 << 20;    // the most of a line scrubbed at once

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return quendal::hex_digit(c) >= 0; }

// Marks the card numbers of `s` and what stands next to them in `hit`; returns how many. Bytes
// marked in `skip` (hex that was scrubbed on its own) count as no digits.
int find_card_data(const std::string& s, std::vector<bool>* hit,
                   const std::vector<bool>* skip = nullptr) {
  int found = 0;
  auto is_digit = [&](size_t k) { return quendal_tool::is_digit(s[k]) && !(skip && (*skip)[k]); };
  auto digit_run_end = [&](size_t k) {
    while (k < s.size() && is_digit(k)) ++k;
    return k;
  };
  // Marks a number whose digits sit at `at` and the expiry after it; returns where to go on. The
  // expiry is the first four digits of the next run, or all of it after a '=' (track data); where
  // fixed-width fields follow the number, that run is long, and is masked as one.
  auto mark = [&](const std::vector<size_t>& at) {
    for (size_t k = kKeptFirst; k + kKeptLast < at.size(); ++k) (*hit)[at[k]] = true;
    const size_t after = at.back() + 1;
    for (size_t p = after; p < s.size() && p < after + kExpiryWithin; ++p) {
      if (!is_digit(p)) continue;
      const size_t q = digit_run_end(p);
      const bool track = s[p - 1] == '=';
      // A card number of its own is no expiry: it is masked as one.
      if (!track && q - p >= kShortest && q - p <= kLongest && luhn_valid(s.substr(p, q - p))) {
        return after;
      }
      for (size_t k = p; k < q; ++k) {
        if (track || k < p + 4 || (q - p > kLongest && k + kKeptLast < q)) (*hit)[k] = true;
      }
      // What follows the four digits of a run of up to 19 is looked at on its own.
      return track || q - p <= 4 || q - p > kLongest ? q : p + 4;
    }
    return after;
  };
  size_t i = 0;
  while (i < s.size()) {
    if (!is_digit(i)) {
      ++i;
      continue;
    }
    // A chain of digit groups joined by single blanks or dashes: "6222 0200 0000 0000 006".
    std::vector<std::pair<size_t, size_t>> groups;
    size_t j = i;
    for (;;) {
      const size_t end = digit_run_end(j);
      groups.emplace_back(j, end);
      if (end + 1 < s.size() && (s[end] == ' ' || s[end] == '-') && is_digit(end + 1)) {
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
      ++found;
      i = mark(digits);
      continue;
    }
    // Otherwise each group on its own: "6222020000000000006 2512". A run longer than any card
    // number may be fixed-width fields side by side with a card number among them: it keeps only
    // its first six and last four digits too.
    size_t next = j;
    for (const auto& g : groups) {
      std::vector<size_t> one;
      for (size_t k = g.first; k < g.second; ++k) one.push_back(k);
      const bool card = is_card(one);
      if (card || one.size() > kLongest) {
        found += card ? 1 : 0;
        next = mark(one);
        break;
      }
    }
    i = next;
  }
  return found;
}

// Masks what `find_card_data` finds in the bytes that the hex pairs at `pairs` of `s` encode.
// The masked pairs are written in the case of the pairs' letters, else in `lower` case.
int scrub_hex(std::string* s, const std::vector<size_t>& pairs, bool lower) {
  std::string bytes;
  bool upper = false;
  for (size_t p : pairs) {
    bytes += static_cast<char>(quendal::hex_digit((*s)[p]) * 16 + quendal::hex_digit((*s)[p + 1]));
    for (size_t k = p; k < p + 2; ++k) {
      if ((*s)[k] >= 'a') lower = true;
      if ((*s)[k] >= 'A' && (*s)[k] <= 'F') upper = true;
    }
  }
  if (upper) lower = false;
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
  std::vector<bool> in_hex(s.size());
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
      // As the wire trace writes bytes: "36 32 32", upper case.
      found += scrub_hex(&s, pairs, false);
      for (size_t p = i; p < pairs.back() + 2; ++p) in_hex[p] = true;
      i = pairs.back() + 2;
      continue;
    }
    // Pairs together, "363232...", counted from the start of the run.
    size_t end = i;
    while (end < s.size() && is_hex(s[end])) ++end;
    if ((end - i) % 2 == 0 && end - i >= 2 * kShortest) {
      pairs.clear();
      for (size_t p = i; p < end; p += 2) pairs.push_back(p);
      // As the journal writes bytes: "363232", lower case. A run of digits alone may be a
      // number as well as hex: the rules for digits see it too.
      found += scrub_hex(&s, pairs, true);
      bool letters = false;
      for (size_t p = i; p < end; ++p) letters = letters || !is_digit(s[p]);
      for (size_t p = i; p < end && letters; ++p) in_hex[p] = true;
    }
    i = end;
  }
  std::vector<bool> hit(s.size());
  found += find_card_data(s, &hit, &in_hex);
  // A masked JSON number ("lock":123456*****7890) becomes a string, so that the line stays JSON.
  std::string out;
  out.reserve(s.size());
  for (size_t k = 0; k < s.size();) {
    if (!hit[k]) {
      out += s[k++];
      continue;
    }
    size_t from = k, to = k;
    while (from > 0 && is_digit(s[from - 1])) --from;
    while (to < s.size() && (hit[to] || is_digit(s[to]))) ++to;
    const bool json_number = from > 0 && s[from - 1] == ':' && from < k &&
                             (to == s.size() || s[to] == ',' || s[to] == '}');
    out.erase(out.size() - (k - from));
    if (json_number) out += '"';
    for (size_t m = from; m < to; ++m) out += hit[m] ? '*' : s[m];
    if (json_number) out += '"';
    k = to;
  }
  s = out;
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
