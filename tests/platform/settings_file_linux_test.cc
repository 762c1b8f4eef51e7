// The settings file as Linux keeps it: links, permissions, separate
// processes and the default place in the user's configuration folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "platform/settings_file.h"
#include "platform/settings_store.h"
#include "platform/settings_store_fixture.h"

namespace velloquin {
namespace {

using namespace std::string_literals;
using namespace testing_support;
namespace fs = std::filesystem;

TEST_F(SettingsStoreTest, SavingThroughASymbolicLinkKeepsTheLink) {
  WriteFile(FixtureText());
  fs::rename(path_, dir_ + "/real.reg");
  fs::create_symlink("real.reg", path_);
  ASSERT_EQ(Open(KeyAccess::kAllAccess)->SetValue("DebugMode", ValueType::kDword, {1, 0, 0, 0}),
            kRegOk);
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_NE(ReadFile().find("\"DebugMode\"=dword:00000001"), std::string::npos);
}

// A read-only file or folder is never rewritten. The write bits decide, so
// that this holds even for root, whom chmod alone would not stop.
TEST_F(SettingsStoreTest, ReadOnlyFileOrFolderIsNeverRewritten) {
  struct Case {
    const char* label;
    bool folder;
  } cases[] = {{"file", false}, {"folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::chmod(dir_.c_str(), 0755);
    ::chmod(path_.c_str(), 0644);
    WriteFile(FixtureText());
    auto writable = Open(KeyAccess::kAllAccess);
    ASSERT_NE(writable, nullptr);
    ASSERT_EQ(::chmod(c.folder ? dir_.c_str() : path_.c_str(), c.folder ? 0555 : 0444), 0);
    const std::string before = ReadFile();

    int error = -1;
    EXPECT_EQ(Open(KeyAccess::kAllAccess, &error), nullptr);
    EXPECT_EQ(error, kRegAccessDenied);
    EXPECT_EQ(Open(KeyAccess::kCreate, &error), nullptr);
    EXPECT_EQ(error, kRegAccessDenied);
    EXPECT_EQ(Open(KeyAccess::kCreate, &error, std::string(kStoreKey) + "\\Ports"), nullptr);
    EXPECT_EQ(error, kRegAccessDenied);
    EXPECT_EQ(writable->SetValue("DebugMode", ValueType::kDword, {1, 0, 0, 0}), kRegAccessDenied);
    auto key = Open(KeyAccess::kRead, &error);  // the channel's fallback
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(Query(*key, "End"), (RegValue{ValueType::kBinary, {'A', 'B', 'C'}}));
    EXPECT_EQ(ReadFile(), before);
    EXPECT_FALSE(fs::exists(path_ + ".lock"));
  }
}

TEST_F(SettingsStoreTest, ProcessesSavingAtOnceKeepEveryValue) {
  WriteFile(FixtureText());
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(SaveDistinctValues(path_, w) ? 0 : 1);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto key = Open(KeyAccess::kRead);
  ASSERT_NE(key, nullptr);
  ExpectEveryValueSaved(*key);
  EXPECT_EQ(Query(*key, "Start"), (RegValue{ValueType::kString, {'A', 'B', 'C', 0}}));
  // The lock is taken on the folder: nothing but the file is left in it.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename(), "settings.reg");
  }
}

// Sets environment variables for one test and puts them back afterwards.
class ScopedEnvironment {
 public:
  void Set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(SettingsStorePath, ComesFromTheEnvironment) {
  struct Case {
    const char* registry;
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/tmp/t/settings.reg", "/x", "/h", "/tmp/t/settings.reg"},
      {"", "/x", "/h", "/x/velloquin/settings.reg"},
      {nullptr, "/x", "/h", "/x/velloquin/settings.reg"},
      {nullptr, "relative", "/h", "/h/.config/velloquin/settings.reg"},
      {nullptr, nullptr, "/h", "/h/.config/velloquin/settings.reg"},
  };
  ScopedEnvironment environment;
  for (const Case& c : cases) {
    environment.Set("VELLOQUIN_REGISTRY", c.registry);
    environment.Set("XDG_CONFIG_HOME", c.xdg);
    environment.Set("HOME", c.home);
    EXPECT_EQ(FileSettingsStore::DefaultPath(), c.expected);
  }
}

// The front ends take the station's store from the factory: it must be the
// file that the environment names, not one of its own choosing.
TEST_F(SettingsStoreTest, SystemStoreIsTheFileTheEnvironmentNames) {
  ScopedEnvironment environment;
  environment.Set("VELLOQUIN_REGISTRY", path_.c_str());
  WriteFile(FixtureText());
  auto store = MakeSystemSettingsStore(Logger());
  auto key = store->OpenKey(kStoreKey, KeyAccess::kAllAccess, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(Query(*key, "End"), (RegValue{ValueType::kBinary, {'A', 'B', 'C'}}));
  ASSERT_EQ(key->SetValue("FilePath", ValueType::kString, StoreBytes("/fw/a.bot\0"s)), kRegOk);
  EXPECT_NE(ReadFile().find("\"FilePath\"=\"/fw/a.bot\""), std::string::npos);
  EXPECT_TRUE(Log().empty());
}

// What the file operations report names the call and the system's error.
TEST_F(SettingsStoreTest, FileOperationsNameTheCallAndTheError) {
  std::string text = "left over";
  FileResult missing = OpenSettingsFile(path_)->Read(&text);
  EXPECT_EQ(missing.outcome, FileResult::kMissing);
  EXPECT_EQ(text, "");

  fs::create_directory(path_);  // a folder where the file should be
  FileResult read = OpenSettingsFile(path_)->Read(&text);
  EXPECT_EQ(read.outcome, FileResult::kFailed);
  EXPECT_EQ(read.problem,
            "read failed, error " + std::to_string(EISDIR) + " (" + std::strerror(EISDIR) + ")");

  // A file where a folder should be: the folders cannot be made.
  fs::remove(path_);
  WriteFile("");
  FileResult locked;
  EXPECT_EQ(OpenSettingsFile(path_ + "/sub/settings.reg")->Lock(&locked), nullptr);
  EXPECT_EQ(locked.outcome, FileResult::kFailed);
  EXPECT_EQ(locked.problem,
            "mkdir failed, error " + std::to_string(ENOTDIR) + " (" + std::strerror(ENOTDIR) + ")");
}

// A save keeps the file's permissions: an operator who made it private for
// the station's account keeps it private.
TEST_F(SettingsStoreTest, ReplaceKeepsTheFileMode) {
  WriteFile(FixtureText());
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  auto file = OpenSettingsFile(path_);
  FileResult locked;
  auto lock = file->Lock(&locked);
  ASSERT_NE(lock, nullptr) << locked.problem;
  ASSERT_TRUE(file->Replace("REGEDIT4\n").ok());
  EXPECT_EQ(ReadFile(), "REGEDIT4\n");
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace velloquin
