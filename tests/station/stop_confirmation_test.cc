/*
 * Tests the stop confirmation on a sequence of looks, each carrying a running request count, an
 * at-risk flag and a time in ms. It also tests which rows count as at risk and the warning text
 * that names them by row and port.
 */
#include "station/stop_confirmation.h"

#include <gtest/gtest.h>

#include "cycle/row_controls.h"

namespace velloquin {
namespace {

using D = StopConfirmation::Decision;

TEST(StopConfirmation, ASecondRequestWithinThreeSecondsIsNeededOnlyWhileRowsAreAtRisk) {
  struct Look {
    int64_t at_ms;
    int requests;
    bool at_risk;
    D expected;
  };
  struct Case {
    const char* what;
    bool ask;
    std::vector<Look> looks;
  };
  // The count is cumulative, so a look with an unchanged count is no new request. In "second
  // within 3 s", 3100 - 100 = 3000 is still inside the window. In "second too late", the 3101 look
  // has passed the window, so the request at 3200 warns afresh.
  const Case cases[] = {
      {"nothing at risk: stops at once",
       true,
       {{0, 0, false, D::kKeepGoing}, {100, 1, false, D::kStop}}},
      {"scripts stop at once", false, {{100, 1, true, D::kStop}}},
      {"second within 3 s",
       true,
       {{100, 1, true, D::kWarn}, {1000, 1, true, D::kKeepGoing}, {3100, 2, true, D::kStop}}},
      {"second too late: asked again",
       true,
       {{100, 1, true, D::kWarn},
        {3101, 1, true, D::kKeepGoing},
        {3200, 2, true, D::kWarn},
        {3300, 3, true, D::kStop}}},
      {"two at once", true, {{100, 2, true, D::kWarn}, {200, 3, true, D::kStop}}},
  };
  for (const auto& c : cases) {
    StopConfirmation confirm(c.ask);
    for (const auto& look : c.looks) {
      EXPECT_EQ(confirm.OnLook(look.requests, look.at_risk, look.at_ms), look.expected)
          << c.what << " at " << look.at_ms;
    }
  }
}

TEST(StopConfirmation, RowsAtRiskAreThoseThatMayLoseTheirProgram) {
  SlotTable table;
  VirtualClock clock;
  StationModel model(&table, &clock);
  const SlotState states[] = {LookingForPrinter, ForcingBootMode,       Downloading,
                              WaitingForFlash,   VerifyingAfterProgram, Failed};
  for (int row = 0; row < 6; ++row) table.Slots[static_cast<size_t>(row)].State = states[row];
  model.PollStates();
  std::vector<int> at_risk = RowsAtRisk(model, 6);
  // Table indices 1, 2 and 3 (forcing boot mode, downloading, waiting for flash) are rows 2, 3 and
  // 4. VerifyingAfterProgram, at index 4, is not at risk.
  EXPECT_EQ(at_risk, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(AtRiskText(model, {3}).substr(0, 20), "Row 3 (COM3:) is for");
  EXPECT_EQ(AtRiskText(model, at_risk).substr(0, 38), "Rows 2 (COM2:), 3 (COM3:), 4 (COM4:) a");
}

}  // namespace
}  // namespace velloquin
