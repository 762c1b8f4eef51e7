// The settings file as Windows keeps it: whole-file reads, the lock file,
// replacing the file at once, and what counts as read-only.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/settings_file.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The lock that a save of `settings_path` takes: on a named stream of its
// folder where the folder can have one (NTFS), else in a lock file beside it.
std::string LockPath(const std::string& settings_path) {
  const std::string file = settings_path + ".lock";
  if (::GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES) return file;
  return settings_path.substr(0, settings_path.find_last_of("\\/")) + ":velloquin-settings.lock";
}

// Whether another handle could take the lock now (without waiting for it).
bool LockIsFree(const std::string& settings_path) {
  HANDLE handle = ::CreateFileA(LockPath(settings_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;  // no lock made: nothing held
  OVERLAPPED at{};
  const bool taken = ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                  1, 0, &at) != 0;
  if (taken) ::UnlockFileEx(handle, 0, 1, 0, &at);
  ::CloseHandle(handle);
  return taken;
}

class SettingsFileWindows : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
};

TEST_F(SettingsFileWindows, MissingFileReadsAsAnEmptyStoreUntilTheFirstSave) {
  // Folders that are not there yet are made by the lock that every save takes.
  const std::string path = dir_.File("a\\b\\settings.reg");
  auto file = OpenSettingsFile(path);
  EXPECT_EQ(file->Path(), path);
  std::string text = "left over";
  EXPECT_EQ(file->Read(&text).outcome, FileResult::kMissing);
  EXPECT_EQ(text, "");
  EXPECT_EQ(file->Stamp(), "");
  EXPECT_TRUE(file->MayWrite());

  FileResult result;
  auto lock = file->Lock(&result);
  ASSERT_NE(lock, nullptr) << result.problem;
  const std::string saved = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\"A\"=\"\xC3\xA9\"\r\n";
  ASSERT_TRUE(file->Replace(saved).ok());
  lock.reset();
  ASSERT_TRUE(file->Read(&text).ok());
  EXPECT_EQ(text, saved) << "bytes as they are: no line-end folding";
  EXPECT_EQ(Slurp(path), saved);
  // Nothing is left beside the file, but the lock file where the folder
  // cannot carry the lock itself.
  const std::vector<std::string> names = Names(dir_.Dir() / "a" / "b");
  EXPECT_TRUE(names == std::vector<std::string>{"settings.reg"} ||
              names == (std::vector<std::string>{"settings.reg", "settings.reg.lock"}))
      << ::testing::PrintToString(names);
}

TEST_F(SettingsFileWindows, TheLockKeepsEveryOtherHolderOutUntilReleased) {
  const std::string path = dir_.File("settings.reg");
  auto file = OpenSettingsFile(path);
  auto other = OpenSettingsFile(path);
  FileResult result;
  auto lock = file->Lock(&result);
  ASSERT_NE(lock, nullptr) << result.problem;
  EXPECT_FALSE(LockIsFree(path));
  lock.reset();
  EXPECT_TRUE(LockIsFree(path));
  // Another copy (every lock opens the file anew, so another thread too).
  auto again = other->Lock(&result);
  ASSERT_NE(again, nullptr) << result.problem;
  EXPECT_FALSE(LockIsFree(path));
}

TEST_F(SettingsFileWindows, ReplaceIsWholeAndKeepsTheFilesAttributes) {
  const std::string path = dir_.File("settings.reg");
  auto file = OpenSettingsFile(path);
  ASSERT_TRUE(file->Replace("old").ok());
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::string large(200000, 'x');
  ASSERT_TRUE(file->Replace(large).ok());
  std::string text;
  ASSERT_TRUE(file->Read(&text).ok());
  EXPECT_EQ(text, large);
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << "the new file keeps the old one's attributes";
  EXPECT_EQ(Names(dir_.Dir()), (std::vector<std::string>{"settings.reg"}));
}

// A reader that holds the file open (letting it be deleted, as every
// station's reader does) sees the old text whole. Whether the system lets
// the file be replaced meanwhile depends on its rename semantics; when it
// does not, the save fails whole, after its retries, and leaves nothing
// behind.
TEST_F(SettingsFileWindows, ReplaceUnderAnOpenReaderIsWholeOrNothing) {
  const std::string path = dir_.File("settings.reg");
  auto file = OpenSettingsFile(path);
  ASSERT_TRUE(file->Replace("old").ok());
  HANDLE reader = ::CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const FileResult result = file->Replace("new");
  char buffer[8] = {};
  DWORD n = 0;
  EXPECT_TRUE(::ReadFile(reader, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "old");
  ::CloseHandle(reader);
  if (result.ok()) {
    EXPECT_EQ(Slurp(path), "new");
  } else {
    EXPECT_EQ(result.problem.rfind("save failed, error 5 (", 0), 0u) << result.problem;
    EXPECT_EQ(Slurp(path), "old");
  }
  EXPECT_EQ(Names(dir_.Dir()), (std::vector<std::string>{"settings.reg"}));
}

TEST_F(SettingsFileWindows, ReadOnlyAttributeMeansNeverRewritten) {
  const std::string path = dir_.File("settings.reg");
  auto file = OpenSettingsFile(path);
  ASSERT_TRUE(file->Replace("kept").ok());
  EXPECT_TRUE(file->MayWrite());
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(file->MayWrite());
  const FileResult refused = file->Replace("lost");
  EXPECT_EQ(refused.problem.rfind("save failed, error 5 (", 0), 0u) << refused.problem;
  std::string text;
  ASSERT_TRUE(file->Read(&text).ok()) << "read-only is still readable";
  EXPECT_EQ(text, "kept");
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(file->MayWrite());
  // A folder's read-only attribute is Explorer's mark of a customised
  // folder, not a refusal: it does not count.
  ASSERT_TRUE(::SetFileAttributesA(dir_.Dir().string().c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(file->MayWrite());
  ::SetFileAttributesA(dir_.Dir().string().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(SettingsFileWindows, FailuresNameTheOperationAndTheSystemsError) {
  const struct {
    std::string path;
    FileResult::Outcome outcome;
    const char* problem_start;
  } reads[] = {
      {dir_.Dir().string(), FileResult::kFailed, "read failed, error 336 ("},
      {"NUL", FileResult::kFailed, "read failed, error 87 ("},
      {"\\\\.\\COM1", FileResult::kFailed, "read failed, error 87 ("},
  };
  for (const auto& c : reads) {
    std::string text;
    FileResult result = OpenSettingsFile(c.path)->Read(&text);
    EXPECT_EQ(result.outcome, c.outcome) << c.path;
    EXPECT_EQ(result.problem.rfind(c.problem_start, 0), 0u) << result.problem;
    EXPECT_EQ(result.problem.back(), ')') << result.problem;
  }
  // Far larger than any settings file.
  const std::string big = dir_.File("big.reg");
  {
    std::ofstream out(big, std::ios::binary);
    out.seekp(17 << 20);
    out.put('x');
  }
  std::string text;
  FileResult result = OpenSettingsFile(big)->Read(&text);
  EXPECT_EQ(result.outcome, FileResult::kTooLarge);
  EXPECT_EQ(result.problem.rfind("read failed, error 223 (", 0), 0u) << result.problem;
  // A save into a folder that is not there (no lock taken to make it).
  result = OpenSettingsFile(dir_.File("none\\settings.reg"))->Replace("x");
  EXPECT_EQ(result.outcome, FileResult::kFailed);
  EXPECT_EQ(result.problem.rfind("save failed, error 3 (", 0), 0u) << result.problem;
  // A lock below a file where its folder should be.
  const std::string blocked = dir_.Write("plain", std::vector<uint8_t>{1}) + "\\sub\\settings.reg";
  FileResult locked;
  EXPECT_EQ(OpenSettingsFile(blocked)->Lock(&locked), nullptr);
  EXPECT_EQ(locked.outcome, FileResult::kFailed);
  EXPECT_EQ(locked.problem.rfind("mkdir failed, error ", 0), 0u) << locked.problem;
}

TEST(SettingsPathWindows, LiesInTheUsersApplicationData) {
  wchar_t saved[32768];
  const DWORD had = ::GetEnvironmentVariableW(L"APPDATA", saved, 32768);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", L"C:\\Users\\op\\AppData\\Roaming"));
  EXPECT_EQ(SystemSettingsPath(), "C:\\Users\\op\\AppData\\Roaming\\Velloquin\\settings.reg");
  ::SetEnvironmentVariableW(L"APPDATA", nullptr);
  wchar_t profile[32768];
  if (::GetEnvironmentVariableW(L"USERPROFILE", profile, 32768) > 0) {
    EXPECT_NE(SystemSettingsPath().find("\\AppData\\Roaming\\Velloquin\\settings.reg"),
              std::string::npos);
  }
  ::SetEnvironmentVariableW(L"APPDATA", had > 0 ? saved : nullptr);
}

}  // namespace
}  // namespace velloquin
