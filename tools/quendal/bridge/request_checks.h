// The bridge's gate: what every request must show before anything else of it is read. Kept apart
// from the routes and the transport so that the order of the rules and their answers are in one
// place: Host, then Origin, then the token, then the body's type.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quendal_bridge {

// The parts of a request's head that the gate looks at. A header the request did not send is
// empty (nullopt), which differs from one sent empty.
struct RequestHead {
  std::string method;
  std::string target;
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> authorization;
  std::optional<std::string> content_type;
  bool has_body = false;  // a Content-Length above zero, or a chunked body
};

struct GatePolicy {
  unsigned port = 0;                 // the port the service listens on
  std::vector<std::string> origins;  // allowed origins, compared byte for byte
  std::string token;                 // the bearer token
  // Whether `target` is an event stream opened with a ticket that admits it (EventSource sends no
  // headers of its own); null: no tickets.
  std::function<bool(const std::string& target)> ticket_admits;
};

struct Verdict {
  int status = 0;            // 0: let through; else the refusal's HTTP status
  std::string reason;        // for the refusal's JSON body
  std::string allow_origin;  // the origin to echo in Access-Control-Allow-Origin, if any
  bool preflight = false;    // an allowed CORS preflight: answer it with no further rule
  bool authorised = false;   // the token (or a ticket) was shown and is right
};

// Judges `head` against `policy`, in the order: Host (421), Origin (403), token (401), the body's
// type on POST (415). /v1/health is let through without a token (answering only that the service
// is up); a token shown there must still be right.
Verdict judge(const RequestHead& head, const GatePolicy& policy);

// Compares two byte strings in time that depends on their lengths only, never on where they
// first differ.
bool same_secret(const std::string& a, const std::string& b);

// Whether `host` is this service's own loopback name and port: 127.0.0.1:P, [::1]:P or
// localhost:P (the name in any case).
bool is_own_host(const std::string& host, unsigned port);

}  // namespace quendal_bridge
