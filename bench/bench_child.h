// Running a benchmark part in a process of its own, and telling what machine
// it ran on.
#pragma once

#include <functional>

#include "bench_parts.h"

namespace velloquin::bench {

// Runs `run_part` in a child process and brings back its figures; a child
// that dies brings back a record (for `part`) that says so.
Figures RunInChild(char part, const std::function<Figures()>& run_part);

// One line on the machine: processors, model, load average.
void PrintMachine(const char* when);

}  // namespace velloquin::bench
