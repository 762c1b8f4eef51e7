#include "cli/terminal_text.h"

#include <gtest/gtest.h>

namespace velloquin {
namespace {

TEST(TerminalText, WidthCountsColumnsNotBytesOrEscapes) {
  struct Case {
    const char* text;
    int width;
  };
  const Case cases[] = {
      {"", 0},
      {"COM1:", 5},
      {"\x1b[97;44mWORKING\x1b[0m", 7},
      {"\xe2\x9c\x94"
       "3",
       2},                              // ✔3
      {"K\xc3\xb6ln", 4},               // Köln
      {"\xe6\x97\xa5\xe6\x9c\xac", 4},  // two wide characters
      {"e\xcc\x81", 1},                 // e and a combining accent
      {"\xe9t\xe9", 3},                 // 8-bit text: each stray byte a '?'
      {"\xf0\x9f\x98\x80!", 3},         // an emoji, wide
      {"\xe2\x9c", 2},                  // a character cut short: two stray bytes
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

// Whatever the text and the width: never wider than the width, never half a
// character or half an escape sequence, valid UTF-8 out.
TEST(TerminalText, FitNeverExceedsTheWidthNorSplitsACharacter) {
  const std::string texts[] = {
      "Flash Update In Progress, 41% Data Sent ****************************",
      "/dev/serial/by-id/usb-\xe6\x97\xa5\xe6\x9c\xac-Adapter-K\xc3\xb6ln-port0",
      "\x1b[30;42mDONE   \x1b[0m *** DONE PROGRAMMING PRINTER ***",
      "e\xcc\x81"
      "e\xcc\x81"
      "e\xcc\x81"
      "e\xcc\x81",
      std::string("\xe9\xe8\xff\x80 8-bit"),
      "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80",
  };
  for (const std::string& text : texts) {
    for (int width = 0; width <= 40; ++width) {
      for (bool ellipsis : {false, true}) {
        bool cut = false;
        std::string fitted = FitColumns(text, width, ellipsis, &cut);
        EXPECT_LE(DisplayWidth(fitted), width) << text << " at " << width;
        EXPECT_EQ(cut, DisplayWidth(text) > width) << text << " at " << width;
        if (cut && ellipsis && width > 0) {
          EXPECT_EQ(fitted.substr(fitted.size() - 3), "\xe2\x80\xa6") << text << " at " << width;
        }
        // Valid UTF-8: re-fitting changes nothing (no '?' for a broken tail),
        // and no escape sequence is left open.
        EXPECT_EQ(FitColumns(fitted, width, false), fitted) << text << " at " << width;
        size_t escape = fitted.rfind('\x1b');
        if (escape != std::string::npos) {
          EXPECT_NE(fitted.find_first_of("mABCDHJK", escape), std::string::npos) << fitted;
        }
      }
    }
  }
  EXPECT_EQ(PadColumns("COM1:", 8), "COM1:   ");
  EXPECT_EQ(PadColumns("/dev/ttyUSB0", 8), "/dev/tt\xe2\x80\xa6");
  EXPECT_EQ(PadColumns("\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5", 5),
            "\xe6\x97\xa5\xe6\x9c\xac\xe2\x80\xa6");
}

}  // namespace
}  // namespace velloquin
