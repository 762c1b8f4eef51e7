/*
 * Tests StationModel together with the view helpers that render it. The model turns changes of
 * each row's status text and SlotTable state into time-stamped events and per-row counts, and the
 * helpers render these as JSON event, problem and summary lines, escape strings, fit the terminal
 * table, choose colour, and redraw in place. The tests drive the model by setting
 * table.Slots[...].State directly and calling PollStates, with a VirtualClock advanced by hand.
 * They then drain TakeEvents, which empties its queue, or TakeFinishedPrinters.
 */
#include "cli/station_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "cli/terminal_text.h"
#include "cycle/row_controls.h"
#include "station/station_model.h"

namespace velloquin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(StationModel, EventsForEveryChangeOfTextOrState) {
  SlotTable table;
  VirtualClock clock(5000);
  StationModel model(&table, &clock);
  // The wall clock gives 1797087909250 ms, which is 2026-12-12T15:05:09.250Z, and an offset of
  // 3600 s, so the event's time reads 16:05:09.250+01:00.
  model.SetWallClock([](WallTime* now) {
    *now = {1797087909250, 3600};
    return true;
  });
  model.SetPrinterIdPrefix("20261212T150000Z");
  // Rows are indexed from 0 here but numbered from 1 in events, so index 1 appears as row 2.
  model.SetPortName(1, "COM7:");
  table.Slots[1].State = LookingForPrinter;
  // The clock started at 5000 and now reads 6250, and the event's t_ms is 1250, so t_ms counts
  // from the model's construction.
  clock.Advance(1250);
  model.SetStatusText(RowStatusControlIds[1], "Looking for Printer to be connected.");
  // Setting the same text twice yields one event, which is why exactly two events are expected.
  model.SetStatusText(RowStatusControlIds[1], "Looking for Printer to be connected.");  // same
  table.Slots[1].State = VerifyingBeforeProgram;
  model.PollStates();
  auto events = model.TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].t_ms, 1250);
  EXPECT_EQ(events[0].row, 2);
  EXPECT_EQ(events[0].port, "COM7:");
  EXPECT_EQ(events[1].state, VerifyingBeforeProgram);
  EXPECT_EQ(events[1].printer_id, "20261212T150000Z-02-1") << "the row saw a printer";
  EXPECT_EQ(JsonEventLine(events[0]),
            "{\"t_ms\": 1250, \"row\": 2, \"port\": \"COM7:\", \"state\": \"LookingForPrinter\", "
            "\"state_value\": 2, \"status\": \"Looking for Printer to be connected.\", "
            "\"printer_id\": \"\", \"time\": \"2026-12-12T16:05:09.250+01:00\"}");
  EXPECT_TRUE(model.TakeEvents().empty());
  // A control id that belongs to no row is ignored without an event.
  model.SetStatusText(9999, "no such row");
  EXPECT_TRUE(model.TakeEvents().empty());
}

TEST(StationModel, CountsFinishedPrintersPerRow) {
  SlotTable table;
  VirtualClock clock;
  StationModel model(&table, &clock);
  auto go = [&](int row, SlotState state, int64_t after_ms) {
    clock.Advance(after_ms);
    table.Slots[row].State = state;
    model.PollStates();
  };
  go(0, LookingForPrinter, 0);
  go(0, CheckingBootMode, 1000);
  go(0, Downloading, 1000);
  // A printer is timed from when the row leaves LookingForPrinter. Printer 1 runs from 1000 to
  // 5000 and printer 2 from 6000 to 8000, so busy_ms is 4000 + 2000 = 6000, and ms_per_printer is
  // 6000 / 2 = 3000.
  go(0, Done, 3000);  // printer 1 done after 4 s
  go(0, Restarting, 500);
  go(0, CheckingBootMode, 500);
  go(0, Failed, 2000);      // printer 2 failed after 2 s
  go(0, Failed, 100);       // still the same printer
  go(1, NotInBootMode, 0);  // counts as failed
  go(1, Restarting, 0);     // the button: another attempt of the same printer
  go(1, Failed, 0);         // failed this time
  auto row = model.Row(0);
  EXPECT_EQ(row.counts.done, 1);
  EXPECT_EQ(row.counts.failed, 1);
  EXPECT_EQ(row.counts.busy_ms, 6000);
  // Row 0 has finished two printers and row 1 one, so every one of two rows reaches one printer.
  // Row 1 falls short of two, and row 2 has none.
  EXPECT_TRUE(model.AllRowsFinished(2, 1));
  EXPECT_FALSE(model.AllRowsFinished(2, 2));
  EXPECT_FALSE(model.AllRowsFinished(3, 1));
  EXPECT_EQ(model.TotalDone(2), 1);
  EXPECT_EQ(model.TotalFailed(2), 2);
  std::string summary = JsonSummaryLine(model, 2, 12345);
  EXPECT_THAT(summary, HasSubstr("\"done\": 1, \"failed\": 2, \"elapsed_ms\": 12345"));
  // Without SetPortName a row's port reads "COM<row>:". The outcomes appear in a fixed order, with
  // zeros included.
  EXPECT_THAT(summary, HasSubstr("{\"row\": 1, \"port\": \"COM1:\", \"done\": 1, \"failed\": 1, "
                                 "\"ms_per_printer\": 3000, \"outcomes\": {\"programmed\": 1, "
                                 "\"already-current\": 0, \"failed\": 1, \"not-in-boot-mode\": 0, "
                                 "\"aborted\": 0, \"vanished\": 0}}"));
  EXPECT_THAT(summary, HasSubstr("\"outcomes\": {\"programmed\": 1, \"already-current\": 0, "
                                 "\"failed\": 2, \"not-in-boot-mode\": 0"));
  EXPECT_THAT(summary, Not(HasSubstr("warning")));
  EXPECT_THAT(JsonSummaryLine(model, 2, 12345, /*without_verification=*/true),
              HasSubstr(", \"warning\": \"WARNING: running WITHOUT VERIFICATION"));
  // The row still in the middle of a printer when the station stops: aborted.
  go(2, Downloading, 0);
  // BeginStop followed by FinishPrinters closes row 2's printer, which is still downloading, as
  // aborted.
  model.BeginStop();
  model.FinishPrinters();
  EXPECT_EQ(model.TotalOutcomes(3)[static_cast<size_t>(Outcome::kAborted)], 1);
  std::vector<FinishedPrinter> finished = model.TakeFinishedPrinters();
  ASSERT_EQ(finished.size(), 4u) << "two on row 1, one each on rows 2 and 3";
  EXPECT_EQ(finished.back().row, 3);
  // With no prefix set, the printer id is only the two-digit row and the row's printer count.
  EXPECT_EQ(finished.back().printer_id, "03-1");
}

TEST(StationView, JsonStringsStayValidForAnyByte) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString("DONE. \r\nFile"), "\"DONE. \\r\\nFile\"");
  EXPECT_EQ(JsonString(std::string("\x01\xe9", 2)), "\"\\u0001\\u00e9\"");
}

TEST(StationView, StalledRowsGetAnEventOfTheirOwn) {
  RowEvent e{90000,
             3,
             "COM3:",
             WaitingForFlash,
             "Done Sending Data",
             "T-03-1",
             "2026-12-12T16:05:09.250+01:00"};
  e.stalled = true;
  e.stalled_since_ms = 30000;
  // A stalled event nests its fields under "stalled" and gives since_ms in place of state_value.
  EXPECT_EQ(JsonEventLine(e),
            "{\"stalled\": {\"t_ms\": 90000, \"row\": 3, \"port\": \"COM3:\", \"state\": "
            "\"WaitingForFlash\", \"since_ms\": 30000, \"status\": \"Done Sending Data\", "
            "\"printer_id\": \"T-03-1\", \"time\": \"2026-12-12T16:05:09.250+01:00\"}}");
}

TEST(StationView, AProblemAtStartIsAJsonEventOfItsOwn) {
  EXPECT_EQ(JsonProblemLine("Settings file /tmp/s.reg: line 3: unknown escape"),
            "{\"t_ms\": 0, \"problem\": \"Settings file /tmp/s.reg: line 3: unknown escape\"}");
}

// The terminal table at the widths terminals have: no line wider than the
// width (colour codes not counted), one line per row, the row's word and
// counts always there, the status text cut with a mark.
TEST(StationView, TerminalLinesFitEveryWidth) {
  TerminalHeader header;
  header.firmware = "/srv/velloquin/firmware.bot";
  // 3723000 ms is 1 h 2 min 3 s, shown as "1:02:03".
  header.elapsed_ms = 3723000;
  header.totals[static_cast<size_t>(Outcome::kProgrammed)] = 12;
  header.totals[static_cast<size_t>(Outcome::kFailed)] = 1;
  // The fields are port, status, state, stalled flag, done, failed and ms in the state. 65000 ms
  // shows as "1m05", and done 4 with failed 1 shows as the check and cross marks with 4 and 1. The
  // third port name carries multi-byte UTF-8 characters to exercise DisplayWidth.
  std::vector<TerminalRow> rows = {
      {"COM1:", "Flash Update In Progress, 41% Data Sent " + std::string(70, '*'), Downloading,
       false, 3, 0, 12000},
      {"COM2:",
       "*** DONE PROGRAMMING PRINTER ***, Waiting for Disconnect/Re-connect or Button push to "
       "re-program printer.",
       Done, false, 4, 1, 65000},
      {"/dev/serial/by-id/usb-\xe6\x97\xa5\xe6\x9c\xac-K\xc3\xb6ln-port0",
       "ERROR: Verify Failed Press Button on Dongle to Retry", Failed, false, 0, 2, 3600000},
      {"COM4:",
       "Done Sending Data to Printer, Waiting for Printer to Finish Programming Flash Memory.",
       WaitingForFlash, true, 0, 0, 400000},
      {"COM5:", "Printer is NOT in Boot Load Mode; Put Printer Into Boot Load Mode then-->",
       NotInBootMode, false, 0, 1, 1000},
  };
  for (int width : {20, 40, 79, 80, 119, 120, 199, 200}) {
    for (bool colour : {false, true}) {
      std::vector<std::string> lines = TerminalLines(header, rows, width, 0, colour);
      // The table has a header line and a column-name line and then one line per row, so lines[2]
      // is the first row.
      ASSERT_EQ(lines.size(), rows.size() + 2) << width;
      for (const std::string& line : lines) {
        EXPECT_LE(DisplayWidth(line), width) << width << ": " << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        if (!colour) {
          EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        }
      }
      if (width >= 80) {
        EXPECT_NE(lines[0].find("firmware.bot"), std::string::npos) << width;
        EXPECT_NE(lines[0].find("1:02:03"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("12 programmed, 1 failed"), std::string::npos) << lines[0];
        EXPECT_NE(lines[3].find("DONE"), std::string::npos) << lines[3];
        if (colour) {
          EXPECT_NE(lines[3].find("\x1b[30;42mDONE"), std::string::npos) << lines[3];
        }
        EXPECT_NE(lines[3].find("1m05"), std::string::npos) << "time in the state: " << lines[3];
        EXPECT_NE(lines[3].find("\u27144 \u27161"), std::string::npos) << lines[3];
        EXPECT_NE(lines[2].find("[####"), std::string::npos) << "the bar: " << lines[2];
        EXPECT_NE(lines[5].find("STALLED"), std::string::npos) << lines[5];
        EXPECT_NE(lines[6].find("NO BOOT"), std::string::npos) << lines[6];
        // The mark is U+2026. The DONE row's long status is cut at every tested width below 160.
        EXPECT_EQ(lines[3].find("\xe2\x80\xa6") != std::string::npos, width < 160)
            << "a long text is cut with a mark: " << lines[3];
        if (width >= 119) {
          EXPECT_EQ(lines[2].find("\xe2\x80\xa6"), std::string::npos)
              << "a progress text loses only asterisks: " << lines[2];
          EXPECT_NE(lines[2].find("41% Data Sent **"), std::string::npos) << lines[2];
        }
      }
    }
  }
  rows[0].state = Terminated;
  // A row in the Terminated state shows STOPPED.
  EXPECT_NE(TerminalLines(header, rows, 80, 0, false)[2].find("STOPPED"), std::string::npos);
  // Too few lines for every row: the last line says how many are not shown.
  std::vector<std::string> short_screen = TerminalLines(header, rows, 80, 4, false);
  ASSERT_EQ(short_screen.size(), 4u);
  EXPECT_NE(short_screen[3].find("3 more rows"), std::string::npos) << short_screen[3];
}

TEST(StationView, ColourOnlyWithoutNoColorAndTheOption) {
  // An empty NO_COLOR counts as unset, and the option turns colour off whatever the variable
  // holds.
  EXPECT_TRUE(UseColour(false, nullptr));
  EXPECT_TRUE(UseColour(false, ""));
  EXPECT_FALSE(UseColour(false, "1"));
  EXPECT_FALSE(UseColour(true, nullptr));
  EXPECT_EQ(OutcomeWords({}), "0 programmed");
  // Counts are in outcome order: programmed, already-current, failed, not-in-boot-mode, aborted,
  // vanished. Zero counts are left out, except that programmed is always shown.
  EXPECT_EQ(OutcomeWords({2, 1, 0, 0, 0, 3}), "2 programmed, 1 already-current, 3 vanished");
}

// Redraws go back over the table, never below it; a new size starts again
// from the top of the screen; without changes nothing is written until the
// shown second moves on.
TEST(StationView, TerminalRedrawsInPlace) {
  // What the view writes goes to a temporary file, read back after each show.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // Reads back the whole file and then moves to its end again, so the view's next writes append.
  auto written = [out] {
    std::fflush(out);
    const long end = std::ftell(out);
    std::string text(static_cast<size_t>(end), '\0');
    std::rewind(out);
    const size_t got = std::fread(text.data(), 1, text.size(), out);
    text.resize(got);
    std::fseek(out, 0, SEEK_END);
    return text;
  };
  SlotTable table;
  VirtualClock clock(0);
  StationModel model(&table, &clock);
  StationView view(out, StationView::Mode::kTerminal, 4);
  // The size is given as columns and lines, and the second argument turns colour off.
  view.SetTerminal({80, 24}, false);
  model.SetStatusText(RowStatusControlIds[0], "Looking for Printer to be connected.");
  // The last argument is the time in ms. 100 and 500 fall in the same shown second, while 1200
  // moves it on.
  view.Show(model, model.TakeEvents(), 100);
  const std::string first = written();
  EXPECT_EQ(first.find("\x1b[6A"), std::string::npos) << "nothing to go back over yet";
  EXPECT_NE(first.find("Looking for Printer"), std::string::npos);
  const size_t after_first = first.size();
  view.Show(model, {}, 500);
  EXPECT_EQ(written().size(), after_first) << "the same second, nothing new: nothing written";
  view.Show(model, {}, 1200);
  const std::string second = written().substr(after_first);
  // ESC[6A moves the cursor up six lines: the header, the names and the four rows.
  EXPECT_EQ(second.rfind("\x1b[6A", 0), 0u) << "back up over the header, names and 4 rows";
  view.SetTerminal({120, 30}, false);
  const size_t after_second = after_first + second.size();
  view.Show(model, {}, 1300);
  const std::string third = written().substr(after_second);
  // ESC[H homes the cursor and ESC[2J clears the screen before the table at the new size is drawn.
  EXPECT_EQ(third.rfind("\x1b[H\x1b[2J", 0), 0u) << "a new size: from the top";
  std::fclose(out);
}

}  // namespace
}  // namespace velloquin
