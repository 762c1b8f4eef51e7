// `velloquin-cli ports` and `map` on a fake device tree and a settings file
// of their own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/map_command.h"
#include "cli/ports_command.h"
#include "iocomm/io_comm.h"
#include "iocomm/port_names.h"
#include "station/port_map.h"
#include "support/linux/fake_device_tree.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

using testing_support::FakeDeviceTree;
using testing_support::TempDir;

// The by-id link name of the FTDI adapter; the fixture makes it the link of ttyUSB0, and map
// stores it in place of the device.
constexpr char kFtdiLink[] = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two adapters are registered: ttyUSB0 with a serial number and a by-id link, and ttyACM0 with
// neither. The adapter list is taken once here, so a later change to the tree needs it taken
// again.
struct MapFixture {
  MapFixture() {
    tree.AddUsbAdapter("ttyUSB0", "0403", "6001", "A50285BI", "FT232R USB UART", "FTDI", kFtdiLink);
    tree.AddUsbAdapter("ttyACM0", "2341", "0043", "", "Uno", "", "");
    adapters = ListSerialAdapters(tree.Roots());
  }
  // A fresh store is opened for each call, so each call reads the file as the previous call left
  // it; the path is also the place named in the messages.
  MapCommandResult Map(const std::vector<std::string>& arguments) {
    FileSettingsStore store(path, nullptr);
    return MapCommand(arguments, store, path, adapters);
  }
  // Reads the Ports entries back from the file.
  std::vector<PortMapEntry> Entries() {
    FileSettingsStore store(path, nullptr);
    return ReadPortMap(store, kDefaultKeyPath);
  }
  FakeDeviceTree tree;
  std::vector<SerialAdapter> adapters;
  TempDir dir;
  // Declared after dir, so dir is built first and can supply the path.
  std::string path = dir.File("settings.reg");
};

// Whatever names the adapter (its device, its bare tty name, its link), the
// map gets its stable by-id link; an adapter without one gets its device;
// other specs stay as typed. The entry is what the channel then opens.
TEST(MapCommand, WritesTheStableNameOfTheAdapterTheOperatorMeant) {
  // The device path, the bare tty name and the link of ttyUSB0 all store the link. ttyACM0 has no
  // link, so its device is stored, and sim: and rfc2217 specs stay as typed. "com4:" is stored as
  // "COM4".
  MapFixture f;
  const std::string link = f.tree.Dev("serial/by-id/") + kFtdiLink;
  struct Case {
    std::string port;
    std::string typed;
    std::string stored_port;
    std::string stored;
  } cases[] = {
      {"COM3", f.tree.Dev("ttyUSB0"), "COM3", link},
      {"com4:", "ttyUSB0", "COM4", link},
      {"COM5", link, "COM5", link},
      {"COM6", "ttyACM0", "COM6", f.tree.Dev("ttyACM0")},
      {"COM7", "sim:mode=normal", "COM7", "sim:mode=normal"},
      {"COM8", "rfc2217://10.0.0.9:4001", "COM8", "rfc2217://10.0.0.9:4001"},
  };
  for (const Case& c : cases) {
    MapCommandResult result = f.Map({c.port, c.typed});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.stored_port + " = " + c.stored + "  (" + f.path + ")\n");
    FileSettingsStore store(f.path, nullptr);
    // Resolving "COMn:" must return the stored entry, since that is what a channel opens.
    EXPECT_EQ(ResolveDeviceName(&store, kDefaultKeyPath, c.stored_port + ":"), c.stored);
  }
  // Mapping again replaces the entry; the file reads as text.
  EXPECT_EQ(f.Map({"COM3", "ttyACM0"}).exit_code, 0);
  // Remapping COM3 must rewrite its value in the Ports section rather than add a second COM3 line.
  std::string text = ReadAll(f.path);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix\\Ports]\n"
                      "\"COM3\"=\"" +
                      f.tree.Dev("ttyACM0") + "\"\n"),
            std::string::npos)
      << text;
  std::vector<PortMapEntry> entries = f.Entries();
  // Six entries remain for COM3 to COM8: the remap added none, and COM3 kept its first place.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].port, "COM3");
  EXPECT_EQ(entries[5].device, "rfc2217://10.0.0.9:4001");
}

TEST(MapCommand, ListShowsTheMapAndWhatIsNotPresent) {
  MapFixture f;
  // With no map, the default rule maps COMn to /dev/ttyS<n-1>, so COM1 maps to ttyS0.
  EXPECT_EQ(f.Map({"--list"}).out, "No port map in " + f.path + ": COMn is /dev/ttyS<n-1>.\n");
  // A device that is absent is still mapped with exit 0; only a note goes to err.
  MapCommandResult absent = f.Map({"COM2", "/dev/serial/by-id/usb-No_Such_Adapter-port0"});
  EXPECT_EQ(absent.exit_code, 0);
  EXPECT_EQ(
      absent.err,
      "velloquin-cli map: note: /dev/serial/by-id/usb-No_Such_Adapter-port0 is not present now\n");
  f.Map({"COM1", "ttyUSB0"});
  // Entries are listed in the order they were mapped, with absent devices marked.
  EXPECT_EQ(f.Map({"--list"}).out,
            "COM2  /dev/serial/by-id/usb-No_Such_Adapter-port0  (not present)\n"
            "COM1  " +
                f.tree.Dev("serial/by-id/") + kFtdiLink + "\n");
}

TEST(MapCommand, BadArgumentsAndAnUnwritableFileChangeNothing) {
  MapFixture f;
  // No arguments, one argument, a port that is not COM, an empty device, an extra argument and a
  // misspelled option: each is a usage error.
  const std::vector<std::string> bad[] = {
      {}, {"COM3"}, {"LPT1", "ttyUSB0"}, {"COM3", ""}, {"COM3", "ttyUSB0", "extra"}, {"--lsit"}};
  for (const auto& arguments : bad) {
    MapCommandResult result = f.Map(arguments);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("velloquin-cli map: "), std::string::npos);
    EXPECT_NE(result.err.find("map COMn DEVICE"), std::string::npos) << "with the usage";
  }
  // None of the bad calls creates the settings file.
  EXPECT_FALSE(std::filesystem::exists(f.path));

  // A file that does not parse makes map fail with exit 1 and leaves the file byte for byte.
  f.dir.Write("settings.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\n");  // unparseable
  MapCommandResult result = f.Map({"COM3", "ttyUSB0"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("nothing was changed"), std::string::npos) << result.err;
  EXPECT_EQ(ReadAll(f.path), "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\n");
}

TEST(PortsCommand, ReportNamesEachAdapterItsMapAndItsHolders) {
  MapFixture f;
  f.tree.AddHolder(777, "minicom", "ttyUSB0");
  // The holder is added after the fixture listed the adapters, so they are listed again.
  f.adapters = ListSerialAdapters(f.tree.Roots());
  f.Map({"COM3", "ttyUSB0"});
  f.Map({"COM9", "/dev/serial/by-id/usb-Gone-port0"});
  // Each adapter lists its mapped port, its link, USB ids, product and holder, and an adapter
  // without a map says so. Map entries whose device is missing come last; COM3 shows under ttyUSB0
  // because it was mapped through it.
  EXPECT_EQ(PortsReport(f.adapters, f.Entries()), f.tree.Dev("ttyACM0") +
                                                      "  (not mapped)\n"
                                                      "  USB      2341:0043\n"
                                                      "  product  Uno\n"
                                                      "  in use   no\n" +
                                                      f.tree.Dev("ttyUSB0") +
                                                      "  COM3\n"
                                                      "  by-id    " +
                                                      f.tree.Dev("serial/by-id/") + kFtdiLink +
                                                      "\n"
                                                      "  USB      0403:6001  serial A50285BI\n"
                                                      "  product  FT232R USB UART (FTDI)\n"
                                                      "  in use   by minicom (pid 777)\n"
                                                      "\n"
                                                      "Mapped but not present:\n"
                                                      "  COM9  /dev/serial/by-id/usb-Gone-port0\n");
  // No adapters and no map give a one-line report.
  EXPECT_EQ(PortsReport({}, {}), "No serial devices found.\n");
}

}  // namespace
}  // namespace velloquin
