// The settings store on the registry, run against the registry itself in a
// key of the test's own (HKEY_CURRENT_USER\Software\VelloquinTest-<pid>),
// which stands in for HKEY_LOCAL_MACHINE ("Machine") and for the user's
// copy of its SOFTWARE keys ("User"), and is deleted afterwards.
#include "platform/windows/settings_registry_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "iocomm/io_comm.h"
#include "iocomm/port_names.h"
#include "iocomm/tcp_port.h"
#include "station/port_map.h"
#include "support/environment.h"

namespace velloquin {
namespace {

using namespace std::string_literals;

constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix";
constexpr char kKeyBelow[] = "SOFTWARE\\Quorvane\\IOCommZambrix";

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A text as the registry keeps it: UTF-16, as the registry editor shows it.
std::vector<uint8_t> Utf16(const std::wstring& text) {
  std::vector<uint8_t> bytes;
  for (wchar_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = "Software\\VelloquinTest-" + std::to_string(::GetCurrentProcessId());
    ::RegDeleteTreeA(HKEY_CURRENT_USER, base_.c_str());
    ASSERT_EQ(RawCreate("Machine"), ERROR_SUCCESS);
    roots_.machine = "HKEY_CURRENT_USER\\" + base_ + "\\Machine";
    roots_.user = "HKEY_CURRENT_USER\\" + base_ + "\\User";
  }
  void TearDown() override {
    EXPECT_EQ(::RegDeleteTreeA(HKEY_CURRENT_USER, base_.c_str()), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, base_.c_str(), 0, KEY_READ, &gone),
              ERROR_FILE_NOT_FOUND);
  }

  // The machine's keys refuse writes, as HKEY_LOCAL_MACHINE refuses an
  // ordinary user.
  void WithoutMachineRights() {
    roots_.refuse_write = [machine = roots_.machine](const std::string& path) {
      return path.rfind(machine, 0) == 0 ? ERROR_ACCESS_DENIED : 0;
    };
  }

  RegistrySettingsStore Store() {
    return RegistrySettingsStore([this](const std::string& line) { log_.push_back(line); }, roots_);
  }

  // The registry as the registry editor shows it, below the test's key.
  LONG RawCreate(const std::string& below) {
    HKEY key = nullptr;
    LONG rc = ::RegCreateKeyExA(HKEY_CURRENT_USER, (base_ + "\\" + below).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (key) ::RegCloseKey(key);
    return rc;
  }
  // Raw bytes: a text as UTF-16 (Utf16).
  void RawSet(const std::string& below, const std::string& name, DWORD type,
              const std::vector<uint8_t>& data) {
    const std::wstring key(base_.begin(), base_.end());
    const std::wstring sub(below.begin(), below.end());
    const std::wstring value(name.begin(), name.end());
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, (key + L"\\" + sub).c_str(), value.c_str(), type,
                                data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  void RawSetText(const std::string& below, const std::string& name, const std::wstring& text) {
    RawSet(below, name, REG_SZ, Utf16(text + L'\0'));
  }
  void RawSetDword(const std::string& below, const std::string& name, DWORD number) {
    RawSet(below, name, REG_DWORD,
           {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
            static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)});
  }
  // Raw bytes: a text as UTF-16 (Utf16).
  std::optional<RegValue> RawGet(const std::string& below, const std::string& name) {
    std::vector<uint8_t> data(4000);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const std::wstring key(base_.begin(), base_.end());
    const std::wstring sub(below.begin(), below.end());
    const std::wstring value(name.begin(), name.end());
    if (::RegGetValueW(HKEY_CURRENT_USER, (key + L"\\" + sub).c_str(), value.c_str(),
                       RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    data.resize(size);
    return RegValue{static_cast<ValueType>(type), data};
  }
  bool RawExists(const std::string& below) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, (base_ + "\\" + below).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    ::RegCloseKey(key);
    return true;
  }

  std::string base_;
  RegistryRoots roots_;
  std::vector<std::string> log_;
};

std::optional<RegValue> Query(SettingsKey& key, const std::string& name, size_t max = 1000) {
  RegValue value;
  if (key.QueryValue(name, max, &value) != kRegOk) return std::nullopt;
  return value;
}

// What the store writes is what the registry holds, with the registry's own
// type, and what it reads back, byte for byte.
TEST_F(RegistryStoreTest, WritesEachTypeAsTheRegistryHoldsItAndReadsItBack) {
  std::vector<uint8_t> counting(1000);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* name;
    RegValue value;
    DWORD registry_type;
    std::vector<uint8_t> registry_bytes;
  } cases[] = {
      {"ReadIntervalTimeout", {ValueType::kDword, {0x2c, 0x01, 0, 0}}, REG_DWORD, {0x2c, 1, 0, 0}},
      {"FilePath",
       {ValueType::kString, Bytes("C:\\M\xc3\xbcller\\fw.bot\0"s)},
       REG_SZ,
       Utf16(L"C:\\M\u00fcller\\fw.bot"s + L'\0')},
      // The window saves its paths without a terminating zero.
      {"VerFilePath", {ValueType::kString, Bytes("C:\\fw.ver")}, REG_SZ, Utf16(L"C:\\fw.ver")},
      {"Start", {ValueType::kString, Bytes("ABC\0"s)}, REG_SZ, Utf16(L"ABC"s + L'\0')},
      {"End", {ValueType::kBinary, {'A', 'B', 'C'}}, REG_BINARY, {'A', 'B', 'C'}},
      {"Pattern1", {ValueType::kBinary, {0x1b, 0x00, 0xff}}, REG_BINARY, {0x1b, 0x00, 0xff}},
      {"Conversion1", {ValueType::kBinary, {}}, REG_BINARY, {}},
      {"TCP", {ValueType::kBinary, counting}, REG_BINARY, counting},
      {"", {ValueType::kString, Bytes("default\0"s)}, REG_SZ, Utf16(L"default"s + L'\0')},
  };
  {
    RegistrySettingsStore store = Store();
    int error = -1;
    auto key = store.OpenKey(kKey, KeyAccess::kCreate, &error);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(error, kRegOk);
    for (const Case& c : cases) {
      ASSERT_EQ(key->SetValue(c.name, c.value.type, c.value.data), kRegOk) << c.name;
    }
  }
  RegistrySettingsStore store = Store();
  auto key = store.OpenKey(kKey, KeyAccess::kRead, nullptr);
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(Query(*key, c.name), c.value) << c.name;
    std::optional<RegValue> raw = RawGet("Machine\\"s + kKeyBelow, c.name);
    ASSERT_TRUE(raw) << c.name;
    EXPECT_EQ(static_cast<DWORD>(raw->type), c.registry_type) << c.name;
    EXPECT_EQ(raw->data, c.registry_bytes) << c.name;
  }
  EXPECT_TRUE(log_.empty());
}

// A text with a zero byte inside keeps its bytes; the registry (Wine's, at
// least) may add a terminating zero behind them.
TEST_F(RegistryStoreTest, TextWithAZeroInsideKeepsItsBytes) {
  RegistrySettingsStore store = Store();
  auto key = store.OpenKey(kKey, KeyAccess::kCreate, nullptr);
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->SetValue("Pattern4", ValueType::kString, {'x', 0, 'y'}), kRegOk);
  std::optional<RegValue> value = Query(*key, "Pattern4");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, ValueType::kString);
  std::vector<uint8_t> data = value->data;
  if (data.size() == 4 && data.back() == 0) data.pop_back();
  EXPECT_EQ(data, (std::vector<uint8_t>{'x', 0, 'y'}));
}

// A limit counts the bytes of the text as this side reads it, not the
// registry's UTF-16.
TEST_F(RegistryStoreTest, TextLimitCountsTheTextsOwnBytes) {
  RawSetText("Machine\\"s + kKeyBelow, "Start", L"ABCD");        // 5 bytes with its zero
  RawSetText("Machine\\"s + kKeyBelow, "End", L"\u00e9\u00e9");  // 5 bytes in UTF-8
  RegistrySettingsStore store = Store();
  auto key = store.OpenKey(kKey, KeyAccess::kRead, nullptr);
  ASSERT_NE(key, nullptr);
  struct Case {
    const char* name;
    size_t limit;
    int expected;
  } cases[] = {{"Start", 5, kRegOk},
               {"Start", 4, kRegMoreData},
               {"End", 5, kRegOk},
               {"End", 4, kRegMoreData}};
  for (const Case& c : cases) {
    EXPECT_EQ(key->QueryValue(c.name, c.limit, nullptr), c.expected) << c.name << c.limit;
  }
  EXPECT_EQ(Query(*key, "End"), (RegValue{ValueType::kString, Bytes("\xc3\xa9\xc3\xa9\0"s)}));
}

// Every failure is the registry's own number, the one callers compare with.
TEST_F(RegistryStoreTest, FailuresCarryTheRegistrysErrorNumbers) {
  RawCreate("Machine\\"s + kKeyBelow + "\\Ports");
  RawSetDword("Machine\\"s + kKeyBelow, "DebugMode", 3);
  RawSet("Machine\\"s + kKeyBelow, "Pattern2", REG_BINARY, std::vector<uint8_t>(101, 7));
  RawSet("Machine\\"s + kKeyBelow, "Pattern3", REG_BINARY, std::vector<uint8_t>(100, 7));
  RegistrySettingsStore store = Store();
  auto reader = store.OpenKey(kKey, KeyAccess::kRead, nullptr);
  ASSERT_NE(reader, nullptr);
  RegValue untouched{ValueType::kDword, {9, 9, 9, 9}};
  std::string name;

  struct Case {
    const char* what;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"missing value", [&] { return reader->QueryValue("DoExtra", 4, &untouched); }, kRegNotFound},
      {"value above the limit", [&] { return reader->QueryValue("Pattern2", 100, &untouched); },
       kRegMoreData},
      {"4-byte number into 3 bytes", [&] { return reader->QueryValue("DebugMode", 3, nullptr); },
       kRegMoreData},
      {"value of exactly the limit", [&] { return reader->QueryValue("Pattern3", 100, nullptr); },
       kRegOk},
      {"name without case", [&] { return reader->QueryValue("debugmode", 4, nullptr); }, kRegOk},
      {"write through a read-only key",
       [&] {
         return reader->SetValue("DebugMode", ValueType::kDword, {1, 0, 0, 0});
       },
       kRegAccessDenied},
      {"update through a read-only key",
       [&] {
         return reader->UpdateValue("TCP", ValueType::kBinary, 1000,
                                    [](std::vector<uint8_t>*) { return true; });
       },
       kRegAccessDenied},
      {"subkey past the end", [&] { return reader->EnumSubKey(1, &name); }, kRegNoMoreItems},
      {"missing key for reading",
       [&] {
         int error = -1;
         store.OpenKey(std::string(kKey) + "\\Nothing", KeyAccess::kRead, &error);
         return error;
       },
       kRegNotFound},
      {"missing key for writing",
       [&] {
         int error = -1;
         store.OpenKey(std::string(kKey) + "\\Nothing", KeyAccess::kAllAccess, &error);
         return error;
       },
       kRegNotFound},
      {"missing subkey",
       [&] {
         int error = -1;
         reader->OpenSubKey("Nothing", KeyAccess::kRead, &error);
         return error;
       },
       kRegNotFound},
      {"unknown root",
       [&] {
         int error = -1;
         store.OpenKey("HKEY_NOWHERE\\SOFTWARE", KeyAccess::kRead, &error);
         return error;
       },
       kRegNotFound},
      {"creating an empty part",
       [&] {
         int error = -1;
         store.OpenKey(std::string(kKey) + "\\\\Ports", KeyAccess::kCreate, &error);
         return error;
       },
       kRegInvalidParameter},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  EXPECT_EQ(untouched, (RegValue{ValueType::kDword, {9, 9, 9, 9}}));
  EXPECT_EQ(RawGet("Machine\\"s + kKeyBelow, "DebugMode")->data,
            (std::vector<uint8_t>{3, 0, 0, 0}));
  EXPECT_FALSE(RawExists("Machine\\"s + kKeyBelow + "\\Nothing"));
}

// The system's TCP/IP printer ports are read where Windows keeps them, and
// subkeys are found and opened whatever the case of their names.
TEST_F(RegistryStoreTest, ResolvesTcpPortsFromTheSystemsPortMonitorKey) {
  const std::string ports =
      "Machine\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports";
  RawCreate(ports + "\\IP_10.0.0.5");
  RawSetText(ports + "\\IP_10.0.0.5", "IPAddress", L"10.0.0.5");
  RawSetDword(ports + "\\IP_10.0.0.5", "PortNumber", 9100);
  RawCreate(ports + "\\Lpt1_10.0.0.7");
  RawSetText(ports + "\\Lpt1_10.0.0.7", "IPAddress", L"10.0.0.7");
  RawSetDword(ports + "\\Lpt1_10.0.0.7", "PortNumber", 0x10203);
  RegistrySettingsStore store = Store();

  auto key = store.OpenKey(kTcpPortsKey, KeyAccess::kRead, nullptr);
  ASSERT_NE(key, nullptr);
  std::vector<std::string> names;
  std::string name;
  for (uint32_t i = 0; key->EnumSubKey(i, &name) == kRegOk; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"IP_10.0.0.5", "Lpt1_10.0.0.7"}));
  auto port = key->OpenSubKey("ip_10.0.0.5", KeyAccess::kRead, nullptr);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(Query(*port, "portnumber"), (RegValue{ValueType::kDword, {0x8c, 0x23, 0, 0}}));

  struct Case {
    const char* name;
    const char* address;
  } cases[] = {
      {"IP_10.0.0.5", "10.0.0.5:9100"},
      {"Lpt1_10.0.0.7_extra", "10.0.0.7:515"},  // the low 16 bits of the number
      {"ip_10.0.0.5", ""},                      // the port's name is compared with case
      {"10.0.0.9:9100", "10.0.0.9:9100"},
      {"IP_10.0.0.9", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveTcpPortName(&store, c.name), c.address) << c.name;
}

// `map` and the channel's look-up go through the same Ports subkey. The map
// is listed in the registry's order (Wine's is by name).
TEST_F(RegistryStoreTest, PortMapWrittenIsThePortMapReadInItsOrder) {
  RegistrySettingsStore store = Store();
  ASSERT_EQ(WritePortMapEntry(store, kDefaultKeyPath, "COM7", "rfc2217://10.0.0.9:4001"), kRegOk);
  ASSERT_EQ(WritePortMapEntry(store, kDefaultKeyPath, "COM3", "sim:mode=normal"), kRegOk);
  ASSERT_EQ(WritePortMapEntry(store, kDefaultKeyPath, "COM7", "\\\\.\\COM12"), kRegOk);
  std::vector<PortMapEntry> map = ReadPortMap(store, kDefaultKeyPath);
  std::sort(map.begin(), map.end(),
            [](const PortMapEntry& a, const PortMapEntry& b) { return a.port < b.port; });
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].port, "COM3");
  EXPECT_EQ(map[0].device, "sim:mode=normal");
  EXPECT_EQ(map[1].port, "COM7");
  EXPECT_EQ(map[1].device, "\\\\.\\COM12");
  EXPECT_EQ(ResolveDeviceName(&store, kDefaultKeyPath, "com3:"), "sim:mode=normal");
  EXPECT_EQ(RawGet("Machine\\"s + kKeyBelow + "\\Ports", "COM3"),
            (RegValue{ValueType::kString, Utf16(L"sim:mode=normal"s + L'\0')}));
}

// Without the rights to write the machine's key, its values are still read
// and what is written goes to the user's copy, which is read first; the
// operator is told once.
TEST_F(RegistryStoreTest, WithoutMachineRightsWritesGoToTheUsersCopy) {
  const std::string machine = "Machine\\"s + kKeyBelow;
  const std::string user = "User\\"s + kKeyBelow;
  RawCreate(machine);
  RawSetDword(machine, "ReadIntervalTimeout", 300);
  RawSetDword(machine, "DebugMode", 1);
  WithoutMachineRights();
  RegistrySettingsStore store = Store();

  int error = -1;
  auto key = store.OpenKey(kKey, KeyAccess::kAllAccess, &error);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(error, kRegOk);
  EXPECT_FALSE(RawExists(user)) << "the user's copy is made at the first write";
  EXPECT_TRUE(log_.empty());
  ASSERT_EQ(key->SetValue("DebugMode", ValueType::kDword, {2, 0, 0, 0}), kRegOk);
  ASSERT_EQ(key->SetValue("FilePath", ValueType::kString, Bytes("C:\\fw.bot\0"s)), kRegOk);
  EXPECT_EQ(Query(*key, "DebugMode"), (RegValue{ValueType::kDword, {2, 0, 0, 0}}));
  EXPECT_EQ(Query(*key, "ReadIntervalTimeout"), (RegValue{ValueType::kDword, {0x2c, 1, 0, 0}}));
  EXPECT_EQ(RawGet(machine, "DebugMode")->data, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(RawGet(user, "DebugMode")->data, (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_FALSE(RawGet(machine, "FilePath"));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find(roots_.machine + "\\" + kKeyBelow), std::string::npos) << log_[0];
  EXPECT_NE(log_[0].find(roots_.user + "\\" + kKeyBelow), std::string::npos) << log_[0];
  EXPECT_NE(log_[0].find("error 5"), std::string::npos) << log_[0];

  // Another key, a created subkey: same copy, no second notice. Names from
  // both are listed once, the user's first.
  auto ports = store.OpenKey(std::string(kKey) + "\\Ports", KeyAccess::kCreate, &error);
  ASSERT_NE(ports, nullptr);
  EXPECT_TRUE(RawExists(user + "\\Ports"));
  EXPECT_FALSE(RawExists(machine + "\\Ports"));
  EXPECT_EQ(key->ValueNames(),
            (std::vector<std::string>{"DebugMode", "FilePath", "ReadIntervalTimeout"}));
  EXPECT_EQ(log_.size(), 1u);

  // A later store (the next start) reads the same.
  RegistrySettingsStore next = Store();
  auto reader = next.OpenKey(kKey, KeyAccess::kRead, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(Query(*reader, "filepath"), (RegValue{ValueType::kString, Bytes("C:\\fw.bot\0"s)}));
  std::string name;
  EXPECT_EQ(reader->EnumSubKey(0, &name), kRegOk);
  EXPECT_EQ(name, "Ports");
  EXPECT_EQ(reader->EnumSubKey(1, &name), kRegNoMoreItems);
}

// The three ways of opening, against which layers exist, with and without
// the rights to write the machine's key.
TEST_F(RegistryStoreTest, OpeningFindsTheKeyInEitherLayer) {
  struct Case {
    const char* what;
    bool machine_key, user_key, machine_rights;
    KeyAccess access;
    int error;
    bool machine_after, user_after;  // which keys exist afterwards
  } cases[] = {
      {"neither, read", false, false, false, KeyAccess::kRead, kRegNotFound, false, false},
      {"neither, all access", false, false, false, KeyAccess::kAllAccess, kRegNotFound, false,
       false},
      {"neither, create without rights", false, false, false, KeyAccess::kCreate, kRegOk, false,
       true},
      {"neither, create with rights", false, false, true, KeyAccess::kCreate, kRegOk, true, false},
      {"user's only, read", false, true, false, KeyAccess::kRead, kRegOk, false, true},
      {"user's only, all access", false, true, true, KeyAccess::kAllAccess, kRegOk, false, true},
      {"machine's only, all access without rights", true, false, false, KeyAccess::kAllAccess,
       kRegOk, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::RegDeleteTreeA(HKEY_CURRENT_USER, (base_ + "\\Machine\\SOFTWARE").c_str());
    ::RegDeleteTreeA(HKEY_CURRENT_USER, (base_ + "\\User").c_str());
    if (c.machine_key) RawCreate("Machine\\"s + kKeyBelow);
    if (c.user_key) RawCreate("User\\"s + kKeyBelow);
    roots_.refuse_write = nullptr;
    if (!c.machine_rights) WithoutMachineRights();
    RegistrySettingsStore store = Store();
    int error = -1;
    auto key = store.OpenKey(kKey, c.access, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(key != nullptr, c.error == kRegOk);
    EXPECT_EQ(RawExists("Machine\\"s + kKeyBelow), c.machine_after);
    EXPECT_EQ(RawExists("User\\"s + kKeyBelow), c.user_after);
  }
}

// With the rights, writes go to the machine's key, and a user's own value of
// that name, which would hide the new one, is taken away.
TEST_F(RegistryStoreTest, WithMachineRightsAWriteReplacesTheUsersOwnValue) {
  const std::string machine = "Machine\\"s + kKeyBelow;
  const std::string user = "User\\"s + kKeyBelow;
  RawCreate(machine);
  RawSetText(user, "FilePath", L"C:\\old.bot");
  RawSetText(user, "VerFilePath", L"C:\\old.ver");
  RegistrySettingsStore store = Store();
  auto key = store.OpenKey(kKey, KeyAccess::kAllAccess, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(Query(*key, "FilePath"), (RegValue{ValueType::kString, Bytes("C:\\old.bot\0"s)}));
  ASSERT_EQ(key->SetValue("FilePath", ValueType::kString, Bytes("C:\\new.bot\0"s)), kRegOk);
  EXPECT_EQ(Query(*key, "FilePath"), (RegValue{ValueType::kString, Bytes("C:\\new.bot\0"s)}));
  EXPECT_EQ(RawGet(machine, "FilePath"),
            (RegValue{ValueType::kString, Utf16(L"C:\\new.bot"s + L'\0')}));
  EXPECT_FALSE(RawGet(user, "FilePath"));
  EXPECT_TRUE(RawGet(user, "VerFilePath"));
  EXPECT_TRUE(log_.empty());
}

// Keys outside the machine's SOFTWARE have no user's copy: the system's
// port monitor key refused for writing stays refused.
TEST_F(RegistryStoreTest, SystemKeysRefusedForWritingStayRefused) {
  RawCreate("Machine\\SYSTEM\\CurrentControlSet");
  WithoutMachineRights();
  RegistrySettingsStore store = Store();
  int error = -1;
  EXPECT_EQ(
      store.OpenKey("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet", KeyAccess::kAllAccess, &error),
      nullptr);
  EXPECT_EQ(error, kRegAccessDenied);
  auto reader =
      store.OpenKey("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet", KeyAccess::kRead, &error);
  EXPECT_NE(reader, nullptr);
  EXPECT_FALSE(RawExists("User\\SYSTEM"));
}

// Rows add their addresses to the "TCP" list at the same time, from stores
// of their own: no addition is lost.
TEST_F(RegistryStoreTest, UpdatesFromManyWritersAreNotLost) {
  constexpr int kWriters = 4;
  constexpr int kUpdates = 10;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([this] {
      RegistrySettingsStore store = Store();
      auto key = store.OpenKey(kKey, KeyAccess::kCreate, nullptr);
      if (!key) return;
      for (int i = 0; i < kUpdates; ++i) {
        key->UpdateValue("Count", ValueType::kDword, 4, [](std::vector<uint8_t>* data) {
          data->resize(4);
          ++(*data)[0];
          return true;
        });
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(RawGet("Machine\\"s + kKeyBelow, "Count")->data,
            (std::vector<uint8_t>{kWriters * kUpdates, 0, 0, 0}));
}

// The station uses the registry unless a settings file is named.
TEST(SystemSettingsStore, RegistryUnlessAFileIsNamed) {
  const char* saved = std::getenv("VELLOQUIN_REGISTRY");
  const std::optional<std::string> before =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  UnsetEnvironment("VELLOQUIN_REGISTRY");
  EXPECT_EQ(MakeSystemSettingsStore({})->Where(), "the registry");
  SetEnvironment("VELLOQUIN_REGISTRY", "C:\\velloquin\\settings.reg");
  EXPECT_EQ(MakeSystemSettingsStore({})->Where(), "C:\\velloquin\\settings.reg");
  if (before) {
    SetEnvironment("VELLOQUIN_REGISTRY", *before);
  } else {
    UnsetEnvironment("VELLOQUIN_REGISTRY");
  }
}

}  // namespace
}  // namespace velloquin
