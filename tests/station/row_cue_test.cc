/*
 * Checks the row cues: CueOfState maps each slot state to a cue, and each cue other than kNone has
 * a colour of its own, with a text colour that reaches a contrast ratio of at least 4.5 against
 * it, as computed by ContrastRatioRgb and RelativeLuminanceRgb.
 */
#include "station/row_cue.h"

#include <gtest/gtest.h>

#include "cycle/port_slot.h"

namespace velloquin {
namespace {

TEST(RowCue, StatesGiveTheirCues) {
  struct Case {
    int32_t state;
    RowCue cue;
  } cases[] = {
      {NotStarted, RowCue::kNone},
      {Restarting, RowCue::kNone},
      {LookingForPrinter, RowCue::kNone},
      {OpeningPort, RowCue::kNone},
      {StopRequested, RowCue::kNone},
      {Terminated, RowCue::kNone},
      {CheckingBootMode, RowCue::kWorking},
      {ForcingBootMode, RowCue::kWorking},
      {Downloading, RowCue::kWorking},
      {WaitingForFlash, RowCue::kWorking},
      {VerifyingAfterProgram, RowCue::kWorking},
      {Done, RowCue::kDone},
      {Failed, RowCue::kError},
      {NotInBootMode, RowCue::kWaitingForButton},
  };
  // SlotStateName labels a failing case by its state.
  for (const Case& c : cases) EXPECT_EQ(CueOfState(c.state), c.cue) << SlotStateName(c.state);
}

TEST(RowCue, ColoursAreDistinctAndTheirTextsReadable) {
  const RowCue cues[] = {RowCue::kWorking, RowCue::kDone, RowCue::kError, RowCue::kWaitingForButton,
                         RowCue::kStalled};
  EXPECT_EQ(CueRgb(RowCue::kNone), kNoCueColour);
  EXPECT_EQ(CueTextRgb(RowCue::kNone), kNoCueColour);
  for (RowCue cue : cues) {
    ASSERT_NE(CueRgb(cue), kNoCueColour) << CueWordText(cue);
    // Every cue's text colour must reach 4.5 to 1 against its own background colour.
    EXPECT_GE(ContrastRatioRgb(CueTextRgb(cue), CueRgb(cue)), 4.5) << CueWordText(cue);
    // Pairwise over the five cues; kNone is left out, as both its colours are kNoCueColour.
    for (RowCue other : cues) {
      if (other != cue) {
        EXPECT_NE(CueRgb(cue), CueRgb(other)) << CueWordText(cue);
      }
    }
  }
  // Known values pin the two helpers: black against white gives the largest ratio, 21, and mid
  // grey 0x808080 a relative luminance near 0.2159.
  EXPECT_NEAR(ContrastRatioRgb(0x000000, 0xffffff), 21.0, 1e-9);
  EXPECT_NEAR(RelativeLuminanceRgb(0x808080), 0.2159, 1e-3);
  EXPECT_STREQ(CueWordText(RowCue::kNone), "WAITING");
  EXPECT_STREQ(CueWordText(RowCue::kWaitingForButton), "NO BOOT MODE");
}

}  // namespace
}  // namespace velloquin
