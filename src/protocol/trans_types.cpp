#include "protocol/trans_types.h"

#include <cstring>

namespace quendal {

namespace {

// Every type the business host has no message type of its own for gets "04", the one the network
// test uses too.
constexpr char kOtherReport[] = "04";

}  // namespace

// Only the sale, the refund and the query have names of their own; "92", "80" and "91" are carried
// to the terminal as they are, and nothing this system does with them tells more.
const TransType kTransTypes[] = {
    {kSaleCode, "sale", true, Reported::kAlways, false, "01"},
    {kRefundCode, "refund", true, Reported::kAlways, false, "05"},
    {"92", "type 92", false, Reported::kNever, false, kOtherReport},
    {kQueryCode, "query", false, Reported::kWhenApproved, true, "03"},
    {"80", "type 80", false, Reported::kNever, false, kOtherReport},
    {"91", "type 91", false, Reported::kNever, false, kOtherReport},
};
const size_t kTransTypeCount = sizeof kTransTypes / sizeof kTransTypes[0];

const TransType* find_trans_type(const char* code) {
  if (code == nullptr) return nullptr;
  for (const TransType& t : kTransTypes) {
    if (std::memcmp(t.code, code, 2) == 0) return &t;
  }
  return nullptr;
}

const TransType& trans_type_for_operation(long operation) {
  switch (operation) {
    case 2:
      return kTransTypes[2];
    case 3:
      return kTransTypes[3];
    case 5:
      return kTransTypes[1];
    case 6:
      return kTransTypes[4];
    default:  // 1, 4 and every number not listed
      return kTransTypes[0];
  }
}

bool moves_money(const char* code) {
  const TransType* t = find_trans_type(code);
  return t != nullptr && t->moves_money;
}

bool keeps_stamp(const char* code) {
  const TransType* t = find_trans_type(code);
  return t != nullptr && t->stamp_kept;
}

const char* report_type_of(const char* code) {
  const TransType* t = find_trans_type(code);
  return t != nullptr ? t->report_type : kOtherReport;
}

}  // namespace quendal
