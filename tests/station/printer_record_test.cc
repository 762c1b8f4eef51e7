/*
 * Checks the record's text forms: CsvField quotes a field that holds a comma, a quote, a newline
 * or a carriage return, doubling inner quotes, and leaves plain text with spaces as it is;
 * RecordJsonString escapes quotes, backslashes and control characters; RecordJson writes one line
 * with unknown values as null; and RecordCsvLine carries one field per name in RecordFieldNames,
 * under a header that starts with the shown names.
 */
#include "station/printer_record.h"

#include <gtest/gtest.h>

namespace velloquin {
namespace {

TEST(PrinterRecord, CsvFieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    std::string text;
    std::string csv;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"ERROR: Firmware File Error !  Could not open file.",
       "ERROR: Firmware File Error !  Could not open file."},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.text), c.csv) << c.text;
}

TEST(PrinterRecord, JsonStringsAreEscaped) {
  EXPECT_EQ(RecordJsonString("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
}

TEST(PrinterRecord, JsonAndCsvCarryEveryFieldInOrder) {
  PrinterRecord r;
  r.printer_id = "20261212T150509Z-01-1";
  r.started = "2026-12-12T15:05:09.250Z";
  r.row = 1;
  r.port = "COM1:";
  r.error = "x, \"y\"";
  // A size of -1 is written as JSON null.
  r.firmware_size = -1;
  // Reported sums are written as eight-digit hex texts, -1 as 0xffffffff and 0x1234 padded with
  // zeros; the expected sums, left unset, become null.
  r.reported_sums = FirmwareSums{1, -1, 0x1234, 0};
  std::string json = RecordJson(r);
  EXPECT_NE(json.find("\"printer_id\":\"20261212T150509Z-01-1\""), std::string::npos);
  EXPECT_NE(json.find("\"firmware_size\":null"), std::string::npos);
  EXPECT_NE(json.find("\"expected_system_crc\":null"), std::string::npos);
  EXPECT_NE(json.find("\"reported_control_crc\":\"0xffffffff\""), std::string::npos);
  EXPECT_NE(json.find("\"reported_data_crc\":\"0x00001234\""), std::string::npos);
  EXPECT_NE(json.find("\"error\":\"x, \\\"y\\\"\""), std::string::npos);
  EXPECT_EQ(json.find('\n'), std::string::npos);

  std::string header = RecordCsvHeader();
  std::string line = RecordCsvLine(r);
  EXPECT_EQ(header.rfind("printer_id,started,ended,station_host,row,port,", 0), 0u);
  EXPECT_NE(line.find(",\"x, \"\"y\"\"\","), std::string::npos);
  // One field per name: count the commas outside quotes.
  int fields = 1;
  bool quoted = false;
  for (char c : line) {
    // Toggling on every quote also copes with doubled quotes inside a quoted field: each pair
    // flips the state twice and leaves it unchanged.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) ++fields;
  }
  EXPECT_EQ(static_cast<size_t>(fields), RecordFieldNames().size());
}

}  // namespace
}  // namespace velloquin
