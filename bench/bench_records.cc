/*
 * Runs the records part: fills or reuses a records database holding a synthetic year of printers,
 * times the health report in this process and through the velloquin-cli command, and checks that
 * only the worn port is flagged. It then measures what the record costs a row, per status call and
 * over whole virtual-time cycles with and without a records path. Every result becomes a Check
 * printed in one table at the end, and the return value is 0 only if all pass.
 */
#include "bench_records.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_report.h"
#include "bench_station.h"
#include "cycle/row_controls.h"
#include "platform/process_usage.h"
#include "station/port_health.h"
#include "station/printer_record.h"
#include "station/records_store.h"
#include "station/station_model.h"
#include "station/wall_time_text.h"

namespace velloquin::bench {
namespace {

using Steady = std::chrono::steady_clock;

double MsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Takes the vector by value so sorting leaves the caller's order alone; an even count gives the
// upper middle (10, 20, 30, 40 yields 30), and empty gives -1.
double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string Text(double value, const char* unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f %s", value, unit);
  return text;
}

constexpr int kPorts = 20;
constexpr int64_t kYearStartMs = 1767225600000;  // 2026-01-01T00:00:00Z
constexpr int kWornPort = 7;                     // fails four times as often as the others

// A year's record of a busy station: 20 ports, about 2% failures, one worn
// fixture at 8%, times around 40 s.
bool FillDatabase(const std::string& path, int64_t count, double* fill_ms) {
  StoreStatus status;
  auto store = RecordsStore::OpenForWriting(path, 5000, &status);
  if (!store) {
    std::printf("  cannot make the database: %s\n", status.message.c_str());
    return false;
  }
  // A fixed seed makes every fill draw the same outcomes, so the flagged-port check sees the same
  // data on each run.
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> unit(0, 1);
  const char* errors[] = {" Verify Failed ", "Flash Programming Error, cannot output data !",
                          "Cannot talk to printer, check printer connection."};
  const auto start = Steady::now();
  std::vector<PrinterRecord> batch;
  for (int64_t n = 0; n < count; ++n) {
    PrinterRecord r;
    // Ports cycle 1 to 20: record n goes to n % 20 + 1, so record 6 lands on the worn port 7.
    const int port = static_cast<int>(n % kPorts) + 1;
    // A million printers over a year from 2026-01-01: one every 31.5 s.
    const int64_t second = n * 63 / 2;
    r.printer_id = "20260101T000000Z-" + std::to_string(port) + "-" + std::to_string(n);
    r.started = IsoUtc(kYearStartMs + second * 1000);
    r.ended = r.started;
    r.station_host = "bench";
    r.row = port;
    r.port = "COM" + std::to_string(port) + ":";
    r.device = "/dev/ttyUSB" + std::to_string(port - 1);
    r.firmware_path = "/srv/firmware/main.bot";
    r.firmware_size = 3000000;
    r.firmware_sha256 = std::string(64, 'c');
    const double fail_rate = port == kWornPort ? 0.08 : 0.02;
    const bool failed = unit(random) < fail_rate;
    r.outcome = failed ? "failed" : "programmed";
    // Drawn from the raw engine only on failed records, so a failure shifts the rest of the random
    // sequence.
    if (failed) r.error = errors[random() % 3];
    r.duration_ms = 35000 + static_cast<int64_t>(unit(random) * 10000);
    r.bytes_sent = 3000000;
    r.station_version = "1.20";
    batch.push_back(std::move(r));
    // Appended in batches of 20000, with the last partial batch flushed on the final record; a
    // million records make 50 appends, and a failed one abandons the fill.
    if (batch.size() == 20000 || n + 1 == count) {
      if (!store->Append(batch).ok()) {
        std::printf("  cannot fill the database\n");
        return false;
      }
      batch.clear();
    }
  }
  *fill_ms = MsSince(start);
  return true;
}

// The cost of what the row's worker does for the record in each status it
// writes (reading its slot: bytes sent, the sums in the info text), per call.
double StatusCallNs(bool with_info) {
  SlotTable table;
  VirtualClock clock;
  StationModel model(&table, &clock);
  std::string info =
      "Main.sy Version 4.12\nSystem CRC: DEBF\nControl CRC Sum: 6E41\nData CRC Sum: 1B8D\n"
      "Total CRC Sum: 0026F4A7\n";
  PortSlot& slot = table.Slots[0];
  // The info pointer decides whether each call has a text to read; it is cleared at the end before
  // the local info string goes away.
  slot.InfoText = with_info ? &info : nullptr;
  slot.State = Done;
  const int id = RowStatusControlIds[0];
  constexpr int kCalls = 200000;
  const auto start = Steady::now();
  for (int i = 0; i < kCalls; ++i) {
    model.SetStatusText(id, i % 2 ? "Button Press Detected; Retrying..." : "Waiting");
    if (i % 1000 == 0) model.TakeEvents();
  }
  slot.InfoText = nullptr;
  return MsSince(start) * 1e6 / kCalls;
}

}  // namespace

int RunRecordsPart(const BenchOptions& options, int64_t record_count,
                   const std::string& keep_path) {
  std::vector<Check> checks;
  // A random suffix keeps concurrent runs from sharing a folder.
  std::mt19937_64 name_random(std::random_device{}());
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("velloquin-bench-records-" + std::to_string(name_random()));
  std::filesystem::create_directories(dir);
  const std::string path = keep_path.empty() ? (dir / "records.sqlite").string() : keep_path;

  std::printf("Part records: health over %lld records, and the record's cost to a row's cycle\n",
              static_cast<long long>(record_count));
  // Fills when no keep_path is given or it does not exist yet; an existing kept file is reused as
  // is, and record_count then only labels the report.
  if (keep_path.empty() || !std::filesystem::exists(keep_path)) {
    double fill_ms = 0;
    if (!FillDatabase(path, record_count, &fill_ms)) return 1;
    std::printf("  database filled in %.0f ms (%.1f MB)\n", fill_ms,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);
  } else {
    std::printf("  the database kept at %s (%.1f MB)\n", path.c_str(),
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);
  }

  // In this process: open, read and work out the figures.
  std::vector<double> inside;
  bool worn_flagged = false;
  int flagged = 0;
  // Five timed runs; flagged is reset each run and keeps the last run's count, while worn_flagged
  // stays set once any run flags the worn port.
  for (int run = 0; run < 5; ++run) {
    std::vector<PortHealth> ports;
    std::string error;
    const auto start = Steady::now();
    bool ok = ReadHealth(path, "", HealthRule{}, &ports, &error);
    inside.push_back(MsSince(start));
    if (!ok) std::printf("  health failed: %s\n", error.c_str());
    flagged = 0;
    for (const PortHealth& port : ports) {
      if (port.flagged) ++flagged;
      if (port.flagged && port.port == "COM" + std::to_string(kWornPort) + ":") worn_flagged = true;
    }
  }
  std::printf(
      "  health in this process: %.0f, %.0f, %.0f, %.0f, %.0f ms; ports flagged: %d (the "
      "worn COM%d: %s)\n",
      inside[0], inside[1], inside[2], inside[3], inside[4], flagged, kWornPort,
      worn_flagged ? "yes" : "no");

  // The command itself, as the operator runs it.
  std::vector<double> command;
  const std::string line =
      "VELLOQUIN_RECORDS='" + path + "' '" VELLOQUIN_BENCH_CLI_PATH "' health > /dev/null";
  for (int run = 0; run < 5; ++run) {
    const auto start = Steady::now();
    int code = std::system(line.c_str());
    // A failed command counts as 1e9 ms; the median of 5 is the third smallest, so it only becomes
    // 1e9 when at least three runs fail.
    command.push_back(code == 0 ? MsSince(start) : 1e9);
  }
  std::printf("  velloquin-cli health: %.0f, %.0f, %.0f, %.0f, %.0f ms\n", command[0], command[1],
              command[2], command[3], command[4]);
  const double worst = Median(command);
  // A --since inside a day: that day's rest from the records themselves.
  std::vector<double> part_day;
  const std::string since_line = "VELLOQUIN_RECORDS='" + path +
                                 "' '" VELLOQUIN_BENCH_CLI_PATH
                                 "' health --since 2026-06-01T12:00 > /dev/null";
  for (int run = 0; run < 5; ++run) {
    const auto start = Steady::now();
    int code = std::system(since_line.c_str());
    part_day.push_back(code == 0 ? MsSince(start) : 1e9);
  }
  std::printf("  velloquin-cli health --since 2026-06-01T12:00: %.0f, %.0f, %.0f, %.0f, %.0f ms\n",
              part_day[0], part_day[1], part_day[2], part_day[3], part_day[4]);
  checks.push_back(
      {"records: velloquin-cli health, " + std::to_string(record_count) + " records, median of 5",
       Text(worst, "ms"), "< 1000 ms", worst < kMaxHealthMs});
  checks.push_back({"records: health --since a time inside a day, median of 5",
                    Text(Median(part_day), "ms"), "< 1000 ms", Median(part_day) < kMaxHealthMs});
  // Passes only if the last run flagged exactly one port and some run flagged the worn one.
  checks.push_back({"records: the worn port is flagged, no other",
                    worn_flagged && flagged == 1 ? "yes" : "no", "yes",
                    worn_flagged && flagged == 1});

  // The row's side: each status the worker writes now also reads its slot.
  const double plain_ns = StatusCallNs(false);
  const double reading_ns = StatusCallNs(true);
  std::printf(
      "  a status text into the model: %.0f ns without an info text to read, %.0f ns "
      "with one\n",
      plain_ns, reading_ns);

  // Whole cycles: one row in virtual time, with the record and without,
  // taken in turns.
  BenchFiles files(options.image_bytes, 1, PrinterSetup{});
  if (!files.ok()) {
    std::printf("  setup: %s\n", files.error().c_str());
    return 1;
  }
  std::vector<double> cpu_with, cpu_without, virtual_with, virtual_without;
  int texts = 0;
  bool all_recorded = true;
  // Ten runs taken in turns, even ones without a records path and odd ones with it, so each side
  // gets 5 and any drift in the machine falls on both.
  for (int run = 0; run < 10; ++run) {
    const bool with = run % 2 == 1;
    VirtualClock clock;
    RunRequest request;
    request.clock = &clock;
    request.rows = 1;
    request.until_done = true;
    request.limit_ms = 120000;
    request.files = &files;
    request.boot_dir = options.boot_dir;
    // Every recorded run appends to the same cycles.sqlite; records_written is checked per run,
    // not as the file's total.
    if (with) request.records_path = (dir / "cycles.sqlite").string();
    StationRun result = RunStation(request);
    const RowRun& row = result.rows[0];
    (with ? cpu_with : cpu_without).push_back(row.cycle_cpu_ms);
    (with ? virtual_with : virtual_without).push_back(static_cast<double>(row.CycleMs()));
    // The last run's event count, taken as the number of status changes in one cycle.
    texts = static_cast<int>(row.events.size());
    if (with && result.records_written != 1) all_recorded = false;
  }
  auto spread = [](const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
  };
  // For example, medians of 12.40 ms and 12.25 ms give 0.15 ms, which passes if either side's
  // spread is larger.
  const double added_ms = Median(cpu_with) - Median(cpu_without);
  std::printf("  one cycle of a %zu-byte image, virtual time, 5 runs each:\n", options.image_bytes);
  std::printf("    cycle time: %.0f ms without the record, %.0f ms with it\n",
              Median(virtual_without), Median(virtual_with));
  std::printf(
      "    CPU of the row's thread (median, spread): without %.2f ms (%.2f), with %.2f ms "
      "(%.2f); %d status changes\n",
      Median(cpu_without), spread(cpu_without), Median(cpu_with), spread(cpu_with), texts);
  // Scales the per-call difference to one cycle: 150 ns more per call over 40 status changes is
  // 0.006 ms.
  const double reading_per_cycle_ms = (reading_ns - plain_ns) * texts / 1e6;
  std::printf("    the slot reading over those status changes: %.3f ms\n", reading_per_cycle_ms);
  // Exact equality: in virtual time the record must not move the cycle at all.
  checks.push_back({"records: cycle time with the record = without",
                    Text(Median(virtual_with), "ms"), Text(Median(virtual_without), "ms"),
                    Median(virtual_with) == Median(virtual_without)});
  checks.push_back({"records: the row's CPU added by the record", Text(added_ms, "ms"),
                    "< spread " + Text(std::max(spread(cpu_without), spread(cpu_with)), "ms"),
                    added_ms < std::max(spread(cpu_without), spread(cpu_with))});
  checks.push_back({"records: every cycle's printer in the database", all_recorded ? "yes" : "no",
                    "yes", all_recorded});

  // Removes the folder with both temporary databases; a keep_path elsewhere stays.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::printf("\n");
  PrintTable(stdout, checks);
  const bool pass = AllPass(checks);
  std::printf("\n%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}

}  // namespace velloquin::bench
