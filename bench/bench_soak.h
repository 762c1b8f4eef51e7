// The soak: the station's rows on simulated benches for a long time (an hour
// is the measure), printer after printer, to show that nothing builds up.
#pragma once

#include "bench_parts.h"

namespace velloquin::bench {

// options.rows rows for `minutes` of real time, each bench sending printers
// one after another. Prints the printers done per row, every "*** DONE"
// checked against the image its printer received, and resident memory and
// open descriptors at start, after the settling time, at the end and after
// the stop. Returns 0 when every check holds, 1 otherwise.
int RunSoak(const BenchOptions& options, int minutes);

}  // namespace velloquin::bench
