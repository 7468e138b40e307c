#include "common/card_mask.h"

#include <algorithm>
#include <cstring>

namespace quendal {

namespace {

constexpr size_t kKeptFirst = 6;
constexpr size_t kKeptLast = 4;

bool is_padding(char c) { return c == ' ' || c == '\0'; }

}  // namespace

void mask_card_number(char* number, size_t n) {
  if (number == nullptr) return;
  size_t from = 0;
  while (from < n && is_padding(number[from])) ++from;
  size_t to = n;
  while (to > from && is_padding(number[to - 1])) --to;
  const size_t length = to - from;
  if (length <= kKeptFirst + kKeptLast) {
    std::memset(number + from, '*', length);
    return;
  }
  std::memset(number + from + kKeptFirst, '*', length - kKeptFirst - kKeptLast);
}

void remove_expiry(char* expiry, size_t n) {
  if (expiry != nullptr) std::memset(expiry, ' ', n);
}

void mask_card_data(char* answer, size_t held) {
  using final_answer::kCardNumber;
  using final_answer::kExpiry;
  if (answer == nullptr || held <= kCardNumber.at) return;
  mask_card_number(answer + kCardNumber.at, std::min(kCardNumber.width, held - kCardNumber.at));
  if (held > kExpiry.at)
    remove_expiry(answer + kExpiry.at, std::min(kExpiry.width, held - kExpiry.at));
}

void mask_card_data(ResultRecord& record) {
  mask_card_data(reinterpret_cast<char*>(&record), sizeof record);
}

}  // namespace quendal
