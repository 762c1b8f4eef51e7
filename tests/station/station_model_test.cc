/*
 * Tests the station model that backs the window's controls: how it serves control values to row
 * workers on their own threads, reads progress out of status text, marks rows stalled in virtual
 * time, and bounds the list of finished printers. Each test gives a SlotTable and a VirtualClock
 * to the model. It writes row states straight into the table, and the model notices them only on
 * PollStates. Events and finished printers build up in the model until the test drains them with
 * TakeEvents and TakeFinishedPrinters.
 */
#include "station/station_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "cycle/row_controls.h"
#include "station/stall_rule.h"

namespace velloquin {
namespace {

TEST(StationModel, ServesTheControlsToWorkers) {
  SlotTable table;
  VirtualClock clock;
  StationModel model(&table, &clock);
  model.SetFirmwarePath("/fw/a.bot");
  model.SetVerifyFileText(NoVerificationMessage);
  model.SetPreProgramVerify(true);
  // Index 19 of the port controls reads "COM20:". Control id 1 is not a port control, so its name
  // comes back empty.
  EXPECT_EQ(model.GetPortName(RowPortControlIds[19]), "COM20:");
  EXPECT_EQ(model.GetPortName(1), "");
  EXPECT_EQ(model.GetFirmwarePath(), "/fw/a.bot");
  EXPECT_EQ(model.GetVerifyFileText(), NoVerificationMessage);
  EXPECT_TRUE(model.IsPreProgramVerifyChecked());
  EXPECT_FALSE(model.IsResetBaudRateChecked());
}

TEST(StationModel, ResetBaudRateForOneRowOnly) {
  SlotTable table;
  VirtualClock clock;
  StationModel model(&table, &clock);
  // The box is read per thread: each thread gets the answer of the row whose control it last
  // touched. Thread a touches row 2's status control, thread b touches row 1's port control, and
  // the main thread touches no row control.
  model.SetResetBaudRateForRow(2, true);
  bool row2 = false, row1 = true;
  std::thread a([&] {
    model.SetStatusText(RowStatusControlIds[2], "Waiting for Start....");
    row2 = model.IsResetBaudRateChecked();
  });
  std::thread b([&] {
    model.GetPortName(RowPortControlIds[1]);
    row1 = model.IsResetBaudRateChecked();
  });
  a.join();
  b.join();
  EXPECT_TRUE(row2);
  EXPECT_FALSE(row1);
  EXPECT_FALSE(model.IsResetBaudRateChecked()) << "a thread that is no worker sees the box";
}

TEST(StationModel, ProgressFromTheStatusText) {
  // "41%" in the text yields 41. A text with no percentage yields -1.
  EXPECT_EQ(ProgressPercent("Flash Update In Progress, 41% Data Sent ****"), 41);
  EXPECT_EQ(ProgressPercent("Flash Update DONE. "), -1);
}

// A row that makes no progress for longer than its state can need is marked
// stalled once, with one event; any change of it clears the mark.
TEST(StationModel, RowsThatMakeNoProgressAreMarkedStalled) {
  struct Case {
    const char* what;
    SlotState state;
    int64_t bound_ms;
    bool same_text_is_progress;  // a text rewritten unchanged does not count
  };
  const Case cases[] = {
      {"download with no chunk sent", Downloading, kDownloadStallMs, false},
      {"flash that never finishes", WaitingForFlash, kFlashWaitStallMs, false},
      {"forcing that hangs", ForcingBootMode, kForcingStallMs, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SlotTable table;
    VirtualClock clock(1000);
    StationModel model(&table, &clock);
    const int status_id = RowStatusControlIds[2];
    table.Slots[2].State = c.state;
    // Draining here removes whatever the first write produced, so the later checks see only stall
    // events.
    model.SetStatusText(status_id, "step 1");
    model.TakeEvents();
    // Advancing by exactly the bound is not yet beyond it. Rewriting the same text must not
    // restart the wait either.
    clock.Advance(c.bound_ms);
    model.SetStatusText(status_id, "step 1");  // the same text again
    model.PollStates();
    EXPECT_TRUE(model.TakeEvents().empty()) << "not beyond the bound yet";
    EXPECT_FALSE(model.Row(2).stalled);
    // One more millisecond crosses the bound. Two polls then still give a single event.
    clock.Advance(1);
    model.PollStates();
    model.PollStates();
    auto events = model.TakeEvents();
    ASSERT_EQ(events.size(), 1u) << "one event, however often it is looked at";
    EXPECT_TRUE(events[0].stalled);
    // Events number rows from 1, so table index 2 is row 3.
    EXPECT_EQ(events[0].row, 3);
    EXPECT_EQ(events[0].stalled_since_ms, 0);
    EXPECT_EQ(events[0].status, "step 1") << "the row's text stays";
    EXPECT_TRUE(model.Row(2).stalled);
    model.SetStatusText(status_id, "step 2");
    EXPECT_FALSE(model.Row(2).stalled) << "progress clears it";
  }
  // Rows that wait by design never stall.
  SlotTable table;
  VirtualClock clock;
  StationModel model(&table, &clock);
  for (SlotState state : {LookingForPrinter, Done, Failed, NotInBootMode}) {
    table.Slots[0].State = state;
    model.PollStates();
    // A full day passes in each waiting state, far beyond every stall bound.
    clock.Advance(24 * 3600 * 1000);
    model.PollStates();
    EXPECT_FALSE(model.Row(0).stalled) << SlotStateName(state);
  }
}

TEST(StationModel, FinishedPrintersNobodyTakesAreBoundedButStillCounted) {
  SlotTable table;
  VirtualClock clock;
  StationModel model(&table, &clock);
  auto finish_printers = [&](int printers) {
    for (int i = 0; i < printers; ++i) {
      // Each printer passes through four states, 10 ms apart. Reaching Done counts one finished
      // printer.
      for (SlotState state : {LookingForPrinter, Downloading, Done, Restarting}) {
        table.Slots[0].State = state;
        model.PollStates();
        clock.Advance(10);
      }
      model.TakeEvents();
    }
  };
  // After 5000 printers the done count is 5000, but only the first 1000 are kept, numbered from 1.
  finish_printers(5000);
  EXPECT_EQ(model.Row(0).counts.done, 5000);
  std::vector<FinishedPrinter> kept = model.TakeFinishedPrinters();
  ASSERT_EQ(kept.size(), 1000u);
  EXPECT_EQ(kept.front().result.number, 1) << "the oldest are kept";
  // A front end that takes them as it goes gets every one.
  finish_printers(3);
  kept = model.TakeFinishedPrinters();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.back().result.number, 5003);
}

}  // namespace
}  // namespace velloquin
