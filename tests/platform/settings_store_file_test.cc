// The settings store's file as it is shared and damaged: files that cannot
// be parsed, saves at the same time, and a file whose operations fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <thread>

#include "platform/settings_file.h"
#include "platform/settings_store.h"
#include "platform/settings_store_fixture.h"

namespace velloquin {
namespace {

using namespace std::string_literals;
using namespace testing_support;
namespace fs = std::filesystem;

struct CorruptCase {
  const char* label;
  std::string text;
  const char* where;  // what the report names besides the file
};

class SettingsStoreCorruptTest : public SettingsStoreTest,
                                 public ::testing::WithParamInterface<CorruptCase> {};

// A file that cannot be parsed shows no values, is reported once, and is
// never rewritten: not by opening for writing, creating or saving.
TEST_P(SettingsStoreCorruptTest, ShowsNoValuesReportsOnceAndIsNeverRewritten) {
  WriteFile(FixtureText());
  auto writable = Open(KeyAccess::kAllAccess);  // opened while the file was sound
  ASSERT_NE(writable, nullptr);
  WriteFile(GetParam().text);
  const std::string before = ReadFile();

  int error = -1;
  auto key = Open(KeyAccess::kRead, &error);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(error, kRegOk);
  EXPECT_EQ(Query(*key, "ReadIntervalTimeout"), std::nullopt);
  EXPECT_EQ(Query(*key, "Start"), std::nullopt);
  std::string name;
  EXPECT_EQ(key->EnumSubKey(0, &name), kRegNoMoreItems);
  EXPECT_EQ(Open(KeyAccess::kAllAccess, &error), nullptr);
  EXPECT_EQ(error, kRegBadFile);
  EXPECT_EQ(Open(KeyAccess::kCreate, &error, std::string(kStoreKey) + "\\New"), nullptr);
  EXPECT_EQ(error, kRegBadFile);
  EXPECT_EQ(writable->SetValue("DebugMode", ValueType::kDword, {1, 0, 0, 0}), kRegBadFile);
  EXPECT_NE(Open(KeyAccess::kRead), nullptr);

  EXPECT_EQ(ReadFile(), before);
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(path_), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(GetParam().where), std::string::npos) << log[0];
  EXPECT_EQ(log[0].find('\n'), std::string::npos);
  for (const auto& entry : fs::directory_iterator(dir_)) {  // no temporary file left over
    std::string file = entry.path().filename().string();
    EXPECT_EQ(file, "settings.reg");
  }
}

// What a station shows the operator at start: the same line as the log, at
// once, before any row has opened a key.
TEST_P(SettingsStoreCorruptTest, CheckFileTellsWhatKeepsTheValuesOut) {
  WriteFile(GetParam().text);
  const std::string problem = store_->CheckFile();
  EXPECT_NE(problem.find(path_), std::string::npos) << problem;
  EXPECT_NE(problem.find(GetParam().where), std::string::npos) << problem;
  EXPECT_EQ(Log(), std::vector<std::string>{problem});
}

TEST_F(SettingsStoreTest, CheckFileFindsNothingInASoundOrMissingFile) {
  EXPECT_EQ(store_->CheckFile(), "");
  WriteFile(FixtureText());
  EXPECT_EQ(store_->CheckFile(), "");
  EXPECT_TRUE(Log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsStoreCorruptTest,
    ::testing::Values(
        CorruptCase{"TruncatedInAHexList", FixtureText().substr(0, FixtureText().find("  00,01")),
                    "line 10: the hex list goes on past the end"},
        CorruptCase{"CutInAName", FixtureText().substr(0, FixtureText().find("ABC")), "line 6: "},
        CorruptCase{"NoHeader", "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n", "line 1: "},
        CorruptCase{"Garbage", "REGEDIT4\n\x01\x02\xff\n", "line 2: "},
        CorruptCase{"Utf16", "\xff\xfeR\0E\0G\0"s, "UTF-16"},
        CorruptCase{"BadEscape",
                    "REGEDIT4\n[" + std::string(kStoreKey) + "]\n\"FilePath\"=\"C:\\fw\"\n",
                    "line 3: unknown escape"}),
    [](const auto& info) { return info.param.label; });

// Writers that each add their own entry to one shared value, every one with
// its own store and a key opened before the others wrote: the update works on
// the value as it stands, so no entry is lost.
TEST_F(SettingsStoreTest, UpdatesOfOneValueFromManyWritersKeepEveryEntry) {
  WriteFile(FixtureText());
  constexpr int kEntries = 16;
  std::vector<std::unique_ptr<FileSettingsStore>> stores;
  std::vector<std::unique_ptr<SettingsKey>> keys;
  for (int i = 0; i < kEntries; ++i) {
    stores.push_back(MakeStore());
    keys.push_back(stores.back()->OpenKey(kStoreKey, KeyAccess::kAllAccess, nullptr));
    ASSERT_NE(keys.back(), nullptr);
  }
  auto read_list = [&] {
    auto value = Query(*MakeStore()->OpenKey(kStoreKey, KeyAccess::kRead, nullptr), "List");
    return value ? std::string(value->data.begin(), value->data.end()) : std::string();
  };
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int i = 0; i < kEntries; ++i) {
    writers.emplace_back([&, i] {
      const int rc =
          keys[i]->UpdateValue("List", ValueType::kBinary, 1000, [i](std::vector<uint8_t>* data) {
            data->push_back(static_cast<uint8_t>('A' + i));
            return true;
          });
      if (rc != kRegOk) ++failures;
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  std::string list = read_list();
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, "ABCDEFGHIJKLMNOP");
  // A change that declines leaves the value, and the key sees the new list.
  EXPECT_EQ(keys[0]->UpdateValue("List", ValueType::kBinary, 1000,
                                 [](std::vector<uint8_t>*) { return false; }),
            kRegOk);
  EXPECT_EQ(read_list().size(), 16u);
  EXPECT_TRUE(Log().empty());
}

TEST_F(SettingsStoreTest, ThreadsSavingAtOnceKeepEveryValueAndReadersNeverSeeAPart) {
  WriteFile(FixtureText());
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    while (writing) {
      auto key = store_->OpenKey(kStoreKey, KeyAccess::kRead, nullptr);
      RegValue value;
      if (!key || key->QueryValue("Start", 100, &value) != kRegOk) ++failures;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      if (!SaveDistinctValues(path_, w)) ++failures;
    });
  }
  for (auto& t : writers) t.join();
  writing = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(Log().empty());
  auto key = Open(KeyAccess::kRead);
  ASSERT_NE(key, nullptr);
  ExpectEveryValueSaved(*key);
}

// A settings file in memory whose operations fail on demand, and which
// records what the store did with it.
class FakeSettingsFile final : public SettingsFile {
 public:
  struct State {
    std::string text = FixtureText();
    bool exists = true;
    FileResult read_result;  // returned instead of the text when not kOk
    bool may_write = true;
    FileResult lock_result;               // Lock fails with it when not kOk
    FileResult replace_result;            // Replace fails with it when not kOk
    std::function<void(State&)> on_lock;  // another copy saving just before the lock
    bool locked = false;
    int locks = 0;
    int replaces = 0;
    int replaces_unlocked = 0;
    std::string stamp;  // what Stamp() tells ("" : nothing)
    int reads = 0;
  };

  explicit FakeSettingsFile(std::shared_ptr<State> state) : state_(std::move(state)) {}

  const std::string& Path() const override { return path_; }

  FileResult Read(std::string* text) override {
    text->clear();
    ++state_->reads;
    if (!state_->read_result.ok()) return state_->read_result;
    if (!state_->exists) return {FileResult::kMissing, ""};
    *text = state_->text;
    return {};
  }

  bool MayWrite() override { return state_->may_write; }
  std::string Stamp() override { return state_->stamp; }

  std::unique_ptr<SettingsFileLock> Lock(FileResult* result) override {
    *result = state_->lock_result;
    if (!result->ok()) return nullptr;
    ++state_->locks;
    if (state_->on_lock) state_->on_lock(*state_);
    state_->locked = true;
    return std::make_unique<Hold>(state_);
  }

  FileResult Replace(const std::string& text) override {
    ++state_->replaces;
    if (!state_->locked) ++state_->replaces_unlocked;
    if (!state_->replace_result.ok()) return state_->replace_result;
    state_->text = text;
    state_->exists = true;
    return {};
  }

 private:
  class Hold final : public SettingsFileLock {
   public:
    explicit Hold(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Hold() override { state_->locked = false; }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_;
  std::string path_ = "/station/settings.reg";
};

class SettingsStoreFakeFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileSettingsStore> MakeStore() {
    return std::make_unique<FileSettingsStore>(
        std::make_unique<FakeSettingsFile>(file_),
        [this](const std::string& line) { log_.push_back(line); });
  }

  std::shared_ptr<FakeSettingsFile::State> file_ = std::make_shared<FakeSettingsFile::State>();
  std::vector<std::string> log_;
};

TEST_F(SettingsStoreFakeFileTest, SavesUnderTheLockOverWhatAnotherCopySavedMeanwhile) {
  auto store = MakeStore();
  auto key = store->OpenKey(kStoreKey, KeyAccess::kAllAccess, nullptr);
  ASSERT_NE(key, nullptr);
  // Another station saves its value after this key was opened.
  file_->on_lock = [](FakeSettingsFile::State& state) {
    state.text += "[" + std::string(kStoreKey) + "]\n\"VerFilePath\"=\"/fw/a.ver\"\n";
    state.on_lock = nullptr;
  };
  ASSERT_EQ(key->SetValue("FilePath", ValueType::kString, StoreBytes("/fw/a.bot\0"s)), kRegOk);
  EXPECT_EQ(file_->locks, 1);
  EXPECT_EQ(file_->replaces, 1);
  EXPECT_EQ(file_->replaces_unlocked, 0);
  EXPECT_FALSE(file_->locked) << "the lock is released after the save";
  auto reopened = MakeStore()->OpenKey(kStoreKey, KeyAccess::kRead, nullptr);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(Query(*reopened, "VerFilePath"),
            (RegValue{ValueType::kString, StoreBytes("/fw/a.ver\0"s)}));
  EXPECT_EQ(Query(*reopened, "FilePath"),
            (RegValue{ValueType::kString, StoreBytes("/fw/a.bot\0"s)}));
  EXPECT_TRUE(log_.empty());
}

struct FileFailureCase {
  const char* label;
  std::function<void(FakeSettingsFile::State&)> arrange;
  int set_result;      // what SetValue on a key opened before returns
  int open_result;     // the error of opening the key for writing afterwards
  const char* logged;  // what the one report says after the file's path, or "" for none
};

void PrintTo(const FileFailureCase& c, std::ostream* out) { *out << c.label; }

class SettingsStoreFileFailureTest : public SettingsStoreFakeFileTest,
                                     public ::testing::WithParamInterface<FileFailureCase> {};

// A file that cannot be read, locked or replaced is never half written: the
// save is refused with a result the caller can test, the key keeps what it
// showed, and the reason is reported with the file's path (a problem with
// reading it once, however often it is met).
TEST_P(SettingsStoreFileFailureTest, RefusesTheSaveAndReportsWhy) {
  const FileFailureCase& c = GetParam();
  auto store = MakeStore();
  auto key = store->OpenKey(kStoreKey, KeyAccess::kAllAccess, nullptr);
  ASSERT_NE(key, nullptr);
  const std::string before = file_->text;
  c.arrange(*file_);

  EXPECT_EQ(key->SetValue("DebugMode", ValueType::kDword, {1, 0, 0, 0}), c.set_result);
  EXPECT_EQ(Query(*key, "DebugMode"), std::nullopt);
  EXPECT_EQ(Query(*key, "End"), (RegValue{ValueType::kBinary, {'A', 'B', 'C'}}));
  int error = -1;
  auto writable = store->OpenKey(kStoreKey, KeyAccess::kAllAccess, &error);
  EXPECT_EQ(error, c.open_result);
  EXPECT_EQ(writable != nullptr, c.open_result == kRegOk);
  EXPECT_NE(store->OpenKey(kStoreKey, KeyAccess::kRead, &error), nullptr) << "readers go on";

  EXPECT_EQ(file_->text, before);
  EXPECT_EQ(file_->replaces_unlocked, 0);
  if (*c.logged) {
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], std::string("Settings file /station/settings.reg: ") + c.logged);
  } else {
    EXPECT_TRUE(log_.empty());
  }
}

FileResult Failure(const char* problem) { return {FileResult::kFailed, problem}; }

INSTANTIATE_TEST_SUITE_P(
    Failures, SettingsStoreFileFailureTest,
    ::testing::Values(
        FileFailureCase{"NotWritable", [](auto& f) { f.may_write = false; }, kRegAccessDenied,
                        kRegAccessDenied, ""},
        FileFailureCase{"LockRefused",
                        [](auto& f) { f.lock_result = Failure("flock failed, error ENOLCK"); },
                        kRegAccessDenied, kRegOk, "flock failed, error ENOLCK"},
        FileFailureCase{"ReplaceRefused",
                        [](auto& f) { f.replace_result = Failure("save failed, error ENOSPC"); },
                        kRegAccessDenied, kRegOk, "save failed, error ENOSPC"},
        FileFailureCase{"Unreadable",
                        [](auto& f) { f.read_result = Failure("read failed, error EACCES"); },
                        kRegAccessDenied, kRegAccessDenied,
                        "read failed, error EACCES; its values are ignored and it is not "
                        "rewritten"},
        FileFailureCase{"TooLarge",
                        [](auto& f) {
                          f.read_result = {FileResult::kTooLarge, "read failed, error EFBIG"};
                        },
                        kRegBadFile, kRegBadFile,
                        "read failed, error EFBIG; its values are ignored and it is not "
                        "rewritten"}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace velloquin

namespace velloquin {
namespace {

// A port map of 30,000 entries: parsed once while the file stays the same,
// each name found by its index, and read anew as soon as the stamp moves.
TEST_F(SettingsStoreFakeFileTest, ALargePortMapIsParsedOnceAndLookedUpByName) {
  constexpr int kEntries = 30000;
  const std::string ports = std::string(kStoreKey) + "\\Ports";
  std::string text = "REGEDIT4\n\n[" + ports + "]\n";
  for (int i = 1; i <= kEntries; ++i) {
    text += "\"COM" + std::to_string(i) + "\"=\"/dev/ttyUSB" + std::to_string(i - 1) + "\"\n";
  }
  text += "\"com7\"=\"/dev/later-line\"\n";  // a name given twice: the later line holds
  file_->text = text;
  file_->stamp = "inode 1, size 1, changed at 1";
  auto store = MakeStore();
  auto lookup = [&](const std::string& name) {
    auto key = store->OpenKey(ports, KeyAccess::kRead, nullptr);
    auto value = key ? Query(*key, name) : std::nullopt;
    return value ? std::string(value->data.begin(), value->data.end() - 1) : std::string("-");
  };
  const std::pair<const char*, const char*> cases[] = {
      {"COM1", "/dev/ttyUSB0"},
      {"com7", "/dev/later-line"},
      {"Com30000", "/dev/ttyUSB29999"},
      {"COM15000", "/dev/ttyUSB14999"},
      {"COM30001", "-"},
      {"COM", "-"},
  };
  for (int round = 0; round < 100; ++round) {
    for (const auto& [name, device] : cases) EXPECT_EQ(lookup(name), device) << name;
  }
  EXPECT_EQ(file_->reads, 1) << "one read for 600 opens while the stamp stays";

  file_->text = "REGEDIT4\n\n[" + ports + "]\n\"COM1\"=\"sim:mode=normal\"\n";
  file_->stamp = "inode 2, size 1, changed at 2";
  EXPECT_EQ(lookup("COM1"), "sim:mode=normal");
  EXPECT_EQ(lookup("COM2"), "-");
  EXPECT_EQ(file_->reads, 2);
  file_->stamp.clear();  // a file changed a moment ago: read at every open
  EXPECT_EQ(lookup("COM1"), "sim:mode=normal");
  EXPECT_EQ(lookup("COM1"), "sim:mode=normal");
  EXPECT_EQ(file_->reads, 4);
  EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace velloquin
