/*
 * Tests how a "ports:N" argument sets the number of rows shown, and how a verification file name
 * is derived from a firmware file name.
 */
#include "station/command_line.h"

#include <gtest/gtest.h>

#include "station/firmware_files.h"

namespace velloquin {
namespace {

TEST(CommandLine, PortsParameterRule) {
  // The prefix may be '/', '-' or nothing, in any case. The digits are read up to the first
  // non-digit, and a later argument wins. RowsToShow turns no value or too small a value into 4
  // and caps at 20.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 4},
      {{"ports:12"}, 12},
      {{"/ports:12"}, 12},
      {{"-PORTS:12"}, 12},
      {{"Ports:12"}, 12},
      {{"ports:1"}, 4},
      {{"ports:99"}, 20},
      {{"ports:abc"}, 4},
      {{"ports:"}, 4},
      {{"ports:8x"}, 8},
      {{"ports:6", "ports:9"}, 9},
      {{"ports:", "8"}, 4},
      {{"ports: 7"}, 7},
      {{"ports:-5"}, 4},
      {{"ports:+5"}, 5},
      {{"ports:99999999999999999999"}, 20},
      {{"--ports:5"}, 4},
      {{"port:5"}, 4},
  };
  for (const auto& [args, rows] : cases) {
    EXPECT_EQ(RowsToShow(CommandLineRows(args)), rows) << (args.empty() ? "" : args[0]);
  }
  EXPECT_EQ(CommandLineRows({}), 0);
}

TEST(FirmwareFiles, VerificationPathDerivedAsBrowseDoes) {
  // The last extension is replaced by .ver, and .ver is appended when there is none; ".bot" alone
  // counts as having no extension.
  EXPECT_EQ(DeriveVerificationPath("/fw/main.bot"), "/fw/main.ver");
  EXPECT_EQ(DeriveVerificationPath("/fw/main.bot.bak"), "/fw/main.bot.ver");
  EXPECT_EQ(DeriveVerificationPath("firmware"), "firmware.ver");
  EXPECT_EQ(DeriveVerificationPath(".bot"), ".bot.ver");
}

}  // namespace
}  // namespace velloquin
