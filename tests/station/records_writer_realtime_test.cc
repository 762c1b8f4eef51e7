// The record's writers against each other: SQLite's own waits for a lock are
// real time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "station/records_writer.h"
#include "support/records_writer_fixture.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

using namespace testing_support;

// Two stations on one file, each handing over printers one by one: both
// complete, every record in the database, nothing in the fallback file.
TEST(RecordsWriterRealtime, TwoWritersOnOneFileBothComplete) {
  TempDir dir;
  std::string path = dir.File("records.sqlite");
  Warnings warnings;
  auto station = [&](const std::string& port) {
    RecordsWriter writer(WriterOptions(path, &SystemClock::Instance(), &warnings));
    for (FinishedPrinter& printer : FinishedBatch(150, port)) {
      std::vector<FinishedPrinter> one = {std::move(printer)};
      while (!one.empty()) writer.Offer(&one);
      std::this_thread::yield();
    }
    writer.Close();
  };
  std::thread first(station, "COM1:");
  std::thread second(station, "COM2:");
  first.join();
  second.join();
  EXPECT_EQ(DatabaseIds(path).size(), 300u);
  EXPECT_TRUE(warnings.All().empty()) << warnings.All().front();
  EXPECT_FALSE(std::filesystem::exists(path + ".jsonl"));
}

// A file locked by another program for longer than the bound: that batch
// goes to the fallback file with a warning; once the lock is gone, the next
// printers go to the database again.
TEST(RecordsWriterRealtime, ALockHeldPastTheBoundFallsBackForThatBatchOnly) {
  TempDir dir;
  std::string path = dir.File("records.sqlite");
  Warnings warnings;
  VirtualClock clock;  // the pauses between tries; SQLite's own waits are real
  RecordsWriterOptions options = WriterOptions(path, &clock, &warnings);
  options.busy_timeout_ms = 20;
  options.lock_bound_ms = 1000;
  {
    StoreStatus status;
    ASSERT_TRUE(RecordsStore::OpenForWriting(path, 100, &status));
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  RecordsWriter writer(options);
  std::vector<FinishedPrinter> printers = FinishedBatch(3);
  writer.Offer(&printers);
  for (int i = 0; i < 500 && writer.counts().to_fallback < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(writer.counts().to_fallback, 3u);
  EXPECT_GE(clock.NowMs(), 1000);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  writer.Close(FinishedBatch(2, "COM2:"));
  EXPECT_EQ(DatabaseIds(path).size(), 2u);
  EXPECT_EQ(FileLines(path + ".jsonl").size(), 3u);
  std::vector<std::string> said = warnings.All();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("locked for longer than 1 s"), std::string::npos) << said[0];
}

}  // namespace
}  // namespace velloquin
