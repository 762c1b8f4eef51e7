// What the running process has cost so far, for the benchmarks: CPU time of
// the whole process and of the calling thread, context switches, and the peak
// resident memory.
#pragma once

namespace velloquin {

struct ProcessUsage {
  double cpu_ms = 0;          // user + system, every thread of the process
  double thread_cpu_ms = 0;   // user + system, the calling thread alone
  long context_switches = 0;  // voluntary and involuntary, every thread
  long max_rss_kb = 0;        // peak resident memory of the process so far
};

ProcessUsage ReadProcessUsage();

// What the process holds now, for a long run that must not grow: resident
// memory and open descriptors (-1 when it cannot be told).
struct ProcessHoldings {
  long rss_kb = -1;
  int open_descriptors = -1;
  // Bytes the allocator has handed out and not had back, in KiB: what the
  // program holds, as against what the allocator keeps in its arenas.
  long heap_in_use_kb = -1;
  // What the allocator holds from the system, in use or not, in KiB.
  long heap_held_kb = -1;
};

ProcessHoldings ReadProcessHoldings();

// CPU time of the calling thread, finer grained than ReadProcessUsage's.
double ThreadCpuMs();

}  // namespace velloquin
