/*
 * Tests the port health figures. These are a Wilson score interval for failure rates, a rule that
 * flags a port whose failures stand out against the other ports of its station pooled,
 * nearest-rank duration percentiles, and HealthTally, which groups rows by station and port. The
 * last test writes records to a SQLite store and checks that ReadHealth gives the same figures for
 * several --since cutoffs.
 */
#include "station/port_health.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/records_fixture.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

TEST(PortHealth, WilsonIntervalMatchesTheFormula) {
  double low = 0, high = 0;
  // FailureCount is {counted, failures}. For 10 failures in 100 at z 1.96, the centre is (0.1 +
  // 1.96²/200)/(1 + 1.96²/100) ≈ 0.1148 and the half-width ≈ 0.0596, giving 0.0552 to 0.1744.
  WilsonInterval({100, 10}, 1.96, &low, &high);
  EXPECT_NEAR(low, 0.0552, 0.0005);
  EXPECT_NEAR(high, 0.1744, 0.0005);
  // No failures pins the low end at exactly 0, and no trials at all gives the whole range from 0
  // to 1.
  WilsonInterval({50, 0}, 1.96, &low, &high);
  EXPECT_EQ(low, 0.0);
  EXPECT_NEAR(high, 0.0713, 0.0005);
  WilsonInterval({0, 0}, 1.96, &low, &high);
  EXPECT_EQ(low, 0.0);
  EXPECT_EQ(high, 1.0);
}

TEST(PortHealth, FlagRule) {
  HealthRule rule;  // 20 printers, 95%
  struct Case {
    const char* story;
    FailureCount port;
    FailureCount others;
    bool flagged;
  } cases[] = {
      {"worn fixture: 10 of 50 against 5 of 500", {50, 10}, {500, 5}, true},
      {"a few more failures, within chance", {50, 3}, {500, 15}, false},
      {"too few printers to tell", {19, 10}, {500, 5}, false},
      {"just enough printers", {20, 10}, {500, 5}, true},
      {"the same rate as the others", {200, 20}, {600, 60}, false},
      {"no other port to compare with", {100, 50}, {0, 0}, false},
      {"fewer failures than the others", {100, 0}, {300, 60}, false},
  };
  // A port is flagged only with at least the rule's minimum of printers (19 is refused, 20
  // accepted), with other ports to compare against, and with a failure rate clearly above theirs.
  // A small excess, an equal rate or a lower rate does not flag.
  for (const Case& c : cases) EXPECT_EQ(IsFlagged(c.port, c.others, rule), c.flagged) << c.story;
}

TEST(PortHealth, FlaggedPortsComparesEachPortWithTheOthersPooled) {
  // Each port is compared with the other three pooled, so the third port is judged on 30 of 100
  // against 3 of 300.
  std::vector<bool> flags = FlaggedPorts({{100, 1}, {100, 2}, {100, 30}, {100, 0}}, HealthRule{});
  EXPECT_EQ(flags, (std::vector<bool>{false, false, true, false}));
}

TEST(PortHealth, NearestRankPercentiles) {
  struct Case {
    std::vector<int64_t> values;
    double p;
    int64_t expected;
  } cases[] = {
      {{}, 50, 0},
      {{7}, 50, 7},
      {{7}, 95, 7},
      {{4, 1, 3, 2}, 50, 2},
      {{5, 1, 4, 2, 3}, 50, 3},
      {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200},
       95,
       190},
      {{10,  20,  30,  40,  50,  60,  70,  80,  90,  100, 110,
        120, 130, 140, 150, 160, 170, 180, 190, 200, 210},
       95,
       200},
  };
  // Nearest rank takes the value at position ceil(p/100·n) in sorted order, and 0 when there are
  // none. Four values at 50% give the 2nd (2), twenty at 95% give the 19th (190), and twenty-one
  // give ceil(19.95), the 20th (200).
  for (Case& c : cases) EXPECT_EQ(NearestRank(&c.values, c.p), c.expected);
}

HealthRow Row(std::string_view host, std::string_view port, std::string_view outcome, int64_t ms,
              std::string_view error = {}) {
  HealthRow row;
  row.station_host = host;
  row.port = port;
  row.outcome = outcome;
  row.duration_ms = ms;
  row.error = error;
  return row;
}

// A small station: COM1 is good, COM2 a worn fixture, and a second station
// with its own ports is compared only with itself.
TEST(PortHealth, FiguresOfASmallStation) {
  HealthTally tally;
  // COM1 has 40 programmed printers of 1000 to 40000 ms plus one abort. The abort is counted among
  // the printers (41) but not in the rate (40 counted).
  for (int i = 1; i <= 40; ++i) tally.Add(Row("a", "COM1:", "programmed", 1000 * i));
  tally.Add(Row("a", "COM1:", "aborted", 5, "Program Shutdown; Flash Update ABORTED."));
  for (int i = 1; i <= 30; ++i) {
    // i%3==0 picks 10 rows of 30. Odd i (3, 9, …) are not-in-boot-mode with no error, and even i
    // are failed with " Verify Failed ".
    const bool bad = i % 3 == 0;  // 10 of 30
    tally.Add(Row("a", "COM2:", bad ? (i % 2 ? "not-in-boot-mode" : "failed") : "programmed", 2000,
                  bad && i % 2 == 0 ? " Verify Failed " : ""));
  }
  tally.Add(Row("a", "COM3:", "already-current", 300));
  for (int i = 0; i < 25; ++i) tally.Add(Row("b", "COM2:", "failed", 100, "x"));
  std::vector<PortHealth> ports = tally.Finish(HealthRule{});
  ASSERT_EQ(ports.size(), 4u);

  const PortHealth& com1 = ports[0];
  EXPECT_EQ(com1.port, "COM1:");
  EXPECT_EQ(com1.printers, 41);
  EXPECT_EQ(com1.programmed, 40);
  EXPECT_EQ(com1.rate.counted, 40);
  EXPECT_EQ(com1.rate.failures, 0);
  EXPECT_EQ(com1.median_ms, 20000);
  EXPECT_EQ(com1.p95_ms, 38000);
  EXPECT_FALSE(com1.flagged);

  const PortHealth& com2 = ports[1];
  EXPECT_EQ(com2.rate.failures, 10);
  ASSERT_EQ(com2.failures_by_error.size(), 2u);
  // Each failure is keyed by its error text, or by its outcome when the error is empty, and both
  // keys hold 5 here.
  EXPECT_EQ(com2.failures_by_error[0], (std::pair<std::string, int64_t>{" Verify Failed ", 5}));
  EXPECT_EQ(com2.failures_by_error[1], (std::pair<std::string, int64_t>{"not-in-boot-mode", 5}));
  // COM2 has 30 printers, above the minimum of 20, and fails a third of the time against no
  // failures elsewhere on station a.
  EXPECT_TRUE(com2.flagged);

  EXPECT_EQ(ports[2].port, "COM3:");
  // already-current is counted as programmed.
  EXPECT_EQ(ports[2].programmed, 1);
  // Station b's only port: nothing to compare it with.
  EXPECT_EQ(ports[3].station_host, "b");
  EXPECT_FALSE(ports[3].flagged);
}

}  // namespace
}  // namespace velloquin

namespace velloquin {
namespace {

// The figures come from the day sums the writer keeps, and from the records
// themselves for the part of a day that --since begins inside: the same
// printers either way.
TEST(PortHealth, DaySumsAndRecordsGiveTheSameFigures) {
  testing_support::TempDir dir;
  const std::string path = dir.File("records.sqlite");
  {
    StoreStatus status;
    auto store = RecordsStore::OpenForWriting(path, 1000, &status);
    ASSERT_TRUE(store) << status.message;
    using testing_support::PortRecord;
    // Three records on the first day and one on the next. The durations 10049 and 20051 lie just
    // either side of a 100 ms boundary, and the expected median of 20100 shows the figures carry
    // durations rounded to 100 ms on both the day-sum and the record paths. The abort counts
    // neither as a failure nor among the durations.
    ASSERT_TRUE(store
                    ->Append({PortRecord("COM1:", "programmed", 10049, "", "2026-12-11T10:00:00.000Z"),
                              PortRecord("COM1:", "failed", 20051, "x", "2026-12-11T12:00:00.000Z"),
                              PortRecord("COM1:", "aborted", 5, "", "2026-12-11T12:30:00.000Z"),
                              PortRecord("COM1:", "programmed", 30000, "", "2026-12-12T01:00:00.000Z")})
                    .ok());
  }
  struct Case {
    const char* since;
    int64_t printers;
    int64_t failures;
    int64_t median_ms;
    int64_t p95_ms;
  } cases[] = {
      {"", 4, 1, 20100, 30000},
      {"2026-12-11", 4, 1, 20100, 30000},
      {"2026-12-11T11:00", 3, 1, 20100, 30000},
      {"2026-12-11T12:00:01", 2, 0, 30000, 30000},
      {"2026-12-12", 1, 0, 30000, 30000},
      {"2026-12-13", 0, 0, 0, 0},
  };
  // A cutoff inside a day takes the rest of that day from the records: from 11:00 there are 3
  // printers, including the failure at 12:00. At 12:00:01 the failure drops out, leaving the abort
  // and the next day's printer.
  for (const Case& c : cases) {
    std::vector<PortHealth> ports;
    std::string error;
    ASSERT_TRUE(ReadHealth(path, c.since, HealthRule{}, &ports, &error)) << error;
    // A cutoff after every record gives no ports at all, not a port with zero printers.
    if (c.printers == 0) {
      EXPECT_TRUE(ports.empty()) << c.since;
      continue;
    }
    ASSERT_EQ(ports.size(), 1u) << c.since;
    EXPECT_EQ(ports[0].printers, c.printers) << c.since;
    EXPECT_EQ(ports[0].rate.failures, c.failures) << c.since;
    EXPECT_EQ(ports[0].median_ms, c.median_ms) << c.since;
    EXPECT_EQ(ports[0].p95_ms, c.p95_ms) << c.since;
  }
}

}  // namespace
}  // namespace velloquin
