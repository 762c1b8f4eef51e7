/*
 * Tests ActivityLog, which appends entries to a log file in a given folder, each made of CRLF
 * lines: a blank line, a time stamp, "Message: ", the text and an empty line. An injected clock
 * function fixes the stamp. The fixture makes a fresh temp folder per test and restores write
 * permission before removing it, because one test takes that permission away. Other tests cover
 * the stamp format, emptying the file past kActivityLogLimit, whole entries under concurrent
 * writers, quietly losing entries when the folder cannot be written, and the process-wide
 * instance.
 */
#include "station/activity_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace velloquin {
namespace {

namespace fs = std::filesystem;

// Wednesday, 7 March, 09:05:03.
std::tm FixedTime() {
  // std::tm counts tm_mon from 0 (2 is March) and tm_wday from Sunday (3 is Wednesday), and
  // tm_year is offset from 1900. The year never appears in the stamp.
  std::tm t{};
  t.tm_year = 2018 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_wday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  return t;
}

// Has the clock shape ActivityLog takes: it fills *out and returns true. A false return means
// there is no time.
bool FixedClock(std::tm* out) {
  *out = FixedTime();
  return true;
}

// The exact stamp FixedTime must produce: the weekday, the month name, a two-digit day and
// two-digit hours, minutes and seconds.
constexpr char kStamp[] = "Wednesday, March 07, 09:05:03";

// Builds the exact bytes of one entry around text that already uses CRLF, so a whole file can be
// compared with a concatenation of these.
std::string Entry(const std::string& text_with_crlf) {
  return std::string("\r\n") + kStamp + "\r\nMessage: \r\n" + text_with_crlf + "\r\n\r\n";
}

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means no folder could be made, and the ASSERT stops the test there.
    dir_ = testing_support::MakeUniqueTempDir("activity_log_").string();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/Zambrix.log";
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner permissions go back first, since one test removes write bits and remove_all needs them
    // to delete the folder's contents. The error is ignored.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_);
  }
  std::string ReadLog() {
    // Binary mode keeps each CRLF pair intact for the comparison.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ActivityLogTest, FirstEntryCreatesTheFileWithFiveCrLfLines) {
  ActivityLog log(dir_, FixedClock);
  log.LogMessage("IOComm::Open() failed, GetLastError() returned:2");
  EXPECT_EQ(ReadLog(),
            "\r\nWednesday, March 07, 09:05:03\r\nMessage: \r\n"
            "IOComm::Open() failed, GetLastError() returned:2\r\n\r\n");
  // The new file must be readable and writable by its owner; other permission bits are not
  // checked.
  const fs::perms mode = fs::status(path_).permissions();
  EXPECT_EQ(mode & (fs::perms::owner_read | fs::perms::owner_write),
            fs::perms::owner_read | fs::perms::owner_write);

  // The second entry is appended after the first, not written over it.
  log.LogMessage("second");
  EXPECT_EQ(ReadLog(), Entry("IOComm::Open() failed, GetLastError() returned:2") + Entry("second"));
}

TEST_F(ActivityLogTest, EmbeddedLineFeedsBecomeCrLfAndTheEntryGrowsALine) {
  ActivityLog log(dir_, FixedClock);
  // Each bare LF in the message is written as CRLF.
  log.LogMessage("first part\nsecond part");
  EXPECT_EQ(ReadLog(), Entry("first part\r\nsecond part"));
}

TEST_F(ActivityLogTest, TimeThatCannotBeHadLeavesTheSecondLineEmpty) {
  // A failing clock leaves the stamp line empty but keeps its CRLF, so the entry keeps its shape.
  ActivityLog log(dir_, [](std::tm*) { return false; });
  log.LogMessage("x");
  EXPECT_EQ(ReadLog(), "\r\n\r\nMessage: \r\nx\r\n\r\n");
}

TEST(ActivityLogTime, UsesEnglishNamesAndTwoDigitFields) {
  struct Case {
    int wday, mon, mday, hour, min, sec;
    const char* expected;
  } cases[] = {
      {3, 2, 7, 9, 5, 3, "Wednesday, March 07, 09:05:03"},
      {0, 0, 1, 0, 0, 0, "Sunday, January 01, 00:00:00"},
      {6, 11, 31, 23, 59, 59, "Saturday, December 31, 23:59:59"},
      {1, 8, 10, 12, 30, 60, "Monday, September 10, 12:30:60"},  // leap second
      {7, 2, 7, 9, 5, 3, ""},                                    // no such weekday
      {3, 12, 7, 9, 5, 3, ""},                                   // no such month
      {3, 2, 0, 9, 5, 3, ""},
      {3, 2, 7, 24, 5, 3, ""},
  };
  // A weekday of 7, month 12, day 0 or hour 24 each makes FormatLogTime return an empty string,
  // while second 60 is kept.
  for (const Case& c : cases) {
    std::tm t{};
    t.tm_wday = c.wday;
    t.tm_mon = c.mon;
    t.tm_mday = c.mday;
    t.tm_hour = c.hour;
    t.tm_min = c.min;
    t.tm_sec = c.sec;
    EXPECT_EQ(FormatLogTime(t), c.expected);
  }
}

// The limit is looked at after the entry: a file that ends at exactly the
// limit stays; one byte more and the whole log (the entry too) is emptied,
// and the next entry starts a new log.
TEST_F(ActivityLogTest, EmptiesTheLogOnlyWhenAnEntryTakesItPastTheLimit) {
  ActivityLog log(dir_, FixedClock);
  const std::string entry = Entry("limit");
  // The filler is limit - entry.size() + extra bytes. With extra 0, filler plus entry ends exactly
  // at the limit and stays; with extra 1 it is one byte over, and the file drops to 0 bytes, the
  // new entry included.
  for (long extra : {0L, 1L}) {
    SCOPED_TRACE(extra);
    std::string filler(kActivityLogLimit - entry.size() + extra, 'x');
    // The filler is written directly and truncates the previous round, so each round starts from a
    // known size.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << filler;
    log.LogMessage("limit");
    EXPECT_EQ(fs::file_size(path_), extra == 0 ? static_cast<uintmax_t>(kActivityLogLimit) : 0u);
  }
  // After emptying, the next entry starts the file afresh.
  log.LogMessage("after");
  EXPECT_EQ(ReadLog(), Entry("after"));
}

TEST_F(ActivityLogTest, ConcurrentEntriesStayWhole) {
  ActivityLog log(dir_, FixedClock);
  // 6 threads of 40 entries make 240 entries, each with an embedded LF that becomes a second line.
  constexpr int kThreads = 6;
  constexpr int kEntries = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kEntries; ++i) {
        log.LogMessage("row " + std::to_string(t) + " failure " + std::to_string(i) +
                       "\nsecond line");
      }
    });
  }
  for (auto& t : threads) t.join();

  const std::string text = ReadLog();
  const std::string head = std::string("\r\n") + kStamp + "\r\nMessage: \r\n";
  std::set<std::string> seen;
  size_t at = 0;
  // The file is walked entry by entry: each entry must start with the full head and end at the
  // next blank line. Interleaved writes from two threads would break one of these checks.
  while (at < text.size()) {
    ASSERT_EQ(text.compare(at, head.size(), head), 0) << "entry broken at " << at;
    at += head.size();
    size_t end = text.find("\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string message = text.substr(at, end - at);
    // "\r\nsecond line" is 13 bytes, so it must sit at the very end of the message.
    ASSERT_EQ(message.rfind("\r\nsecond line"), message.size() - 13) << message;
    // Each message carries its thread and entry numbers, so a repeat means an entry was written
    // twice.
    EXPECT_TRUE(seen.insert(message).second) << message;
    at = end + 4;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEntries));
}

TEST_F(ActivityLogTest, UnwritableFolderLosesTheEntryAndGoesOn) {
  // A folder that is not one fails for every user, root included.
  std::ofstream(dir_ + "/plain_file") << "x";
  // A path to a plain file and a folder that does not exist both fail, and the log must not create
  // the missing folder.
  ActivityLog(dir_ + "/plain_file", FixedClock).LogMessage("lost");
  ActivityLog(dir_ + "/missing/folder", FixedClock).LogMessage("lost");
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));

  // Takes every write bit off the folder.
  fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // An administrator writes into a read-only folder regardless: find out
  // whether this user can, before asking the log not to.
  const bool folder_writable = static_cast<bool>(std::ofstream(dir_ + "/probe"));
  fs::remove(dir_ + "/probe");
  ActivityLog(dir_, FixedClock).LogMessage("lost");
  // The missing file is only expected when this user really could not write the probe.
  if (!folder_writable) {
    EXPECT_FALSE(fs::exists(path_));
  }
}

// The working directory is process-wide, so the previous one is put back before the file is read.
TEST_F(ActivityLogTest, ProcessWideLogWritesIntoTheWorkingDirectory) {
  fs::path previous = fs::current_path();
  fs::current_path(dir_);
  // Both the free LogMessage and ActivityLog::Instance() write to path_, the log's file name
  // inside the working directory.
  LogMessage("from the station");
  ActivityLog::Instance().LogMessage("again");
  fs::current_path(previous);
  const std::string text = ReadLog();
  // The real clock is used here, so only the text after the stamp is matched. The third CRLF is
  // the start of the next entry, which also checks that the two entries come in order.
  EXPECT_NE(text.find("\r\nMessage: \r\nfrom the station\r\n\r\n\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nMessage: \r\nagain\r\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace velloquin
