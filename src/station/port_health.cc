/*
 * Works out per-port health figures from the records. HealthTally takes rows through Count and
 * Duration, or through Add, which feeds both, and keeps counts, error texts and a duration
 * histogram for each station host and port. Finish sorts the ports, groups them by host, flags
 * each port against the rest of its host with Wilson intervals, and fills in the median and
 * 95th-percentile times. ReadHealth runs this over a RecordsStore.
 */
#include "station/port_health.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

namespace velloquin {

void WilsonInterval(const FailureCount& count, double z, double* low, double* high) {
  // With nothing counted, nothing is known, so the interval is the whole range.
  if (count.counted <= 0) {
    *low = 0;
    *high = 1;
    return;
  }
  const double n = static_cast<double>(count.counted);
  const double p = static_cast<double>(count.failures) / n;
  const double z2 = z * z;
  const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
  // For 10 failures in 100 at z 1.96: p is 0.1, the centre is about 0.115 and the half-width about
  // 0.060, giving roughly [0.055, 0.174].
  const double half = z * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / (1 + z2 / n);
  *low = std::max(0.0, centre - half);
  *high = std::min(1.0, centre + half);
}

bool IsFlagged(const FailureCount& port, const FailureCount& others, const HealthRule& rule) {
  // A host with only one port has no others to compare with, so that port is never flagged.
  if (port.counted < rule.min_printers || others.counted <= 0) return false;
  double port_low = 0, port_high = 0, others_low = 0, others_high = 0;
  WilsonInterval(port, rule.z, &port_low, &port_high);
  WilsonInterval(others, rule.z, &others_low, &others_high);
  // The comparison is strict, so intervals that only touch do not flag the port.
  return port_low > others_high;
}

std::vector<bool> FlaggedPorts(const std::vector<FailureCount>& counts, const HealthRule& rule) {
  FailureCount total;
  for (const FailureCount& c : counts) {
    total.counted += c.counted;
    total.failures += c.failures;
  }
  std::vector<bool> flags;
  flags.reserve(counts.size());
  for (const FailureCount& c : counts) {
    // The other ports are the host's total minus this port, which avoids summing them again for
    // each port.
    FailureCount others{total.counted - c.counted, total.failures - c.failures};
    flags.push_back(IsFlagged(c, others, rule));
  }
  return flags;
}

bool IsFailureOutcome(std::string_view outcome) {
  // Any word other than these three, including an unknown one, counts as a failure.
  return outcome != "programmed" && outcome != "already-current" && outcome != "aborted";
}

bool CountsTowardsRate(std::string_view outcome) { return outcome != "aborted"; }

FailureCount FailureCountOf(const OutcomeCounts& outcomes) {
  FailureCount rate;
  for (int k = 0; k < kOutcomeCount; ++k) {
    const char* word = OutcomeWord(static_cast<Outcome>(k));
    // "aborted" is in neither sum; "programmed" and "already-current" are counted but are not
    // failures.
    if (CountsTowardsRate(word)) rate.counted += outcomes[static_cast<size_t>(k)];
    if (IsFailureOutcome(word)) rate.failures += outcomes[static_cast<size_t>(k)];
  }
  return rate;
}

int64_t NearestRank(std::vector<int64_t>* values, double p) {
  if (values->empty()) return 0;
  // For 10 values, p 95 gives ceil(9.5) = 10, the largest value; p 50 gives rank 5. nth_element
  // reorders the caller's vector only partly.
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values->size())));
  rank = std::clamp<size_t>(rank, 1, values->size());
  auto at = values->begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(values->begin(), at, values->end());
  return *at;
}

int64_t NearestRank(const std::map<int64_t, int64_t>& counted_values, double p) {
  int64_t total = 0;
  for (const auto& [value, count] : counted_values) total += count;
  if (total <= 0) return 0;
  // For {100: 3, 200: 1} and p 50, the total is 4 and the rank is 2. Taking away the 3 printers at
  // 100 reaches zero or below, so the result is 100.
  int64_t rank = static_cast<int64_t>(std::ceil(p / 100.0 * static_cast<double>(total)));
  rank = std::clamp<int64_t>(rank, 1, total);
  for (const auto& [value, count] : counted_values) {
    if ((rank -= count) <= 0) return value;
  }
  // Gives the largest value if the walk ends without reaching the rank.
  return counted_values.rbegin()->first;
}

HealthTally::Port& HealthTally::PortOf(const HealthRow& row) {
  // A station has a handful of ports: the last port found is tried first,
  // then a plain search.
  if (last_ < ports_.size() && ports_[last_].health.port == row.port &&
      ports_[last_].health.station_host == row.station_host) {
    return ports_[last_];
  }
  size_t index = 0;
  while (index < ports_.size() && !(ports_[index].health.port == row.port &&
                                    ports_[index].health.station_host == row.station_host)) {
    ++index;
  }
  // An index equal to the size is the new entry's index, which is stored in last_ below.
  if (index == ports_.size()) {
    ports_.emplace_back();
    ports_.back().health.station_host = std::string(row.station_host);
    ports_.back().health.port = std::string(row.port);
  }
  last_ = index;
  return ports_[index];
}

void HealthTally::Add(const HealthRow& row) {
  HealthRow one = row;
  // Each added row stands for one printer. Its duration goes through HealthDurationMs before it
  // reaches the histogram.
  one.printers = 1;
  Count(one);
  one.duration_ms = HealthDurationMs(row.duration_ms);
  Duration(one);
}

void HealthTally::Count(const HealthRow& row) {
  Port& port = PortOf(row);
  PortHealth& h = port.health;
  h.printers += row.printers;
  // An aborted printer still counts in printers, but not in the rate or the errors.
  if (!CountsTowardsRate(row.outcome)) return;
  h.rate.counted += row.printers;
  if (IsFailureOutcome(row.outcome)) {
    h.rate.failures += row.printers;
    // A failure without an error text (not in boot mode, vanished) goes by
    // its outcome word.
    std::string_view reason = row.error.empty() ? row.outcome : row.error;
    // The transparent comparator finds the entry by string_view; a std::string is built only for a
    // reason seen for the first time.
    auto found = port.errors.find(reason);
    if (found == port.errors.end()) {
      port.errors.emplace(std::string(reason), row.printers);
    } else {
      found->second += row.printers;
    }
  } else {
    // Counted outcomes that are not failures are the programmed ones.
    h.programmed += row.printers;
  }
}

void HealthTally::Duration(const HealthRow& row) {
  if (!CountsTowardsRate(row.outcome)) return;
  PortOf(row).durations[row.duration_ms] += row.printers;
}

std::vector<PortHealth> HealthTally::Finish(const HealthRule& rule) {
  // Sorting by host, then port, puts each host's ports next to each other for the grouping loop
  // below.
  std::sort(ports_.begin(), ports_.end(), [](const Port& a, const Port& b) {
    return std::tie(a.health.station_host, a.health.port) <
           std::tie(b.health.station_host, b.health.port);
  });
  std::vector<PortHealth> out;
  for (size_t first = 0; first < ports_.size();) {
    size_t end = first;
    while (end < ports_.size() &&
           ports_[end].health.station_host == ports_[first].health.station_host) {
      ++end;
    }
    std::vector<FailureCount> counts;
    for (size_t i = first; i < end; ++i) counts.push_back(ports_[i].health.rate);
    std::vector<bool> flags = FlaggedPorts(counts, rule);
    for (size_t i = first; i < end; ++i) {
      Port& port = ports_[i];
      // The flags are indexed from the start of this host's group.
      port.health.flagged = flags[i - first];
      port.health.median_ms = NearestRank(port.durations, 50);
      port.health.p95_ms = NearestRank(port.durations, 95);
      port.health.failures_by_error.assign(port.errors.begin(), port.errors.end());
      // The stable sort keeps the error texts in the map's alphabetical order where their counts
      // are equal.
      std::stable_sort(port.health.failures_by_error.begin(), port.health.failures_by_error.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      out.push_back(std::move(port.health));
    }
    first = end;
  }
  // The ports were moved from, so the tally is emptied; a later Finish starts from no ports.
  ports_.clear();
  return out;
}

bool ReadHealth(const std::string& path, const std::string& since, const HealthRule& rule,
                std::vector<PortHealth>* ports, std::string* error) {
  StoreStatus status;
  // If the store cannot be opened, the reason comes back in status.message.
  std::unique_ptr<RecordsStore> store = RecordsStore::OpenForReading(path, &status);
  if (!store) {
    *error = status.message;
    return false;
  }
  HealthTally tally;
  status = store->ReadForHealth(since, &tally);
  if (!status.ok()) {
    *error = status.message;
    return false;
  }
  *ports = tally.Finish(rule);
  return true;
}

}  // namespace velloquin
