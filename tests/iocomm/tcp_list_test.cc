// The "TCP" list of network printer addresses when other rows and other
// stations add theirs at the same time: every address that fits is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "iocomm/io_comm.h"
#include "iocomm/tcp_port.h"
#include "platform/settings_store.h"
#include "platform/settings_store_fixture.h"
#include "support/device_channel_fixture.h"

namespace velloquin {
namespace {

using testing_support::DeviceChannelFixture;
using testing_support::FakePeer;
using testing_support::MakeTempFolder;

// Lets `meanwhile` run once just before the first write of the "TCP" value:
// another station that saves between this row's read and its write.
class InterleavingKey final : public SettingsKey {
 public:
  // Wraps a real key for the interleaving store. Reads and lookups go straight through to it.
  // `meanwhile` points at the store's one shared callback, so every key opened from the same
  // InterleavingStore fires the same one-shot hook.
  InterleavingKey(std::unique_ptr<SettingsKey> inner, std::function<void()>* meanwhile)
      : inner_(std::move(inner)), meanwhile_(meanwhile) {}
  const std::string& Path() const override { return inner_->Path(); }
  int QueryValue(const std::string& name, size_t max_size, RegValue* value) override {
    return inner_->QueryValue(name, max_size, value);
  }
  int SetValue(const std::string& name, ValueType type, const std::vector<uint8_t>& data) override {
    Interleave(name);
    return inner_->SetValue(name, type, data);
  }
  // UpdateValue runs the hook too, before the inner update. The other station's save therefore
  // lands first, whichever of the two write calls the row makes.
  int UpdateValue(const std::string& name, ValueType type, size_t max_size,
                  const std::function<bool(std::vector<uint8_t>*)>& change) override {
    Interleave(name);
    return inner_->UpdateValue(name, type, max_size, change);
  }
  int EnumSubKey(uint32_t index, std::string* name) override {
    return inner_->EnumSubKey(index, name);
  }
  std::unique_ptr<SettingsKey> OpenSubKey(const std::string& name, KeyAccess access,
                                          int* error) override {
    return inner_->OpenSubKey(name, access, error);
  }

 private:
  // Only a non-empty callback for the "TCP" value fires. It is moved out and the slot is cleared
  // before it runs, so it runs at most once, and a test can read the slot to learn whether a write
  // of "TCP" was made.
  void Interleave(const std::string& name) {
    if (name != "TCP" || !*meanwhile_) return;
    std::function<void()> once = std::move(*meanwhile_);
    *meanwhile_ = nullptr;
    once();
  }
  std::unique_ptr<SettingsKey> inner_;
  std::function<void()>* meanwhile_;
};

class InterleavingStore final : public SettingsStore {
 public:
  explicit InterleavingStore(const std::string& path) : inner_(path, {}) {}
  std::unique_ptr<SettingsKey> OpenKey(const std::string& path, KeyAccess access,
                                       int* error) override {
    auto key = inner_.OpenKey(path, access, error);
    if (!key) return nullptr;
    // Each key gets the address of the public `meanwhile` member, so a callback set after keys are
    // open still reaches them.
    return std::make_unique<InterleavingKey>(std::move(key), &meanwhile);
  }
  std::function<void()> meanwhile;

 private:
  FileSettingsStore inner_;
};

// Reads the list through a separate plain store on the same file, as another process would, and
// keeps the text up to the first zero byte. A missing key or value gives an empty string.
std::string TcpList(const std::string& path) {
  FileSettingsStore store(path, {});
  auto key =
      store.OpenKey(std::string(kLocalMachineRoot) + kDefaultKeyPath, KeyAccess::kRead, nullptr);
  RegValue value;
  if (!key || key->QueryValue("TCP", kTcpListSize, &value) != kRegOk) return {};
  std::string text(value.data.begin(), value.data.end());
  return text.substr(0, text.find('\0'));
}

TEST(TcpList, AnAddressAnotherStationSavedMeanwhileIsKept) {
  const std::filesystem::path dir = MakeTempFolder("tcp_list_");
  const std::string path = (dir / "settings.reg").string();
  DeviceChannelFixture f;
  InterleavingStore store(path);
  f.env.settings = &store;
  const Ipv4Endpoint second{0x0A000006, 9100};  // 10.0.0.6:9100
  f.network.Add(second, std::make_shared<FakePeer>(&f.clock));

  ASSERT_TRUE(f.OpenNamed("10.0.0.5:9100")->IsOpen());
  EXPECT_EQ(TcpList(path), " 10.0.0.5:9100");

  store.meanwhile = [&] {
    // The other station connects to its printer between this row's read of
    // the list and its write.
    FileSettingsStore other(path, {});
    auto key = other.OpenKey(std::string(kLocalMachineRoot) + kDefaultKeyPath,
                             KeyAccess::kAllAccess, nullptr);
    ASSERT_NE(key, nullptr);
    const std::string list = " 10.0.0.5:9100 10.0.0.9:9100";
    ASSERT_EQ(key->SetValue("TCP", ValueType::kBinary, {list.begin(), list.end()}), kRegOk);
  };
  ASSERT_TRUE(f.OpenNamed("10.0.0.6:9100")->IsOpen());
  EXPECT_EQ(store.meanwhile, nullptr) << "the list was written";
  // The new address comes after the other station's entry, so that entry is kept; writing back the
  // list read before the interleaved save would have lost 10.0.0.9.
  EXPECT_EQ(TcpList(path), " 10.0.0.5:9100 10.0.0.9:9100 10.0.0.6:9100");

  // Connecting again to a listed printer writes nothing.
  store.meanwhile = [] {};
  ASSERT_TRUE(f.OpenNamed("10.0.0.6:9100")->IsOpen());
  // The empty callback is still set, which shows no write of "TCP" was made, since any write would
  // have cleared it.
  EXPECT_NE(store.meanwhile, nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velloquin
