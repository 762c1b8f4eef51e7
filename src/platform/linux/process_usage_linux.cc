#include <sys/resource.h>
#include <time.h>

#include "platform/process_usage.h"

namespace velloquin {
namespace {

double CpuMs(const rusage& usage) {
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

ProcessUsage ReadProcessUsage() {
  rusage self{};
  rusage thread{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_THREAD, &thread);
  ProcessUsage usage;
  usage.cpu_ms = CpuMs(self);
  usage.thread_cpu_ms = CpuMs(thread);
  usage.context_switches = self.ru_nvcsw + self.ru_nivcsw;
  usage.max_rss_kb = self.ru_maxrss;
  return usage;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace velloquin
