// Part e: the station's own cost, with its printers in another process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_fast.h"
#include "bench_files.h"
#include "bench_parts.h"
#include "cycle/cycle_worker.h"
#include "cycle/fast_download.h"
#include "cycle/firmware_download.h"
#include "iocomm/io_comm.h"
#include "platform/linux/sys_retry.h"

// Declared here so Child can copy this process's own environment into each program it starts.
extern char** environ;

namespace velloquin::bench {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr double kByteMs = 11.0 / 115200 * 1000;
// The size each chunk of the image is sent in; only its remainder is used here, to find how long
// the last chunk is.
constexpr int kChunkBytes = 1000;
constexpr double kClosePauseMs = 500;  // after the last chunk, before the port closes
// An arrival time far longer than any run, so that in the waiting run no printer ever shows up.
constexpr int64_t kNeverArrivesMs = 1000000000;
// The polling interval of every wait here: Child::Wait, StartPrinters and the downloading loop.
constexpr int kLookMs = 20;
constexpr int64_t kReadyLimitMs = 10000;
constexpr int64_t kRunLimitMs = 300000;
constexpr int64_t kStopLimitMs = 15000;
// The waiting station is measured from this long after its start, when every
// row has been launched and has opened its port.
constexpr int64_t kIdleSettleMs = 3000;

// Elapsed time since `start`, in fractional milliseconds.
double MsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// A program of ours started with its output in a file, in the benchmark's
// folder, with the settings file and boot directory it is to use.
class Child {
 public:
  // The environment is this process's own, with every entry whose name is set in `env` dropped and
  // the `env` entries appended. For example, "VELLOQUIN_BOOT_DIR=/b" drops any inherited
  // VELLOQUIN_BOOT_DIR= entry.
  Child(const std::vector<std::string>& argv, const fs::path& output,
        const std::vector<std::string>& env) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& set : env) {
        // The test is "starts with the name and its '='", so a setting FOO= does not drop an
        // inherited FOOBAR= entry.
        replaced = replaced || entry.rfind(set.substr(0, set.find('=') + 1), 0) == 0;
      }
      if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    // posix_spawn takes non-const pointers. The strings stay alive in `argv` and `environment`
    // until the spawn has returned.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout goes to `output` and stderr to `output` plus ".err". The child runs in `output`'s
    // folder.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string errors = output.string() + ".err";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, output.parent_path().c_str());
    // When the spawn fails, pid_ stays -1. running() is then false, Wait() returns true at once
    // and the destructor does nothing.
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A child still running is killed and reaped, so an early return from a run leaves no process
  // behind.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      RetryOnInterrupt([&] { return ::waitpid(pid_, nullptr, 0); });
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  void Signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }
  // True once it has ended (within `ms`); its resource use is then in usage().
  bool Wait(int64_t ms) {
    const auto deadline = Steady::now() + std::chrono::milliseconds(ms);
    while (pid_ > 0) {
      int status = 0;
      // wait4 also fills usage_ with the ended child's resource use; usage() reads this.
      if (::wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
        pid_ = -1;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      if (Steady::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    }
    return true;
  }
  const rusage& usage() const { return usage_; }
  int exit_code() const { return exit_code_; }

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
  rusage usage_{};
};

// CPU time of every thread of a running process, in ms, from the scheduler's
// own nanosecond count (the first field of each thread's schedstat).
double ProcessCpuMs(pid_t pid) {
  double total_ns = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    double ns = 0;
    if (stat >> ns) total_ns += ns;
  }
  return total_ns / 1e6;
}

// User plus system CPU time from an rusage, in milliseconds.
double CpuMs(const rusage& usage) {
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The new complete lines of a growing file.
class LineReader {
 public:
  // Each call reopens the file and resumes at offset_. A trailing piece with no newline yet waits
  // in partial_. For example, reading "a\nb" gives ["a"] and keeps "b"; a later "c\n" gives
  // ["bc"].
  explicit LineReader(const fs::path& path) : path_(path) {}
  std::vector<std::string> NewLines() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    partial_ += chunk;
    std::vector<std::string> lines;
    for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      lines.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    return lines;
  }

 private:
  fs::path path_;
  size_t offset_ = 0;
  std::string partial_;
};

// The number just after `field` in `line`, or -1 when the field is absent. atol yields 0 when no
// digits follow.
long NumberAfter(const std::string& line, const std::string& field) {
  const size_t at = line.find(field);
  return at == std::string::npos ? -1 : std::atol(line.c_str() + at + field.size());
}

// What a row's JSON events tell of its download.
struct RowTimes {
  long first_progress_ms = -1;
  long stream_done_ms = -1;  // "Flash Update DONE."
  long done_ms = -1;         // "*** DONE PROGRAMMING PRINTER ***"
};

// Rows count from 1, and lines without a row or a t_ms are ignored. Only the first time of each
// kind is kept. A line containing the progress prefix is never tested for the two done texts.
void NoteEvent(const std::string& line, std::map<int, RowTimes>* rows) {
  const long row = NumberAfter(line, "\"row\": ");
  const long t = NumberAfter(line, "\"t_ms\": ");
  if (row < 1 || t < 0) return;
  RowTimes& times = (*rows)[static_cast<int>(row)];
  if (line.find(kProgressPrefix) != std::string::npos) {
    if (times.first_progress_ms < 0) times.first_progress_ms = t;
  } else if (line.find(kFlashDoneText) != std::string::npos && times.stream_done_ms < 0) {
    times.stream_done_ms = t;
  } else if (line.find(kDoneText) != std::string::npos && times.done_ms < 0) {
    times.done_ms = t;
  }
}

// Starts the simulator with one listening port per row; the ports, or none.
std::vector<int> StartPrinters(Child* sim, const fs::path& output, int rows) {
  // Each pass re-reads the whole output file. The simulator is ready when it has printed one
  // "listening" line per row and the file ends in a newline, so the last port number is complete.
  const std::string ready = "listening 127.0.0.1:";
  const auto start = Steady::now();
  while (sim->running() && MsSince(start) < kReadyLimitMs) {
    std::ifstream in(output);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int> ports;
    for (size_t at = text.find(ready); at != std::string::npos; at = text.find(ready, at + 1)) {
      ports.push_back(std::atoi(text.c_str() + at + ready.size()));
    }
    if (static_cast<int>(ports.size()) == rows && !text.empty() && text.back() == '\n') {
      return ports;
    }
    // This Wait doubles as the pause between looks. It returns true when the simulator has exited,
    // which ends the search with no ports.
    if (sim->Wait(kLookMs)) break;
  }
  return {};
}

std::vector<std::string> SimulatorArgs(int rows, const std::string& spec) {
  std::vector<std::string> args = {VELLOQUIN_BENCH_SIM_PATH};
  for (int row = 0; row < rows; ++row) {
    args.insert(args.end(), {"--listen", "127.0.0.1:0", spec});
  }
  return args;
}

// The settings file of a station whose rows reach `ports`, fast download on.
bool WriteSettings(const fs::path& path, const std::vector<int>& ports) {
  // The file is in REGEDIT4 format and switches fast download on. Rows are named COM1, COM2 and so
  // on, in the order of `ports`. The return value is the stream's state after closing, which the
  // callers here do not check.
  const std::string key = std::string(kLocalMachineRoot) + kDefaultKeyPath;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "REGEDIT4\n\n[" << key << "]\n\"" << kFastDownloadValueName << "\"=dword:00000001\n\n["
      << key << "\\Ports]\n";
  for (size_t i = 0; i < ports.size(); ++i) {
    out << "\"COM" << i + 1 << "\"=\"rfc2217://127.0.0.1:" << ports[i] << "\"\n";
  }
  out.close();
  return static_cast<bool>(out);
}

struct StationRunE {
  bool ok = false;
  std::string problem;
};

// The station downloading to every row: CPU from the moment every row is in
// its chunk loop until the first row leaves it; then to the end.
StationRunE RunDownloading(const BenchFiles& files, const BenchOptions& options, FastFigures* f) {
  StationRunE result;
  const fs::path dir = files.dir();
  // Printers are present at once and never leave, so every row starts downloading immediately and
  // stays on one printer.
  const std::string spec = "sim:arrive_ms=0,flash_ms=" + std::to_string(options.flash_ms) +
                           ",consume=100000000,leave=never";
  Child sim(SimulatorArgs(f->rows, spec), dir / "sim-busy.out",
            {"VELLOQUIN_BOOT_DIR=" + options.boot_dir});
  const std::vector<int> ports = StartPrinters(&sim, dir / "sim-busy.out", f->rows);
  if (ports.empty()) {
    result.problem =
        "the simulator did not get ready (see " + (dir / "sim-busy.out.err").string() + ")";
    return result;
  }
  WriteSettings(dir / "busy.reg", ports);
  const auto started = Steady::now();
  Child station(
      {VELLOQUIN_BENCH_CLI_PATH, "ports:" + std::to_string(f->rows), "--firmware",
       files.firmware_path(), "--verify", files.verify_path(), "--printers", "1", "--json"},
      dir / "cli-busy.out",
      {"VELLOQUIN_REGISTRY=" + (dir / "busy.reg").string(),
       "VELLOQUIN_BOOT_DIR=" + options.boot_dir});
  LineReader reader(dir / "cli-busy.out");
  std::map<int, RowTimes> rows;
  double window_cpu = -1;
  Steady::time_point window_start;
  bool ended = false;
  // Lines are read after each wait, so the lines written just before the station ends are still
  // seen on that pass.
  while (!ended && MsSince(started) < kRunLimitMs) {
    ended = station.Wait(kLookMs);
    for (const std::string& line : reader.NewLines()) NoteEvent(line, &rows);
    int downloading = 0;
    bool any_left = false;
    for (const auto& [row, times] : rows) {
      downloading += times.first_progress_ms >= 0;
      any_left = any_left || times.stream_done_ms >= 0;
    }
    // Once the station has ended, /proc no longer has it, so the window cannot be measured.
    if (ended) break;
    // The window opens when every row has shown progress and no row has finished streaming. It
    // closes on the first pass where any row has finished streaming. busy_wall_ms staying 0 means
    // the window never closed.
    if (window_cpu < 0 && downloading == f->rows && !any_left) {
      window_cpu = ProcessCpuMs(station.pid());
      window_start = Steady::now();
    } else if (window_cpu >= 0 && f->busy_wall_ms == 0 && any_left) {
      f->busy_cpu_ms = ProcessCpuMs(station.pid()) - window_cpu;
      f->busy_wall_ms = MsSince(window_start);
    }
  }
  // Past kRunLimitMs the station gets SIGTERM and up to kStopLimitMs to end; `stopped` records
  // whether it did.
  if (!ended) {
    station.Signal(SIGTERM);
    ended = station.Wait(kStopLimitMs);
  }
  for (const std::string& line : reader.NewLines()) NoteEvent(line, &rows);
  f->run_wall_ms = MsSince(started);
  f->run_cpu_ms = CpuMs(station.usage());
  // The peak is kept across both runs, since RunWaiting raises it too.
  f->peak_kb = std::max(f->peak_kb, station.usage().ru_maxrss);
  f->stopped = ended;
  sim.Signal(SIGTERM);
  sim.Wait(kStopLimitMs);

  // The rows' pace: the first progress text follows the first chunk's
  // write, "Flash Update DONE." the last write by the 500 ms pause (and the
  // port's close); in between, a chunk went out whenever no more than
  // kFastQueuedBytes of the ones before were left, so all chunks but the
  // last, less those bytes, went over the line.
  const int64_t last_chunk = static_cast<int64_t>(files.image().size()) % kChunkBytes;
  const int64_t paced_bytes = static_cast<int64_t>(files.image().size()) -
                              (last_chunk == 0 ? kChunkBytes : last_chunk) - kFastQueuedBytes;
  double share_total = 0;
  int shares = 0;
  // 1e9 is a start value that any real share replaces; it is reset to 0 when no row gave a share.
  f->share_min = 1e9;
  for (const auto& [row, times] : rows) {
    if (times.done_ms >= 0) ++f->rows_done;
    // The paced span runs from the first progress to the stream's end, less the closing pause.
    // Rows missing either time, or with no span left, are skipped.
    const double paced_ms = times.stream_done_ms - kClosePauseMs - times.first_progress_ms;
    if (times.first_progress_ms < 0 || times.stream_done_ms < 0 || paced_ms <= 0) continue;
    // The share is the fraction of the line's rate the row reached. For example, 9000 paced bytes
    // need about 859 ms on the line; over a 1000 ms span the share is about 0.86.
    const double share = paced_bytes * kByteMs / paced_ms;
    f->share_min = std::min(f->share_min, share);
    share_total += share;
    ++shares;
  }
  if (shares == 0) f->share_min = 0;
  f->share_mean = shares > 0 ? share_total / shares : 0;
  std::printf(
      "  downloading run: %d of %d rows done in %.1f s; station CPU %.0f ms in all "
      "(%.2f %%), exit code %d\n",
      f->rows_done, f->rows, f->run_wall_ms / 1000, f->run_cpu_ms,
      f->run_wall_ms > 0 ? f->run_cpu_ms / f->run_wall_ms * 100 : 0.0, station.exit_code());
  // Without the busy window the run fails, even if every row finished.
  if (f->busy_wall_ms == 0) {
    result.problem = "no moment when every row was downloading was seen";
    return result;
  }
  // The run is ok only when every row printed its "*** DONE" text and the station exited with 0.
  result.ok = f->rows_done == f->rows && station.exit_code() == 0;
  if (!result.ok) result.problem = "see " + (dir / "cli-busy.out").string();
  return result;
}

// The station with every row waiting for a printer that never comes.
StationRunE RunWaiting(const BenchFiles& files, const BenchOptions& options, FastFigures* f) {
  const fs::path dir = files.dir();
  StationRunE result;
  const std::string spec = "sim:arrive_ms=" + std::to_string(kNeverArrivesMs);
  Child sim(SimulatorArgs(f->rows, spec), dir / "sim-idle.out",
            {"VELLOQUIN_BOOT_DIR=" + options.boot_dir});
  const std::vector<int> ports = StartPrinters(&sim, dir / "sim-idle.out", f->rows);
  if (ports.empty()) {
    result.problem = "the simulator did not get ready";
    return result;
  }
  WriteSettings(dir / "idle.reg", ports);
  // The station refuses to start without an image in hand, waiting or not.
  Child station({VELLOQUIN_BENCH_CLI_PATH, "ports:" + std::to_string(f->rows), "--firmware",
                 files.firmware_path(), "--verify", files.verify_path(), "--json"},
                dir / "cli-idle.out",
                {"VELLOQUIN_REGISTRY=" + (dir / "idle.reg").string(),
                 "VELLOQUIN_BOOT_DIR=" + options.boot_dir});
  if (station.Wait(kIdleSettleMs)) {
    result.problem = "the station ended early (see " + (dir / "cli-idle.out.err").string() + ")";
    return result;
  }
  const double cpu_before = ProcessCpuMs(station.pid());
  const auto window_start = Steady::now();
  station.Wait(static_cast<int64_t>(options.remote_idle_seconds) * 1000);
  f->idle_cpu_ms = ProcessCpuMs(station.pid()) - cpu_before;
  f->idle_wall_ms = MsSince(window_start);
  station.Signal(SIGTERM);
  const bool ended = station.Wait(kStopLimitMs);
  // `stopped` stays true only if the station ended within the bound in both runs.
  f->stopped = f->stopped && ended;
  f->peak_kb = std::max(f->peak_kb, station.usage().ru_maxrss);
  sim.Signal(SIGTERM);
  sim.Wait(kStopLimitMs);
  result.ok = ended;
  return result;
}

}  // namespace

// The downloading run comes first, then the waiting run, both with the same files and figures.
// Part e is completed only if both runs were ok and the station stopped each time.
Figures RunPartE(const BenchOptions& options) {
  Figures figures;
  FastFigures& f = figures.fast;
  f.rows = options.rows;
  std::printf(
      "Part e: velloquin-cli alone, %d rows over RFC 2217 to velloquin-sim --listen in "
      "another process, fast download, real time\n",
      options.rows);
  BenchFiles files(options.image_bytes, 0, PrinterSetup{});
  if (!files.ok()) {
    std::printf("  setup: %s\n", files.error().c_str());
    return figures;
  }
  StationRunE busy = RunDownloading(files, options, &f);
  if (!busy.problem.empty()) std::printf("  downloading run: %s\n", busy.problem.c_str());
  std::printf("  every row downloading: station CPU %.1f ms in %.1f s\n", f.busy_cpu_ms,
              f.busy_wall_ms / 1000);
  StationRunE idle = RunWaiting(files, options, &f);
  if (!idle.problem.empty()) std::printf("  waiting run: %s\n", idle.problem.c_str());
  std::printf("  every row waiting: station CPU %.1f ms in %.1f s; peak memory %.1f MB\n",
              f.idle_cpu_ms, f.idle_wall_ms / 1000, f.peak_kb / 1024.0);
  figures.completed = busy.ok && idle.ok && f.stopped;
  return figures;
}

}  // namespace velloquin::bench
