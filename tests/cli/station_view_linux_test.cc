// The headless station's output going into a pipe whose reader has exited
// (`velloquin-cli --json | consumer`).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "cli/station_view.h"
#include "cycle/row_controls.h"
#include "station/station_model.h"

namespace velloquin {
namespace {

TEST(StationView, NoticesWhenTheReaderOfItsOutputIsGone) {
  // As StopRequests::Install leaves it: the lost reader shows as EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::FILE* out = ::fdopen(ends[1], "w");
  ASSERT_NE(out, nullptr);
  SlotTable table;
  VirtualClock clock(0);
  StationModel model(&table, &clock);
  StationView view(out, StationView::Mode::kJson, 2);
  model.SetStatusText(RowStatusControlIds[0], "Looking for Printer to be connected.");
  view.Show(model, model.TakeEvents());
  EXPECT_FALSE(view.ReaderGone());

  ::close(ends[0]);
  model.SetStatusText(RowStatusControlIds[0], "Opening Data File.");
  view.Show(model, model.TakeEvents());
  EXPECT_TRUE(view.ReaderGone());
  view.Show(model, {});  // nothing more is written, and nothing fails
  EXPECT_TRUE(view.ReaderGone());
  std::fclose(out);
}

TEST(StationView, AFullDiskIsNeverTakenForALostReader) {
  std::FILE* out = std::fopen("/dev/full", "w");
  ASSERT_NE(out, nullptr);
  SlotTable table;
  VirtualClock clock(0);
  StationModel model(&table, &clock);
  StationView view(out, StationView::Mode::kLines, 1);
  model.SetStatusText(RowStatusControlIds[0], "Opening Data File.");
  view.Show(model, model.TakeEvents());
  EXPECT_FALSE(view.ReaderGone());
  std::fclose(out);
}

}  // namespace
}  // namespace velloquin
