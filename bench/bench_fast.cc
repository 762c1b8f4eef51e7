/*
 * Runs part d in virtual time and turns the figures of parts d and e into checks. RunPartD makes
 * one set of bench files per image size, runs one row twice (default, then fast download) and
 * stores cycle time, line share and wholeness in Figures::fast as [mode][size]. It then runs the
 * fast download alone against each slow-printer buffer. FastChecks reads those arrays and part e's
 * fields back and holds them to the bounds in bench_fast.h, so the index order (0 default, 1 fast)
 * must match on both sides.
 */
#include "bench_fast.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench_files.h"
#include "bench_parts.h"
#include "bench_report.h"
#include "bench_station.h"

namespace velloquin::bench {
namespace {

// 115200 baud, 8 data bits, no parity, 2 stop bits: 11 bits a byte.
constexpr double kByteMs = 11.0 / 115200 * 1000;
// Bytes per second of the slow printers, below the line: at kByteMs per byte the wire carries
// about 10473 bytes/s (115200 / 11), so their buffer fills and they must pause the stream.
constexpr int64_t kSlowConsume = 6000;
constexpr int64_t kCycleLimitMs = 3600000;  // wall time; virtual cycles take seconds
// Indexed by the mode loop in RunPartD and printed beside each row, in the same order as
// FastFigures' first index.
const char* const kModeNames[2] = {"default", "fast"};

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Whole units only, rounded down: 102400 bytes prints as "100 KiB", 4 MiB as "4 MiB", and 1.5 MiB
// would print as "1 MiB".
std::string SizeName(size_t bytes) {
  return bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                              : std::to_string(bytes / 1024) + " KiB";
}

// One row on one printer in virtual time, with the download chosen.
StationRun RunOne(const BenchFiles& files, const BenchOptions& options, bool fast) {
  // A fresh clock for every run, so no virtual time carries over from the previous mode or size.
  VirtualClock clock;
  RunRequest request;
  request.clock = &clock;
  request.rows = 1;
  request.until_done = true;
  request.limit_ms = kCycleLimitMs;
  request.files = &files;
  request.boot_dir = options.boot_dir;
  request.fast_download = fast;
  return RunStation(request);
}

// The stream's share of the line: the image's wire time over the time from
// its first byte's start to its last byte's end at the printer.
double LineShare(const StationRun& run, size_t image_bytes) {
  // A negative stream time means no stream was measured; the share is then 0, which fails the
  // fast-share check.
  if (run.first_row_stream_ms < 0) return 0;
  // Worked through for 100 KiB: the wire time is 102400 × 0.0955 ≈ 9778 ms; a stream of 9950 ms
  // gives 9778 / 9950.1 ≈ 0.983, just over kMinFastLineShare.
  return image_bytes * kByteMs / (run.first_row_stream_ms + kByteMs);
}

// All three must hold, and exactly one image must arrive, so zero or two received images both
// count as not whole.
bool Whole(const StationRun& run) {
  return run.all_done && run.stopped && run.images_received == 1;
}

void NoteProblems(const StationRun& run) {
  for (const std::string& problem : run.problems) std::printf("  %s\n", problem.c_str());
}

}  // namespace

Figures RunPartD(const BenchOptions& options) {
  Figures figures;
  FastFigures& fast = figures.fast;
  std::printf("Part d: the default and the fast download, one row, virtual time\n");
  std::printf("  %-8s %-8s %12s %12s %10s\n", "image", "download", "per printer", "stream",
              "of line");
  for (int size = 0; size < kImageSizeCount; ++size) {
    // PrinterSetup{0, flash_ms} keeps the default consume rate and 8192-byte buffer, so in this
    // comparison only the wire sets the pace.
    BenchFiles files(kImageSizes[size], 1, PrinterSetup{0, options.flash_ms});
    if (!files.ok()) {
      std::printf("  setup: %s\n", files.error().c_str());
      return figures;
    }
    for (int mode = 0; mode < 2; ++mode) {
      StationRun run = RunOne(files, options, mode == 1);
      // CycleMs is stored as is; -1 for a row that never reached Done makes the per-printer check
      // fail.
      fast.cycle_ms[mode][size] = static_cast<double>(run.rows[0].CycleMs());
      fast.line_share[mode][size] = LineShare(run, kImageSizes[size]);
      fast.whole[mode][size] = Whole(run);
      std::printf("  %-8s %-8s %9.1f s %9.1f s %9.2f %%%s\n", SizeName(kImageSizes[size]).c_str(),
                  kModeNames[mode], fast.cycle_ms[mode][size] / 1000,
                  run.first_row_stream_ms / 1000, fast.line_share[mode][size] * 100,
                  fast.whole[mode][size] ? "" : "  (not done whole)");
      NoteProblems(run);
    }
  }
  std::printf("  the fast download on printers slower than the line (%lld bytes/s):\n",
              static_cast<long long>(kSlowConsume));
  for (int i = 0; i < kSlowPrinterCount; ++i) {
    PrinterSetup printers{0, options.flash_ms, kSlowConsume, kSlowPrinterBuffers[i]};
    // Always the smallest image, 100 KiB: at 6000 bytes/s the printer alone needs about 17 s to
    // take it.
    BenchFiles files(kImageSizes[0], 1, printers);
    if (!files.ok()) {
      std::printf("  setup: %s\n", files.error().c_str());
      return figures;
    }
    StationRun run = RunOne(files, options, true);
    fast.slow_lost_bytes[i] = run.first_row_lost_bytes;
    fast.slow_xoffs[i] = run.first_row_xoffs;
    fast.slow_whole[i] = Whole(run);
    std::printf("  buffer %5lld bytes: %d XOFFs, %lld bytes lost, stream %.1f s, printer %s\n",
                static_cast<long long>(kSlowPrinterBuffers[i]), fast.slow_xoffs[i],
                static_cast<long long>(fast.slow_lost_bytes[i]), run.first_row_stream_ms / 1000,
                fast.slow_whole[i] ? "done, image whole" : "NOT done whole");
    NoteProblems(run);
  }
  // completed covers only the default/fast comparison; the slow-printer results feed their own
  // checks and do not clear it.
  figures.completed = true;
  for (int size = 0; size < kImageSizeCount; ++size) {
    figures.completed = figures.completed && fast.whole[0][size] && fast.whole[1][size];
  }
  return figures;
}

// Each Check holds a label, the measured text, the bound text and the pass flag; an empty bound
// marks a row that only has to be positive. A null part adds none of its rows.
std::vector<Check> FastChecks(const Figures* d, const Figures* e) {
  std::vector<Check> checks;
  if (d) {
    const FastFigures& f = d->fast;
    checks.push_back(
        {"d: both downloads done, images whole", d->completed ? "yes" : "no", "yes", d->completed});
    for (int size = 0; size < kImageSizeCount; ++size) {
      const std::string name = SizeName(kImageSizes[size]);
      checks.push_back({"d: " + name + " per printer, default / fast",
                        Format("%.1f s", f.cycle_ms[0][size] / 1000) +
                            Format(" / %.1f s", f.cycle_ms[1][size] / 1000),
                        "", f.cycle_ms[0][size] > 0 && f.cycle_ms[1][size] > 0});
      checks.push_back({"d: " + name + " stream share of line, default",
                        Format("%.2f %%", f.line_share[0][size] * 100), "",
                        f.line_share[0][size] > 0});
      checks.push_back({"d: " + name + " stream share of line, fast",
                        Format("%.2f %%", f.line_share[1][size] * 100),
                        Format(">= %.0f %%", kMinFastLineShare * 100),
                        f.line_share[1][size] >= kMinFastLineShare});
    }
    for (int i = 0; i < kSlowPrinterCount; ++i) {
      // Passes only if the image came through whole, no byte was lost and at least one XOFF was
      // sent; zero XOFFs means the buffer never filled, so flow control went untested.
      const bool pass = f.slow_whole[i] && f.slow_lost_bytes[i] == 0 && f.slow_xoffs[i] > 0;
      checks.push_back(
          {"d: fast, " + std::to_string(kSlowPrinterBuffers[i]) + "-byte buffer: bytes lost",
           std::to_string(f.slow_lost_bytes[i]) + " (" + std::to_string(f.slow_xoffs[i]) +
               " XOFFs)",
           "0", pass});
    }
  }
  if (e) {
    const FastFigures& f = e->fast;
    checks.push_back({"e: rows done over RFC 2217, station stopped",
                      std::to_string(f.rows_done) + " of " + std::to_string(f.rows) +
                          (f.stopped ? "" : ", not stopped"),
                      "all", e->completed});
    checks.push_back({"e: fast pace over RFC 2217, slowest / mean row",
                      Format("%.2f", f.share_min * 100) + Format(" / %.2f %%", f.share_mean * 100),
                      Format(">= %.0f %%", kMinFastLineShare * 100),
                      f.share_min >= kMinFastLineShare});
    // With no wall time measured the share is infinite, so the check fails instead of dividing by
    // zero.
    const double busy = f.busy_wall_ms > 0 ? f.busy_cpu_ms / f.busy_wall_ms : INFINITY;
    checks.push_back({"e: station CPU, rows downloading",
                      Format("%.3f %%", busy * 100) + Format(" (%.0f ms", f.busy_cpu_ms) +
                          Format(" in %.1f s)", f.busy_wall_ms / 1000),
                      Format("<= %.0f %%", kMaxStationBusyShare * 100),
                      busy <= kMaxStationBusyShare});
    const double idle = f.idle_wall_ms > 0 ? f.idle_cpu_ms / f.idle_wall_ms : INFINITY;
    checks.push_back({"e: station CPU, rows waiting",
                      Format("%.3f %%", idle * 100) + Format(" (%.1f ms", f.idle_cpu_ms) +
                          Format(" in %.1f s)", f.idle_wall_ms / 1000),
                      Format("<= %.1f %%", kMaxStationIdleShare * 100),
                      idle <= kMaxStationIdleShare});
    // 40960 KiB becomes 40.0 MB here, under the 50 MB bound.
    const double peak_mb = static_cast<double>(f.peak_kb) / 1024;
    checks.push_back({"e: station peak memory (ru_maxrss)", Format("%.1f MB", peak_mb),
                      Format("<= %.0f MB", kMaxStationPeakMb), peak_mb <= kMaxStationPeakMb});
  }
  return checks;
}

}  // namespace velloquin::bench
