// The Windows serial line on a real COM device (under wine: a dosdevices link to a pty), named by
// QUENDAL_TEST_COM: the port is its opener's alone, so a second opener fails before it purges or
// writes anything; a driver that refuses a set-up call the line needs fails the open and leaves
// the port closed, one that refuses an advisory call is traced and the port opens.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/wire_trace.h"
#include "pos/com_port.h"
#include "pos/serial_setup_win32.h"
#include "support/test_env.h"

namespace quendal {
namespace {

// The COM number the test may use, or 0 when none is named.
int test_com() {
  const char* com = std::getenv("QUENDAL_TEST_COM");
  return com == nullptr ? 0 : std::atoi(com);
}

TEST(NativeLine, SecondOpenerOfAHeldPortFails) {
  const int number = test_com();
  if (number == 0) GTEST_SKIP() << "QUENDAL_TEST_COM names no COM port";
  CComPort owner;
  ASSERT_EQ(owner.Open(number, 9600), 1);
  CComPort second;
  EXPECT_EQ(second.Open(number, 9600), 0);
  EXPECT_EQ(second.IsOpen(), 0);
  EXPECT_EQ(owner.IsOpen(), 1);
  owner.Close();
  EXPECT_EQ(second.Open(number, 9600), 1);
  second.Close();
}

// A driver that refuses the call it stands in for, as a USB adapter's does.
template <typename... Args>
BOOL WINAPI refuse(HANDLE, Args...) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

struct SetupCase {
  const char* call;  // as the trace names it
  bool required;     // the line cannot work without it
  void (*refuse_it)(SerialSetupCalls& calls);
};

const SetupCase kSetupCases[] = {
    {"SetCommMask", true, [](SerialSetupCalls& c) { c.set_mask = refuse<DWORD>; }},
    {"SetCommTimeouts", true, [](SerialSetupCalls& c) { c.set_timeouts = refuse<LPCOMMTIMEOUTS>; }},
    {"GetCommState", true, [](SerialSetupCalls& c) { c.get_state = refuse<LPDCB>; }},
    {"SetCommState", true, [](SerialSetupCalls& c) { c.set_state = refuse<LPDCB>; }},
    {"SetupComm", false, [](SerialSetupCalls& c) { c.setup_queues = refuse<DWORD, DWORD>; }},
    {"PurgeComm", false, [](SerialSetupCalls& c) { c.purge = refuse<DWORD>; }},
    {"EscapeCommFunction(SETDTR)", false, [](SerialSetupCalls& c) { c.escape = refuse<DWORD>; }},
};

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(NativeLine, RefusedSetUpCallFailsTheOpenOnlyWhenTheLineNeedsIt) {
  const int number = test_com();
  if (number == 0) GTEST_SKIP() << "QUENDAL_TEST_COM names no COM port";
  const std::string trace_path = quendal_test::make_temp_file();
  quendal_test::set_env("QUENDAL_TRACE", trace_path);
  for (const SetupCase& c : kSetupCases) {
    SCOPED_TRACE(c.call);
    const SerialSetupCalls windows_own = serial_setup_calls();
    c.refuse_it(serial_setup_calls());
    wire_trace::BeginCall();
    CComPort port;
    const int opened = port.Open(number, 9600);
    const int is_open = port.IsOpen();
    port.Close();
    wire_trace::EndCall();
    serial_setup_calls() = windows_own;

    EXPECT_EQ(opened, c.required ? 0 : 1);
    EXPECT_EQ(is_open, opened);
    // Support reads which call the driver refused, and with which error.
    const std::string said = "COM" + std::to_string(number) + (c.required ? " not opened: " : " ") +
                             c.call + " refused, error 87";
    const std::string trace = file_text(trace_path);
    EXPECT_NE(trace.find(said), std::string::npos) << trace;
    // Nothing of the failed open is left behind: the port opens again at once.
    CComPort again;
    EXPECT_EQ(again.Open(number, 9600), 1);
    again.Close();
  }
  quendal_test::unset_env("QUENDAL_TRACE");
  quendal_test::remove_file(trace_path);
}

COMMTIMEOUTS g_timeouts_given{};

BOOL WINAPI record_timeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  g_timeouts_given = *timeouts;
  return ::SetCommTimeouts(handle, timeouts);
}

// The driver bounds a write with the budget the POSIX line uses: 2 ms a byte at the stored 9600
// baud and half a second more, never without a bound; a read takes what is queued.
TEST(NativeLine, DriverBoundsAWriteWithTheSharedBudget) {
  const int number = test_com();
  if (number == 0) GTEST_SKIP() << "QUENDAL_TEST_COM names no COM port";
  const SerialSetupCalls windows_own = serial_setup_calls();
  serial_setup_calls().set_timeouts = record_timeouts;
  CComPort port;
  const int opened = port.Open(number, 9600);
  port.Close();
  serial_setup_calls() = windows_own;
  ASSERT_EQ(opened, 1);
  EXPECT_EQ(g_timeouts_given.WriteTotalTimeoutMultiplier, 2u);
  EXPECT_EQ(g_timeouts_given.WriteTotalTimeoutConstant, 500u);
  EXPECT_EQ(write_budget(9600).ForBytes(512), 512 * 2 + 500);
  EXPECT_EQ(g_timeouts_given.ReadIntervalTimeout, MAXDWORD);
}

}  // namespace
}  // namespace quendal
