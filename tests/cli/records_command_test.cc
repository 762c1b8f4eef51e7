/*
 * Tests the records and health subcommands against a records database named by VELLOQUIN_RECORDS,
 * which points into a temp folder. Records are appended through RecordsStore, then each command
 * runs with stdout and stderr captured in temporary files, and its exit code and text are checked.
 * The tests cover --since date parsing, CSV, JSON and table output, usage errors, a missing
 * database and per-port health figures.
 */
#include "cli/records_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "cli/health_command.h"
#include "station/records_store.h"
#include "support/environment.h"
#include "support/records_fixture.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

using testing_support::FullRecord;
using testing_support::PortRecord;
using testing_support::TempDir;

TEST(RecordsCommand, SinceDates) {
  struct Case {
    const char* text;
    // A null since marks an input that must be refused.
    const char* since;  // null: refused
  } cases[] = {
      {"2026-12-01", "2026-12-01"},
      {"2026-12-01Z", "2026-12-01"},
      {"2026-12-01T08:30", "2026-12-01T08:30"},
      {"2026-12-01 08:30:15", "2026-12-01T08:30:15"},
      {"2026-12-01T08:30:15Z", "2026-12-01T08:30:15"},
      {"2026-13-01", nullptr},
      {"2026-12-32", nullptr},
      {"2026-12-1", nullptr},
      {"2026-12-01T24:00", nullptr},
      {"2026-12-01T08", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::string since;
    // The return value is checked for every case, the parsed date only for accepted ones. A space
    // before the time becomes 'T' and a trailing Z is dropped.
    EXPECT_EQ(ParseSinceDate(c.text, &since), c.since != nullptr) << c.text;
    if (c.since) {
      EXPECT_EQ(since, c.since) << c.text;
    }
  }
}

// Runs a command with its output captured.
struct CommandRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Rewinds first because the command leaves the position at the end of what it wrote; the file is
// closed here, so each stream is read once.
std::string Slurp(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

template <typename Command>
CommandRun RunCommand(Command command, const std::vector<std::string>& arguments) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  CommandRun run;
  // The command writes into the two temporary files in place of stdout and stderr.
  run.code = command(arguments, out, err);
  run.out = Slurp(out);
  run.err = Slurp(err);
  return run;
}

class RecordsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("records.sqlite");
    // Every command in these tests finds the database through this variable; TearDown removes it
    // so other tests do not see it.
    SetEnvironment("VELLOQUIN_RECORDS", path_);
  }
  void TearDown() override { UnsetEnvironment("VELLOQUIN_RECORDS"); }
  void Add(const std::vector<PrinterRecord>& records) {
    StoreStatus status;
    // Creates the database on first use; nothing exists at path_ until a test calls Add.
    auto store = RecordsStore::OpenForWriting(path_, 1000, &status);
    ASSERT_TRUE(store) << status.message;
    ASSERT_TRUE(store->Append(records).ok());
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(RecordsFile, CsvQuotesAndEndsLinesAsRfc4180Asks) {
  Add({FullRecord(1), FullRecord(2)});
  CommandRun run = RunCommand(RunRecordsCommand, {"--csv"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("printer_id,started,ended,", 0), 0u);
  size_t lines = 0;
  // Counts CR LF pairs: one header and two records give 3.
  for (size_t at = 0; (at = run.out.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 3u);
  // The firmware path holds a comma and quotes.
  EXPECT_NE(run.out.find(",\"/srv/fw/main, \"\"v2\"\".bot\","), std::string::npos) << run.out;
}

TEST_F(RecordsFile, JsonLinesAndSince) {
  std::vector<PrinterRecord> records = {FullRecord(1), FullRecord(2), FullRecord(3)};
  // Moved before the --since date so that only records 2 and 3 are printed.
  records[0].started = "2026-12-10T09:00:00.000Z";
  Add(records);
  CommandRun run = RunCommand(RunRecordsCommand, {"--json", "--since", "2026-12-11"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);
  // The id of record 1 must not appear anywhere in the output.
  EXPECT_EQ(run.out.find("-01-1\""), std::string::npos);
  EXPECT_NE(run.out.find("{\"printer_id\":\"20261212T150509Z-01-2\",\"started\":"),
            std::string::npos);
  EXPECT_NE(run.out.find("\"outcome\":\"failed\""), std::string::npos);
  EXPECT_NE(run.out.find("\"firmware_sha256\":\"aaaa"), std::string::npos);

  CommandRun table = RunCommand(RunRecordsCommand, {});
  EXPECT_EQ(table.code, 0);
  // Without --since, the table shows a header and all three records.
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 4);  // header + 3
}

TEST_F(RecordsFile, BadArgumentsAndAMissingDatabase) {
  EXPECT_EQ(RunCommand(RunRecordsCommand, {"--csv", "--json"}).code, 2);
  EXPECT_EQ(RunCommand(RunRecordsCommand, {"--since"}).code, 2);
  EXPECT_EQ(RunCommand(RunRecordsCommand, {"--since", "soon"}).code, 2);
  // health refuses --csv as a usage error.
  EXPECT_EQ(RunCommand(RunHealthCommand, {"--csv"}).code, 2);
  // No Add was called, so the database file does not exist and the command exits 1.
  CommandRun missing = RunCommand(RunRecordsCommand, {});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("no records database at " + path_), std::string::npos) << missing.err;
  EXPECT_EQ(RunCommand(RunHealthCommand, {}).code, 1);
}

TEST_F(RecordsFile, HealthOfASmallStation) {
  std::vector<PrinterRecord> records;
  // COM1 takes durations 1000 to 30000: 15000 is the 15th and 29000 the 29th of the 30 sorted
  // values, matching median_ms and p95_ms below.
  for (int i = 1; i <= 30; ++i) records.push_back(PortRecord("COM1:", "programmed", 1000 * i));
  for (int i = 1; i <= 30; ++i) {
    // Every third COM2 record fails, giving 20 programmed out of 30 (0.6667); sorted, the 15th
    // duration is 500 and the 29th is 900.
    records.push_back(i % 3 ? PortRecord("COM2:", "programmed", 500)
                            : PortRecord("COM2:", "failed", 900, "Baud Rate Shift Failed."));
  }
  // Dated before the --since date, so the JSON run leaves COM1 at 30 printers; the text run, which
  // has no --since, includes it.
  records.push_back(PortRecord("COM1:", "programmed", 1, "", "2026-12-01T00:00:00.000Z"));
  Add(records);
  CommandRun json = RunCommand(RunHealthCommand, {"--json", "--since", "2026-12-12"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find("{\"station_host\":\"bench-3\",\"port\":\"COM1:\",\"printers\":30,"
                          "\"programmed\":30,\"programmed_share\":1.0000,\"failures\":0,"
                          "\"failures_by_error\":{},\"median_ms\":15000,\"p95_ms\":29000,"
                          "\"flagged\":false}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"port\":\"COM2:\",\"printers\":30,\"programmed\":20,"
                          "\"programmed_share\":0.6667,\"failures\":10,"
                          "\"failures_by_error\":{\"Baud Rate Shift Failed.\":10},"
                          "\"median_ms\":500,\"p95_ms\":900,\"flagged\":true}"),
            std::string::npos)
      << json.out;
  CommandRun text = RunCommand(RunHealthCommand, {});
  ASSERT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("FLAGGED"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("10 x Baud Rate Shift Failed."), std::string::npos) << text.out;
  // The text report must mention Wilson; only the word is checked.
  EXPECT_NE(text.out.find("Wilson"), std::string::npos);
}

}  // namespace
}  // namespace velloquin
