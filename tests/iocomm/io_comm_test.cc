/*
 * These tests check how a channel classifies port names, normalizes COM names and resolves them to
 * devices, including through the Ports subkey of the channel's settings key. They also check that
 * construction opens nothing, that open applies the settings text and timeouts, and that every
 * open failure leaves no handle and logs the failing call with its error number. The remaining
 * tests cover the USB fallback when the serial configuration is refused, which DebugMode bit 0
 * suppresses, and the close retry after 100 ms.
 */
#include "iocomm/io_comm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/device_names.h"
#include "support/channel_fixture.h"

namespace velloquin {
namespace {

using ::testing::ElementsAre;
using testing_support::ChannelFixture;

struct KindCase {
  const char* name;
  PortType kind;
};

TEST(IOComm, DetectsTheKindFromTheName) {
  // An LPT name with one or two digits is parallel, while LPT123 is USB. An address with a port or
  // the IP_ prefix is TCP, a bare address is USB, and the sim: and rfc2217 names are serial.
  const KindCase cases[] = {
      {"COM3", Serial},           {"com3:", Serial},
      {"\\\\.\\COM12", Serial},   {"LPT1", Parallel},
      {"LPT12", Parallel},        {"LPT123", Usb},
      {"10.0.0.5:9100", Tcp},     {"IP_10.0.0.5", Tcp},
      {"1.2.3.4", Usb},           {"USB001", Usb},
      {"sim:mode=boot,id=1", Serial}, {"rfc2217://127.0.0.1:4001", Serial},
  };
  ChannelFixture f;
  auto channel = f.NewChannel();
  for (const auto& c : cases) {
    channel->PortName = c.name;
    channel->DetectPortType();
    EXPECT_EQ(channel->GetPortType(), c.kind) << c.name;
  }
}

// The system's own device for a COM or LPT port keeps that port's kind, so
// that a port box entry and the device it stands for are driven alike.
TEST(IOComm, DefaultDevicesOfComAndLptPortsKeepTheirKind) {
  ChannelFixture f;
  auto channel = f.NewChannel();
  for (int number : {1, 2, 12, 29}) {
    channel->PortName = DefaultComDevice(number);
    channel->DetectPortType();
    EXPECT_EQ(channel->GetPortType(), Serial) << channel->PortName;
  }
  for (int number : {1, 2, 3}) {
    channel->PortName = DefaultLptDevice(number);
    channel->DetectPortType();
    EXPECT_EQ(channel->GetPortType(), Parallel) << channel->PortName;
  }
}

struct NameCase {
  const char* given;
  const char* port_name;  // PortName after OpenPort
  int com_number;         // the COM port whose default device is opened
};

// The name becomes \\.\COMn, keeping the given case, and the device actually opened is COM n's
// default device.
TEST(IOComm, OpenPortAdjustsComNamesAndResolvesTheDevice) {
  const NameCase cases[] = {
      {"COM1:", "\\\\.\\COM1", 1},
      {"COM12:", "\\\\.\\COM12", 12},
      {"com3", "\\\\.\\com3", 3},
      {"\\\\.\\COM4", "\\\\.\\COM4", 4},
  };
  for (const auto& c : cases) {
    const std::string device = DefaultComDevice(c.com_number);
    ChannelFixture f;
    f.opener.Add(device, f.port);
    auto channel = f.NewChannel();
    f.opener.opened_names.clear();
    EXPECT_NE(channel->OpenPort(c.given, "baud=19200 parity=N data=8 stop=2", 0), 0) << c.given;
    EXPECT_EQ(channel->PortName, c.port_name);
    ASSERT_FALSE(f.opener.opened_names.empty());
    EXPECT_EQ(f.opener.opened_names.back(), device) << c.given;
  }
}

TEST(IOComm, PortsSubkeyMapsComNamesToDevices) {
  ChannelFixture f;
  // A COMn value under the Ports subkey replaces COM5's default device.
  f.settings.SetText(testing_support::kChannelKey + "\\Ports", "COM5", "sim:mode=boot,id=5");
  f.opener.Add("sim:mode=boot,id=5", f.port);
  auto channel = f.NewChannel();
  EXPECT_NE(channel->OpenPort("COM5:", "baud=19200 parity=N data=8 stop=2", 0), 0);
  EXPECT_EQ(f.opener.opened_names.back(), "sim:mode=boot,id=5");
}

TEST(IOComm, ConstructionOpensNoPort) {
  // Another row's port (COM2 here) is never touched by a new channel.
  ChannelFixture f;
  auto com2 = std::make_shared<testing_support::FakePort>(&f.clock);
  f.opener.Add(DefaultComDevice(2), com2);
  auto channel = f.NewChannel();
  EXPECT_EQ(com2->opens, 0);
  EXPECT_TRUE(f.opener.opened_names.empty());
  // A new channel starts from the default configuration, with the DCB length set to kDcbSize.
  EXPECT_EQ(channel->CommConfig, DefaultCommConfig());
  EXPECT_EQ(channel->CommConfig.dcb.length, kDcbSize);
}

TEST(IOComm, CloseThatReleasedTheDeviceAnywayCountsAsClosed) {
  // A Linux close that fails has released the descriptor: the retry finds
  // nothing to close, and the channel must not keep a dead handle.
  ChannelFixture f;
  auto channel = f.OpenChannel();
  // The first close fails and the retry gets EBADF, which is treated as already closed, so Close
  // returns 1.
  f.port->close_failures_left = 1;
  f.port->close_retry_error = EBADF;
  EXPECT_EQ(channel->Close(), 1);
  EXPECT_FALSE(channel->IsOpen());
  // The retry error is reset so that reopening the port succeeds.
  f.port->close_retry_error = 0;
  EXPECT_NE(channel->Open(), 0) << "the row can open its port again";
}

TEST(IOComm, OpenWithoutNameOrOnAnOpenChannel) {
  ChannelFixture f;
  auto channel = f.NewChannel();
  channel->PortName.clear();
  EXPECT_EQ(channel->Open(), 0);
  // An empty name opens nothing and never falls back to COM1's default device.
  EXPECT_THAT(f.opener.opened_names, ::testing::Each(::testing::Ne(DefaultComDevice(1))));

  int handle = channel->OpenPort("COM1:", "baud=19200 parity=N data=8 stop=2", 0);
  ASSERT_NE(handle, 0);
  // A second open changes nothing, not even the stored name or settings.
  EXPECT_EQ(channel->OpenPort("COM9:", "baud=115200 parity=N data=8 stop=1", 1), handle);
  EXPECT_EQ(channel->Open(), handle);
  EXPECT_EQ(channel->PortName, "\\\\.\\COM1");
  EXPECT_EQ(channel->CommSettings, "baud=19200 parity=N data=8 stop=2");
  EXPECT_EQ(f.port->opens, 1);
}

TEST(IOComm, OpenAppliesSettingsTextAndTimeouts) {
  ChannelFixture f;
  auto channel = f.OpenChannel("baud=115200 parity=N data=8 stop=1");
  ASSERT_FALSE(f.port->configs.empty());
  // The settings text is parsed into the DCB of the first configuration applied.
  const Dcb& dcb = f.port->configs.front().dcb;
  EXPECT_EQ(dcb.baud_rate, 115200u);
  EXPECT_EQ(dcb.byte_size, 8);
  EXPECT_EQ(dcb.parity, kNoParity);
  EXPECT_EQ(dcb.stop_bits, kOneStopBit);
  EXPECT_EQ(dcb.length, kDcbSize);
  ASSERT_FALSE(f.port->timeouts.empty());
  EXPECT_EQ(f.port->timeouts.front(), (CommTimeoutValues{500, 40, 300, 30, 300}));
}

// logged is the log line's prefix; the error number is appended to it.
struct OpenFailureCase {
  const char* what;
  int open_error;
  int timeouts_error;
  const char* logged;  // followed by the error number
};

// Every failure returns 0, leaves no handle open, sets ErrorFlag to 1, and logs exactly one line.
TEST(IOComm, OpenFailuresNameTheCallAndTheErrorNumber) {
  const OpenFailureCase cases[] = {
      {"missing device", ENOENT, 0, "IOComm::Open() failed, GetLastError() returned: "},
      {"held elsewhere", EBUSY, 0, "IOComm::Open() failed, GetLastError() returned: "},
      {"not a tty", ENOTTY, 0, "IOComm::Open() failed, GetLastError() returned: "},
      {"timeouts refused", 0, EINVAL,
       "SetCommTimeouts(IOHandle, ....) failed, GetLastError() returned: "},
  };
  for (const auto& c : cases) {
    ChannelFixture f;
    f.port->open_error = c.open_error;
    f.port->timeouts_error = c.timeouts_error;
    auto channel = f.NewChannel();
    EXPECT_EQ(channel->OpenPort("COM1:", "baud=19200 parity=N data=8 stop=2", 0), 0) << c.what;
    EXPECT_FALSE(channel->IsOpen()) << c.what;
    EXPECT_FALSE(f.port->is_open) << c.what << ": no handle left behind";
    EXPECT_EQ(channel->ErrorFlag, 1) << c.what;
    const int error = c.open_error ? c.open_error : c.timeouts_error;
    EXPECT_THAT(f.log.Entries(), ElementsAre(c.logged + std::to_string(error))) << c.what;
  }
}

TEST(IOComm, RefusedSerialConfigurationFallsBackToUsb) {
  ChannelFixture f;
  f.port->config_error = EINVAL;
  auto channel = f.NewChannel();
  // The printer-class device of the fallback cannot be reached: a clean failure.
  EXPECT_EQ(channel->OpenPort("COM1:", "baud=19200 parity=N data=8 stop=2", 0), 0);
  EXPECT_EQ(channel->GetPortType(), Usb);
  EXPECT_FALSE(f.port->is_open);
  EXPECT_THAT(f.log.Entries(), ElementsAre("IOComm::Open() failed, GetLastError() returned: " +
                                           std::to_string(ENODEV)));

  // With DebugMode bit 0 it stays a serial port and the refusal is logged.
  ChannelFixture g;
  g.port->config_error = EINVAL;
  // DebugMode 1 keeps the port serial and logs the refusal with " Ignoring Error", after logging
  // the DebugMode value itself.
  g.settings.SetDword(testing_support::kChannelKey, "DebugMode", 1);
  auto debug = g.NewChannel();
  EXPECT_NE(debug->OpenPort("COM1:", "baud=19200 parity=N data=8 stop=2", 0), 0);
  EXPECT_EQ(debug->GetPortType(), Serial);
  EXPECT_THAT(g.log.Entries(),
              ElementsAre("DebugMode: 1",
                          "SetCommConfig(IOHandle, ....) failed, GetLastError() returned: " +
                              std::to_string(EINVAL) + " Ignoring Error"));
}

TEST(IOComm, CloseRetriesOnceAfter100Ms) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  f.port->close_failures_left = 1;
  int64_t before = f.clock.NowMs();
  EXPECT_EQ(channel->Close(), 1);
  // One failed close is retried after 100 ms, and the retry succeeds.
  EXPECT_EQ(f.clock.NowMs() - before, 100);
  EXPECT_FALSE(channel->IsOpen());

  auto second = f.OpenChannel();
  f.port->close_failures_left = 2;
  // Two failures make Close return 0 and keep the handle; the next Close succeeds because no
  // failures are left.
  EXPECT_EQ(second->Close(), 0);
  EXPECT_TRUE(second->IsOpen()) << "the handle stays held";
  EXPECT_EQ(second->Close(), 1);
}

}  // namespace
}  // namespace velloquin
