// A serial adapter that vanishes and comes back, played by pseudo-terminals:
// closing the master side hangs the tty up as an unplugged USB adapter does,
// and the port map's link is then pointed at a new tty, as a
// /dev/serial/by-id link is when the adapter comes back under another name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "iocomm/io_comm.h"
#include "platform/linux/serial_device_linux.h"
#include "platform/settings_store_fixture.h"
#include "support/channel_fixture.h"
#include "support/linux/pty_pair.h"

namespace velloquin {
namespace {

using testing_support::ChannelFixture;
using testing_support::kChannelKey;
using testing_support::MakeTempFolder;
using testing_support::PtyPair;

TEST(VanishingAdapter, IsClosedAndFoundAgainByItsName) {
  const std::filesystem::path dir = MakeTempFolder("vanishing_");
  const std::string link = (dir / "usb-Adapter_A50285BI-if00-port0").string();
  auto first = std::make_unique<PtyPair>();
  ASSERT_EQ(first->error(), 0);
  std::filesystem::create_symlink(first->slave_path(), link);

  ChannelFixture f;
  LinuxSerialOpener system_ports(f.clock);
  f.env.serial = &system_ports;
  f.settings.SetText(std::string(kChannelKey) + "\\Ports", "COM1", link);
  auto channel = f.OpenChannel();
  ASSERT_TRUE(channel->IsOpen());
  EXPECT_EQ(channel->GetLineStatus(), 0u) << "a pseudo-terminal has no modem lines";

  first->CloseMaster();  // the adapter is pulled: the tty is hung up
  PtyPair second;        // and comes back as another tty behind the same link
  ASSERT_EQ(second.error(), 0);
  std::filesystem::remove(link);
  std::filesystem::create_symlink(second.slave_path(), link);

  // The row keeps looking at the lines, as it does while waiting for a
  // printer; the back-off closes the dead tty and opens the link again.
  for (int look = 0; look < 4; ++look) channel->GetLineStatus();
  ASSERT_TRUE(channel->IsOpen());
  const uint8_t hello[] = {'h', 'i'};
  ASSERT_EQ(channel->Output(hello, 2), 1);
  EXPECT_EQ(second.ReadMaster(2, 2000), "hi") << "the bytes go to the new tty";
  bool logged = false;
  for (const std::string& line : f.log.Entries()) {
    logged = logged || line == "IOComm::GetLineStatus() failed, GetLastError() returned: 5";
  }
  EXPECT_TRUE(logged);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velloquin
