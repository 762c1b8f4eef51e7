// One printer's line in the record: which printer got which image, when, on
// which port and with what result. The same fields, under the same
// snake_case names, are the database's columns, the JSON lines of
// `velloquin-cli records --json` and of the fallback file, and the CSV
// header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velloquin {

// The four sums: system, control, data, total.
using FirmwareSums = std::array<int32_t, 4>;

struct PrinterRecord {
  std::string printer_id;
  std::string started;  // UTC, ISO 8601 ("2026-12-12T15:05:09.250Z")
  std::string ended;
  std::string station_host;
  int row = 0;             // 1 to 20
  std::string port;        // the port box text
  std::string device;      // what the port name resolved to
  std::string usb_serial;  // of the adapter; empty when not USB or unknown
  std::string firmware_path;
  int64_t firmware_size = -1;  // -1: the file could not be read
  std::string firmware_sha256;
  std::string verify_file;                    // empty: programmed without verification
  std::optional<FirmwareSums> expected_sums;  // from the verification file
  std::optional<FirmwareSums> reported_sums;  // what the printer reported
  std::string outcome;                        // programmed, already-current, failed, ...
  std::string error;
  int attempts = 1;
  int64_t bytes_sent = 0;
  int64_t duration_ms = 0;  // seen to outcome known
  int64_t looking_ms = 0;
  int64_t forcing_ms = 0;
  int64_t download_ms = 0;
  int64_t flash_wait_ms = 0;
  int64_t verify_ms = 0;
  std::string station_version;

  bool operator==(const PrinterRecord&) const = default;
};

// The field names in their order (the sums as expected_system_crc ...
// reported_total_crc).
const std::vector<std::string>& RecordFieldNames();

// One JSON object on one line (no newline at the end). Sums are hexadecimal
// texts as in the verification file ("0x1a2b3c4d"), null when unknown.
std::string RecordJson(const PrinterRecord& record);
// The CSV header and a record's line, quoted as RFC 4180 asks (a field with
// a comma, a quote or a line break goes between quotes, its quotes doubled);
// no line end.
std::string RecordCsvHeader();
std::string RecordCsvLine(const PrinterRecord& record);
std::string CsvField(const std::string& text);
// A JSON string literal with its quotes; bytes from 7F up each become
// their own code point.
std::string RecordJsonString(const std::string& text);
// "0x0012abcd" for a sum.
std::string SumText(int32_t sum);

}  // namespace velloquin
