/*
 * Reads the process's resource use: CPU time of the process and of the calling thread, context
 * switches and peak resident size from getrusage, and its current holdings from /proc plus, with
 * glibc 2.33 or later, malloc's heap totals. A source that cannot be read leaves those fields as
 * ProcessHoldings constructs them.
 */
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/process_usage.h"

namespace velloquin {
namespace {

double CpuMs(const rusage& usage) {
  // Seconds and microseconds become milliseconds, e.g. 2 s and 500000 us give 2500.0.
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
  // Voluntary plus involuntary switches.
  usage.context_switches = self.ru_nvcsw + self.ru_nivcsw;
  usage.max_rss_kb = self.ru_maxrss;
  return usage;
}

ProcessHoldings ReadProcessHoldings() {
  ProcessHoldings holdings;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long size_pages = 0;
    long resident_pages = 0;
    if (std::fscanf(statm, "%ld %ld", &size_pages, &resident_pages) == 2) {
      // The second statm field counts resident pages; with 4096-byte pages, 300 pages give 1200
      // kB.
      holdings.rss_kb = resident_pages * (sysconf(_SC_PAGESIZE) / 1024);
    }
    std::fclose(statm);
  }
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    int count = 0;
    while (const dirent* entry = ::readdir(fds)) {
      // Skips "." and "..".
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(fds);
    holdings.open_descriptors = count - 1;  // less the one reading the folder
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  // Summed over every arena, and the blocks mapped on their own.
  const struct mallinfo2 heap = ::mallinfo2();
  holdings.heap_in_use_kb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  holdings.heap_held_kb = static_cast<long>((heap.arena + heap.hblkhd) / 1024);
#endif
  return holdings;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Counts only the calling thread; 1 s and 250000000 ns give 1250.0 ms.
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace velloquin
