// Payments as the bridge keeps them: the page's named fields checked and turned into the
// library's request line, one keyed call at a time on a worker of its own, its status texts and
// outcome kept for every page that asks, whether or not the page that started it is still there.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/settings.h"

namespace quendal_bridge {

// How a payment is run: the library's keyed calls in the service, a stand-in in tests.
class PaymentRunner {
 public:
  virtual ~PaymentRunner() = default;
  // Runs the payment `key` names; `result` receives the result (QUENDAL_RESULT_SIZE bytes). Blocks
  // for the whole payment. `status` is called with each status text's GBK bytes as the window shows
  // it.
  virtual int Run(const std::string& key, const std::string& gbk_request, char* result,
                  const std::function<void(const std::string&)>& status) = 0;
  // The state the journal holds for `key` (a QUENDAL_KEY_ value) and its result.
  virtual int Status(const std::string& key, char* result) = 0;
};

// The library's keyed calls, with the progress window's texts passed on.
std::unique_ptr<PaymentRunner> make_library_runner();

// The payment a page asks for, checked and in the library's terms.
struct PaymentRequest {
  std::string operation;  // "sale" or "refund"
  std::string identity;   // what makes two requests the same payment
  std::string gbk_line;   // the request line
  std::string json;       // the named fields as the page sent them (canonical form)
};

// Checks the page's JSON body and builds the request line with the settings' agency, COM port and
// hosts. False with the reason (naming the field) for a 400 or, for an operation the settings do
// not allow, `forbidden` set (403).
bool build_payment(const std::string& body, const Settings& settings, PaymentRequest* out,
                   std::string* error, bool* forbidden);

// A key as the keyed calls take it: 1 to 64 printable ASCII characters.
bool valid_key(const std::string& key);

// One event of a payment's stream: a status text, or the outcome.
struct PaymentEvent {
  std::string name;  // "status" or "outcome"
  std::string data;  // JSON
};

struct Payment {
  std::string key;
  PaymentRequest request;
  bool settled = false;
  int state = 1;  // a QUENDAL_KEY_ value
  int rc = -1;
  std::string result;  // the QUENDAL_RESULT_SIZE bytes
  std::vector<PaymentEvent> events;
  std::chrono::steady_clock::time_point settled_at;
  std::vector<std::function<void(const PaymentEvent&)>> subscribers;  // open event streams
  std::vector<std::string> tickets;
};

// The name of a QUENDAL_KEY_ state in the API ("running", "approved", ...).
const char* state_name(int state);

// The payment's JSON for GET /v1/payments/{key}: state, the result's fields, the error's code and
// text. The result carries no card number; were one there, it would be masked.
std::string payment_json(const Payment& payment);

}  // namespace quendal_bridge
