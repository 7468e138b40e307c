// The calls that set a Windows COM port up, as the serial line makes them at its open. The line
// always calls through this table, which holds Windows' own functions; a test swaps one for a
// driver that refuses it, as some drivers and USB adapters do.
#pragma once

#include <windows.h>

namespace quendal {

struct SerialSetupCalls {
  // Without these the line cannot work: a refusal fails the open.
  decltype(&::GetCommState) get_state = ::GetCommState;
  decltype(&::SetCommState) set_state = ::SetCommState;
  decltype(&::SetCommTimeouts) set_timeouts = ::SetCommTimeouts;
  decltype(&::SetCommMask) set_mask = ::SetCommMask;
  // Advisory: a refusal is traced and the open goes on.
  decltype(&::SetupComm) setup_queues = ::SetupComm;
  decltype(&::PurgeComm) purge = ::PurgeComm;
  decltype(&::EscapeCommFunction) escape = ::EscapeCommFunction;
};

// The table the serial line uses.
SerialSetupCalls& serial_setup_calls();

}  // namespace quendal
