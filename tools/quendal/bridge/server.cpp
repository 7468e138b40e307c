#include "bridge/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "bridge/bridge_platform.h"
#include "bridge/request_checks.h"
#include "gbk.h"
#include "quendal/card_trans.h"

namespace quendal_bridge {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

constexpr size_t kHeaderLimit = 8 * 1024;
constexpr size_t kBodyLimit = 16 * 1024;
// How long a settled payment's event stream can still be opened with its ticket, so that a page
// that lost its connection at the end still sees the outcome.
constexpr auto kTicketAfterOutcome = std::chrono::seconds(60);

std::string percent_decode(const std::string& s, bool* ok) {
  std::string out;
  *ok = true;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) {
      *ok = false;
      return out;
    }
    const std::string hex = s.substr(i + 1, 2);
    if (hex.size() != 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      *ok = false;
      return out;
    }
    out += static_cast<char>(std::stoi(hex, nullptr, 16));
    i += 2;
  }
  return out;
}

std::string percent_encode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string query_value(const std::string& target, const std::string& name) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return {};
  const std::string query = target.substr(q + 1);
  size_t i = 0;
  while (i <= query.size()) {
    size_t j = query.find('&', i);
    if (j == std::string::npos) j = query.size();
    const std::string pair = query.substr(i, j - i);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    i = j + 1;
  }
  return {};
}

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (!system_random(reinterpret_cast<unsigned char*>(&raw[0]), bytes)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string sse(const PaymentEvent& e) { return "event: " + e.name + "\ndata: " + e.data + "\n\n"; }

}  // namespace

class Session;

struct Server::Impl {
  Settings settings;
  std::string token;
  std::unique_ptr<PaymentRunner> runner;
  size_t connections = 0;  // before the context, whose handlers hold sessions that count here
  net::io_context ioc{1};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::map<std::string, std::shared_ptr<Payment>> payments;
  std::shared_ptr<Payment> running;
  std::thread worker;
  GatePolicy policy;

  std::string PaymentUrl(const std::string& key) const {
    return "/v1/payments/" + percent_encode(key);
  }

  // The payment whose event stream `target` opens with a ticket that admits it.
  bool TicketAdmits(const std::string& target) const {
    const std::string path = target.substr(0, target.find('?'));
    const std::string prefix = "/v1/payments/", suffix = "/events";
    if (path.rfind(prefix, 0) != 0 || path.size() <= prefix.size() + suffix.size() ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return false;
    }
    bool ok = false;
    const std::string key = percent_decode(
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()), &ok);
    const std::string ticket = query_value(target, "ticket");
    auto it = payments.find(key);
    if (!ok || ticket.empty() || it == payments.end()) return false;
    const Payment& p = *it->second;
    if (p.settled && std::chrono::steady_clock::now() > p.settled_at + kTicketAfterOutcome) {
      return false;
    }
    bool found = false;
    for (const std::string& t : p.tickets) found = same_secret(t, ticket) || found;
    return found;
  }

  void Accept(tcp::acceptor& acceptor);
  void Publish(const std::shared_ptr<Payment>& p, const PaymentEvent& e) {
    p->events.push_back(e);
    auto subscribers = p->subscribers;
    for (auto& s : subscribers) s(e);
  }
  void Start(const std::shared_ptr<Payment>& p);
};

// One connection: requests read one at a time, each judged at its head before its body is read.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl* server) : stream_(std::move(socket)), server_(server) {
    ++server_->connections;
  }
  ~Session() { Close(); }

  void Begin() { ReadHead(); }

  // Refuses the connection at once: the service has all the connections it serves.
  void Busy() {
    json body = {{"error", "the service is busy with other connections; try again"}};
    Respond(http::status::service_unavailable, body.dump(), false, {});
  }

 private:
  using Response = http::response<http::string_body>;

  void ReadHead() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    // One deadline for the whole request, head and body: a client that sends slowly is cut when
    // it passes, whatever it sends meanwhile.
    stream_.expires_after(std::chrono::seconds(server_->settings.read_timeout_s));
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  // The refusal of a request that could not be read; the connection is closed after it.
  bool ReadFailed(beast::error_code ec) {
    if (!ec) return false;
    if (ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted) {
      Close();
      return true;
    }
    if (ec == beast::error::timeout) {
      // The stream closed the socket when the deadline passed: there is no one to answer.
      Close();
      return true;
    }
    if (ec == http::error::header_limit) {
      Respond(http::status::request_header_fields_too_large,
              json{{"error", "the request's head is larger than 8 KiB"}}.dump(), false, {});
      return true;
    }
    if (ec == http::error::body_limit) {
      Respond(http::status::payload_too_large,
              json{{"error", "the request's body is larger than 16 KiB"}}.dump(), false, {});
      return true;
    }
    Respond(http::status::bad_request,
            json{{"error", "the request is not well-formed HTTP/1.1: " + ec.message()}}.dump(),
            false, {});
    return true;
  }

  static std::optional<std::string> field(const http::request_header<>& h, http::field f) {
    auto it = h.find(f);
    if (it == h.end()) return std::nullopt;
    return std::string(it->value());
  }

  void OnHead(beast::error_code ec) {
    if (ReadFailed(ec)) return;
    const auto& h = parser_->get();
    RequestHead head;
    head.method = std::string(h.method_string());
    head.target = std::string(h.target());
    // Two Host or Origin headers are a request no browser sends: refused as malformed.
    if (h.count(http::field::host) > 1 || h.count(http::field::origin) > 1 ||
        h.count(http::field::authorization) > 1) {
      Respond(http::status::bad_request,
              json{{"error", "a header that may appear once appears twice"}}.dump(), false, {});
      return;
    }
    head.host = field(h, http::field::host);
    head.origin = field(h, http::field::origin);
    head.authorization = field(h, http::field::authorization);
    head.content_type = field(h, http::field::content_type);
    head.has_body =
        parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0);
    verdict_ = judge(head, server_->policy);
    if (verdict_.status != 0) {
      // A refused origin learns nothing: no CORS headers, so its page cannot even read why.
      Respond(static_cast<http::status>(verdict_.status), json{{"error", verdict_.reason}}.dump(),
              false, verdict_.status == 403 ? std::string() : verdict_.allow_origin);
      return;
    }
    if (verdict_.preflight) {
      Response res{http::status::no_content, 11};
      res.set(http::field::access_control_allow_methods, "GET, POST");
      res.set(http::field::access_control_allow_headers,
              "Authorization, Content-Type, Idempotency-Key");
      res.set(http::field::access_control_max_age, "600");
      Send(std::move(res), !head.has_body && h.keep_alive(), verdict_.allow_origin);
      return;
    }
    if (parser_->content_length() && *parser_->content_length() > kBodyLimit) {
      Respond(http::status::payload_too_large,
              json{{"error", "the request's body is larger than 16 KiB"}}.dump(), false,
              verdict_.allow_origin);
      return;
    }
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code e, size_t) { self->OnBody(e); });
  }

  void OnBody(beast::error_code ec) {
    if (ReadFailed(ec)) return;
    stream_.expires_never();
    Route();
  }

  void Route() {
    const auto& req = parser_->get();
    const std::string target(req.target());
    const std::string path = target.substr(0, target.find('?'));
    const bool get = req.method() == http::verb::get, post = req.method() == http::verb::post;
    const bool keep = req.keep_alive();
    const std::string origin = verdict_.allow_origin;
    if (path == "/v1/health") {
      if (!get) return MethodNotAllowed("GET");
      json body = {{"ok", true}};
      if (verdict_.authorised) {
        body["version"] = QUENDAL_VERSION_STRING;
        body["port"] = server_->settings.port;
        body["payment_running"] = server_->running != nullptr;
      }
      return Respond(http::status::ok, body.dump(), keep, origin);
    }
    if (path == "/v1/payments") {
      if (!post) return MethodNotAllowed("POST");
      return CreatePayment(keep, origin);
    }
    const std::string prefix = "/v1/payments/";
    if (path.rfind(prefix, 0) == 0) {
      std::string rest = path.substr(prefix.size());
      std::string tail;
      for (const char* t : {"/events", "/ticket"}) {
        const std::string s = t;
        if (rest.size() > s.size() && rest.compare(rest.size() - s.size(), s.size(), s) == 0) {
          tail = s;
          rest.resize(rest.size() - s.size());
          break;
        }
      }
      bool ok = false;
      const std::string key = percent_decode(rest, &ok);
      if (!ok || !valid_key(key)) {
        return Respond(http::status::bad_request,
                       json{{"error",
                             "the payment's key is not 1-64 printable ASCII characters, "
                             "percent-encoded in the path"}}
                           .dump(),
                       keep, origin);
      }
      auto it = server_->payments.find(key);
      if (tail.empty()) {
        if (!get) return MethodNotAllowed("GET");
        if (it != server_->payments.end()) {
          return Respond(http::status::ok, payment_json(*it->second), keep, origin);
        }
        return Lookup(key, keep, origin);
      }
      if (it == server_->payments.end()) {
        return Respond(
            http::status::not_found,
            json{{"error", "no payment with this key was started by this service"}}.dump(), keep,
            origin);
      }
      if (tail == "/ticket") {
        if (!post) return MethodNotAllowed("POST");
        const std::string ticket = random_hex(32);
        it->second->tickets.push_back(ticket);
        return Respond(http::status::created,
                       json{{"ticket", ticket},
                            {"events", server_->PaymentUrl(key) + "/events?ticket=" + ticket}}
                           .dump(),
                       keep, origin);
      }
      if (!get) return MethodNotAllowed("GET");
      return Events(it->second, origin);
    }
    Respond(http::status::not_found, json{{"error", "no such resource"}}.dump(), keep, origin);
  }

  // A key this service has not run since it started: the journal may know it from before.
  void Lookup(const std::string& key, bool keep, const std::string& origin) {
    std::string result(QUENDAL_RESULT_SIZE, ' ');
    const int state = server_->runner->Status(key, &result[0]);
    if (state == QUENDAL_KEY_NOT_FOUND || state == QUENDAL_KEY_ERROR) {
      return Respond(
          http::status::not_found,
          json{{"error", "no payment with this key"}, {"state", state_name(state)}}.dump(), keep,
          origin);
    }
    Payment p;
    p.key = key;
    p.request.json = "{}";
    p.state = state;
    p.settled = state != QUENDAL_KEY_RUNNING;
    p.rc = state == QUENDAL_KEY_APPROVED ? 0 : 1;
    p.result = result;
    Respond(http::status::ok, payment_json(p), keep, origin);
  }

  void CreatePayment(bool keep, const std::string& origin) {
    const auto& req = parser_->get();
    auto key_it = req.find("Idempotency-Key");
    const std::string key = key_it == req.end() ? std::string() : std::string(key_it->value());
    if (!valid_key(key)) {
      return Respond(http::status::bad_request,
                     json{{"error",
                           "Idempotency-Key must name the payment: 1-64 printable ASCII "
                           "characters"}}
                         .dump(),
                     keep, origin);
    }
    PaymentRequest request;
    std::string error;
    bool forbidden = false;
    if (!build_payment(req.body(), server_->settings, &request, &error, &forbidden)) {
      return Respond(forbidden ? http::status::forbidden : http::status::bad_request,
                     json{{"error", error}}.dump(), keep, origin);
    }
    const std::string url = server_->PaymentUrl(key);
    auto it = server_->payments.find(key);
    if (it != server_->payments.end()) {
      const Payment& p = *it->second;
      if (p.request.identity != request.identity) {
        return Respond(http::status::unprocessable_entity,
                       json{{"error", "this key names another payment"}, {"payment", url}}.dump(),
                       keep, origin);
      }
      Response res{p.settled ? http::status::ok : http::status::accepted, 11};
      res.set(http::field::location, url);
      res.body() = payment_json(p);
      return Send(std::move(res), keep, origin);
    }
    if (server_->running) {
      // One terminal: a second payment waits for the first; the page is told which one runs.
      Response res{http::status::conflict, 11};
      res.set(http::field::retry_after, "5");
      res.body() = json{{"error", "another payment is running on this till"},
                        {"running", server_->PaymentUrl(server_->running->key)}}
                       .dump();
      return Send(std::move(res), keep, origin);
    }
    auto p = std::make_shared<Payment>();
    p->key = key;
    p->request = request;
    server_->payments[key] = p;
    server_->Start(p);
    Response res{http::status::accepted, 11};
    res.set(http::field::location, url);
    res.body() =
        json{{"key", key}, {"state", "running"}, {"url", url}, {"events", url + "/events"}}.dump();
    Send(std::move(res), keep, origin);
  }

  // Server-Sent Events: what was shown so far, then each new text as it comes, then the outcome,
  // and the stream ends.
  void Events(const std::shared_ptr<Payment>& p, const std::string& origin) {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
        "Cache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n";
    if (!origin.empty()) {
      head += "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
    }
    head += "\r\n";
    Queue(head);
    for (const PaymentEvent& e : p->events) Queue(sse(e));
    if (p->settled) {
      closing_ = true;
      return;
    }
    // The stream holds the session until the outcome; a page that goes away is noticed by the
    // read below, which closes the connection and frees its place at once.
    auto self = shared_from_this();
    p->subscribers.push_back([self](const PaymentEvent& e) {
      if (self->closed_) return;
      self->Queue(sse(e));
      if (e.name == "outcome") self->closing_ = true;
    });
    WatchForHangUp();
  }

  void WatchForHangUp() {
    stream_.async_read_some(net::buffer(scrap_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->Close();
                              if (!self->closed_) self->WatchForHangUp();
                            });
  }

  void Queue(std::string bytes) {
    outbox_.push_back(std::move(bytes));
    if (outbox_.size() == 1) WriteNext();
  }

  void WriteNext() {
    net::async_write(stream_, net::buffer(outbox_.front()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->outbox_.pop_front();
                       if (ec) {
                         self->outbox_.clear();
                         self->Close();
                         return;
                       }
                       if (!self->outbox_.empty()) return self->WriteNext();
                       if (self->closing_) self->Close();
                     });
  }

  void MethodNotAllowed(const char* allow) {
    Response res{http::status::method_not_allowed, 11};
    res.set(http::field::allow, allow);
    res.body() = json{{"error", std::string("this resource takes ") + allow}}.dump();
    Send(std::move(res), parser_->get().keep_alive(), verdict_.allow_origin);
  }

  void Respond(http::status status, std::string body, bool keep, const std::string& origin) {
    Response res{status, 11};
    res.body() = std::move(body);
    Send(std::move(res), keep, origin);
  }

  void Send(Response res, bool keep, const std::string& origin) {
    res.set(http::field::server, "quendal");
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    if (!origin.empty()) {
      res.set(http::field::access_control_allow_origin, origin);
      res.set(http::field::access_control_expose_headers, "Location, Retry-After");
      res.set(http::field::vary, "Origin");
    }
    res.keep_alive(keep);
    res.prepare_payload();
    auto shared = std::make_shared<Response>(std::move(res));
    stream_.expires_after(std::chrono::seconds(server_->settings.read_timeout_s));
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared, keep](beast::error_code ec, size_t) {
                        if (ec || !keep) return self->Close();
                        self->ReadHead();
                      });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    --server_->connections;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Server::Impl* server_;
  Verdict verdict_;
  std::deque<std::string> outbox_;
  bool closing_ = false;  // an event stream whose outcome is queued: closed once it is out
  bool closed_ = false;
  char scrap_[256];
};

void Server::Impl::Accept(tcp::acceptor& acceptor) {
  acceptor.async_accept(ioc, [this, &acceptor](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (!ec) {
      const bool busy = connections >= static_cast<size_t>(settings.max_connections);
      auto session = std::make_shared<Session>(std::move(socket), this);
      if (busy) {
        session->Busy();
      } else {
        session->Begin();
      }
    }
    Accept(acceptor);
  });
}

void Server::Impl::Start(const std::shared_ptr<Payment>& p) {
  if (worker.joinable()) worker.join();  // the last payment's worker, long finished
  running = p;
  const std::string key = p->key, line = p->request.gbk_line;
  worker = std::thread([this, p, key, line] {
    std::string result(QUENDAL_RESULT_SIZE, ' ');
    const int rc = runner->Run(key, line, &result[0], [this, p](const std::string& gbk) {
      PaymentEvent e{"status", json{{"text", quendal_tool::gbk_to_utf8(gbk)}}.dump()};
      net::post(ioc, [this, p, e] { Publish(p, e); });
    });
    std::string stored(QUENDAL_RESULT_SIZE, ' ');
    const int state = runner->Status(key, &stored[0]);
    net::post(ioc, [this, p, rc, state, result] {
      p->rc = rc;
      p->result = result;
      p->settled = true;
      p->settled_at = std::chrono::steady_clock::now();
      // The journal's word on the outcome; where it has none (the keyed call refused before it
      // wrote anything) the call's own answer stands.
      p->state = state >= QUENDAL_KEY_APPROVED ? state : (rc == 0 ? QUENDAL_KEY_APPROVED : -1);
      running.reset();
      Publish(p, PaymentEvent{"outcome", payment_json(*p)});
      p->subscribers.clear();
    });
  });
}

Server::Server(Settings settings, std::string token, std::unique_ptr<PaymentRunner> runner)
    : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  impl_->token = std::move(token);
  impl_->runner = std::move(runner);
  impl_->policy.port = static_cast<unsigned>(impl_->settings.port);
  impl_->policy.origins = impl_->settings.allowed_origins;
  impl_->policy.token = impl_->token;
  Impl* impl = impl_.get();
  impl_->policy.ticket_admits = [impl](const std::string& t) { return impl->TicketAdmits(t); };
}

Server::~Server() {
  if (impl_->worker.joinable()) impl_->worker.join();
}

bool Server::Listen(std::string* error) {
  for (const std::string& address : impl_->settings.addresses) {
    beast::error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->ioc);
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(impl_->settings.port));
    if (!ec) acceptor->open(endpoint.protocol(), ec);
    if (!ec && ip.is_v6()) acceptor->set_option(net::ip::v6_only(true), ec);
    if (!ec && !prepare_listener(static_cast<std::uintptr_t>(acceptor->native_handle()))) {
      ec = net::error::access_denied;
    }
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      if (ip.is_v6() && ec != net::error::address_in_use && impl_->settings.addresses.size() > 1) {
        continue;  // a machine without IPv6 is served on 127.0.0.1 alone
      }
      *error = address + " port " + std::to_string(impl_->settings.port) + ": " + ec.message();
      if (ec == net::error::address_in_use) {
        *error +=
            " — another program holds the port; if it is not a quendal service you know of, it "
            "may be another user's program waiting for the token: find it before you go on";
      }
      return false;
    }
    impl_->acceptors.push_back(std::move(acceptor));
  }
  return true;
}

void Server::Run() {
  for (auto& a : impl_->acceptors) impl_->Accept(*a);
  // Ctrl-C or a service manager's stop: no new connection; a running payment is finished by the
  // destructor's wait for its worker.
  net::signal_set signals(impl_->ioc, SIGINT, SIGTERM);
  signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) Stop();
  });
  impl_->ioc.run();
}

void Server::Stop() {
  net::post(impl_->ioc, [impl = impl_.get()] {
    for (auto& a : impl->acceptors) a->close();
    impl->ioc.stop();
  });
}

}  // namespace quendal_bridge
