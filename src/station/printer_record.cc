/*
 * Writes a PrinterRecord as a JSON object or a CSV line. Fields gives every value in one fixed
 * order and RecordFieldNames gives the names in the same order, so RecordJson pairs them by index
 * and RecordCsvHeader lines up with RecordCsvLine; a field added to one needs the same place in
 * the other. Each text goes through a quoting function, and an unknown value becomes null in JSON
 * and an empty field in CSV.
 */
#include "station/printer_record.h"

#include <cstdio>

namespace velloquin {
namespace {

constexpr const char* kSumNames[] = {"system_crc", "control_crc", "data_crc", "total_crc"};

// Every field as text, in the order of RecordFieldNames; `quote` turns a text
// into its JSON or CSV form, `null` is what an unknown value is written as.
template <typename Text, typename Number>
std::vector<std::string> Fields(const PrinterRecord& r, Text text, Number number,
                                const std::string& null) {
  std::vector<std::string> f;
  // 12 leading fields, 8 sums and 11 trailing ones make 31, which 40 covers.
  f.reserve(40);
  f.push_back(text(r.printer_id));
  f.push_back(text(r.started));
  f.push_back(text(r.ended));
  f.push_back(text(r.station_host));
  f.push_back(number(r.row));
  f.push_back(text(r.port));
  f.push_back(text(r.device));
  f.push_back(text(r.usb_serial));
  f.push_back(text(r.firmware_path));
  f.push_back(r.firmware_size < 0 ? null : number(r.firmware_size));
  f.push_back(text(r.firmware_sha256));
  f.push_back(text(r.verify_file));
  // Expected sums first, then reported, each as system, control, data, total, to match the
  // expected_ and reported_ names; a missing set gives four unknown values.
  for (const auto* sums : {&r.expected_sums, &r.reported_sums}) {
    for (size_t k = 0; k < 4; ++k) f.push_back(*sums ? text(SumText((**sums)[k])) : null);
  }
  f.push_back(text(r.outcome));
  f.push_back(text(r.error));
  f.push_back(number(r.attempts));
  f.push_back(number(r.bytes_sent));
  f.push_back(number(r.duration_ms));
  f.push_back(number(r.looking_ms));
  f.push_back(number(r.forcing_ms));
  f.push_back(number(r.download_ms));
  f.push_back(number(r.flash_wait_ms));
  f.push_back(number(r.verify_ms));
  f.push_back(text(r.station_version));
  return f;
}

std::string Number(int64_t value) { return std::to_string(value); }

}  // namespace

const std::vector<std::string>& RecordFieldNames() {
  // Built once on the first call and returned by reference afterwards.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {
        "printer_id",    "started",       "ended",           "station_host",
        "row",           "port",          "device",          "usb_serial",
        "firmware_path", "firmware_size", "firmware_sha256", "verify_file"};
    for (const char* side : {"expected_", "reported_"}) {
      for (const char* sum : kSumNames) n.push_back(std::string(side) + sum);
    }
    for (const char* rest :
         {"outcome", "error", "attempts", "bytes_sent", "duration_ms", "looking_ms", "forcing_ms",
          "download_ms", "flash_wait_ms", "verify_ms", "station_version"}) {
      n.push_back(rest);
    }
    return n;
  }();
  return names;
}

std::string SumText(int32_t sum) {
  char text[16];
  // The cast prints a negative sum as its 32-bit pattern: -1 gives "0xffffffff", ten characters,
  // which fit in 16 bytes.
  std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(sum));
  return text;
}

std::string RecordJsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // 8-bit text (paths, the cycle's texts): each byte as its own code
        // point, so the line stays valid JSON whatever the bytes are.
        if (c < 0x20 || c >= 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string CsvField(const std::string& text) {
  // Text with no comma, quote or line break is written unchanged; otherwise it is quoted with each
  // quote doubled, so a"b gives "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string RecordJson(const PrinterRecord& record) {
  // Texts come out quoted and numbers bare; the sums are texts and so are quoted too.
  std::vector<std::string> values = Fields(record, RecordJsonString, Number, "null");
  const std::vector<std::string>& names = RecordFieldNames();
  std::string out = "{";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ",";
    out += "\"" + names[i] + "\":" + values[i];
  }
  return out + "}";
}

std::string RecordCsvHeader() {
  std::string out;
  for (const std::string& name : RecordFieldNames()) out += (out.empty() ? "" : ",") + name;
  return out;
}

std::string RecordCsvLine(const PrinterRecord& record) {
  // An unknown value is an empty field, so in CSV it looks the same as an empty text.
  std::vector<std::string> values = Fields(record, CsvField, Number, "");
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
  return out;
}

}  // namespace velloquin
