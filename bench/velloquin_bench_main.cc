// velloquin-bench: how long a programming cycle takes and what a station
// costs. Each part runs the station's real rows (RunCycle workers launched on
// the timer ticks and stopped with StopWorkers) on simulated printers, in a
// process of its own, and the table at the end gives every figure with its
// bound. Exit code 0 when every bound holds, 1 when one fails, 2 for bad
// arguments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_parts.h"
#include "bench_records.h"
#include "bench_report.h"
#include "bench_soak.h"

namespace velloquin::bench {
namespace {

// The usage text, printed to stdout for --help and to stderr after any parse error; "--part
// records" is listed here but is parsed apart from the part letters.
constexpr char kUsage[] =
    "usage: velloquin-bench [--part a|b|c|d|e ...] [options]\n"
    "\n"
    "  --part LIST        parts to run, e.g. a, bc, a,b,c (default: all). Part b is\n"
    "                     measured against part a's real time, so it brings part a along\n"
    "                     unless --reference-ms gives that time.\n"
    "                       a  one row: a cycle in virtual time, then in real time\n"
    "                       b  N rows at once, real time: row times, CPU, peak memory\n"
    "                       c  N rows waiting for printers, real time: CPU\n"
    "                       d  the default and the fast download, 100 KiB to 4 MiB, virtual\n"
    "                          time: time per printer, share of the line, no byte lost\n"
    "                       e  velloquin-cli alone, N rows over RFC 2217 to velloquin-sim in\n"
    "                          another process, fast download: CPU and peak memory\n"
    "  --rows N           rows for parts b, c and e, 1 to 20 (default 20)\n"
    "  --idle-seconds S   how long part c waits (default 60)\n"
    "  --remote-idle-seconds S  how long part e's waiting station is measured (default 10)\n"
    "  --image-bytes N    size of the firmware image (default 102400)\n"
    "  --flash-ms T       the simulated printer's flash write time (default 0)\n"
    "  --boot-dir DIR     boot directory with UnlockKey.bin (default: the source tree's demo/)\n"
    "  --reference-ms T   part a's real cycle time, for part b without part a\n"
    "  --timeline         print every status text of part a with its time\n"
    "  --part records     instead of the parts: velloquin-cli health over --records N\n"
    "                     records (default 1000000), and what keeping the record adds\n"
    "                     to a row's cycle (--image-bytes sets the cycle's image);\n"
    "                     --records-file PATH fills that file once and uses it again\n"
    "  --soak MINUTES     instead of the parts: --rows rows on benches of printers for\n"
    "                     MINUTES, every DONE checked, memory and descriptors kept\n"
    "  --help\n";

bool ParseNumber(const std::string& text, long long low, long long high, long long* value) {
  char* end = nullptr;
  errno = 0;
  long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// Parts are indexed 0 to 4 for 'a' to 'e'; this count sizes the parts, figures and ran arrays.
constexpr int kPartCount = 5;  // a to e

// The parsed command line: options go to every part, while records and soak_minutes select modes
// that run instead of the parts.
struct Request {
  BenchOptions options;
  bool parts[kPartCount] = {};
  bool help = false;
  // -1 means not given, since the parser only accepts values of 1 or more.
  double reference_ms = -1;  // part a's real time, given instead of measured
  int soak_minutes = 0;
  bool records = false;
  long long record_count = 1000000;
  std::string records_file;
};

// Walks argv one option at a time. --help returns at once, ignoring everything after it, and
// --timeline takes no value; every other option consumes the next argument. A value out of its
// range falls through to the last else, so "--rows 21" fails with "bad option or value: --rows
// 21". A repeated option keeps its last value, except --part, which adds letters.
bool ParseArguments(int argc, char** argv, Request* request, std::string* error) {
  BenchOptions& options = request->options;
  options.boot_dir = VELLOQUIN_BENCH_DEMO_DIR;
  bool any_part = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") {
      request->help = true;
      return true;
    }
    if (arg == "--timeline") {
      options.timeline = true;
      continue;
    }
    // An option (known or not) in last place with no value after it is reported here.
    if (i + 1 >= argc) {
      *error = "unknown option or missing value: " + arg;
      return false;
    }
    std::string value = argv[++i];
    long long number = 0;
    // This must come before the letter branch, which would reject "records" as "no such part"
    // because 'r' lies past 'e'.
    if (arg == "--part" && value == "records") {
      request->records = true;
    } else if (arg == "--records" && ParseNumber(value, 1, 100000000, &number)) {
      request->record_count = number;
    } else if (arg == "--records-file") {
      request->records_file = value;
    } else if (arg == "--part") {
      // Commas are skipped, so "a,b,c", "abc" and "bc" all work and repeated letters are harmless;
      // a list of only commas selects nothing, leaving any_part false, which below means all
      // parts.
      for (char c : value) {
        if (c == ',') continue;
        if (c < 'a' || c >= 'a' + kPartCount) {
          *error = "no such part: " + value;
          return false;
        }
        request->parts[c - 'a'] = true;
        any_part = true;
      }
    } else if (arg == "--rows" && ParseNumber(value, 1, kMaxRows, &number)) {
      options.rows = static_cast<int>(number);
    } else if (arg == "--idle-seconds" && ParseNumber(value, 1, 3600, &number)) {
      options.idle_seconds = static_cast<int>(number);
    } else if (arg == "--remote-idle-seconds" && ParseNumber(value, 1, 3600, &number)) {
      options.remote_idle_seconds = static_cast<int>(number);
    } else if (arg == "--image-bytes" && ParseNumber(value, 1, 64 * 1024 * 1024, &number)) {
      options.image_bytes = static_cast<size_t>(number);
    } else if (arg == "--flash-ms" && ParseNumber(value, 0, 1000000, &number)) {
      options.flash_ms = number;
    } else if (arg == "--reference-ms" && ParseNumber(value, 1, 3600000, &number)) {
      request->reference_ms = static_cast<double>(number);
    } else if (arg == "--soak" && ParseNumber(value, 1, 24 * 60, &number)) {
      request->soak_minutes = static_cast<int>(number);
    } else if (arg == "--boot-dir") {
      // Gives the directory a trailing '/' so file names can be appended directly; an empty value
      // stays empty.
      options.boot_dir = value.empty() || value.back() == '/' ? value : value + "/";
    } else {
      *error = "bad option or value: " + arg + " " + value;
      return false;
    }
  }
  // No part letters given means every part runs.
  if (!any_part) std::fill(std::begin(request->parts), std::end(request->parts), true);
  // Part b is judged against part a's real time, so without --reference-ms part a is added.
  if (request->parts[1] && request->reference_ms < 0) request->parts[0] = true;
  return true;
}

// Hands the chosen part's function to RunInChild; any letter other than a to d selects part e.
Figures RunPart(char part, const BenchOptions& options) {
  return RunInChild(part, [&] {
    return part == 'a'   ? RunPartA(options)
           : part == 'b' ? RunPartB(options)
           : part == 'c' ? RunPartC(options)
           : part == 'd' ? RunPartD(options)
                         : RunPartE(options);
  });
}

}  // namespace
}  // namespace velloquin::bench

// Order of work: parse (exit 2 on error), help (exit 0), soak, records, then the parts in letter
// order with the table of checks (exit 0 or 1).
int main(int argc, char** argv) {
  using namespace velloquin::bench;
  Request request;
  std::string error;
  if (!ParseArguments(argc, argv, &request, &error)) {
    std::fprintf(stderr, "velloquin-bench: %s\n\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (request.help) {
    std::printf("%s", kUsage);
    return 0;
  }
  // Soak wins over records, and both replace the parts, returning their own exit code.
  if (request.soak_minutes > 0) return RunSoak(request.options, request.soak_minutes);
  if (request.records) {
    return RunRecordsPart(request.options, request.record_count, request.records_file);
  }
  PrintMachine("start");
  std::printf("boot directory: %s\n\n", request.options.boot_dir.c_str());

  Figures figures[kPartCount];
  bool ran[kPartCount] = {};
  // Letter order ensures part a's figures exist before part b's check uses them as its reference.
  for (int i = 0; i < kPartCount; ++i) {
    if (!request.parts[i]) continue;
    figures[i] = RunPart(static_cast<char>('a' + i), request.options);
    ran[i] = true;
    std::printf("\n");
  }
  PrintMachine("end");
  std::printf("\n");
  // Only a Figures with part 'a' and real_ms filled stands in, which is all the reference needs.
  if (!ran[0] && request.reference_ms > 0) {
    // Part a did not run: its real time as given is the reference of part b.
    figures[0].part = 'a';
    figures[0].real_ms = request.reference_ms;
    std::printf("part b is measured against the given reference of %.0f ms\n\n",
                request.reference_ms);
  }
  // The reference is null only when part a neither ran nor was given, which the parser allows only
  // when part b is not selected.
  const Figures* reference = ran[0] || request.reference_ms > 0 ? &figures[0] : nullptr;
  // Parts that did not run are passed as null; the checks for d and e are appended to the same
  // list, so one table shows them all.
  std::vector<Check> checks = Checks(ran[0] ? &figures[0] : nullptr, ran[1] ? &figures[1] : nullptr,
                                     ran[2] ? &figures[2] : nullptr, reference);
  for (Check& check : FastChecks(ran[3] ? &figures[3] : nullptr, ran[4] ? &figures[4] : nullptr)) {
    checks.push_back(std::move(check));
  }
  PrintTable(stdout, checks);
  // PASS only when every check in the combined list holds.
  bool pass = AllPass(checks);
  std::printf("\n%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
