#include "cli/station_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  model.SetWallClock([](WallTime* now) {
    *now = {1797087909250, 3600};
    return true;
  });
  model.SetPrinterIdPrefix("20261212T150000Z");
  model.SetPortName(1, "COM7:");
  table.Slots[1].State = LookingForPrinter;
  clock.Advance(1250);
  model.SetStatusText(RowStatusControlIds[1], "Looking for Printer to be connected.");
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
  EXPECT_TRUE(model.AllRowsFinished(2, 1));
  EXPECT_FALSE(model.AllRowsFinished(2, 2));
  EXPECT_FALSE(model.AllRowsFinished(3, 1));
  EXPECT_EQ(model.TotalDone(2), 1);
  EXPECT_EQ(model.TotalFailed(2), 2);
  std::string summary = JsonSummaryLine(model, 2, 12345);
  EXPECT_THAT(summary, HasSubstr("\"done\": 1, \"failed\": 2, \"elapsed_ms\": 12345"));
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
  model.BeginStop();
  model.FinishPrinters();
  EXPECT_EQ(model.TotalOutcomes(3)[static_cast<size_t>(Outcome::kAborted)], 1);
  std::vector<FinishedPrinter> finished = model.TakeFinishedPrinters();
  ASSERT_EQ(finished.size(), 4u) << "two on row 1, one each on rows 2 and 3";
  EXPECT_EQ(finished.back().row, 3);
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
  EXPECT_EQ(JsonEventLine(e),
            "{\"stalled\": {\"t_ms\": 90000, \"row\": 3, \"port\": \"COM3:\", \"state\": "
            "\"WaitingForFlash\", \"since_ms\": 30000, \"status\": \"Done Sending Data\", "
            "\"printer_id\": \"T-03-1\", \"time\": \"2026-12-12T16:05:09.250+01:00\"}}");
}

TEST(StationView, AProblemAtStartIsAJsonEventOfItsOwn) {
  EXPECT_EQ(JsonProblemLine("Settings file /tmp/s.reg: line 3: unknown escape"),
            "{\"t_ms\": 0, \"problem\": \"Settings file /tmp/s.reg: line 3: unknown escape\"}");
}

}  // namespace
}  // namespace velloquin
