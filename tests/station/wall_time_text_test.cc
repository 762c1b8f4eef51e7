/*
 * Checks that epoch milliseconds with a UTC offset in seconds are formatted as ISO 8601 local time
 * with the offset, as UTC with Z, and as a compact UTC stamp without milliseconds.
 */
#include "station/wall_time_text.h"

#include <gtest/gtest.h>

namespace velloquin {
namespace {

TEST(WallTimeText, Iso8601WithTheOffsetAndInUtc) {
  struct Case {
    int64_t unix_ms;
    int32_t offset_s;
    const char* local;
    const char* utc;
  };
  // -1 ms must give 1969-12-31T23:59:59.999, so negative times round down rather than toward zero.
  // The +02:00 case shows the date rolling into the next year.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000+00:00", "1970-01-01T00:00:00.000Z"},
      // 2026-12-12 15:05:09.250 UTC, seen from three zones.
      {1797087909250, 3600, "2026-12-12T16:05:09.250+01:00", "2026-12-12T15:05:09.250Z"},
      {1797087909250, -5 * 3600 - 1800, "2026-12-12T09:35:09.250-05:30",
       "2026-12-12T15:05:09.250Z"},
      // A leap day, and the offset crossing midnight into the next year.
      {1709164800000, 0, "2024-02-29T00:00:00.000+00:00", "2024-02-29T00:00:00.000Z"},
      {1798761599999, 7200, "2027-01-01T01:59:59.999+02:00", "2026-12-31T23:59:59.999Z"},
      // Before 1970.
      {-1, 0, "1969-12-31T23:59:59.999+00:00", "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsoLocal({c.unix_ms, c.offset_s}), c.local) << c.unix_ms;
    EXPECT_EQ(IsoUtc(c.unix_ms), c.utc) << c.unix_ms;
  }
  // The compact form drops the separators and the milliseconds.
  EXPECT_EQ(CompactUtc(1797087909250), "20261212T150509Z");
}

}  // namespace
}  // namespace velloquin
