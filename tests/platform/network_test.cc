// The portable part of the network seam: address text, both ways.
#include "platform/network.h"

#include <gtest/gtest.h>

namespace velloquin {
namespace {

TEST(Ipv4Address, ParsesDottedQuadsAsInetPtonDoes) {
  struct Case {
    const char* text;
    std::optional<uint32_t> expected;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001},
      {"10.0.0.9", 0x0A000009},
      {"255.255.255.255", 0xFFFFFFFF},
      {"0.0.0.0", 0},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"127.1", std::nullopt},
      {"01.2.3.4", std::nullopt},  // leading zeros are refused
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"1.2.3.0x4", std::nullopt},
      {"1000.2.3.4", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming c.text after the check labels a failing case with the text that produced it.
  for (const Case& c : cases) EXPECT_EQ(ParseIpv4Address(c.text), c.expected) << c.text;
}

TEST(Ipv4Address, FormatsWhatItParses) {
  // Each text must come back byte for byte after parsing and formatting, so formatting may add no
  // leading zeros or padding.
  for (const char* text : {"127.0.0.1", "10.200.3.45", "0.0.0.0", "255.255.255.255"}) {
    std::optional<uint32_t> address = ParseIpv4Address(text);
    ASSERT_TRUE(address.has_value()) << text;
    EXPECT_EQ(FormatIpv4Address(*address), text);
  }
  // 0x7F123456 has 127 in its top byte and counts as loopback despite its arbitrary low bytes;
  // 0x80000001, with 128 on top, does not.
  EXPECT_TRUE(IsLoopback(0x7F123456));
  EXPECT_FALSE(IsLoopback(0x80000001));
}

}  // namespace
}  // namespace velloquin
