// A host's endpoint as the request gives it: what the host link is pointed at, and the ranges a
// request's endpoint must keep to. The request checks (intake) judge a request line by these; the
// quendal command and the simulated hosts use the same ranges for the ports they offer.
#pragma once

#include <cstdint>

namespace quendal {

struct Endpoint {
  static constexpr int kMaxAddress = 19;        // address characters kept from the request line
  static constexpr int kMaxDottedAddress = 15;  // "254.254.254.254"
  static constexpr int32_t kFirstPort = 1000;
  static constexpr int32_t kLastPort = 10000;
  static constexpr int32_t kFirstTimeout = 1;  // seconds
  static constexpr int32_t kLastTimeout = 300;

  static constexpr bool PortAccepted(long port) { return port >= kFirstPort && port <= kLastPort; }
  static constexpr bool TimeoutAccepted(long seconds) {
    return seconds >= kFirstTimeout && seconds <= kLastTimeout;
  }

  char address[kMaxAddress + 1] = {};  // zero-terminated
  int32_t port = 0;
  int32_t timeout_s = 0;  // the receive time-out in seconds, which also bounds the connect
};

}  // namespace quendal
