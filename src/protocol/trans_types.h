// The transaction types: what the operation number of a request becomes on the wire, and how each
// type steers a call. Every reader of a type code (intake, the transaction sequence, the business
// host's report, the journal, the command and the simulator) asks this table, so that the rule
// "a sale or a refund moves money" and its kin are written once.
#pragma once

#include <cstddef>

namespace quendal {

// When the business host hears of a call of a type.
enum class Reported {
  kNever,         // the types whose outcome the business host has no use for
  kAlways,        // every final answer, approved or refused
  kWhenApproved,  // an approved final answer only
};

struct TransType {
  const char* code;  // two ASCII characters, as the transaction record and the terminal hold them
  const char* name;  // what the journal and the command call it ("sale", "refund", ...)
  // A sale or a refund: the amount is checked, the terminal is asked again after a time-out, the
  // journal keeps it unresolved until its outcome is known, and an earlier unproven one is looked
  // up before another overwrites the terminal's memory.
  bool moves_money;
  Reported reported;
  // A query of the last transaction: its request asks after the transaction last sent (rather
  // than starting one), so the caller's stamp goes to the terminal as it is.
  bool stamp_kept;
  // The business host's message type for a result report of this type.
  const char* report_type;
};

// The codes by name, for the few places that build a type rather than read one.
constexpr char kSaleCode[] = "30";
constexpr char kRefundCode[] = "40";
constexpr char kQueryCode[] = "93";
// The operation number a request line gives for a query.
constexpr long kQueryOperation = 3;

// Every accepted type, in the order the request check compares them. The last one ("91") is
// accepted but never produced by an operation number.
extern const TransType kTransTypes[];
extern const size_t kTransTypeCount;

// The type of the two characters at `code`; null for a code outside the table.
const TransType* find_trans_type(const char* code);

// The type for an operation number (the request's field 0 read as a number): 1 and 4 a sale, 2
// "92", 3 a query, 5 a refund, 6 "80"; every other number a sale.
const TransType& trans_type_for_operation(long operation);

// Convenience over find_trans_type: false for a code outside the table.
bool moves_money(const char* code);
bool keeps_stamp(const char* code);
// The business host's message type for the code: "04" for a code outside the table.
const char* report_type_of(const char* code);

}  // namespace quendal
