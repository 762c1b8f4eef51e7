/*
 * Tests UnlockKeyTable in two parts. Its region must hold the 256-entry CRC-16 table, two bytes
 * per entry with the low byte first, and then the key bytes, with KeyStart pointing just past the
 * table. Load must accept a file of exactly 512 bytes and refuse a missing file, a file of any
 * other size or a folder. Each refusal gives a message naming the path and the reason.
 */
#include "bootloader/unlock_key.h"

#include <gtest/gtest.h>

#include <vector>

#include "bootloader/crc16.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

using testing_support::TempDir;

// Byte i is i*7+3 cut to 8 bits, so index 0 is 3, index 1 is 10 and index 37 (262) wraps to 6;
// since 7 is odd, the pattern repeats only every 256 bytes, so a shifted copy shows up as a
// mismatch.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(UnlockKeyTable, RegionIsCrcTableLowByteFirstThenKey) {
  auto bytes = Pattern(kUnlockKeySize);
  std::array<uint8_t, kUnlockKeySize> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  UnlockKeyTable table(key);
  const auto& crc = Crc16Table();
  // Entry e sits at bytes 2e and 2e+1 of the region, so 256 entries fill 512 bytes before
  // KeyStart.
  for (int entry = 0; entry < 256; ++entry) {
    ASSERT_EQ(table.Region()[2 * entry], crc[entry] & 0xFF) << entry;
    ASSERT_EQ(table.Region()[2 * entry + 1], crc[entry] >> 8) << entry;
  }
  // The 128 bytes before the key are entries 192 to 255.
  EXPECT_EQ(table.KeyStart()[-128], 0x00);  // entry 192 = 0x5000
  // Offset -128 from KeyStart is byte 384 = 2*192, the low byte of entry 192, so -127 is its high
  // byte.
  EXPECT_EQ(table.KeyStart()[-127], 0x50);
  // Offset -2 is byte 510 = 2*255, the low byte of the last entry.
  EXPECT_EQ(table.KeyStart()[-2], 0x40);  // entry 255 = 0x4040
  // The key follows the table verbatim, with no gap or reordering.
  for (size_t i = 0; i < kUnlockKeySize; ++i) ASSERT_EQ(table.KeyStart()[i], bytes[i]);
}

TEST(UnlockKeyTable, LoadAcceptsExactly512Bytes) {
  TempDir dir;
  std::string error;
  // The last byte is checked so that a read cut short by one byte would fail.
  auto table = UnlockKeyTable::Load(dir.Write("UnlockKey.bin", Pattern(512)), &error);
  ASSERT_NE(table, nullptr) << error;
  EXPECT_EQ(table->KeyStart()[511], Pattern(512)[511]);
}

TEST(UnlockKeyTable, LoadRefusesMissingOrWrongSizedFilesAndSaysWhy) {
  TempDir dir;
  struct Case {
    const char* name;
    // For a size of -1, dir.File gives a path that is never created, so Load meets no file at all.
    int size;  // -1: no file at all
    const char* reason;
  } cases[] = {
      {"missing", -1, "Cannot open unlock key table"},
      {"empty", 0, "is 0 bytes, not 512 bytes"},
      {"short", 511, "is 511 bytes, not 512 bytes"},
      {"long", 513, "is larger than 512 bytes"},
  };
  for (const Case& c : cases) {
    std::string path = c.size < 0 ? dir.File(c.name) : dir.Write(c.name, Pattern(c.size));
    std::string error;
    EXPECT_EQ(UnlockKeyTable::Load(path, &error), nullptr) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    // Every refusal message must also carry the path, not only the reason.
    EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
  }
}

TEST(UnlockKeyTable, LoadOfAFolderFails) {
  TempDir dir;
  std::string error;
  // Only a non-empty error is required; the wording for a folder is not pinned.
  EXPECT_EQ(UnlockKeyTable::Load(dir.Path(), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace velloquin
