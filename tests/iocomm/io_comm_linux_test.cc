// Channels on Linux device names: the kernel's devices for the COM ports,
// and device paths typed into a port box.
#include <gtest/gtest.h>

#include "iocomm/io_comm.h"
#include "support/channel_fixture.h"

namespace velloquin {
namespace {

using testing_support::ChannelFixture;

TEST(IOCommLinux, DevicePathsGoByTheirDriver) {
  const std::pair<const char*, PortType> cases[] = {
      {"/dev/ttyS0", Serial},
      {"/dev/ttyUSB0", Serial},
      {"/dev/serial/by-id/usb-Adapter_1.0-port0", Serial},
      {"/dev/usb/lp0", Usb},
      {"/dev/lp0", Parallel},
  };
  ChannelFixture f;
  auto channel = f.NewChannel();
  for (const auto& [name, kind] : cases) {
    channel->PortName = name;
    channel->DetectPortType();
    EXPECT_EQ(channel->GetPortType(), kind) << name;
  }
}

TEST(IOCommLinux, OpenPortOpensTheKernelsDeviceOrTheTypedPath) {
  const struct {
    const char* given;
    const char* port_name;  // PortName after OpenPort
    const char* device;     // what the opener was asked for
  } cases[] = {
      {"COM1:", "\\\\.\\COM1", "/dev/ttyS0"},
      {"COM12:", "\\\\.\\COM12", "/dev/ttyS11"},
      {"com3", "\\\\.\\com3", "/dev/ttyS2"},
      {"\\\\.\\COM4", "\\\\.\\COM4", "/dev/ttyS3"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
  };
  for (const auto& c : cases) {
    ChannelFixture f;
    f.opener.Add(c.device, f.port);
    auto channel = f.NewChannel();
    f.opener.opened_names.clear();
    EXPECT_NE(channel->OpenPort(c.given, "baud=19200 parity=N data=8 stop=2", 0), 0) << c.given;
    EXPECT_EQ(channel->PortName, c.port_name);
    ASSERT_FALSE(f.opener.opened_names.empty());
    EXPECT_EQ(f.opener.opened_names.back(), c.device) << c.given;
  }
}

}  // namespace
}  // namespace velloquin
