/*
 * Checks RecordsStore against a real SQLite file. OpenForWriting creates a schema_version table
 * holding kRecordsSchemaVersion, uses WAL journal mode and opens the same file again; Append
 * followed by Read returns every field as written; Read's since text keeps the records started at
 * or after it; and a newer layout, a missing file, a database without the tables or a file that is
 * not SQLite is refused with a status code and message. ReadAll and Sql are the helpers through
 * which the tests read the file and tamper with it.
 */
#include "station/records_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/records_fixture.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

using testing_support::FullRecord;
using testing_support::TempDir;

// Opens the store for reading and collects each record Read hands to the callback, which returns
// true to go on; a failed open is reported and gives an empty vector, and an empty since reads
// everything.
std::vector<PrinterRecord> ReadAll(const std::string& path, const std::string& since = "") {
  StoreStatus status;
  auto store = RecordsStore::OpenForReading(path, &status);
  EXPECT_TRUE(store) << status.message;
  std::vector<PrinterRecord> out;
  if (store) {
    EXPECT_TRUE(store
                    ->Read(since,
                           [&](const PrinterRecord& r) {
                             out.push_back(r);
                             return true;
                           })
                    .ok());
  }
  return out;
}

// Runs raw SQL on the file outside the store, to build layouts the store did not make; ASSERT_EQ
// inside this void helper returns early when the open fails.
void Sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(RecordsStore, CreatesTheTablesInWalModeWithItsLayoutVersion) {
  TempDir dir;
  std::string path = dir.File("records.sqlite");
  StoreStatus status;
  ASSERT_TRUE(RecordsStore::OpenForWriting(path, 1000, &status)) << status.message;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT version FROM schema_version", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), kRecordsSchemaVersion);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);  // one row, also after a second open
  sqlite3_finalize(st);
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  sqlite3_close(db);
  // A second write open of the existing file must succeed.
  EXPECT_TRUE(RecordsStore::OpenForWriting(path, 1000, &status)) << status.message;
}

TEST(RecordsStore, EveryFieldMakesTheRoundTrip) {
  TempDir dir;
  std::string path = dir.File("records.sqlite");
  std::vector<PrinterRecord> written = {FullRecord(1), FullRecord(2)};
  // The second record leaves both sums unset, its size unknown and its serial empty, so the round
  // trip covers the null forms too.
  written[1].expected_sums.reset();
  written[1].reported_sums.reset();
  written[1].firmware_size = -1;
  written[1].usb_serial.clear();
  StoreStatus status;
  auto store = RecordsStore::OpenForWriting(path, 1000, &status);
  ASSERT_TRUE(store) << status.message;
  ASSERT_TRUE(store->Append(written).ok());
  // Compared as whole vectors, so Read must give the records back in the order they were appended.
  EXPECT_EQ(ReadAll(path), written);
}

TEST(RecordsStore, SinceKeepsTheRecordsStartedThenOrLater) {
  TempDir dir;
  std::string path = dir.File("records.sqlite");
  StoreStatus status;
  auto store = RecordsStore::OpenForWriting(path, 1000, &status);
  ASSERT_TRUE(store);
  std::vector<PrinterRecord> records;
  // The first start is one millisecond before midnight, so it falls before the date-only since
  // "2026-12-11".
  for (const char* started : {"2026-12-10T23:59:59.999Z", "2026-12-11T00:00:00.000Z",
                              "2026-12-11T08:30:00.000Z", "2026-12-12T01:00:00.000Z"}) {
    records.push_back(FullRecord(1));
    records.back().started = started;
  }
  ASSERT_TRUE(store->Append(records).ok());
  // Traced: "2026-12-11" keeps the last three starts; "2026-12-11T08:30" keeps 08:30:00.000 and
  // the next day; one second later keeps only the next day.
  struct Case {
    std::string since;
    size_t count;
  } cases[] = {{"", 4},
               {"2026-12-11", 3},
               {"2026-12-11T08:30", 2},
               {"2026-12-11T08:30:01", 1},
               {"2026-12-13", 0}};
  for (const Case& c : cases) EXPECT_EQ(ReadAll(path, c.since).size(), c.count) << c.since;
}

TEST(RecordsStore, ANewerLayoutIsRefusedForWritingAndReading) {
  TempDir dir;
  std::string path = dir.File("records.sqlite");
  // Fakes a file of layout version 2 that has only the version table.
  Sql(path,
      "CREATE TABLE schema_version (version INTEGER NOT NULL);"
      "INSERT INTO schema_version VALUES (2);");
  StoreStatus status;
  EXPECT_FALSE(RecordsStore::OpenForWriting(path, 1000, &status));
  EXPECT_EQ(status.code, StoreStatus::kNewerSchema);
  // The message names both the file's layout version and the program's, which is 1.
  EXPECT_NE(status.message.find("layout version 2, newer than this program's 1"), std::string::npos)
      << status.message;
  EXPECT_FALSE(RecordsStore::OpenForReading(path, &status));
  EXPECT_EQ(status.code, StoreStatus::kNewerSchema);
}

TEST(RecordsStore, ReadingWhatIsNotThereSaysSo) {
  TempDir dir;
  StoreStatus status;
  EXPECT_FALSE(RecordsStore::OpenForReading(dir.File("none.sqlite"), &status));
  EXPECT_EQ(status.code, StoreStatus::kMissing);
  // An empty file that Sql turns into a SQLite database holding an unrelated table.
  std::string other = dir.Write("other.sqlite", std::string());
  Sql(other, "CREATE TABLE t (x);");
  EXPECT_FALSE(RecordsStore::OpenForReading(other, &status));
  EXPECT_NE(status.message.find("is no records database"), std::string::npos);
  // 4096 bytes of 'x' are not a SQLite file; both opens fail, and the write open reports kFailed.
  std::string junk = dir.Write("junk.sqlite", std::string(4096, 'x'));
  EXPECT_FALSE(RecordsStore::OpenForReading(junk, &status));
  EXPECT_FALSE(RecordsStore::OpenForWriting(junk, 100, &status));
  EXPECT_EQ(status.code, StoreStatus::kFailed);
}

}  // namespace
}  // namespace velloquin
