/*
 * Checks the file-backed settings store against an exported key file: reading each value form, the
 * query size limit, writing each type, keeping CRLF line ends, creating a missing file, walking
 * port subkeys and refusing bad writes. Most tests write FixtureText or a variant with WriteFile,
 * then open keys through the fixture's store_ or a second store from MakeStore on the same path.
 * An empty Log() confirms no problem was reported.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include "platform/settings_store_fixture.h"

namespace velloquin {
namespace {

using namespace std::string_literals;
using namespace testing_support;
namespace fs = std::filesystem;

// Names match without regard to case. The dword 0000012c is held little-endian as 2c,01,00,00. A
// quoted string gains a terminating zero, while hex(1) keeps exactly its bytes. "Comm Data"
// continues onto a second line, giving 52 bytes counting 0..25 twice. The empty name reads the @
// default value.
TEST_F(SettingsStoreTest, ReadsEveryValueFormOfAnExportedKeyWithoutCase) {
  WriteFile(FixtureText());
  auto key = Open(KeyAccess::kRead);
  ASSERT_NE(key, nullptr);
  struct Case {
    const char* name;
    RegValue expected;
  } cases[] = {
      {"readintervaltimeout", {ValueType::kDword, {0x2c, 0x01, 0, 0}}},
      {"START", {ValueType::kString, {'A', 'B', 'C', 0}}},
      {"End", {ValueType::kBinary, {'A', 'B', 'C'}}},
      {"Pattern1", {ValueType::kString, {'A', 'B', 'C'}}},
      {"Conversion1", {ValueType::kString, StoreBytes("C:\\Temp\\\"q\"\0"s)}},
      {"Comm data", {ValueType::kBinary, Counting(52, 26)}},
      {"", {ValueType::kString, StoreBytes("default\0"s)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Query(*key, c.name), c.expected) << c.name;
  }
  // A name the section does not give reads as no value, and nothing is logged.
  EXPECT_EQ(Query(*key, "DoExtra"), std::nullopt);
  EXPECT_TRUE(Log().empty());
}

// Values of more than the caller's size are not read, and the caller's
// buffer keeps what it held.
TEST_F(SettingsStoreTest, ValueLargerThanTheLimitIsNotRead) {
  WriteFile(FixtureText());
  auto key = Open(KeyAccess::kRead);
  ASSERT_NE(key, nullptr);
  RegValue value{ValueType::kDword, {9, 9, 9, 9}};
  // Pattern2 holds 101 bytes, one over the limit of 100, so the call reports kRegMoreData and
  // leaves value untouched.
  EXPECT_EQ(key->QueryValue("Pattern2", 100, &value), kRegMoreData);
  EXPECT_EQ(value, (RegValue{ValueType::kDword, {9, 9, 9, 9}}));
  // Pattern3's 100 bytes equal the limit and are read, so a value exactly the caller's size fits.
  EXPECT_EQ(key->QueryValue("Pattern3", 100, &value), kRegOk);
  EXPECT_EQ(value, (RegValue{ValueType::kBinary, Counting(100)}));
}

TEST_F(SettingsStoreTest, WritesEachTypeSoThatItReadsBackByteForByte) {
  WriteFile(FixtureText());
  struct Case {
    const char* name;
    RegValue value;
    // A string ending in a zero is written quoted with escapes, one without the zero as str:, and
    // one with an inner zero as hex(1). "start" overwrites the existing value under the file's own
    // spelling "Start". TCP's 1000 bytes are checked only at the start of their line.
    const char* line;  // how the file shows it
  } cases[] = {
      {"DebugMode", {ValueType::kDword, {3, 0, 0, 0}}, "\"DebugMode\"=dword:00000003\n"},
      {"FilePath",
       {ValueType::kString, StoreBytes("/srv/fw/a \"b\"\\c.bot\0"s)},
       "\"FilePath\"=\"/srv/fw/a \\\"b\\\"\\\\c.bot\"\n"},
      {"VerFilePath",  // the window saves its paths without a terminating zero
       {ValueType::kString, StoreBytes("/srv/velloquin/firmware.ver"s)},
       "\"VerFilePath\"=str:\"/srv/velloquin/firmware.ver\"\n"},
      {"Pattern4", {ValueType::kString, {'x', 0, 'y'}}, "\"Pattern4\"=hex(1):78,00,79\n"},
      {"start", {ValueType::kBinary, {0x1b, 0x00}}, "\"Start\"=hex:1b,00\n"},
      {"TCP", {ValueType::kBinary, Counting(1000)}, "\"TCP\"=hex:00,01,02,"},
  };
  auto key = Open(KeyAccess::kAllAccess);
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases) {
    ASSERT_EQ(key->SetValue(c.name, c.value.type, c.value.data), kRegOk) << c.name;
    // The key sees its own write at once, before any reopening.
    EXPECT_EQ(Query(*key, c.name), c.value) << c.name;
  }
  std::string text = ReadFile();
  // A fresh store reads the file anew, so this checks what was saved rather than what the key
  // holds.
  auto reopened = MakeStore()->OpenKey(kStoreKey, KeyAccess::kRead, nullptr);
  ASSERT_NE(reopened, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(Query(*reopened, c.name), c.value) << c.name;
    EXPECT_NE(text.find(c.line), std::string::npos) << c.line;
  }
  // The rest of the file is as it was, comment included.
  EXPECT_EQ(text.rfind("REGEDIT4\n\n; station settings\n", 0), 0u);
  EXPECT_EQ(Query(*reopened, "Pattern1"), (RegValue{ValueType::kString, {'A', 'B', 'C'}}));
  EXPECT_EQ(Query(*reopened, "Comm Data")->data.size(), 52u);
  EXPECT_TRUE(Log().empty());
}

TEST_F(SettingsStoreTest, KeepsTheCrLfLineEndsOfAFileFromWindows) {
  std::string text = FixtureText();
  // The step of at + 2 skips the inserted '\r' and the '\n' it now precedes. For example, '\n' at
  // 8 becomes '\r' at 8 and '\n' at 9, so the next search starts at 10.
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
    text.insert(at, "\r");
  }
  WriteFile(text);
  auto key = Open(KeyAccess::kAllAccess);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(Query(*key, "Start"), (RegValue{ValueType::kString, {'A', 'B', 'C', 0}}));
  EXPECT_EQ(Query(*key, "Comm Data")->data.size(), 52u);
  ASSERT_EQ(key->SetValue("DoExtra", ValueType::kDword, {1, 0, 0, 0}), kRegOk);
  std::string written = ReadFile();
  EXPECT_NE(written.find("\"DoExtra\"=dword:00000001\r\n"), std::string::npos);
  for (size_t at = written.find('\n'); at != std::string::npos; at = written.find('\n', at + 1)) {
    // at is never 0, since the file begins with REGEDIT4, so at - 1 stays in range.
    ASSERT_EQ(written[at - 1], '\r') << "bare line feed at " << at;
  }
}

TEST_F(SettingsStoreTest, MissingFileReadsAsEmptyAndCreateMakesFileAndFolders) {
  // Neither folder a nor b exists yet.
  path_ = dir_ + "/a/b/settings.reg";
  store_ = MakeStore();
  int error = -1;
  // Reading, and opening for writing, a missing file both give kRegNotFound and make nothing; only
  // kCreate writes.
  EXPECT_EQ(Open(KeyAccess::kRead, &error), nullptr);
  EXPECT_EQ(error, kRegNotFound);
  EXPECT_EQ(Open(KeyAccess::kAllAccess, &error), nullptr);
  EXPECT_EQ(error, kRegNotFound);
  EXPECT_FALSE(fs::exists(dir_ + "/a"));

  auto key = Open(KeyAccess::kCreate, &error);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(error, kRegOk);
  // Creating on a missing file writes just the header, a blank line, the section and a blank line.
  EXPECT_EQ(ReadFile(), "REGEDIT4\n\n[" + std::string(kStoreKey) + "]\n\n");
  EXPECT_EQ(Query(*key, "ReadIntervalTimeout"), std::nullopt);
  ASSERT_EQ(key->SetValue("Comm data", ValueType::kBinary, Counting(52)), kRegOk);
  EXPECT_EQ(Query(*Open(KeyAccess::kRead), "COMM DATA"),
            (RegValue{ValueType::kBinary, Counting(52)}));
  // Creating an existing key opens it; the file is not touched.
  std::string before = ReadFile();
  // The path matches the existing section without regard to case.
  EXPECT_NE(
      Open(KeyAccess::kCreate, &error, "hkey_local_machine\\software\\quorvane\\iocommzambrix"),
      nullptr);
  EXPECT_EQ(ReadFile(), before);
}

TEST_F(SettingsStoreTest, ResolvesPortMonitorPortsThroughSubkeysInFileOrder) {
  WriteFile(FixtureText());
  EXPECT_NE(Open(KeyAccess::kRead, nullptr, "HKEY_LOCAL_MACHINE\\SYSTEM"),
            nullptr);  // no own section
  auto ports = Open(KeyAccess::kRead, nullptr, kPortMonitorPortsKey);
  ASSERT_NE(ports, nullptr);
  std::vector<std::string> addresses;
  std::string name;
  uint32_t index = 0;
  // After the loop, index equals the number of subkeys, here 2, and that index must report
  // kRegNoMoreItems.
  for (; ports->EnumSubKey(index, &name) == kRegOk; ++index) {
    int error = -1;
    auto port = ports->OpenSubKey(name, KeyAccess::kRead, &error);
    ASSERT_NE(port, nullptr) << name << " " << error;
    auto ip = Query(*port, "IPAddress", 300);
    auto number = Query(*port, "PortNumber", 4);
    ASSERT_TRUE(ip && number);
    // The port is read little-endian from its first two bytes: dword:0000238c gives 0x238c = 9100
    // and 00000203 gives 515. The string's stored terminating zero lets data() be used as a C
    // string.
    addresses.push_back(name + "=" + reinterpret_cast<const char*>(ip->data.data()) + ":" +
                        std::to_string(number->data[0] | number->data[1] << 8));
  }
  EXPECT_EQ(ports->EnumSubKey(index, &name), kRegNoMoreItems);
  EXPECT_EQ(addresses,
            (std::vector<std::string>{"IP_10.0.0.5=10.0.0.5:9100", "Lpt1_10.0.0.7=10.0.0.7:515"}));
  int error = -1;
  EXPECT_EQ(ports->OpenSubKey("IP_10.0.0.9", KeyAccess::kRead, &error), nullptr);
  EXPECT_EQ(error, kRegNotFound);
}

TEST_F(SettingsStoreTest, ReadOnlyKeysAndUnwritableNamesAreRefused) {
  WriteFile(FixtureText());
  std::string before = ReadFile();
  auto read_only = Open(KeyAccess::kRead);
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(read_only->SetValue("DebugMode", ValueType::kDword, {1, 0, 0, 0}), kRegAccessDenied);
  auto key = Open(KeyAccess::kAllAccess);
  ASSERT_NE(key, nullptr);
  // A name holding a line break cannot be written as one line, so it is refused as a parameter
  // error, not an access error.
  EXPECT_EQ(key->SetValue("Debug\nMode", ValueType::kDword, {1, 0, 0, 0}), kRegInvalidParameter);
  int error = -1;
  // "a\\b" has an empty part between its two separators and is refused.
  EXPECT_EQ(key->OpenSubKey("a\\\\b", KeyAccess::kCreate, &error), nullptr);
  EXPECT_EQ(error, kRegInvalidParameter);
  // None of the refused calls changed the file.
  EXPECT_EQ(ReadFile(), before);
}

// A key reads its values when it is opened and after its own writes; a
// write by another key shows in keys opened later.
TEST_F(SettingsStoreTest, KeyReadsASnapshotRefreshedByItsOwnWrites) {
  WriteFile(FixtureText());
  auto first = Open(KeyAccess::kAllAccess);
  // second comes from its own store, as another station would.
  auto second = MakeStore()->OpenKey(kStoreKey, KeyAccess::kAllAccess, nullptr);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(second->SetValue("DebugMode", ValueType::kDword, {2, 0, 0, 0}), kRegOk);
  EXPECT_EQ(Query(*first, "DebugMode"), std::nullopt);
  // first's save works on the file as it stands, so after it first sees second's DebugMode as well
  // as its own DoExtra.
  ASSERT_EQ(first->SetValue("DoExtra", ValueType::kDword, {1, 0, 0, 0}), kRegOk);
  EXPECT_EQ(Query(*first, "DebugMode"), (RegValue{ValueType::kDword, {2, 0, 0, 0}}));
  EXPECT_EQ(Query(*Open(KeyAccess::kRead), "DoExtra"), (RegValue{ValueType::kDword, {1, 0, 0, 0}}));
}

}  // namespace
}  // namespace velloquin
