// velloquin-cli records [--since DATE] [--csv|--json]: the record of
// programmed printers, as a table, as CSV (RFC 4180) or as JSON lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velloquin {

// "2026-12-01", "2026-12-01T08:30", "2026-12-01T08:30:15" with an optional
// "Z": a UTC moment, turned into the prefix the records' start times are
// compared with. False for anything else.
bool ParseSinceDate(const std::string& text, std::string* since);

// The records file the commands read: VELLOQUIN_RECORDS, the settings value,
// or the default. Empty with *problem set when there is none.
std::string RecordsPathForReading(std::string* problem);

// `arguments` follow "records". Exit code: 0 listed, 1 the database could
// not be read, 2 bad arguments.
int RunRecordsCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace velloquin
