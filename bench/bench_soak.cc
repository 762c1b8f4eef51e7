#include "bench_soak.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_sim_wiring.h"
#include "bootloader/protocol_context.h"
#include "cycle/cycle_worker.h"
#include "cycle/row_controls.h"
#include "cycle/worker_launch.h"
#include "iocomm/channel_env.h"
#include "iocomm/io_comm.h"
#include "platform/process_usage.h"
#include "platform/settings_store.h"
#include "sim/sim_opener.h"
#include "sim/sim_printer.h"
#include "station/station_model.h"
#include "station/station_runner.h"

namespace velloquin::bench {
namespace {

// Memory may grow while the rows and the allocator settle; after this it
// must stay put. A run shorter than twice this shows its growth since the
// middle of the run, but cannot judge it: what grows in the first minutes
// (the allocator's arenas filling, each row's first download) is settling.
constexpr int64_t kSettleMs = 5 * 60 * 1000;
constexpr long kGrowthBoundKb = 1024;
// The close's own bound: 5.9 s of pauses, and a look at the rows after each
// of its 330 pauses, which a loaded machine stretches.
constexpr int64_t kStopBoundMs = 8000;
// Further closes for the rows the first one left running: each gets a stop
// request before each of its waits. A row that none of them ends hangs.
constexpr int kStopRepeats = 4;
// A printer arrives a second after the last one left and stays two seconds
// after it reported its firmware: never more than 20 printers a minute.
constexpr int kPrintersPerMinute = 20;

class CountingLog final : public LogSink {
 public:
  void LogMessage(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++count_ <= 5) first_.push_back(text);
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::vector<std::string> first() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  std::vector<std::string> first_;
};

// What the workers touch; left in place when a worker misses the stop bound.
struct SoakStation {
  SoakStation(const std::string& settings_path, const std::string& boot_dir)
      : model(&table, &SystemClock::Instance()), settings(settings_path, {}) {
    wiring.Wire(&SystemClock::Instance(), &settings, &log, &model, boot_dir);
  }
  SlotTable table;
  StationModel model;
  CountingLog log;
  FileSettingsStore settings;
  SimWiring wiring;
};

struct RowTally {
  int done = 0;
  int checked = 0;     // done, and its printer held the image byte for byte
  int mismatched = 0;  // done, but its printer did not hold the image
  int failed = 0;      // Failed or NotInBootMode entered
};

// Printers without an old main program: the bench makes those up front for
// every printer it will see, which would be most of the soak's memory. The
// soak looks only at the printers, so the benches keep no history.
std::string SoakSpec(int row, const BenchOptions& options, int minutes) {
  return "sim:printers=" + std::to_string(std::min(10000, minutes * kPrintersPerMinute + 10)) +
         ",seed=" + std::to_string(row + 1) +
         ",main=none,history=0,arrive_ms=1000,linger_ms=2000,flash_ms=" +
         std::to_string(options.flash_ms) + ",consume=100000000";
}

bool WriteText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

void PrintHoldings(const char* when, const ProcessHoldings& h) {
  std::printf("  %-22s RSS %7ld KiB (heap in use %6ld KiB, held %6ld KiB), open descriptors %d\n",
              when, h.rss_kb, h.heap_in_use_kb, h.heap_held_kb, h.open_descriptors);
}

}  // namespace

int RunSoak(const BenchOptions& options, int minutes) {
  const int rows = options.rows;
  BenchFiles files(options.image_bytes, rows, PrinterSetup{});
  if (!files.ok()) {
    std::printf("soak: %s\n", files.error().c_str());
    return 1;
  }
  // The benches send printer after printer; each one leaves two seconds after
  // it reported its new firmware.
  std::string ports;
  for (int row = 0; row < rows; ++row) {
    ports += "\"COM" + std::to_string(row + 1) + "\"=\"" + SoakSpec(row, options, minutes) + "\"\n";
  }
  if (!WriteText(files.settings_path(), std::string("REGEDIT4\n\n[") + kLocalMachineRoot +
                                            kDefaultKeyPath + "\\Ports]\n" + ports)) {
    std::printf("soak: cannot write %s\n", files.settings_path().c_str());
    return 1;
  }
  std::printf("soak: %d rows, %d min, image %zu bytes, flash %lld ms\n", rows, minutes,
              files.image().size(), static_cast<long long>(options.flash_ms));

  auto* station = new SoakStation(files.settings_path(), options.boot_dir);
  if (!station->wiring.protocol.unlock_key) {
    std::printf("soak: %s\n", station->wiring.protocol.unlock_key_problem.c_str());
    return 1;
  }
  SlotTable& table = station->table;
  StationModel& model = station->model;
  for (PortSlot& slot : table.Slots) slot.Clear();
  table.RowCount = rows;
  table.LaunchedCount = 0;
  model.SetFirmwarePath(files.firmware_path());
  model.SetVerifyFileText(files.verify_path());
  for (int row = 0; row < rows; ++row) model.SetPortName(row, BenchFiles::PortName(row));
  model.TakeEvents();

  Clock& front = SystemClock::Instance();
  const int64_t limit_ms = static_cast<int64_t>(minutes) * 60 * 1000;
  const int64_t settle_ms = std::min(kSettleMs, limit_ms / 2);
  const bool growth_judged = limit_ms >= 2 * kSettleMs;
  size_t recorded = 0;  // finished printers taken, as a front end records them
  std::vector<RowTally> tally(static_cast<size_t>(rows));
  const ProcessHoldings at_start = ReadProcessHoldings();
  ProcessHoldings settled;
  bool settled_taken = false;
  int64_t next_report_ms = 60 * 1000;

  // Each "*** DONE" is checked against the printer on the bench (it lingers
  // two seconds), or the one that left last when none is there yet; an event
  // taken so late that the next printer came already shows as a mismatch,
  // never as a pass. What the printers below it received is then let go, so
  // that the benches do not grow with the printers they saw.
  // The stop at the end aborts the downloads under way: those rows fail by
  // design and are not counted.
  bool stopping = false;
  auto take_events = [&](std::vector<RowEvent> events) {
    recorded += model.TakeFinishedPrinters().size();
    for (const RowEvent& event : events) {
      RowTally& row = tally[static_cast<size_t>(event.row - 1)];
      if (!stopping && (event.state == Failed || event.state == NotInBootMode)) ++row.failed;
      if (event.status != kDoneText) continue;
      ++row.done;
      auto bench = station->wiring.opener->Find(SoakSpec(event.row - 1, options, minutes));
      const int printer = !bench                         ? 0
                          : bench->current_printer() > 0 ? bench->current_printer()
                                                         : bench->printers_seen();
      if (printer > 0 && bench->Printer(printer).received_image == files.image()) {
        ++row.checked;
      } else {
        ++row.mismatched;
      }
      // Only the printers checked: a later one may have come and gone
      // before its event is taken.
      if (bench) bench->ForgetDeparted(printer);
    }
  };
  const int64_t started = front.NowMs();
  auto keep_going = [&](bool) {
    const int64_t elapsed = front.NowMs() - started;
    if (!settled_taken && elapsed >= settle_ms) {
      settled = ReadProcessHoldings();
      settled_taken = true;
    }
    if (elapsed >= next_report_ms) {
      int done = 0;
      for (const RowTally& row : tally) done += row.done;
      const ProcessHoldings now = ReadProcessHoldings();
      std::printf(
          "  %3lld min: %5d printers done, RSS %7ld KiB, heap in use %6ld KiB, held %6ld KiB, "
          "%d descriptors\n",
          static_cast<long long>(elapsed / 60000), done, now.rss_kb, now.heap_in_use_kb,
          now.heap_held_kb, now.open_descriptors);
      std::fflush(stdout);
      next_report_ms += 60 * 1000;
    }
    return elapsed < limit_ms;
  };
  StationLoopOptions loop;
  loop.idle_look_ms = kLaunchTimerPeriodMs;
  loop.wake_on_change = true;
  StationRunner runner(&table, &model, &station->wiring.protocol, &front);
  runner.Run(loop, keep_going, take_events);
  const ProcessHoldings at_end = ReadProcessHoldings();
  stopping = true;
  // The close: the station's own stop, judged by its own bound. It stores the
  // stop request three times and waits 5.9 s of pauses; the last writer of a
  // row's state wins, so a row in a step whose result replaces the last
  // request (the download's first 3 s before its first chunk, a flash query,
  // forcing) is left running, as the station's close leaves it. The benches
  // here never rest (a printer comes a second after the last one left), so
  // at 20 rows some usually are. Such rows are named, and asked again until
  // they end, to show that none hangs.
  const int64_t stop_began = front.NowMs();
  const bool stopped = runner.Stop(take_events);
  const int64_t stop_ms = front.NowMs() - stop_began;
  std::vector<std::string> left_running;
  for (int row = 0; row < rows; ++row) {
    const int32_t state = table.Slots[static_cast<size_t>(row)].State.load();
    if (state == Terminated) continue;
    left_running.push_back("row " + std::to_string(row + 1) + " in " + SlotStateName(state) + ": " +
                           model.Row(row).status);
  }
  bool all_ended = stopped;
  for (int again = 0; again < kStopRepeats && !all_ended; ++again)
    all_ended = runner.Stop(take_events);
  const int64_t all_ended_ms = front.NowMs() - stop_began;
  // Rows in the middle of a download hold the firmware file; once stopped,
  // the process holds what it held before the rows started.
  const ProcessHoldings after_stop = ReadProcessHoldings();

  RowTally total;
  for (int row = 0; row < rows; ++row) {
    const RowTally& r = tally[static_cast<size_t>(row)];
    std::printf("  row %2d: %4d done, %4d checked, %d mismatched, %d failed\n", row + 1, r.done,
                r.checked, r.mismatched, r.failed);
    total.done += r.done;
    total.checked += r.checked;
    total.mismatched += r.mismatched;
    total.failed += r.failed;
  }
  std::printf(
      "  all rows: %d printers done, %d checked against the image, %d mismatched, "
      "%d failed; %zu printers recorded; %d channel log lines\n",
      total.done, total.checked, total.mismatched, total.failed, recorded, station->log.count());
  for (const std::string& line : station->log.first()) std::printf("    log: %s\n", line.c_str());
  PrintHoldings("at start:", at_start);
  PrintHoldings("after settling:", settled);
  PrintHoldings("at the end:", at_end);
  PrintHoldings("after the stop:", after_stop);
  const long growth = at_end.rss_kb - settled.rss_kb;
  if (growth_judged) {
    std::printf("  RSS growth after settling: %ld KiB (bound %ld KiB)\n", growth, kGrowthBoundKb);
  } else {
    std::printf(
        "  RSS growth since the middle: %ld KiB (not judged: a run under %lld min is "
        "still settling)\n",
        growth, static_cast<long long>(2 * kSettleMs / 60000));
  }

  const bool stop_in_bound = stop_ms <= kStopBoundMs;
  bool pass = total.done > 0 && total.mismatched == 0 && total.checked == total.done &&
              settled_taken && (!growth_judged || growth < kGrowthBoundKb) &&
              after_stop.open_descriptors <= at_start.open_descriptors && stop_in_bound &&
              all_ended;
  std::printf("  stop: the close took %lld ms (bound %lld ms); %zu of %d rows ended within it\n",
              static_cast<long long>(stop_ms), static_cast<long long>(kStopBoundMs),
              static_cast<size_t>(rows) - left_running.size(), rows);
  for (const std::string& line : left_running) {
    std::printf("    left running by its step: %s\n", line.c_str());
  }
  if (!left_running.empty()) {
    std::printf("  asked again, every row ended: %s, %lld ms after the first request\n",
                all_ended ? "yes" : "no", static_cast<long long>(all_ended_ms));
  }
  std::printf("\n%s\n", pass ? "PASS" : "FAIL");
  if (all_ended) delete station;
  return pass ? 0 : 1;
}

}  // namespace velloquin::bench
