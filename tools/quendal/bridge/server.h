// The bridge's HTTP/1.1 service on the loopback interface: one thread runs every connection
// (Asio), a worker runs the one payment at a time, and every request passes the gate
// (request_checks.h) before its body is read.
#pragma once

#include <memory>
#include <string>

#include "bridge/payments.h"
#include "bridge/settings.h"

namespace quendal_bridge {

class Server {
 public:
  Server(Settings settings, std::string token, std::unique_ptr<PaymentRunner> runner);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the settings' addresses and port. False with the reason when one cannot be bound (a
  // port already taken: possibly another user's program waiting for the token).
  bool Listen(std::string* error);
  // Serves until Stop; a running payment is waited for before it returns.
  void Run();
  // May be called from any thread or a signal's watcher.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quendal_bridge
