// What the process has cost, on Windows. CPU times come from the kernel's
// accounting of the process and the thread (GetProcessTimes,
// GetThreadTimes), which is kept in 100 ns units but advanced at the
// scheduler's tick (about 15.6 ms): the thread's time is not finer grained
// than the process's here. The system counts no context switches per
// process; that figure stays 0. Memory is the working set; descriptors are
// the process's handles, which include far more than open files and sockets
// (threads, events, registry keys), so the figure only means something as a
// trend within one run.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>

#include "platform/process_usage.h"

namespace velloquin {
namespace {

double Ms(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<double>(ticks) / 10000.0;
}

bool ThreadTimes(double* ms) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!::GetThreadTimes(::GetCurrentThread(), &creation, &exit, &kernel, &user)) return false;
  *ms = Ms(kernel) + Ms(user);
  return true;
}

bool MemoryCounters(PROCESS_MEMORY_COUNTERS* counters) {
  counters->cb = sizeof *counters;
  return ::K32GetProcessMemoryInfo(::GetCurrentProcess(), counters, sizeof *counters) != 0;
}

}  // namespace

ProcessUsage ReadProcessUsage() {
  ProcessUsage usage;
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
    usage.cpu_ms = Ms(kernel) + Ms(user);
  }
  ThreadTimes(&usage.thread_cpu_ms);
  // The two are kept apart by the system and may be updated at different
  // moments (Wine's lag behind); the process's time holds the thread's, and
  // the peak holds what is resident now.
  usage.cpu_ms = std::max(usage.cpu_ms, usage.thread_cpu_ms);
  PROCESS_MEMORY_COUNTERS counters{};
  if (MemoryCounters(&counters)) {
    usage.max_rss_kb =
        static_cast<long>(std::max(counters.PeakWorkingSetSize, counters.WorkingSetSize) / 1024);
  }
  return usage;
}

ProcessHoldings ReadProcessHoldings() {
  ProcessHoldings holdings;
  PROCESS_MEMORY_COUNTERS counters{};
  if (MemoryCounters(&counters)) holdings.rss_kb = static_cast<long>(counters.WorkingSetSize / 1024);
  DWORD handles = 0;
  // A process always holds some handles: 0 is a system that does not count
  // them (Wine), not a figure.
  if (::GetProcessHandleCount(::GetCurrentProcess(), &handles) && handles > 0) {
    holdings.open_descriptors = static_cast<int>(handles);
  }
  return holdings;
}

double ThreadCpuMs() {
  double ms = 0;
  ThreadTimes(&ms);
  return ms;
}

}  // namespace velloquin
