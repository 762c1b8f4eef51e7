// The settings file's stamp on Windows: it is only trusted once the file has
// been left alone for a while, then stays the same until the file changes.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/settings_file.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

// Longer than the time a file must have been still.
constexpr DWORD kStillMs = 2200;

TEST(SettingsFileWindowsStamp, TrustedOnceStillAndChangedByEverySave) {
  testing_support::TempDir dir;
  const std::string path = dir.File("settings.reg");
  auto file = OpenSettingsFile(path);
  EXPECT_EQ(file->Stamp(), "") << "no file";
  ASSERT_TRUE(file->Replace("one").ok());
  EXPECT_EQ(file->Stamp(), "") << "just written: it may change again within the same tick";
  ::Sleep(kStillMs);
  const std::string first = file->Stamp();
  EXPECT_NE(first, "");
  EXPECT_EQ(file->Stamp(), first) << "unchanged file, unchanged stamp";
  EXPECT_EQ(OpenSettingsFile(path)->Stamp(), first) << "the file's, not the object's";

  // Same size, and the write time set back to what it was: the new file
  // (a save puts another file in its place) still tells.
  ASSERT_TRUE(file->Replace("two").ok());
  HANDLE handle = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME long_ago{0x2A5E1200, 0x01D00000};
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &long_ago));
  ::CloseHandle(handle);
  ::Sleep(kStillMs);
  const std::string second = file->Stamp();
  EXPECT_NE(second, "");
  EXPECT_NE(second, first);

  // A folder in the file's place has no stamp.
  ASSERT_TRUE(::DeleteFileA(path.c_str()));
  ASSERT_TRUE(::CreateDirectoryA(path.c_str(), nullptr));
  EXPECT_EQ(file->Stamp(), "");
}

}  // namespace
}  // namespace velloquin
