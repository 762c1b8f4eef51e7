// How the headless station shows its rows: redrawn in place on a terminal,
// one plain line per change otherwise, or one JSON object per change.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/terminal.h"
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

// The terminal table: a header (firmware, elapsed time, totals), a line of
// column names, and one line per row (number, port, the state in a word,
// time in that state, printers done and failed, a progress bar while the
// firmware streams, the status text). No line is wider than `columns`; what
// does not fit is cut, a status text with a visible "…" (the asterisks of a
// progress text go first, without one). With `colour` the state's word and
// text are coloured. When `lines` cannot hold every row, the last line says
// how many are not shown.
struct TerminalRow {
  std::string port;
  std::string status;
  int32_t state = 0;
  bool stalled = false;
  int done = 0;
  int failed = 0;
  int64_t in_state_ms = 0;
};
struct TerminalHeader {
  std::string firmware;  // a path: its file name is shown
  int64_t elapsed_ms = 0;
  OutcomeCounts totals{};
};
std::vector<std::string> TerminalLines(const TerminalHeader& header,
                                       const std::vector<TerminalRow>& rows, int columns, int lines,
                                       bool colour);
// "3 programmed, 1 failed": every outcome that happened ("0 programmed" for none).
std::string OutcomeWords(const OutcomeCounts& counts);
// Whether the terminal view may use colour: not with `--no-color`, nor when
// the environment sets NO_COLOR to anything.
bool UseColour(bool no_color_option, const char* no_color_environment);

class StationView {
 public:
  enum class Mode { kTerminal, kLines, kJson };
  StationView(std::FILE* out, Mode mode, int rows) : out_(out), mode_(mode), rows_(rows) {}

  // The terminal table's settings: its size, colour, and the firmware named
  // in its header. A new size redraws the table from the top of the screen.
  void SetTerminal(TerminalSize size, bool colour);
  void SetFirmware(const std::string& path) { firmware_ = path; }
  // Something else was written to the terminal (a warning): the next
  // redraw starts afresh under it instead of over it.
  void Invalidate() { drawn_lines_ = 0; }

  // Shows what changed; `now_ms` is station time (as the events' t_ms). In
  // terminal mode the table is redrawn in place when a row changed, the
  // size changed, or a shown second passed.
  void Show(StationModel& model, const std::vector<RowEvent>& events, int64_t now_ms);
  void Show(StationModel& model, const std::vector<RowEvent>& events) {
    Show(model, events, last_now_ms_);
  }
  // True once a write found the reader of the output gone (a pipe into a
  // consumer that exited): the station then stops in order. Other write
  // errors (a full disk) are passed over; the rows never depend on them.
  bool ReaderGone() const { return reader_gone_; }

 private:
  void Redraw(StationModel& model, int64_t now_ms);
  std::FILE* out_;
  Mode mode_;
  int rows_;
  TerminalSize terminal_{80, 24};
  bool colour_ = false;
  bool clear_screen_ = false;  // the size changed: redraw from the top
  std::string firmware_;
  int drawn_lines_ = 0;  // lines of the table on the screen now; 0: none
  int64_t last_now_ms_ = 0;
  int64_t drawn_second_ = -1;
  // Each row's state as last seen and since when (station time).
  std::vector<int32_t> state_;
  std::vector<int64_t> state_since_ms_;
  bool reader_gone_ = false;
  std::vector<std::string> last_line_;  // kLines: the last text shown per row
};

}  // namespace velloquin
