// `velloquin-cli map` on the registry: the entries go to the Ports subkey of
// the settings key, and the texts name the registry where Linux names the
// settings file. The registry is a key of the test's own under
// HKEY_CURRENT_USER, deleted afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "cli/map_command.h"
#include "iocomm/io_comm.h"
#include "iocomm/port_names.h"
#include "platform/windows/settings_registry_windows.h"

namespace velloquin {
namespace {

class MapOnRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = "Software\\VelloquinMapTest-" + std::to_string(::GetCurrentProcessId());
    roots_.machine = "HKEY_CURRENT_USER\\" + base_ + "\\Machine";
    roots_.user = "HKEY_CURRENT_USER\\" + base_ + "\\User";
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, (base_ + "\\Machine").c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
  }
  void TearDown() override { ::RegDeleteTreeA(HKEY_CURRENT_USER, base_.c_str()); }

  MapCommandResult Map(const std::vector<std::string>& arguments) {
    RegistrySettingsStore store([this](const std::string& line) { log_ += line + "\n"; }, roots_);
    return MapCommand(arguments, store, store.Where(), {});
  }

  std::string base_;
  RegistryRoots roots_;
  std::string log_;
};

TEST_F(MapOnRegistryTest, MapsAndListsThroughThePortsSubkey) {
  EXPECT_EQ(Map({"--list"}).out.rfind("No port map in the registry: COMn is ", 0), 0u);
  MapCommandResult mapped = Map({"com3:", "sim:mode=normal"});
  EXPECT_EQ(mapped.exit_code, 0) << mapped.err;
  EXPECT_EQ(mapped.out, "COM3 = sim:mode=normal  (the registry)\n");
  EXPECT_EQ(Map({"--list"}).out, "COM3  sim:mode=normal\n");
  RegistrySettingsStore store({}, roots_);
  EXPECT_EQ(ResolveDeviceName(&store, kDefaultKeyPath, "COM3:"), "sim:mode=normal");
  EXPECT_EQ(log_, "");
}

// A user who may not write the machine's key maps for himself, and is told.
TEST_F(MapOnRegistryTest, WithoutMachineRightsTheMapIsTheUsers) {
  roots_.refuse_write = [machine = roots_.machine](const std::string& path) {
    return path.rfind(machine, 0) == 0 ? ERROR_ACCESS_DENIED : 0;
  };
  MapCommandResult mapped = Map({"COM7", "rfc2217://10.0.0.9:4001"});
  EXPECT_EQ(mapped.exit_code, 0) << mapped.err;
  EXPECT_NE(log_.find("saved for this user in " + roots_.user), std::string::npos) << log_;
  EXPECT_EQ(Map({"--list"}).out, "COM7  rfc2217://10.0.0.9:4001\n");
  HKEY ports = nullptr;
  EXPECT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER,
                            (base_ + "\\User\\SOFTWARE\\Quorvane\\IOCommZambrix\\Ports").c_str(), 0,
                            KEY_READ, &ports),
            ERROR_SUCCESS);
  if (ports) ::RegCloseKey(ports);
}

}  // namespace
}  // namespace velloquin
