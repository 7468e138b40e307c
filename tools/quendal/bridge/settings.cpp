#include "bridge/settings.h"

#include <nlohmann/json.hpp>
#include <set>

namespace quendal_bridge {

namespace {

using nlohmann::json;

bool number_in(const json& j, const char* name, long long low, long long high, long long* out,
               std::string* error) {
  if (!j.contains(name)) return true;
  const json& v = j.at(name);
  if (!v.is_number_integer() || v.get<long long>() < low || v.get<long long>() > high) {
    *error = std::string("\"") + name + "\" must be a whole number from " + std::to_string(low) +
             " to " + std::to_string(high);
    return false;
  }
  *out = v.get<long long>();
  return true;
}

bool long_in(const json& j, const char* name, long low, long high, long* out, std::string* error) {
  long long v = *out;
  if (!number_in(j, name, low, high, &v, error)) return false;
  *out = static_cast<long>(v);
  return true;
}

bool is_ipv4(const std::string& s) {
  int parts = 0;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('.', i);
    if (j == std::string::npos) j = s.size();
    const std::string part = s.substr(i, j - i);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

bool host_in(const json& j, const char* name, HostSetting* host, std::string* error) {
  if (!j.contains(name) || !j.at(name).is_object()) {
    *error =
        std::string("\"") + name + "\" must be an object: {\"address\", \"port\", \"timeout\"}";
    return false;
  }
  const json& h = j.at(name);
  for (auto it = h.begin(); it != h.end(); ++it) {
    if (it.key() != "address" && it.key() != "port" && it.key() != "timeout") {
      *error = std::string("\"") + name + "\" has an unknown setting \"" + it.key() + "\"";
      return false;
    }
  }
  if (!h.contains("address") || !h.at("address").is_string() ||
      !is_ipv4(h.at("address").get<std::string>())) {
    *error = std::string("\"") + name + ".address\" must be an IPv4 address a.b.c.d";
    return false;
  }
  host->address = h.at("address").get<std::string>();
  if (!h.contains("port")) {
    *error = std::string("\"") + name + ".port\" is missing";
    return false;
  }
  std::string e;
  if (!long_in(h, "port", 1000, 10000, &host->port, &e) ||
      !long_in(h, "timeout", 1, 300, &host->timeout_s, &e)) {
    *error = std::string(name) + ": " + e;
    return false;
  }
  return true;
}

}  // namespace

bool parse_settings(const std::string& text, Settings* out, std::string* error) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *error = "the settings are not a JSON object";
    return false;
  }
  static const std::set<std::string> kKnown = {
      "port",         "addresses",     "com_port",        "agency",
      "bank_host",    "business_host", "allowed_origins", "allow_refunds",
      "refund_limit", "journal",       "read_timeout",    "max_connections"};
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (kKnown.count(it.key()) == 0) {
      *error = "unknown setting \"" + it.key() + "\"";
      return false;
    }
  }
  Settings s;
  if (!long_in(j, "port", 1, 65535, &s.port, error) ||
      !long_in(j, "com_port", 1, 255, &s.com_port, error) ||
      !long_in(j, "read_timeout", 1, 30, &s.read_timeout_s, error) ||
      !long_in(j, "max_connections", 1, 64, &s.max_connections, error) ||
      !number_in(j, "refund_limit", 0, 999999999999LL, &s.refund_limit, error)) {
    return false;
  }
  s.addresses = {"127.0.0.1", "::1"};
  if (j.contains("addresses")) {
    const json& a = j.at("addresses");
    s.addresses.clear();
    if (!a.is_array() || a.empty()) {
      *error = "\"addresses\" must be a list of 127.0.0.1 and/or ::1";
      return false;
    }
    for (const json& v : a) {
      // A till's service answers the till alone: any address another machine reaches is refused.
      if (!v.is_string() ||
          (v.get<std::string>() != "127.0.0.1" && v.get<std::string>() != "::1")) {
        *error =
            "\"addresses\" may hold only the loopback addresses 127.0.0.1 and ::1, not " + v.dump();
        return false;
      }
      s.addresses.push_back(v.get<std::string>());
    }
  }
  if (!j.contains("agency") || !j.at("agency").is_string() ||
      j.at("agency").get<std::string>().empty() || j.at("agency").get<std::string>().size() > 8 ||
      j.at("agency").get<std::string>().find('|') != std::string::npos) {
    *error = "\"agency\" must be the agency company number (up to 8 characters)";
    return false;
  }
  s.agency = j.at("agency").get<std::string>();
  if (!host_in(j, "bank_host", &s.bank, error) ||
      !host_in(j, "business_host", &s.business, error)) {
    return false;
  }
  if (j.contains("allowed_origins")) {
    const json& o = j.at("allowed_origins");
    if (!o.is_array()) {
      *error = "\"allowed_origins\" must be a list of origins such as \"https://till.example\"";
      return false;
    }
    for (const json& v : o) {
      const std::string origin = v.is_string() ? v.get<std::string>() : std::string();
      const bool scheme = origin.rfind("https://", 0) == 0 || origin.rfind("http://", 0) == 0;
      const size_t after = origin.find("//") + 2;
      if (!scheme || origin.size() <= after || origin.find('/', after) != std::string::npos ||
          origin.find('*') != std::string::npos) {
        *error = "\"allowed_origins\": " + v.dump() +
                 " is no origin (scheme://host[:port], no path, no wildcard)";
        return false;
      }
      s.allowed_origins.push_back(origin);
    }
  }
  if (j.contains("allow_refunds")) {
    if (!j.at("allow_refunds").is_boolean()) {
      *error = "\"allow_refunds\" must be true or false";
      return false;
    }
    s.allow_refunds = j.at("allow_refunds").get<bool>();
  }
  if (s.allow_refunds && s.refund_limit <= 0) {
    *error = "\"allow_refunds\" needs \"refund_limit\": the largest refund in hundredths";
    return false;
  }
  if (!j.contains("journal") || !j.at("journal").is_string()) {
    *error = "\"journal\" must be the absolute path of the transaction journal";
    return false;
  }
  s.journal = j.at("journal").get<std::string>();
  *out = s;
  return true;
}

}  // namespace quendal_bridge
