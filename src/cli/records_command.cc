/*
 * Parses the records subcommand's options, opens the records file for reading and streams each
 * record that the store's Read yields for the since prefix as a table row, a CSV line or a JSON
 * line. ParseSinceDate checks a UTC date or date-time and normalises it. RecordsPathForReading is
 * shared with the health subcommand. Exit codes: 2 for arguments, 1 when choosing the path,
 * opening the store or reading fails.
 */
#include "cli/records_command.h"

#include <cctype>

#include "platform/settings_store.h"
#include "station/printer_record.h"
#include "station/records_location.h"
#include "station/records_store.h"

namespace velloquin {
namespace {

constexpr char kUsage[] =
    "usage: velloquin-cli records [--since DATE] [--csv|--json]\n"
    "  DATE: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], UTC\n";

// True when text holds count decimal digits starting at at whose value lies in [low, high]; a text
// too short is false. Digits("2026-12", 5, 2, 1, 12) reads "12" and is true.
bool Digits(const std::string& text, size_t at, size_t count, int low, int high) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return value >= low && value <= high;
}

}  // namespace

bool ParseSinceDate(const std::string& text, std::string* since) {
  std::string t = text;
  // A trailing Z or z is dropped, so "2026-12-01Z" and "2026-12-01" give the same prefix.
  if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.pop_back();
  // YYYY-MM-DD, then optionally THH:MM, then optionally :SS.
  if (!(Digits(t, 0, 4, 1970, 9999) && t.size() >= 10 && t[4] == '-' && Digits(t, 5, 2, 1, 12) &&
        t[7] == '-' && Digits(t, 8, 2, 1, 31))) {
    return false;
  }
  if (t.size() == 10) {
    *since = t;
    return true;
  }
  if (!((t[10] == 'T' || t[10] == ' ') && Digits(t, 11, 2, 0, 23) && t.size() >= 16 &&
        t[13] == ':' && Digits(t, 14, 2, 0, 59))) {
    return false;
  }
  // A space between date and time is accepted but stored as 'T', so "2026-12-01 08:30" becomes
  // "2026-12-01T08:30".
  t[10] = 'T';
  if (t.size() == 16) {
    *since = t;
    return true;
  }
  // Seconds allow 60, for a leap second; any other length, or no colon before the seconds, is
  // refused.
  if (t.size() == 19 && t[16] == ':' && Digits(t, 17, 2, 0, 60)) {
    *since = t;
    return true;
  }
  return false;
}

std::string RecordsPathForReading(std::string* problem) {
  // Problems of the settings store are dropped here; ChooseRecordsPath reports through problem.
  std::unique_ptr<SettingsStore> settings = MakeSystemSettingsStore([](const std::string&) {});
  return ChooseRecordsPath(settings.get(), problem);
}

int RunRecordsCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
  enum class Format { kTable, kCsv, kJson } format = Format::kTable;
  std::string since;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--csv" || arg == "--json") {
      Format wanted = arg == "--csv" ? Format::kCsv : Format::kJson;
      // Repeating the same format is allowed; only --csv together with --json is refused.
      if (format != Format::kTable && format != wanted) {
        std::fprintf(err, "velloquin-cli records: --csv and --json exclude each other\n%s", kUsage);
        return 2;
      }
      format = wanted;
    } else if (arg == "--since" && i + 1 < arguments.size()) {
      if (!ParseSinceDate(arguments[++i], &since)) {
        std::fprintf(err, "velloquin-cli records: not a date: %s\n%s", arguments[i].c_str(),
                     kUsage);
        return 2;
      }
    } else if (arg == "--help") {
      std::fprintf(out, "%s", kUsage);
      return 0;
    } else {
      std::fprintf(err, "velloquin-cli records: unknown option or missing value: %s\n%s",
                   arg.c_str(), kUsage);
      return 2;
    }
  }

  std::string problem;
  std::string path = RecordsPathForReading(&problem);
  if (path.empty()) {
    std::fprintf(err, "velloquin-cli records: %s\n", problem.c_str());
    return 1;
  }
  StoreStatus status;
  std::unique_ptr<RecordsStore> store = RecordsStore::OpenForReading(path, &status);
  if (!store) {
    std::fprintf(err, "velloquin-cli records: %s\n", status.message.c_str());
    return 1;
  }
  // CSV lines end with CRLF, as RFC 4180 asks.
  if (format == Format::kCsv) std::fprintf(out, "%s\r\n", RecordCsvHeader().c_str());
  if (format == Format::kTable) {
    std::fprintf(out, "%-24s  %-24s  %3s  %-12s  %-16s  %8s  %9s  %s\n", "started (UTC)", "printer",
                 "row", "port", "outcome", "attempts", "time (s)", "error");
  }
  status = store->Read(since, [&](const PrinterRecord& r) {
    switch (format) {
      case Format::kJson:
        std::fprintf(out, "%s\n", RecordJson(r).c_str());
        break;
      case Format::kCsv:
        std::fprintf(out, "%s\r\n", RecordCsvLine(r).c_str());
        break;
      case Format::kTable:
        std::fprintf(out, "%-24s  %-24s  %3d  %-12s  %-16s  %8d  %9.1f  %s\n", r.started.c_str(),
                     r.printer_id.c_str(), r.row, r.port.c_str(), r.outcome.c_str(), r.attempts,
                     static_cast<double>(r.duration_ms) / 1000.0, r.error.c_str());
        break;
    }
    return std::ferror(out) == 0;  // a reader that went away ends the listing
  });
  if (!status.ok()) {
    std::fprintf(err, "velloquin-cli records: %s\n", status.message.c_str());
    return 1;
  }
  std::fflush(out);
  return 0;
}

}  // namespace velloquin
