/*
 * Checks RecordsWriter, which takes finished printers through Offer and Close, turns each into a
 * record and writes it to the SQLite file, falling back to a JSON-lines file named after the
 * database and, when that fails too, to a warning that carries the records. Offer moves what fits
 * its queue out of the caller's vector and returns how many it took; Close takes any last printers
 * and finishes the writing, after which counts() is checked. The tests run on a virtual clock and
 * collect warnings, so each failure can be checked to be told once.
 */
#include "station/records_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>

#include "support/records_writer_fixture.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

using namespace testing_support;

TEST(RecordsWriter, WritesEveryPrinterToTheDatabase) {
  TempDir dir;
  VirtualClock clock;
  Warnings warnings;
  std::string path = dir.File("records.sqlite");
  {
    RecordsWriter writer(WriterOptions(path, &clock, &warnings));
    std::vector<FinishedPrinter> printers = FinishedBatch(30);
    while (!printers.empty()) writer.Offer(&printers);
    writer.Close();
    // Read after Close, once every offered printer has been written.
    EXPECT_EQ(writer.counts().to_database, 30u);
  }
  // Checked after the writer is destroyed, from the file itself.
  EXPECT_EQ(DatabaseIds(path).size(), 30u);
  EXPECT_TRUE(warnings.All().empty());
  EXPECT_FALSE(std::filesystem::exists(path + ".jsonl"));
}

// The writer's thread is held inside a record (as by a slow disk): offering
// more returns at once, takes only what fits the queue and leaves the rest
// with the caller; nothing is lost once the writer goes on.
TEST(RecordsWriter, AFullQueueNeverHoldsTheCallerUp) {
  TempDir dir;
  VirtualClock clock;
  Warnings warnings;
  std::string path = dir.File("records.sqlite");
  // mutex, changed, inside and release form a gate: the make hook sets inside and then waits for
  // release, holding the writer's thread inside one record.
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  RecordsWriterOptions options = WriterOptions(path, &clock, &warnings);
  // With one printer held inside make, a queue limit of 3 takes three more and no fourth.
  options.queue_limit = 3;
  options.make = [&](const FinishedPrinter& p) {
    std::unique_lock<std::mutex> lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return PlainRecord(p);
  };
  RecordsWriter writer(options);
  std::vector<FinishedPrinter> first = FinishedBatch(1, "COM9:");
  EXPECT_EQ(writer.Offer(&first), 1u);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits until the writer's thread is inside make, so the first printer has left the queue
    // before the next offer.
    changed.wait(lock, [&] { return inside; });
  }
  std::vector<FinishedPrinter> printers = FinishedBatch(10);
  // Three of the ten fit; the seven left stay in printers, and a further offer takes none while
  // the thread is still held.
  EXPECT_EQ(writer.Offer(&printers), 3u);
  EXPECT_EQ(printers.size(), 7u);
  EXPECT_EQ(writer.Offer(&printers), 0u);
  EXPECT_EQ(printers.front().printer_id, "COM1:-4");  // oldest first
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  // After the release, Close takes the seven left: 1 + 3 + 7 gives the 11 rows in the database.
  writer.Close(std::move(printers));
  EXPECT_EQ(DatabaseIds(path).size(), 11u);
}

// Databases that cannot be written: the records land in the JSON-lines file
// beside it, one warning says so, and nothing is lost.
TEST(RecordsWriter, ADatabaseThatCannotBeWrittenFallsBackToJsonLines) {
  // Each case spoils the path before the writer opens it and names a word that the single warning
  // must contain.
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> prepare;
    const char* warning;
  } cases[] = {
      {"a folder where the file should be",
       [](const std::string& path) { std::filesystem::create_directory(path); }, "opening"},
      {"not a database",
       [](const std::string& path) { std::ofstream(path) << std::string(4096, 'x'); }, "failed"},
      {"a newer layout",
       [](const std::string& path) {
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db,
                      "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                      "INSERT INTO schema_version VALUES (7);",
                      nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "layout version 7, newer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    VirtualClock clock;
    Warnings warnings;
    std::string path = dir.File("records.sqlite");
    c.prepare(path);
    RecordsWriter writer(WriterOptions(path, &clock, &warnings));
    std::vector<FinishedPrinter> printers = FinishedBatch(5);
    writer.Offer(&printers);
    // Five offered and two handed to Close: all seven go to the fallback file in order, COM1:-1
    // first and COM2:-2 last.
    writer.Close(FinishedBatch(2, "COM2:"));
    std::vector<std::string> lines = FileLines(path + ".jsonl");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NE(lines[0].find("\"printer_id\":\"COM1:-1\""), std::string::npos);
    EXPECT_NE(lines[6].find("\"printer_id\":\"COM2:-2\""), std::string::npos);
    EXPECT_EQ(writer.counts().to_fallback, 7u);
    EXPECT_EQ(writer.counts().to_database, 0u);
    std::vector<std::string> said = warnings.All();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(c.warning), std::string::npos) << said[0];
    // The warning names the fallback file, the database path with .jsonl added.
    EXPECT_NE(said[0].find("records.sqlite.jsonl instead"), std::string::npos) << said[0];
  }
}

// Neither the database nor the file beside it can be written: the warning
// itself carries the records.
TEST(RecordsWriter, WhenNothingCanBeWrittenTheWarningCarriesTheRecords) {
  TempDir dir;
  VirtualClock clock;
  Warnings warnings;
  // A plain file used as a folder, so neither blocker/records.sqlite nor its .jsonl file can be
  // created.
  std::string blocker = dir.Write("blocker", std::string("x"));
  RecordsWriter writer(WriterOptions(blocker + "/records.sqlite", &clock, &warnings));
  writer.Close(FinishedBatch(2));
  // Both records are counted as lost and both appear in the one warning.
  EXPECT_EQ(writer.counts().lost, 2u);
  std::vector<std::string> said = warnings.All();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("\"printer_id\":\"COM1:-1\""), std::string::npos);
  EXPECT_NE(said[0].find("\"printer_id\":\"COM1:-2\""), std::string::npos);
}

}  // namespace
}  // namespace velloquin
