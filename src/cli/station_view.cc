/*
 * Turns the station model's rows and their change events into output in one of three forms: a
 * table redrawn in place on a terminal, one plain line per change, or one JSON object per change,
 * plus closing summaries in JSON or text. StationView::Show is the entry point. It records each
 * row's last state and when that state began, then writes plain or JSON lines directly. In
 * terminal mode it asks Redraw to build rows from the model and pass them to TerminalLines, which
 * fits every cell with the width helpers of terminal_text. Until SetTerminal sees a real size the
 * table assumes 80 by 24, and once a flush reports a broken pipe every later Show call writes
 * nothing.
 */
#include "cli/station_view.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli/terminal_text.h"
#include "station/start_checks.h"

namespace velloquin {
namespace {

// "[#####.....]", `width` columns in all; blank without progress.
std::string ProgressBar(int percent, int width) {
  // The two brackets take two of the columns, so a width of 12 leaves 10 marks.
  const int inside = width - 2;
  // A negative percent means there is no progress to show; blanks of the same width keep the later
  // columns aligned, and a negative width gives an empty string.
  if (percent < 0 || inside < 1) return std::string(static_cast<size_t>(std::max(width, 0)), ' ');
  // Percent is capped at 100 and the division rounds down: 42% of 10 marks gives 4 '#' and 6 '.'.
  int filled = std::min(percent, 100) * inside / 100;
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(inside - filled), '.') + "]";
}

// The state in a word, as the window's large view names it.
const char* StateWord(int32_t state, bool stalled) {
  // A stall outranks every state, so a stalled working row reads STALLED.
  if (stalled) return "STALLED";
  // Every work state collapses to one word before the switch, so the cases below apply only when
  // no work is under way.
  if (IsPrinterWorkState(state)) return "WORKING";
  switch (state) {
    case Done:
      return "DONE";
    case Failed:
      return "FAILED";
    case NotInBootMode:
      return "NO BOOT";
    case StopRequested:
    case Exiting:
    case Terminated:
      return "STOPPED";
    default:
      return "WAITING";
  }
}

// SGR colours: the word on its colour, the text in it.
struct StateColour {
  const char* word;
  const char* text;
};
StateColour ColourOf(int32_t state, bool stalled) {
  // The first code colours the word's background and text, the second only the status text; an
  // empty string means no colour, which callers test with *c.word.
  if (stalled) return {"\x1b[97;45m", "\x1b[35m"};
  // A working row gets a coloured word but plain status text.
  if (IsPrinterWorkState(state)) return {"\x1b[97;44m", ""};
  switch (state) {
    case Done:
      return {"\x1b[30;42m", "\x1b[32m"};
    case Failed:
      return {"\x1b[97;41m", "\x1b[31m"};
    case NotInBootMode:
      return {"\x1b[30;43m", "\x1b[33m"};
    default:
      return {"", ""};
  }
}
constexpr char kReset[] = "\x1b[0m";

// "59s", "4m05", "1h02", "99h+": at most 5 columns.
std::string Duration(int64_t ms) {
  // Negative times count as zero, and milliseconds round down to whole seconds.
  int64_t s = std::max<int64_t>(ms, 0) / 1000;
  char text[16];
  // Example: 245000 ms is 245 s and shows "4m05"; 3720 s shows "1h02"; from 100 hours on the fixed
  // "99h+" keeps the text within five columns.
  if (s < 60) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(s));
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lldm%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  } else if (s < 100 * 3600) {
    std::snprintf(text, sizeof text, "%lldh%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
  } else {
    return "99h+";
  }
  return text;
}

// "1:02:03": the header's elapsed time.
std::string Elapsed(int64_t ms) {
  // Hours are not capped: 3723000 ms gives "1:02:03", and beyond 99 hours the text simply grows
  // longer.
  int64_t s = std::max<int64_t>(ms, 0) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
  return text;
}

std::string FileName(const std::string& path) {
  // Only '/' counts as a separator; a path without one is returned whole.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A status text for `columns`: trailing asterisks are cut first, silently
// (the percentage says the same); anything else is cut with "…".
std::string FitStatus(const std::string& text, int columns) {
  if (DisplayWidth(text) <= columns) return text;
  // head becomes the length of the text without its trailing asterisks, and 0 for a text made only
  // of asterisks.
  size_t head = text.find_last_not_of('*');
  head = head == std::string::npos ? 0 : head + 1;
  // When asterisks trail and everything before them fits, the cut falls among the asterisks, so no
  // ellipsis is added: "Sending 42% ****" in 13 columns gives "Sending 42% *".
  if (head < text.size() && DisplayWidth(text.substr(0, head)) <= columns) {
    return FitColumns(text, columns, false);
  }
  // Otherwise real text is lost, and the ellipsis shows it.
  return FitColumns(text, columns, true);
}

// One line of the terminal table: line breaks in a status text are shown as
// a blank so the table keeps one line per row.
std::string OneLine(const std::string& text, size_t width) {
  std::string line;
  // Works on bytes: the width is a byte count, not terminal columns.
  for (char c : text) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  // A longer text keeps width-3 bytes plus "...", so with width 10 it keeps 7 bytes.
  if (line.size() > width) line = line.substr(0, width - 3) + "...";
  return line;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up compare as large values rather than negative ones.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // 8-bit text: each byte as its own code point, so the output stays
          // valid JSON whatever the bytes are.
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string JsonEventLine(const RowEvent& e) {
  // A stall notice nests its fields under "stalled" and carries since_ms where an ordinary event
  // carries the numeric state_value, so a consumer can tell the two apart by the top-level key.
  if (e.stalled) {
    return "{\"stalled\": {\"t_ms\": " + std::to_string(e.t_ms) +
           ", \"row\": " + std::to_string(e.row) + ", \"port\": " + JsonString(e.port) +
           ", \"state\": " + JsonString(SlotStateName(e.state)) +
           ", \"since_ms\": " + std::to_string(e.stalled_since_ms) +
           ", \"status\": " + JsonString(e.status) +
           ", \"printer_id\": " + JsonString(e.printer_id) + ", \"time\": " + JsonString(e.time) +
           "}}";
  }
  return "{\"t_ms\": " + std::to_string(e.t_ms) + ", \"row\": " + std::to_string(e.row) +
         ", \"port\": " + JsonString(e.port) +
         ", \"state\": " + JsonString(SlotStateName(e.state)) +
         ", \"state_value\": " + std::to_string(e.state) + ", \"status\": " + JsonString(e.status) +
         ", \"printer_id\": " + JsonString(e.printer_id) + ", \"time\": " + JsonString(e.time) +
         "}";
}

std::string JsonOutcomes(const OutcomeCounts& counts) {
  std::string out = "{";
  // Outcomes appear in enum order, each keyed by its word, with zero counts included.
  for (int k = 0; k < kOutcomeCount; ++k) {
    if (k) out += ", ";
    out += JsonString(OutcomeWord(static_cast<Outcome>(k))) + ": " +
           std::to_string(counts[static_cast<size_t>(k)]);
  }
  return out + "}";
}

std::string JsonSummaryLine(StationModel& model, int rows, int64_t elapsed_ms,
                            bool without_verification) {
  std::string out = "{\"summary\": {\"rows\": [";
  for (int row = 0; row < rows; ++row) {
    auto r = model.Row(row);
    int finished = r.counts.done + r.counts.failed;
    // Integer division: 90000 busy ms over 3 finished printers gives 30000; a row that finished
    // none reports 0 instead of dividing by zero.
    int64_t per_printer = finished ? r.counts.busy_ms / finished : 0;
    if (row) out += ", ";
    out += "{\"row\": " + std::to_string(row + 1) + ", \"port\": " + JsonString(r.port) +
           ", \"done\": " + std::to_string(r.counts.done) +
           ", \"failed\": " + std::to_string(r.counts.failed) +
           ", \"ms_per_printer\": " + std::to_string(per_printer) +
           ", \"outcomes\": " + JsonOutcomes(r.counts.outcomes) + "}";
  }
  out += "], \"done\": " + std::to_string(model.TotalDone(rows)) +
         ", \"failed\": " + std::to_string(model.TotalFailed(rows)) +
         ", \"elapsed_ms\": " + std::to_string(elapsed_ms) +
         ", \"outcomes\": " + JsonOutcomes(model.TotalOutcomes(rows)) +
         (without_verification ? ", \"warning\": " + JsonString(kNoVerificationWarning) : "") +
         "}}";
  return out;
}

std::string TextSummary(StationModel& model, int rows, int64_t elapsed_ms) {
  // Seconds with one truncated tenth: 12345 ms prints "12.3 s".
  std::string out = "\nSummary after " + std::to_string(elapsed_ms / 1000) + "." +
                    std::to_string(elapsed_ms % 1000 / 100) + " s\n";
  char line[200];
  // Under 80 columns, so it reads on any terminal without wrapping.
  std::snprintf(line, sizeof line, "%-3s %-10s %10s %7s %6s %8s %7s %8s %9s\n", "row", "port",
                "programmed", "current", "failed", "not-boot", "aborted", "vanished", "s/printer");
  out += line;
  for (int row = 0; row < rows; ++row) {
    auto r = model.Row(row);
    int finished = r.counts.done + r.counts.failed;
    double per_printer = finished ? r.counts.busy_ms / 1000.0 / finished : 0.0;
    const OutcomeCounts& o = r.counts.outcomes;
    // The six numbers are the outcome counts at indexes 0 to 5, in the order the heading names
    // them; the port is cut to 10 bytes so its column keeps its width.
    std::snprintf(line, sizeof line, "%-3d %-10s %10d %7d %6d %8d %7d %8d %9.1f\n", row + 1,
                  OneLine(r.port, 10).c_str(), o[0], o[1], o[2], o[3], o[4], o[5], per_printer);
    out += line;
  }
  OutcomeCounts total = model.TotalOutcomes(rows);
  out += "printers:";
  for (int k = 0; k < kOutcomeCount; ++k) {
    // Three words a line.
    out += std::string(k == 0 ? " " : k == 3 ? ",\n         " : ", ") +
           OutcomeWord(static_cast<Outcome>(k)) + " " + std::to_string(total[static_cast<size_t>(k)]);
  }
  return out + "\n";
}

std::string JsonProblemLine(const std::string& problem) {
  // Start problems carry time zero because they come before any row event.
  return "{\"t_ms\": 0, \"problem\": " + JsonString(problem) + "}";
}

std::string OutcomeWords(const OutcomeCounts& counts) {
  std::string out;
  for (int k = 0; k < kOutcomeCount; ++k) {
    int count = counts[static_cast<size_t>(k)];
    // Outcomes with no printers are left out of the text.
    if (count == 0) continue;
    out += (out.empty() ? "" : ", ") + std::to_string(count) + " " +
           OutcomeWord(static_cast<Outcome>(k));
  }
  // When every count is zero, the text still names one outcome, with its zero.
  return out.empty() ? std::string("0 ") + OutcomeWord(Outcome::kProgrammed) : out;
}

bool UseColour(bool no_color_option, const char* no_color_environment) {
  // Only a non-empty NO_COLOR turns colour off; when it is set to "" it counts as unset.
  return !no_color_option && (no_color_environment == nullptr || *no_color_environment == '\0');
}

std::vector<std::string> TerminalLines(const TerminalHeader& header,
                                       const std::vector<TerminalRow>& rows, int columns, int lines,
                                       bool colour) {
  std::vector<std::string> out;
  // A width of zero or less gives no lines at all.
  if (columns < 1) return out;
  // The widths of the columns grow with the terminal; the status text takes
  // what is left.
  const int port_width = columns >= 160 ? 16 : columns >= 100 ? 12 : 8;
  const int bar_width = columns >= 160 ? 32 : columns >= 100 ? 22 : 12;
  // Under 100 columns the bar has no column of its own: it leads the status
  // text of the rows that download, and the others get its room.
  const bool bar_column = columns >= 100;
  const int word_width = 7;
  const int time_width = 5;
  const int counts_width = 9;  // "✔12 ✖3" and room

  out.push_back(FitColumns("Velloquin  " + FileName(header.firmware) + "  " +
                               Elapsed(header.elapsed_ms) + "  " + OutcomeWords(header.totals),
                           columns, true));
  std::string names = PadColumns("#", 2) + " " + PadColumns("port", port_width) + " " +
                      PadColumns("state", word_width) + " " + PadColumns("for", time_width) + " " +
                      PadColumns("done/fail", counts_width) + " " +
                      (bar_column ? PadColumns("progress", bar_width) + " " : "") + "status";
  // The rows first: with too few lines the column names go, then rows.
  const int room = lines > 0 ? lines : static_cast<int>(rows.size()) + 2;
  // Example: room 5 with 6 rows drops the names, since 5 < 8; shown then becomes 3, and the
  // header, 3 rows and the "more rows" line fill exactly 5 lines.
  const bool with_names = room >= static_cast<int>(rows.size()) + 2;
  if (with_names) out.push_back(FitColumns(names, columns, false));
  int shown = static_cast<int>(rows.size());
  if (static_cast<int>(out.size()) + shown > room) shown = std::max(0, room - 2);

  for (int i = 0; i < shown; ++i) {
    const TerminalRow& r = rows[static_cast<size_t>(i)];
    char number[8];
    // Row numbers wrap at 100 so they stay two columns wide; row 100 shows " 0".
    std::snprintf(number, sizeof number, "%2d", (i + 1) % 100);
    char counts[40];
    std::snprintf(counts, sizeof counts, "\u2714%d \u2716%d", r.done, r.failed);
    std::string status;
    // Tabs become blanks here as well, because DisplayWidth counts control bytes as zero columns.
    for (char c : r.status) status.push_back(c == '\r' || c == '\n' || c == '\t' ? ' ' : c);
    const int percent = ProgressPercent(r.status);
    const std::string bar = ProgressBar(percent, bar_width);
    // Everything but the status text, and the status in the columns left.
    std::string lead = std::string(number) + " " + PadColumns(r.port, port_width) + " ";
    std::string rest = " " + PadColumns(Duration(r.in_state_ms), time_width) + " " +
                       PadColumns(counts, counts_width) + " ";
    // Under 100 columns the bar joins the line only while the status shows download progress.
    if (bar_column || percent >= 0) rest += bar + " ";
    const std::string word = PadColumns(StateWord(r.state, r.stalled), word_width);
    // Example at 120 columns: lead is 16, word 7 and rest 40 (blanks, time, counts and the
    // 22-column bar), leaving 57 for the status.
    const int left = columns - DisplayWidth(lead) - word_width - DisplayWidth(rest);
    std::string line;
    if (left < 1) {
      // A terminal too narrow for the table: the lead, the word, what fits.
      line = FitColumns(lead + word + rest + status, columns, false);
      if (colour) {
        const StateColour c = ColourOf(r.state, r.stalled);
        // Colour only the word, and only when it is shown whole.
        if (*c.word && DisplayWidth(lead) + word_width <= columns) {
          line = FitColumns(lead, columns, false) + c.word + word + kReset +
                 FitColumns(rest + status, columns - DisplayWidth(lead) - word_width, false);
        }
      }
      out.push_back(line);
      continue;
    }
    const std::string fitted = FitStatus(status, left);
    if (colour) {
      const StateColour c = ColourOf(r.state, r.stalled);
      // Each coloured part ends with a reset, so the colour never runs into the next cell or line.
      line = lead + (*c.word ? std::string(c.word) + word + kReset : word) + rest +
             (*c.text ? std::string(c.text) + fitted + kReset : fitted);
    } else {
      line = lead + word + rest + fitted;
    }
    out.push_back(line);
  }
  if (shown < static_cast<int>(rows.size())) {
    // The count uses rows that were not shown; the line is cut with an ellipsis when the terminal
    // is narrow.
    out.push_back(FitColumns("(" + std::to_string(rows.size() - static_cast<size_t>(shown)) +
                                 " more rows: make the terminal taller)",
                             columns, true));
  }
  return out;
}

void StationView::SetTerminal(TerminalSize size, bool colour) {
  // An unknown size (zero) is ignored and the old size kept, and the same size again changes
  // nothing.
  if (size.columns > 0 && size.lines > 0 &&
      (size.columns != terminal_.columns || size.lines != terminal_.lines)) {
    terminal_ = size;
    // A clear is needed only if a table is already on screen; the first draw starts where the
    // cursor is.
    clear_screen_ = drawn_lines_ > 0;
  }
  // Colour follows every call, even one whose size is ignored.
  colour_ = colour;
}

void StationView::Show(StationModel& model, const std::vector<RowEvent>& events, int64_t now_ms) {
  // Once the reader is gone nothing more is written, and the caller stops on ReaderGone.
  if (reader_gone_) return;
  last_now_ms_ = now_ms;
  // The per-row vectors grow on first use to rows_, with every row NotStarted since time zero.
  if (state_.size() < static_cast<size_t>(rows_)) {
    state_.resize(static_cast<size_t>(rows_), NotStarted);
    state_since_ms_.resize(static_cast<size_t>(rows_), 0);
  }
  for (const RowEvent& e : events) {
    // Stall notices leave the state alone, and rows outside 1 to rows_ are skipped; only a real
    // change of state resets the row's "for" time to the event's time.
    if (e.stalled || e.row < 1 || e.row > rows_) continue;
    const size_t row = static_cast<size_t>(e.row - 1);
    if (e.state != state_[row]) {
      state_[row] = e.state;
      state_since_ms_[row] = e.t_ms;
    }
  }
  // Cleared so that errno after the flush reflects this call's writes only.
  errno = 0;
  switch (mode_) {
    case Mode::kJson:
      for (const RowEvent& e : events) std::fprintf(out_, "%s\n", JsonEventLine(e).c_str());
      break;
    case Mode::kLines:
      for (const RowEvent& e : events) {
        if (e.stalled) {
          std::fprintf(out_, "%8.1fs row %2d %-8s STALLED: no progress for %.0f s in %s\n",
                       e.t_ms / 1000.0, e.row, OneLine(e.port, 8).c_str(),
                       (e.t_ms - e.stalled_since_ms) / 1000.0, SlotStateName(e.state));
          continue;
        }
        // A state change that keeps the row's text adds nothing to read.
        if (last_line_.size() < static_cast<size_t>(e.row)) last_line_.resize(e.row);
        if (last_line_[e.row - 1] == e.status) continue;
        last_line_[e.row - 1] = e.status;
        std::fprintf(out_, "%8.1fs row %2d %-8s %s\n", e.t_ms / 1000.0, e.row,
                     OneLine(e.port, 8).c_str(), OneLine(e.status, 200).c_str());
      }
      break;
    case Mode::kTerminal:
      // Times are shown to the second: one redraw a second keeps them true.
      if (!events.empty() || drawn_lines_ == 0 || clear_screen_ || now_ms / 1000 != drawn_second_) {
        Redraw(model, now_ms);
      }
      break;
  }
  // ferror also catches an error that an earlier fprintf left on the stream.
  if (std::fflush(out_) != 0 || std::ferror(out_)) {
    // Only a broken pipe marks the reader gone; other errors are cleared, so the next Show tries
    // again.
    reader_gone_ = errno == EPIPE;
    std::clearerr(out_);
  }
}

void StationView::Redraw(StationModel& model, int64_t now_ms) {
  TerminalHeader header;
  header.firmware = firmware_;
  header.elapsed_ms = now_ms;
  header.totals = model.TotalOutcomes(rows_);
  std::vector<TerminalRow> rows;
  for (int row = 0; row < rows_; ++row) {
    auto r = model.Row(row);
    TerminalRow line;
    line.port = r.port;
    line.status = r.status;
    line.state = r.state;
    line.stalled = r.stalled;
    line.done = r.counts.done;
    line.failed = r.counts.failed;
    // Time in state is measured from the change Show recorded, not from anything the model holds.
    line.in_state_ms = now_ms - state_since_ms_[static_cast<size_t>(row)];
    rows.push_back(std::move(line));
  }
  // One column is kept free: a line that ends in the last column leaves some
  // terminals waiting to wrap, and the next line would land one too low.
  std::vector<std::string> lines =
      TerminalLines(header, rows, terminal_.columns - 1, terminal_.lines - 1, colour_);
  std::string frame;
  if (clear_screen_) {
    frame += "\x1b[H\x1b[2J";  // a new size: start again at the top
  } else if (drawn_lines_ > 0) {
    // Each drawn line ended with a newline, so moving up by the last count returns the cursor to
    // the table's first line.
    frame += "\x1b[" + std::to_string(drawn_lines_) + "A";  // back to the table's top
  }
  // "\r\x1b[2K" returns to column one and erases the old line, so a shorter new line leaves no
  // remains; the closing newline puts the cursor under the table, and the table's line count, one
  // less than the terminal's, keeps that line on screen.
  for (const std::string& line : lines) frame += "\r\x1b[2K" + line + "\n";
  frame += "\x1b[J";  // nothing of a longer table stays below
  std::fwrite(frame.data(), 1, frame.size(), out_);
  clear_screen_ = false;
  drawn_lines_ = static_cast<int>(lines.size());
  // Stores the second shown, so Show redraws once that second has passed.
  drawn_second_ = now_ms / 1000;
}

}  // namespace velloquin
