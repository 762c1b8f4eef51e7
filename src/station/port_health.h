// Port health: per port, how many printers it served, the share programmed,
// its failures by error text and the time a printer takes there; and which
// ports stand out from the station's others (a worn fixture or cable).
//
// The rule. A printer counts towards a port's failure rate unless it ended
// `aborted` (the station stopped: not the port's doing); `failed`,
// `not-in-boot-mode` and `vanished` are failures. A port is flagged when it
// has counted at least `min_printers` printers and the lower end of the 95%
// Wilson score interval of its failure rate lies above the upper end of the
// interval of the station's other ports taken together: the two rates differ
// beyond what chance explains at that confidence, and a port flagged with
// few printers needs a large difference. Ports are compared only with the
// other ports of the same station (host).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "station/printer_outcomes.h"
#include "station/records_store.h"

namespace velloquin {

struct HealthRule {
  int min_printers = 20;
  double z = 1.96;  // 95%
};

// Failures and printers counted towards a port's failure rate.
struct FailureCount {
  int64_t counted = 0;
  int64_t failures = 0;
};

// The Wilson score interval of failures/counted at `z`; [0, 1] for none.
void WilsonInterval(const FailureCount& count, double z, double* low, double* high);
// The rule above, for one port against the others of its station.
bool IsFlagged(const FailureCount& port, const FailureCount& others, const HealthRule& rule);
// The rule over a station's ports: flags[i] for counts[i].
std::vector<bool> FlaggedPorts(const std::vector<FailureCount>& counts, const HealthRule& rule);

// True for the outcome words that are failures of the port, and false for
// the good ones; `aborted` is not counted at all (CountsTowardsRate).
bool IsFailureOutcome(std::string_view outcome);
bool CountsTowardsRate(std::string_view outcome);
// A row's printers by outcome, as the rule counts them.
FailureCount FailureCountOf(const OutcomeCounts& outcomes);

struct PortHealth {
  std::string station_host;
  std::string port;
  int64_t printers = 0;
  int64_t programmed = 0;  // programmed or already-current
  FailureCount rate;
  std::vector<std::pair<std::string, int64_t>> failures_by_error;  // most first
  // Time per printer (seen to outcome known, to the nearest 100 ms), nearest
  // rank, over the printers counted in the rate.
  int64_t median_ms = 0;
  int64_t p95_ms = 0;
  bool flagged = false;
};

// Gathers the records' rows, then works out the figures.
class HealthTally final : public HealthSink {
 public:
  // One record: a count and a time.
  void Add(const HealthRow& row);
  void Count(const HealthRow& row) override;
  void Duration(const HealthRow& row) override;
  // Ports ordered by station and port name.
  std::vector<PortHealth> Finish(const HealthRule& rule);

 private:
  struct Port {
    PortHealth health;
    std::map<std::string, int64_t, std::less<>> errors;  // failures by error text
    std::map<int64_t, int64_t> durations;  // time -> printers
  };
  Port& PortOf(const HealthRow& row);
  std::vector<Port> ports_;
  size_t last_ = 0;
};

// The health figures of the records database at `path` for the records
// started at or after `since` (empty: all); false with *error set when it
// cannot be read.
bool ReadHealth(const std::string& path, const std::string& since, const HealthRule& rule,
                std::vector<PortHealth>* ports, std::string* error);

// The nearest-rank percentile (0 < p <= 100) of `values` (reordered); 0 for
// none.
int64_t NearestRank(std::vector<int64_t>* values, double p);
// The same over values with their numbers of printers.
int64_t NearestRank(const std::map<int64_t, int64_t>& counted_values, double p);

}  // namespace velloquin
