/*
 * Checks the window's pure helpers with fixed inputs, so no window has to open: layout heights in
 * dialog units, count and warning strings, tooltips, the file-dialog filter, help page paths,
 * colour mixing and command-line options. Each test compares a helper's result against exact
 * numbers or strings, or against another helper's result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/window_logic.h"

namespace velloquin::win {
namespace {

TEST(WindowLogic, HeightFollowsTheRowsAndTheStrip) {
  // 20 rows fill the template's 305 units exactly; each row fewer is 13 less.
  EXPECT_EQ(ClientHeightUnits(20, false), 305);
  EXPECT_EQ(ClientHeightUnits(4, false), 305 - 16 * 13);
  // The strip adds its gap and its height and lies under the last row.
  EXPECT_EQ(ClientHeightUnits(4, true),
            ClientHeightUnits(4, false) + 3 + kWarningsStripHeightUnits);
  // 38 units above the first row, 13 per row and a 3-unit gap: 38 + 4 * 13 + 3 = 93.
  EXPECT_EQ(WarningsStripTopUnits(4), 38 + 4 * 13 + 3);
  // Even with all 20 rows, the strip's bottom stays inside the client height.
  EXPECT_LE(WarningsStripTopUnits(20) + kWarningsStripHeightUnits, ClientHeightUnits(20, true));
}

TEST(WindowLogic, CountsAndWarningsTexts) {
  EXPECT_EQ(CountsText(0, 0, false), "0 ok  0 fail");
  // The trailing " !" appears only when the flag is true.
  EXPECT_EQ(CountsText(12, 3, true), "12 ok  3 fail !");
  EXPECT_EQ(WarningsText({}), "");
  // Warnings keep their given order and are joined by "  |  ". An empty list gives an empty
  // string.
  EXPECT_EQ(WarningsText({"newer", "older"}), "newer  |  older");
}

TEST(WindowLogic, TooltipsCarryTheWholeTextAndEveryOutcome) {
  const std::string text = "Flash Update In Progress, 41% Data Sent *****";
  EXPECT_EQ(StatusTip(text, -1), text);
  // -1 leaves the text unchanged. 93500 ms is shown as whole seconds, 93, on a line above the
  // text.
  EXPECT_EQ(StatusTip(text, 93500), "Stalled: no progress since 93 s after start\n" + text);

  OutcomeCounts outcomes{};
  outcomes[static_cast<size_t>(Outcome::kProgrammed)] = 3;
  outcomes[static_cast<size_t>(Outcome::kFailed)] = 1;
  const std::string tip = CountsTip(outcomes, false);
  // Every outcome's word must appear in the tip, including outcomes whose count is zero.
  for (int k = 0; k < kOutcomeCount; ++k) {
    EXPECT_NE(tip.find(OutcomeWord(static_cast<Outcome>(k))), std::string::npos) << k;
  }
  EXPECT_NE(tip.find("programmed 3"), std::string::npos) << tip;
  EXPECT_NE(tip.find("failed 1"), std::string::npos) << tip;
  // With the flag false, no '!' may appear anywhere in the tip.
  EXPECT_EQ(tip.find('!'), std::string::npos);
  EXPECT_NE(CountsTip(outcomes, true).find("\n! This port fails more often"), std::string::npos);
}

TEST(WindowLogic, FilterHasTheDescriptionThePatternsAndTheEndingZeros) {
  const std::string filter = BootFilesFilter();
  // The length is passed because the literal holds embedded NULs, which would otherwise end the
  // string at the description. 27 chars + NUL + 11 chars + two NULs = 41.
  const std::string expected("Boot files    (*.bot;*.cbt)\0*.bot;*.cbt\0\0", 41);
  EXPECT_EQ(filter, expected);
}

TEST(WindowLogic, HelpPageAsTheShellTakesIt) {
  // The shell takes backslashes; a folder with or without its separator.
  EXPECT_EQ(HelpPagePath("C:/Velloquin/"), "C:\\Velloquin\\Zambrix.html");
  EXPECT_EQ(HelpPagePath("C:\\Velloquin"), "C:\\Velloquin\\Zambrix.html");
  // The installation's folder as the boot directory names it.
  EXPECT_EQ(HelpPagePath("C:\\Velloquin\\bin/share/velloquin/"),
            "C:\\Velloquin\\bin\\share\\velloquin\\Zambrix.html");
  EXPECT_NE(HelpNotOpenedText("C:/Velloquin/").find("C:\\Velloquin\\Zambrix.html"),
            std::string::npos);
}

TEST(WindowLogic, MixesColoursChannelByChannel) {
  EXPECT_EQ(MixRgb(0x000000, 0xffffff, 0.0), 0x000000u);
  EXPECT_EQ(MixRgb(0x000000, 0xffffff, 1.0), 0xffffffu);
  // Each channel sits halfway: 0x10 and 0x30 give 0x20.
  EXPECT_EQ(MixRgb(0x102030, 0x304050, 0.5), 0x203040u);
  // No channel spills into its neighbour.
  EXPECT_EQ(MixRgb(0x00ff00, 0x0000ff, 0.5), 0x008080u);
}

TEST(WindowLogic, UnattendedOptions) {
  struct Case {
    std::vector<std::string> arguments;
    bool ok;
    bool start;
    int close_after_ms;
  } cases[] = {
      {{}, true, false, -1},
      {{"ports:8"}, true, false, -1},
      {{"--start"}, true, true, -1},
      {{"ports:20", "--start", "--close-after-ms", "45000"}, true, true, 45000},
      {{"--close-after-ms", "0"}, true, false, 0},
      {{"--close-after-ms"}, false, false, -1},
      {{"--close-after-ms", "soon"}, false, false, -1},
      {{"--close-after-ms", "12x"}, false, false, -1},
      {{"--close-after-ms", "-5"}, false, false, -1},
  };
  for (const Case& c : cases) {
    WindowOptions options;
    std::string error;
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    // ASSERT stops the test at the first wrong result, and "shown" lists the failing arguments. A
    // missing, non-numeric, partly numeric or negative delay is rejected, while 0 is accepted.
    ASSERT_EQ(ParseWindowOptions(c.arguments, &options, &error), c.ok) << shown;
    if (!c.ok) {
      // Failing cases only need some error text. Their option fields are not checked.
      EXPECT_FALSE(error.empty()) << shown;
      continue;
    }
    EXPECT_EQ(options.start, c.start) << shown;
    EXPECT_EQ(options.close_after_ms, c.close_after_ms) << shown;
  }
}

}  // namespace
}  // namespace velloquin::win
