#include "bridge/request_checks.h"

#include <algorithm>
#include <cctype>

namespace quendal_bridge {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

bool same_secret(const std::string& a, const std::string& b) {
  // Every byte of the longer one is looked at whatever the contents, so the time tells the
  // lengths (the token's is no secret) and nothing else.
  const size_t n = std::max(a.size(), b.size());
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

bool is_own_host(const std::string& host, unsigned port) {
  // A name that resolves elsewhere (DNS rebinding) reaches us only with its own name here, so
  // nothing but the loopback names is accepted, and with our own port.
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() ||
      host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string name = lower(host.substr(0, host.size() - suffix.size()));
  return name == "127.0.0.1" || name == "[::1]" || name == "localhost";
}

Verdict judge(const RequestHead& head, const GatePolicy& policy) {
  Verdict v;
  if (!head.host || !is_own_host(*head.host, policy.port)) {
    v.status = 421;
    v.reason = "the Host header must name this service: 127.0.0.1:" + std::to_string(policy.port) +
               ", [::1]:" + std::to_string(policy.port) +
               " or localhost:" + std::to_string(policy.port);
    return v;
  }
  if (head.origin) {
    // Exact bytes: no wildcard, no case folding, and "null" (sandboxed frames, files, some
    // redirects) is never an origin one can allow.
    const bool listed = *head.origin != "null" &&
                        std::find(policy.origins.begin(), policy.origins.end(), *head.origin) !=
                            policy.origins.end();
    if (!listed) {
      v.status = 403;
      v.reason = "this origin is not allowed to use the service";
      return v;
    }
    v.allow_origin = *head.origin;
  }
  if (head.method == "OPTIONS") {
    // A preflight carries no credentials; it is answered for an allowed origin only.
    if (!head.origin) {
      v.status = 403;
      v.reason = "a preflight must name its origin";
      return v;
    }
    v.preflight = true;
    return v;
  }
  const std::string path = path_of(head.target);
  static const std::string kBearer = "Bearer ";
  if (head.authorization) {
    const std::string& a = *head.authorization;
    v.authorised = a.size() > kBearer.size() && lower(a.substr(0, kBearer.size())) == "bearer " &&
                   same_secret(a.substr(kBearer.size()), policy.token);
    if (!v.authorised) {
      v.status = 401;
      v.reason = "the token is wrong: send Authorization: Bearer <token>";
      return v;
    }
  } else if (policy.ticket_admits && policy.ticket_admits(head.target)) {
    v.authorised = true;
  } else if (!(path == "/v1/health" && head.method == "GET")) {
    v.status = 401;
    v.reason = "this request needs the token: send Authorization: Bearer <token>";
    return v;
  }
  if (head.method == "POST") {
    std::string type = head.content_type ? lower(*head.content_type) : std::string();
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type != "application/json") {
      v.status = 415;
      v.reason = "the body must be Content-Type: application/json";
      return v;
    }
  }
  return v;
}

}  // namespace quendal_bridge
