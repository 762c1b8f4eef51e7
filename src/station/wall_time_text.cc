/*
 * Formats millisecond Unix times as ISO 8601 text. CivilFromMs splits a time into a UTC calendar
 * date and a clock time, and the formatters print it. IsoLocal first shifts the time by its UTC
 * offset and then appends that offset.
 */
#include "station/wall_time_text.h"

#include <cstdio>

namespace velloquin {
namespace {

struct Civil {
  int64_t year;
  int month, day, hour, minute, second, ms;
};

// Days since 1970-01-01 to a proleptic Gregorian date, without the C
// library's time zone machinery (which is neither portable nor thread-safe
// for UTC): the civil-from-days algorithm.
Civil CivilFromMs(int64_t unix_ms) {
  int64_t ms = unix_ms % 1000;
  int64_t seconds = unix_ms / 1000;
  // C++ division truncates toward zero, so this turns it into floor division. For example, -1 ms
  // gives ms -1 and seconds 0, which become 999 and -1, so the result reads
  // 1969-12-31T23:59:59.999.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Same floor correction for days, so times before 1970 get a time of day in 0..86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Shifts the count so that day 0 falls on 0000-03-01. Years then start in March, which puts the
  // leap day last.
  days += 719468;
  // An era is 400 years, or 146097 days. Subtracting 146096 makes the division floor for negative
  // days.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March, 0..11.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February are the tail of the March-based year, so they belong to the next calendar
  // year. Trace for unix_ms 0: days 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1,
  // month 1, year 1970.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year,
          static_cast<int>(month),
          static_cast<int>(day),
          static_cast<int>(rest / 3600),
          static_cast<int>(rest % 3600 / 60),
          static_cast<int>(rest % 60),
          static_cast<int>(ms)};
}

std::string Format(const Civil& c, const char* zone) {
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d%s",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second, c.ms,
                zone);
  return text;
}

}  // namespace

std::string IsoLocal(const WallTime& time) {
  // The local wall-clock date comes from treating the shifted instant as if it were UTC.
  Civil c = CivilFromMs(time.unix_ms + int64_t{time.utc_offset_s} * 1000);
  int32_t offset = time.utc_offset_s;
  char zone[16];
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // The offset is printed by its magnitude with an explicit sign. For example, -5400 s gives
  // "-01:30".
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, offset / 3600, offset % 3600 / 60);
  return Format(c, zone);
}

std::string IsoUtc(int64_t unix_ms) { return Format(CivilFromMs(unix_ms), "Z"); }

std::string CompactUtc(int64_t unix_ms) {
  Civil c = CivilFromMs(unix_ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld%02d%02dT%02d%02d%02dZ", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  return text;
}

}  // namespace velloquin
