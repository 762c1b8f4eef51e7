// The fast download against the default one, and what the station itself
// costs with its printers in another process.
//
// Part d, in virtual time, one row at a time: the time per printer and the
// stream's share of the line for images of 100 KiB, 1 MiB and 4 MiB in both
// downloads; and the fast download on printers slower than the line, with
// 8 KB and 1 KB buffers, which must not lose a byte.
//
// Part e, in real time: `velloquin-sim --listen` serves the printers in a
// process of its own and `velloquin-cli` reaches them over RFC 2217 with the
// fast download on (the settings value "FastDownload"). Only the station's
// process is measured: its CPU while every row downloads and while every
// row waits for a printer, and its peak memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velloquin::bench {

struct BenchOptions;
struct Figures;
struct Check;

inline constexpr int kImageSizeCount = 3;
inline constexpr size_t kImageSizes[kImageSizeCount] = {100 * 1024, 1024 * 1024, 4 * 1024 * 1024};
// The slow printers of part d: 6000 bytes/s, these buffers.
inline constexpr int kSlowPrinterCount = 2;
inline constexpr int64_t kSlowPrinterBuffers[kSlowPrinterCount] = {8192, 1024};

// The bounds.
inline constexpr double kMinFastLineShare = 0.98;      // d: stream / line rate
inline constexpr double kMaxStationBusyShare = 0.01;   // e: CPU / wall, rows downloading
inline constexpr double kMaxStationIdleShare = 0.002;  // e: CPU / wall, rows waiting
inline constexpr double kMaxStationPeakMb = 50;        // e: ru_maxrss of the station

// Plain data: it crosses the pipe inside Figures.
struct FastFigures {
  // Part d. [0]: the default download, [1]: the fast one.
  double cycle_ms[2][kImageSizeCount] = {};    // launch to Done; -1: not done
  double line_share[2][kImageSizeCount] = {};  // the stream's share of the line rate
  bool whole[2][kImageSizeCount] = {};         // done, image received byte for byte
  int64_t slow_lost_bytes[kSlowPrinterCount] = {};
  int slow_xoffs[kSlowPrinterCount] = {};
  bool slow_whole[kSlowPrinterCount] = {};
  // Part e.
  int rows = 0;
  int rows_done = 0;       // rows whose printer reached Done
  bool stopped = false;    // both station runs ended by themselves or on SIGTERM
  double busy_cpu_ms = 0;  // while every row was in its chunk loop
  double busy_wall_ms = 0;
  double idle_cpu_ms = 0;  // while every row waited for a printer
  double idle_wall_ms = 0;
  long peak_kb = 0;       // the larger ru_maxrss of the two runs
  double run_cpu_ms = 0;  // the downloading run, start to exit
  double run_wall_ms = 0;
  double share_min = 0;  // the rows' pace over RFC 2217, as a share of the line
  double share_mean = 0;
};

Figures RunPartD(const BenchOptions& options);
Figures RunPartE(const BenchOptions& options);

// The checks of parts d and e (null: did not run).
std::vector<Check> FastChecks(const Figures* d, const Figures* e);

}  // namespace velloquin::bench
