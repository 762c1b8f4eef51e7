// What the settings store's tests share: a key as a station would export it,
// and a fixture with a settings file in a temporary folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"

namespace velloquin::testing_support {

inline constexpr char kStoreKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix";
inline constexpr char kPortMonitorPortsKey[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\"
    "Standard TCP/IP Port\\Ports";

inline std::vector<uint8_t> StoreBytes(std::string_view s) { return {s.begin(), s.end()}; }

inline std::vector<uint8_t> Counting(size_t n, size_t modulo = 256) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i % modulo);
  return data;
}

inline std::string HexList(const std::vector<uint8_t>& data) {
  std::string out;
  for (uint8_t b : data) {
    char piece[4];
    std::snprintf(piece, sizeof piece, "%02x,", b);
    out += piece;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// A key as an operator would export it from a station, plus the port
// monitor's key that the network ports are resolved through.
inline std::string FixtureText() {
  return "REGEDIT4\n"
         "\n"
         "; station settings\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix]\n"
         "\"ReadIntervalTimeout\"=dword:0000012c\n"
         "\"Start\"=\"ABC\"\n"
         "\"End\"=hex:41,42,43\n"
         "\"Pattern1\"=hex(1):41,42,43\n"
         "\"Conversion1\"=\"C:\\\\Temp\\\\\\\"q\\\"\"\n"
         "\"Comm Data\"=hex:" +
         HexList(Counting(26)) + ",\\\n  " + HexList(Counting(26)) +
         "\n"
         "\"Pattern2\"=hex:" +
         HexList(Counting(101)) +
         "\n"
         "\"Pattern3\"=hex:" +
         HexList(Counting(100)) +
         "\n"
         "@=\"default\"\n"
         "\n"
         "[" +
         std::string(kPortMonitorPortsKey) +
         "\\IP_10.0.0.5]\n"
         "\"IPAddress\"=\"10.0.0.5\"\n"
         "\"PortNumber\"=dword:0000238c\n"
         "\n"
         "[" +
         std::string(kPortMonitorPortsKey) +
         "\\Lpt1_10.0.0.7]\n"
         "\"IPAddress\"=\"10.0.0.7\"\n"
         "\"PortNumber\"=dword:00000203\n"
         "\n";
}

// The value of that name, or nothing when the key does not give it.
inline std::optional<RegValue> Query(SettingsKey& key, const std::string& name, size_t max = 1000) {
  RegValue value;
  if (key.QueryValue(name, max, &value) != kRegOk) return std::nullopt;
  return value;
}

// A folder of its own under the test's temporary folder, made without any
// system call of one platform.
inline std::filesystem::path MakeTempFolder(const std::string& stem) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (;;) {
    std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) /
        (stem + std::to_string(random()) + "_" + std::to_string(counter++));
    std::error_code error;
    if (std::filesystem::create_directories(folder, error)) return folder;
    if (error) {
      ADD_FAILURE() << "cannot make " << folder << ": " << error.message();
      return folder;
    }
  }
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempFolder("settings_store_").string();
    path_ = (std::filesystem::path(dir_) / "settings.reg").string();
    store_ = MakeStore();
  }
  void TearDown() override {
    // A test may have made the folder read-only; make it removable again.
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::unique_ptr<FileSettingsStore> MakeStore() {
    return std::make_unique<FileSettingsStore>(path_, Logger());
  }
  SettingsProblemLog Logger() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(line);
    };
  }

  void WriteFile(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  std::string ReadFile() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<SettingsKey> Open(KeyAccess access, int* error = nullptr,
                                    const std::string& path = kStoreKey) {
    return store_->OpenKey(path, access, error);
  }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }

  std::string dir_;
  std::string path_;
  std::unique_ptr<FileSettingsStore> store_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

// Each writer opens its own store and key, as a second running station would.
inline constexpr int kWriters = 4;
inline constexpr int kValuesPerWriter = 12;

inline bool SaveDistinctValues(const std::string& path, int writer) {
  FileSettingsStore store(path, {});
  auto key = store.OpenKey(kStoreKey, KeyAccess::kCreate, nullptr);
  if (!key) return false;
  for (int i = 0; i < kValuesPerWriter; ++i) {
    std::string name = "W" + std::to_string(writer) + "_" + std::to_string(i);
    if (key->SetValue(name, ValueType::kDword,
                      {static_cast<uint8_t>(writer), static_cast<uint8_t>(i), 0, 0}) != kRegOk) {
      return false;
    }
  }
  return true;
}

inline void ExpectEveryValueSaved(SettingsKey& key) {
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      RegValue value;
      std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
      ASSERT_EQ(key.QueryValue(name, 4, &value), kRegOk) << name;
      EXPECT_EQ(value.data,
                (std::vector<uint8_t>{static_cast<uint8_t>(w), static_cast<uint8_t>(i), 0, 0}));
    }
  }
}

}  // namespace velloquin::testing_support
