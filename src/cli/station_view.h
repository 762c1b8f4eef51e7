// How the headless station shows its rows: redrawn in place on a terminal,
// one plain line per change otherwise, or one JSON object per change.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "station/station_model.h"

namespace velloquin {

// {"t_ms": ..., "row": ..., "port": "...", "state": "...", "state_value": ...,
//  "status": "...", "printer_id": "...", "time": "<ISO 8601 with offset>"}
std::string JsonEventLine(const RowEvent& event);
// {"summary": {"rows": [...], "done": n, "failed": n, "elapsed_ms": n,
//  "outcomes": {"programmed": n, ...}}}
// `without_verification` adds "warning": "<the no-verification warning>".
std::string JsonSummaryLine(StationModel& model, int rows, int64_t elapsed_ms,
                            bool without_verification = false);
// The summary for people: printers done and failed per row, time per printer.
std::string TextSummary(StationModel& model, int rows, int64_t elapsed_ms);
// {"t_ms": 0, "problem": "..."}: a problem found at start (a settings file
// that cannot be used, no unlock key table), for a consumer that reads only
// the JSON lines.
std::string JsonProblemLine(const std::string& problem);
// A JSON string literal (quotes included) for 8-bit text.
std::string JsonString(const std::string& text);

class StationView {
 public:
  enum class Mode { kTerminal, kLines, kJson };
  StationView(std::FILE* out, Mode mode, int rows) : out_(out), mode_(mode), rows_(rows) {}

  // Shows what changed. In terminal mode the whole table is redrawn in place.
  void Show(StationModel& model, const std::vector<RowEvent>& events);
  // True once a write found the reader of the output gone (a pipe into a
  // consumer that exited): the station then stops in order. Other write
  // errors (a full disk) are passed over; the rows never depend on them.
  bool ReaderGone() const { return reader_gone_; }

 private:
  void Redraw(StationModel& model);
  std::FILE* out_;
  Mode mode_;
  int rows_;
  bool drawn_ = false;
  bool reader_gone_ = false;
  std::vector<std::string> last_line_;  // kLines: the last text shown per row
};

}  // namespace velloquin
