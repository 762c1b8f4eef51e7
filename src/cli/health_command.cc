/*
 * Parses the health subcommand's options and reads per-port figures through ReadHealth from the
 * records file that RecordsPathForReading chooses. It prints them either as one JSON object per
 * port or as a table grouped by station host. A bad date or an unknown option gives exit code 2
 * with the usage text. An unreadable records file gives 1 with the path chooser's or ReadHealth's
 * problem.
 */
#include "cli/health_command.h"

#include <memory>

#include "cli/records_command.h"
#include "station/printer_record.h"

namespace velloquin {
namespace {

constexpr char kUsage[] =
    "usage: velloquin-cli health [--since DATE] [--json]\n"
    "  DATE: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], UTC\n";

// A percentage with one decimal, or "-" when whole is zero or negative, so a port with no printers
// divides by nothing: Share(3, 8) gives "37.5%".
std::string Share(int64_t part, int64_t whole) {
  if (whole <= 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// Milliseconds as seconds with one decimal: 1234 gives "1.2 s".
std::string Seconds(int64_t ms) {
  char text[24];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace

std::string PortHealthJson(const PortHealth& p) {
  std::string out = "{\"station_host\":" + RecordJsonString(p.station_host) +
                    ",\"port\":" + RecordJsonString(p.port) +
                    ",\"printers\":" + std::to_string(p.printers) +
                    ",\"programmed\":" + std::to_string(p.programmed) + ",\"programmed_share\":";
  // programmed_share is a fraction from 0 to 1 with four decimals, not a percentage, and 0 when
  // the port counted no printers: 3 of 8 gives 0.3750.
  char number[32];
  std::snprintf(
      number, sizeof number, "%.4f",
      p.printers ? static_cast<double>(p.programmed) / static_cast<double>(p.printers) : 0.0);
  out += number;
  out += ",\"failures\":" + std::to_string(p.rate.failures) + ",\"failures_by_error\":{";
  // Each error text becomes a key of a JSON object, the first entry without a leading comma.
  for (size_t i = 0; i < p.failures_by_error.size(); ++i) {
    out += (i ? "," : "") + RecordJsonString(p.failures_by_error[i].first) + ":" +
           std::to_string(p.failures_by_error[i].second);
  }
  out += "},\"median_ms\":" + std::to_string(p.median_ms) +
         ",\"p95_ms\":" + std::to_string(p.p95_ms) +
         ",\"flagged\":" + (p.flagged ? "true" : "false") + "}";
  return out;
}

int RunHealthCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
  bool json = false;
  std::string since;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--since" && i + 1 < arguments.size()) {
      if (!ParseSinceDate(arguments[++i], &since)) {
        std::fprintf(err, "velloquin-cli health: not a date: %s\n%s", arguments[i].c_str(), kUsage);
        return 2;
      }
    } else if (arg == "--help") {
      std::fprintf(out, "%s", kUsage);
      return 0;
    } else {
      std::fprintf(err, "velloquin-cli health: unknown option or missing value: %s\n%s",
                   arg.c_str(), kUsage);
      return 2;
    }
  }
  std::string problem;
  std::string path = RecordsPathForReading(&problem);
  std::vector<PortHealth> ports;
  HealthRule rule;
  // An empty path leaves problem as RecordsPathForReading set it; a failed ReadHealth sets its
  // own.
  if (path.empty() || !ReadHealth(path, since, rule, &ports, &problem)) {
    std::fprintf(err, "velloquin-cli health: %s\n", problem.c_str());
    return 1;
  }
  if (json) {
    for (const PortHealth& port : ports) std::fprintf(out, "%s\n", PortHealthJson(port).c_str());
    std::fflush(out);
    return 0;
  }
  std::fprintf(out, "Records: %s%s%s\n", path.c_str(), since.empty() ? "" : ", since ",
               since.c_str());
  if (ports.empty())
    std::fprintf(out, "No printers recorded%s.\n", since.empty() ? "" : " since then");
  std::string host;
  for (const PortHealth& p : ports) {
    // A header is printed at the first port and again whenever the host changes, so a host's ports
    // share one block only where they lie next to each other in ports.
    if (p.station_host != host || &p == &ports.front()) {
      host = p.station_host;
      std::fprintf(out, "\nStation %s\n", host.empty() ? "(unknown)" : host.c_str());
      std::fprintf(out, "  %-14s %8s %11s %8s %9s %9s\n", "port", "printers", "programmed",
                   "failed", "median", "95th pct");
    }
    std::fprintf(out, "  %-14s %8lld %11s %8lld %9s %9s%s\n", p.port.c_str(),
                 static_cast<long long>(p.printers), Share(p.programmed, p.printers).c_str(),
                 static_cast<long long>(p.rate.failures), Seconds(p.median_ms).c_str(),
                 Seconds(p.p95_ms).c_str(), p.flagged ? "  FLAGGED" : "");
    for (const auto& [error, count] : p.failures_by_error) {
      std::fprintf(out, "      %6lld x %s\n", static_cast<long long>(count), error.c_str());
    }
  }
  // The rule text prints min_printers of the same default HealthRule that was handed to
  // ReadHealth, so the explanation matches the flags shown.
  std::fprintf(out,
               "\nA port is FLAGGED when it counted at least %d printers and the lower end of "
               "the 95%% Wilson interval\nof its failure rate is above the upper end of that of "
               "the station's other ports together\n(aborted printers not counted).\n",
               rule.min_printers);
  std::fflush(out);
  return 0;
}

}  // namespace velloquin
