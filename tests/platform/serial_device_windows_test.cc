// The record's DCB against the system's own DCB: the same 28 bytes, member by
// member and flag bit by flag bit, both ways.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "platform/comm_config.h"
#include "platform/windows/serial_device_windows.h"

namespace velloquin {
namespace {

// The DCB's 28 bytes inside the 52-byte record: after size, version and reserved.
constexpr size_t kDcbOffset = 8;

Dcb Sample(uint32_t flags) {
  Dcb dcb;
  dcb.length = kDcbSize;
  dcb.baud_rate = 115200;
  dcb.flags = flags;
  dcb.reserved = 0x1234;
  dcb.xon_lim = 256;
  dcb.xoff_lim = 100;
  dcb.byte_size = 7;
  dcb.parity = kMarkParity;
  dcb.stop_bits = kTwoStopBits;
  dcb.xon_char = kXonChar;
  dcb.xoff_char = kXoffChar;
  dcb.error_char = 0xE1;
  dcb.eof_char = 0x1A;
  dcb.evt_char = 0xF0;
  dcb.reserved1 = 0xBEEF;
  return dcb;
}

TEST(WindowsDcb, EveryMemberAndFlagBitKeepsItsPlace) {
  static_assert(sizeof(DCB) == kDcbSize);
  // Each flag bit alone (so that a bit landing in its neighbour shows), then
  // all of them, then the mix the channel uses for hardware handshake.
  std::vector<uint32_t> flag_words;
  for (int bit = 0; bit < 32; ++bit) flag_words.push_back(uint32_t{1} << bit);
  flag_words.push_back(0xFFFFFFFF);
  flag_words.push_back(kDcbBinary | kDcbOutxCtsFlow | kDcbOutxDsrFlow | kDcbDtrControlEnable |
                       kDcbRtsControlHandshake);
  for (uint32_t flags : flag_words) {
    SCOPED_TRACE(flags);
    CommConfigRecord record;
    record.dcb = Sample(flags);
    const auto bytes = record.ToBytes();
    const DCB system = ToSystemDcb(record.dcb);
    EXPECT_EQ(std::memcmp(&system, bytes.data() + kDcbOffset, kDcbSize), 0);
    EXPECT_EQ(FromSystemDcb(system), record.dcb);
  }
}

TEST(WindowsDcb, NamedFlagsAreTheSystemsBitfields) {
  const DCB s = ToSystemDcb(Sample(kDcbBinary | kDcbOutX | kDcbInX | kDcbTxContinueOnXoff |
                                   kDcbDtrControlHandshake | kDcbRtsControlHandshake));
  EXPECT_EQ(s.DCBlength, sizeof(DCB));
  EXPECT_EQ(s.fBinary, 1u);
  EXPECT_EQ(s.fOutX, 1u);
  EXPECT_EQ(s.fInX, 1u);
  EXPECT_EQ(s.fTXContinueOnXoff, 1u);
  EXPECT_EQ(s.fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
  EXPECT_EQ(s.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
  EXPECT_EQ(s.fOutxCtsFlow, 0u);
  EXPECT_EQ(s.Parity, MARKPARITY);
  EXPECT_EQ(s.StopBits, TWOSTOPBITS);
  EXPECT_EQ(static_cast<uint8_t>(s.XoffChar), kXoffChar);
}

}  // namespace
}  // namespace velloquin
