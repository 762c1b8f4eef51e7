// The small Windows seams: time, what the process costs, the machine's name,
// the console, stop requests, and the shared error texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <ctime>

#include "platform/host_name.h"
#include "platform/local_time.h"
#include "platform/process_usage.h"
#include "platform/stop_requests.h"
#include "platform/terminal.h"
#include "platform/usb_serial.h"
#include "platform/windows/stop_requests_windows.h"
#include "platform/windows/win_error.h"

namespace velloquin {
namespace {

TEST(WallTimeWindows, IsTheSystemsTimeWithTheZonesOffset) {
  FILETIME before_time{};
  ::GetSystemTimeAsFileTime(&before_time);
  WallTime now;
  ASSERT_TRUE(WallTimeNow(&now));
  const int64_t before_ms =
      ((static_cast<int64_t>(before_time.dwHighDateTime) << 32 | before_time.dwLowDateTime) -
       116444736000000000LL) / 10000;
  EXPECT_GE(now.unix_ms, before_ms - 20);  // the coarse clock may lag the precise one
  EXPECT_LT(now.unix_ms, before_ms + 2000);
  // Whole quarter hours within a day's span (UTC-12 to UTC+14).
  EXPECT_EQ(now.utc_offset_s % 900, 0) << now.utc_offset_s;
  EXPECT_GE(now.utc_offset_s, -12 * 3600);
  EXPECT_LE(now.utc_offset_s, 14 * 3600);
  // The zone's own figures: the bias (minutes west), less daylight saving's
  // when it is in force.
  TIME_ZONE_INFORMATION zone{};
  const DWORD which = ::GetTimeZoneInformation(&zone);
  if (which != TIME_ZONE_ID_INVALID) {
    LONG bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    EXPECT_EQ(now.utc_offset_s, -bias * 60);
  }
  std::tm local{};
  ASSERT_TRUE(LocalTimeNow(&local));
  EXPECT_GE(local.tm_year, 120);
}

TEST(ProcessUsageWindows, ThreadTimeGrowsWithWork) {
  const double start = ThreadCpuMs();
  const ProcessUsage before = ReadProcessUsage();
  // Busy until the thread has been charged a good many of the scheduler's
  // 15.6 ms ticks; on a machine shared with others that takes longer than
  // the time itself, so the bound is generous.
  volatile uint64_t sink = 0;
  const ULONGLONG give_up = ::GetTickCount64() + 20000;
  while (ThreadCpuMs() - start < 100.0 && ::GetTickCount64() < give_up) {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<uint64_t>(i) * 7;
  }
  const double spent = ThreadCpuMs() - start;
  ASSERT_GE(spent, 100.0);
  const ProcessUsage after = ReadProcessUsage();
  EXPECT_GE(after.cpu_ms - before.cpu_ms, spent - 16.0) << "the thread's time is the process's too";
  EXPECT_GE(after.cpu_ms, after.thread_cpu_ms);
  EXPECT_GE(after.thread_cpu_ms, start + spent - 16.0);
  EXPECT_GT(after.max_rss_kb, 0);
  const ProcessHoldings holdings = ReadProcessHoldings();
  EXPECT_GT(holdings.rss_kb, 0);
  EXPECT_TRUE(holdings.open_descriptors > 0 || holdings.open_descriptors == -1)
      << holdings.open_descriptors;
  EXPECT_LE(holdings.rss_kb, ReadProcessUsage().max_rss_kb) << "the peak holds what is now";
}

TEST(HostNameWindows, IsTheMachinesName) {
  const std::string name = HostName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

TEST(ErrorTextWindows, NamesTheNumberAndTheSystemsMessage) {
  const std::string text = WindowsErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(text.rfind("error 2 (", 0), 0u) << text;
  EXPECT_EQ(text.back(), ')');
  EXPECT_GT(text.size(), std::string("error 2 ()").size());
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(text.find('\r'), std::string::npos) << "one line";
  EXPECT_EQ(WindowsErrorText(0xE0FFFFFFul), "error 3774873599 (unknown error)");
  EXPECT_EQ(WindowsErrorText(10061).rfind("error 10061 (", 0), 0u) << "Winsock's too";
}

TEST(ErrorTextWindows, Utf8AndUtf16RoundTrip) {
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x96\xA8";  // with a pair
  const std::wstring wide = WideFromUtf8(text);
  EXPECT_EQ(wide.size(), 10u);
  EXPECT_EQ(Utf8FromWide(wide), text);
  EXPECT_EQ(WideFromUtf8(""), L"");
  EXPECT_EQ(Utf8FromWide(L""), "");
  EXPECT_EQ(WideFromUtf8("\xFF"), L"\xFFFD") << "not UTF-8";
}

TEST(TerminalWindows, OutputThatIsNoConsoleHasNoSize) {
  // Under a test runner standard output is a pipe or a file more often than
  // not; then neither question may claim a console.
  DWORD mode = 0;
  if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
    TerminalSize size;
    if (StandardOutputIsTerminal()) {
      EXPECT_TRUE(StandardOutputSize(&size));
      EXPECT_GT(size.columns, 0);
      EXPECT_GT(size.lines, 0);
    }
    GTEST_SKIP() << "standard output is a console here";
  }
  EXPECT_FALSE(StandardOutputIsTerminal());
  TerminalSize size{7, 9};
  EXPECT_FALSE(StandardOutputSize(&size));
  EXPECT_EQ(size.columns, 7) << "untouched";
  WatchTerminalResizes();
  EXPECT_EQ(TerminalResizes(), 0);
}

// Every console control event is a stop request; only Ctrl-C is the
// operator's own, which a front end may ask to confirm.
TEST(StopRequestsWindows, ConsoleEventsCountAsStopRequests) {
  StopRequests::Install();
  const int before = StopRequests::Count();
  if (!StopRequests::Urgent()) {
    EXPECT_TRUE(TakeConsoleControlEvent(CTRL_C_EVENT));
    EXPECT_EQ(StopRequests::Count(), before + 1);
    EXPECT_FALSE(StopRequests::Urgent());
  }
  const int seen = StopRequests::Count();
  for (DWORD event : {CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    EXPECT_TRUE(TakeConsoleControlEvent(event)) << event;
  }
  EXPECT_EQ(StopRequests::Count(), seen + 4);
  EXPECT_TRUE(StopRequests::Urgent());
  EXPECT_FALSE(TakeConsoleControlEvent(99));
  EXPECT_EQ(StopRequests::Count(), seen + 4);
}

TEST(UsbSerialWindows, NotToldForComPorts) {
  EXPECT_EQ(UsbSerialNumber("\\\\.\\COM3"), "");
  EXPECT_EQ(UsbSerialNumber("sim:mode=boot"), "");
}

}  // namespace
}  // namespace velloquin
