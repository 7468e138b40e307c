#include "bridge/payments.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "common/card_mask.h"
#include "gbk.h"
#include "protocol/error_list.h"
#include "quendal/card_trans.h"
#include "ui/process_window.h"

namespace quendal_bridge {

namespace {

using nlohmann::json;

class LibraryRunner : public PaymentRunner {
 public:
  int Run(const std::string& key, const std::string& gbk_request, char* result,
          const std::function<void(const std::string&)>& status) override {
    quendal::SetStatusObserver(&LibraryRunner::OnStatus,
                               const_cast<std::function<void(const std::string&)>*>(&status));
    const int rc = card_trans_key(key.c_str(), gbk_request.c_str(), result);
    quendal::SetStatusObserver(nullptr, nullptr);
    return rc;
  }
  int Status(const std::string& key, char* result) override {
    return card_trans_status(key.c_str(), result);
  }

 private:
  static void OnStatus(void* context, const char* gbk, size_t n) {
    (*static_cast<std::function<void(const std::string&)>*>(context))(std::string(gbk, n));
  }
};

// One named field: a string that converts to GBK exactly and fits its width.
bool text_field(const json& body, const char* name, size_t width, bool required, std::string* gbk,
                std::string* error) {
  if (!body.contains(name)) {
    if (!required) return true;
    *error = std::string("\"") + name + "\" is missing";
    return false;
  }
  if (!body.at(name).is_string()) {
    *error = std::string("\"") + name + "\" must be a string";
    return false;
  }
  const std::string text = body.at(name).get<std::string>();
  size_t bad_at = 0;
  if (!quendal_tool::to_gbk(text, "UTF-8", gbk, &bad_at)) {
    *error = std::string("\"") + name + "\" has a character with no GBK form at byte " +
             std::to_string(bad_at);
    return false;
  }
  // The request line has no quoting: a '|' would shift every field after it, and a control
  // character has no place on the terminal's screen or the hosts' records.
  for (unsigned char c : *gbk) {
    if (c == '|' || c < 0x20 || c == 0x7F) {
      *error = std::string("\"") + name + "\" may not hold '|' or control characters";
      return false;
    }
  }
  if (gbk->size() > width) {
    *error = std::string("\"") + name + "\" is longer than its " + std::to_string(width) +
             " bytes (GBK: " + std::to_string(gbk->size()) + ")";
    return false;
  }
  return true;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

std::unique_ptr<PaymentRunner> make_library_runner() { return std::make_unique<LibraryRunner>(); }

bool valid_key(const std::string& key) {
  if (key.empty() || key.size() > 64) return false;
  for (unsigned char c : key) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool build_payment(const std::string& text, const Settings& settings, PaymentRequest* out,
                   std::string* error, bool* forbidden) {
  *forbidden = false;
  json body = json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    *error = "the body is not a JSON object";
    return false;
  }
  static const char* const kFields[] = {"operation", "reference", "amount",
                                        "stamp",     "value",     "business_reference"};
  for (auto it = body.begin(); it != body.end(); ++it) {
    bool known = false;
    for (const char* f : kFields) known = known || it.key() == f;
    if (!known) {
      *error = "unknown field \"" + it.key() + "\"";
      return false;
    }
  }
  std::string operation = "sale";
  if (body.contains("operation")) {
    if (!body.at("operation").is_string()) {
      *error = "\"operation\" must be \"sale\" or \"refund\"";
      return false;
    }
    operation = body.at("operation").get<std::string>();
  }
  if (operation != "sale" && operation != "refund") {
    *error = "\"operation\" must be \"sale\" or \"refund\"";
    return false;
  }
  std::string reference, amount, stamp, value, business;
  if (!text_field(body, "reference", 15, true, &reference, error) ||
      !text_field(body, "amount", 12, true, &amount, error) ||
      !text_field(body, "stamp", 6, false, &stamp, error) ||
      !text_field(body, "value", 6, false, &value, error) ||
      !text_field(body, "business_reference", 64, false, &business, error)) {
    return false;
  }
  if (amount.empty() || amount.find_first_not_of("0123456789") != std::string::npos ||
      amount.find_first_not_of('0') == std::string::npos) {
    *error = "\"amount\" must be 1 to 12 digits in hundredths, above zero";
    return false;
  }
  if (operation == "refund") {
    if (!settings.allow_refunds) {
      *forbidden = true;
      *error = "refunds are not allowed by this till's settings";
      return false;
    }
    if (std::stoll(amount) > settings.refund_limit) {
      *forbidden = true;
      *error = "the refund is above this till's limit of " + std::to_string(settings.refund_limit) +
               " hundredths";
      return false;
    }
  }
  const std::string type = operation == "sale" ? "1" : "5";
  auto host = [](const HostSetting& h) {
    return h.address + "|" + std::to_string(h.port) + "|" + std::to_string(h.timeout_s);
  };
  out->operation = operation;
  out->gbk_line = type + "|" + reference + "|" + settings.agency + "|" + amount + "|" + stamp +
                  "|" + value + "|" + business + "||" + std::to_string(settings.com_port) + "|" +
                  host(settings.bank) + "|" + host(settings.business);
  // The keyed call's identity: type, reference, amount, agency and business reference.
  out->identity = type + "|" + reference + "|" + amount + "|" + business;
  json canonical = {
      {"operation", operation}, {"reference", body.at("reference")}, {"amount", body.at("amount")}};
  if (body.contains("business_reference")) {
    canonical["business_reference"] = body.at("business_reference");
  }
  out->json = canonical.dump();
  return true;
}

const char* state_name(int state) {
  switch (state) {
    case QUENDAL_KEY_NOT_FOUND:
      return "not_found";
    case QUENDAL_KEY_RUNNING:
      return "running";
    case QUENDAL_KEY_APPROVED:
      return "approved";
    case QUENDAL_KEY_APPROVED_UNREPORTED:
      return "approved_unreported";
    case QUENDAL_KEY_DECLINED:
      return "declined";
    case QUENDAL_KEY_CANCELLED:
      return "cancelled";
    case QUENDAL_KEY_REFUSED_BY_HOST:
      return "refused_by_host";
    case QUENDAL_KEY_NOT_STARTED:
      return "not_started";
    case QUENDAL_KEY_UNKNOWN:
      return "unknown";
    default:
      return "error";
  }
}

std::string payment_json(const Payment& p) {
  json j = {
      {"key", p.key}, {"state", state_name(p.state)}, {"request", json::parse(p.request.json)}};
  if (p.settled) {
    std::string result = p.result;
    if (result.size() == sizeof(quendal::ResultRecord)) {
      // The keyed call hands back what the library returned; any card number in it is masked
      // before it leaves the till.
      quendal::ResultRecord record;
      std::memcpy(&record, result.data(), sizeof record);
      quendal::mask_card_data(record);
      result.assign(reinterpret_cast<const char*>(&record), sizeof record);
    }
    const std::string text = trimmed(result.substr(0, 40));
    j["approved"] = p.rc == 0;
    if (p.rc == 0) {
      j["result"] = {{"response_text", quendal_tool::gbk_to_utf8(text)}};
    } else {
      const std::string whole = trimmed(result);
      json error = {{"text", quendal_tool::gbk_to_utf8(whole)}, {"code", nullptr}};
      for (const quendal::ErrorRow& row : quendal::kErrorTable) {
        if (whole == row.text) {
          error["code"] = row.code;
          break;
        }
      }
      j["error"] = error;
    }
  }
  return j.dump();
}

}  // namespace quendal_bridge
