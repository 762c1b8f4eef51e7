/*
 * Checks ParseStationOptions in two ways: one test passes every control of the window and reads
 * each back from StationOptions, and the other passes arguments that must each be refused with a
 * non-empty reason in the error string.
 */
#include "cli/station_options.h"

#include <gtest/gtest.h>

namespace velloquin {
namespace {

TEST(StationOptions, ParsesTheControlsOfTheWindow) {
  StationOptions options;
  std::string error;
  ASSERT_TRUE(
      ParseStationOptions({"ports:6", "--firmware", "/fw/a.bot", "--verify", "/fw/a.ver",
                           "--pre-verify", "--reset-baud", "--port", "2=COM7:", "--port",
                           "6=/dev/ttyUSB0", "--printers", "3", "--json", "--fast-download"},
                          &options, &error))
      << error;
  // The leading "ports:6" sets the row count, which is what lets row 6 take a port below.
  EXPECT_EQ(options.rows, 6);
  EXPECT_EQ(*options.firmware, "/fw/a.bot");
  EXPECT_EQ(*options.verify, "/fw/a.ver");
  EXPECT_TRUE(options.pre_verify);
  EXPECT_TRUE(options.reset_baud);
  EXPECT_EQ(options.ports.at(2), "COM7:");
  EXPECT_EQ(options.ports.at(6), "/dev/ttyUSB0");
  EXPECT_EQ(options.printers, 3);
  EXPECT_TRUE(options.json);
  EXPECT_TRUE(options.fast_download);
  StationOptions plain;
  ASSERT_TRUE(ParseStationOptions({"ports:4"}, &plain, &error)) << error;
  EXPECT_FALSE(plain.fast_download) << "the default download unless asked for";
}

TEST(StationOptions, BadArgumentsAreRefusedWithAReason) {
  // None of these cases has a "ports:" word, so --port is checked against the parser's default row
  // count.
  const std::vector<std::string> cases[] = {
      {"--firmware"},         {"--printers", "0"},
      {"--printers", "x"},    {"--port", "0=COM1:"},
      {"--port", "21=COM1:"}, {"--port", "COM1:"},
      {"--port", "2="},       {"--port", "5=COM5:"},  // only 4 rows
      {"--frobnicate"},       {"stray"},
  };
  for (const auto& args : cases) {
    // Each case gets a fresh StationOptions and error, so a reason left by an earlier case cannot
    // satisfy the check.
    StationOptions options;
    std::string error;
    EXPECT_FALSE(ParseStationOptions(args, &options, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

}  // namespace
}  // namespace velloquin
