// The server side of one RFC 2217 connection over a simulated port, in
// virtual time and byte for byte: negotiation, every setting and its reply,
// control lines and modem notices. Data, its order with the commands, XOFF,
// purge and the bounds on input are in rfc2217_session_data_test.cc.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bootloader/commands.h"
#include "sim/rfc2217_session_fixture.h"
#include "sim/wire_frame.h"

namespace velloquin::sim::rfc2217_session_test {
namespace {

// The opening offer is taken by Open before the first test line, so `opening_` holds what the
// server sends before the client has said anything.
TEST_F(ServerSession, AgreesToTheComPortOptionAndSendsTheLinesAtOnce) {
  EXPECT_EQ(opening_, (Bytes{0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x03}))
      << "binary both ways, SGA";
  // DSR is on (a printer is plugged in), with its change bit: first notice.
  EXPECT_EQ(Agree(), (Bytes{wire::kIac, wire::kDo, wire::kOptionComPort} +
                      Reply(wire::kNotifyModemState, {0x22})));
  // A DO for the option gets its own answer, besides the reply to the client's WILL in Agree.
  EXPECT_EQ(Exchange({wire::kIac, wire::kDo, wire::kOptionComPort}), (Bytes{0xFF, 0xFB, 0x2C}));
  // Echo gets a fixed answer, whether the client asks the server for it or offers it.
  EXPECT_EQ(Exchange({wire::kIac, wire::kDo, wire::kOptionEcho}), (Bytes{0xFF, 0xFC, 0x01}));
  EXPECT_EQ(Exchange({wire::kIac, wire::kWill, wire::kOptionEcho}), (Bytes{0xFF, 0xFE, 0x01}));
  // The client's answers to our own requests are not answered again.
  EXPECT_EQ(Exchange({wire::kIac, wire::kDo, wire::kOptionBinary, wire::kIac, wire::kWill,
                      wire::kOptionBinary}),
            Bytes{});
  // The same notice code with an empty value asks for the modem state; the answer is the current
  // lines without change bits.
  EXPECT_EQ(Exchange(Command(wire::kNotifyModemState, {})), Reply(wire::kNotifyModemState, {0x20}))
      << "asked again: no change bits now";
  // The signature is asked with an empty value and answered with the port's name as plain bytes,
  // with no terminator.
  EXPECT_EQ(Exchange(Command(wire::kSignature, {})),
            Reply(wire::kSignature, Bytes{'V', 'e', 'l', 'l', 'o', 'q', 'u', 'i', 'n', ' ', 's',
                                          'i', 'm', 'u', 'l', 'a', 't', 'e', 'd', ' ', 's', 'e',
                                          'r', 'i', 'a', 'l', ' ', 'p', 'o', 'r', 't'}));
}

// Each case starts from a fresh port at 9600 8N1 with no flow control and sends one command; the
// reply carries the value the port ended up with, not the one that was asked for.
TEST_F(ServerSession, EverySettingIsAppliedAndAnsweredWithTheValueInEffect) {
  struct Case {
    const char* name;
    uint8_t code;
    Bytes value;
    Bytes reply;
    uint32_t baud;
    uint8_t size, parity, stop;
    uint32_t flags_set;  // DCB flags that must be on afterwards
  };
  const uint32_t kNoFlags = 0;
  // A speed the port cannot run (12345, or a value whose bytes hold 0xFF) leaves 9600. A value of
  // 0 or an 8-byte value only asks. Data size 9 is answered with 8, an unknown parity 9 with none,
  // and break with off. The control codes 7, 10 and 13 ask for DTR, RTS and inbound flow.
  const Case cases[] = {
      {"speed", wire::kSetBaudRate, wire::BaudRateValue(19200), wire::BaudRateValue(19200), 19200,
       8, kNoParity, kOneStopBit, kNoFlags},
      {"speed the port cannot run", wire::kSetBaudRate, wire::BaudRateValue(12345),
       wire::BaudRateValue(9600), 9600, 8, kNoParity, kOneStopBit, kNoFlags},
      {"speed with 0xFF bytes", wire::kSetBaudRate, wire::BaudRateValue(0x0001FFFF),
       wire::BaudRateValue(9600), 9600, 8, kNoParity, kOneStopBit, kNoFlags},
      {"speed asked", wire::kSetBaudRate, wire::BaudRateValue(0), wire::BaudRateValue(9600), 9600,
       8, kNoParity, kOneStopBit, kNoFlags},
      {"speed of 8 bytes is a question", wire::kSetBaudRate, Bytes(8, 1), wire::BaudRateValue(9600),
       9600, 8, kNoParity, kOneStopBit, kNoFlags},
      {"data size", wire::kSetDataSize, {7}, {7}, 9600, 7, kNoParity, kOneStopBit, kNoFlags},
      {"data size 9", wire::kSetDataSize, {9}, {8}, 9600, 8, kNoParity, kOneStopBit, kNoFlags},
      {"parity even",
       wire::kSetParity,
       {wire::kParityEven},
       {wire::kParityEven},
       9600,
       8,
       kEvenParity,
       kOneStopBit,
       kNoFlags},
      {"parity unknown",
       wire::kSetParity,
       {9},
       {wire::kParityNone},
       9600,
       8,
       kNoParity,
       kOneStopBit,
       kNoFlags},
      {"two stop bits",
       wire::kSetStopSize,
       {wire::kStopTwo},
       {wire::kStopTwo},
       9600,
       8,
       kNoParity,
       kTwoStopBits,
       kNoFlags},
      {"one and a half",
       wire::kSetStopSize,
       {wire::kStopOneAndHalf},
       {wire::kStopOneAndHalf},
       9600,
       8,
       kNoParity,
       kOne5StopBits,
       kNoFlags},
      {"XON/XOFF out",
       wire::kSetControl,
       {wire::kControlFlowXonXoff},
       {wire::kControlFlowXonXoff},
       9600,
       8,
       kNoParity,
       kOneStopBit,
       kDcbOutX},
      {"hardware out",
       wire::kSetControl,
       {wire::kControlFlowHardware},
       {wire::kControlFlowHardware},
       9600,
       8,
       kNoParity,
       kOneStopBit,
       kDcbOutxCtsFlow},
      {"XON/XOFF in", wire::kSetControl, {15}, {15}, 9600, 8, kNoParity, kOneStopBit, kDcbInX},
      {"hardware in",
       wire::kSetControl,
       {16},
       {16},
       9600,
       8,
       kNoParity,
       kOneStopBit,
       kDcbRtsControlHandshake},
      {"flow asked",
       wire::kSetControl,
       {wire::kControlAskFlow},
       {wire::kControlFlowNone},
       9600,
       8,
       kNoParity,
       kOneStopBit,
       kNoFlags},
      {"inbound flow asked",
       wire::kSetControl,
       {13},
       {14},
       9600,
       8,
       kNoParity,
       kOneStopBit,
       kNoFlags},
      {"no break on this port",
       wire::kSetControl,
       {wire::kControlBreakOn},
       {wire::kControlBreakOff},
       9600,
       8,
       kNoParity,
       kOneStopBit,
       kNoFlags},
      {"DTR asked",
       wire::kSetControl,
       {7},
       {wire::kControlDtrOn},
       9600,
       8,
       kNoParity,
       kOneStopBit,
       kDcbDtrControlEnable},
      {"RTS asked",
       wire::kSetControl,
       {10},
       {wire::kControlRtsOn},
       9600,
       8,
       kNoParity,
       kOneStopBit,
       kDcbRtsControlEnable},
  };
  // Open rebuilds the bench, port and session for each case, so no case inherits the setting of
  // the one before it; SCOPED_TRACE names the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open("sim:");
    Agree();
    // The reply is checked before the port, so a mismatch in the answer shows apart from a
    // mismatch in the DCB.
    EXPECT_EQ(Exchange(Command(c.code, c.value)), Reply(c.code, c.reply));
    const Dcb dcb = PortDcb();
    EXPECT_EQ(dcb.baud_rate, c.baud);
    EXPECT_EQ(dcb.byte_size, c.size);
    EXPECT_EQ(dcb.parity, c.parity);
    EXPECT_EQ(dcb.stop_bits, c.stop);
    // The flags are printed in hex on failure so the missing bit can be read off.
    EXPECT_TRUE(dcb.Has(c.flags_set)) << std::hex << dcb.flags;
  }
}

TEST_F(ServerSession, ControlLinesMoveOnlyWhenTheClientMovesThem) {
  Agree();
  // The count of level changes made while opening is taken first, so only the client's own changes
  // are counted after it.
  const size_t opened = bench_->LineLevels().size();
  EXPECT_EQ(Exchange(Command(wire::kSetControl, {wire::kControlDtrOff})),
            Reply(wire::kSetControl, {wire::kControlDtrOff}));
  EXPECT_EQ(Exchange(Command(wire::kSetControl, {wire::kControlRtsOff})),
            Reply(wire::kSetControl, {wire::kControlRtsOff}));
  std::vector<LineLevelChange> levels = bench_->LineLevels();
  ASSERT_EQ(levels.size(), opened + 2);
  EXPECT_EQ(levels[opened].line, ControlLine::kDtr);
  EXPECT_FALSE(levels[opened].on);
  // A change the client asks for is recorded with cause kEscape.
  EXPECT_EQ(levels[opened].cause, LineCause::kEscape);
  EXPECT_EQ(levels[opened + 1].line, ControlLine::kRts);
  EXPECT_FALSE(levels[opened + 1].on);
  // A change of speed, frame or flow reconfigures the port: the lines stay.
  Exchange(Command(wire::kSetBaudRate, wire::BaudRateValue(115200)) +
           Command(wire::kSetStopSize, {wire::kStopTwo}) +
           Command(wire::kSetControl, {wire::kControlFlowXonXoff}));
  // Speed, stop bits and flow in one turn add no level change.
  EXPECT_EQ(bench_->LineLevels().size(), opened + 2);
  // After the reconfiguration both control fields in the DCB are zero.
  EXPECT_EQ(PortDcb().flags & (kDcbDtrControlMask | kDcbRtsControlMask), 0u);
  // Codes 7 and 10 now report the off levels set above. On a fresh port the settings table answers
  // them with on.
  EXPECT_EQ(Exchange(Command(wire::kSetControl, {7}) + Command(wire::kSetControl, {10})),
            Reply(wire::kSetControl, {wire::kControlDtrOff}) +
                Reply(wire::kSetControl, {wire::kControlRtsOff}));
  // Turning DTR back on appends a new record rather than changing an old one.
  Exchange(Command(wire::kSetControl, {wire::kControlDtrOn}));
  levels = bench_->LineLevels();
  EXPECT_TRUE(levels.back().on);
  EXPECT_EQ(levels.back().line, ControlLine::kDtr);
}

TEST_F(ServerSession, ModemChangesAreNotifiedAsTheMaskLetsThrough) {
  Agree();
  bench_->SetButton(true);
  // The button raises CTS, which this notice reports.
  EXPECT_EQ(Exchange({}), Reply(wire::kNotifyModemState, {0x31})) << "DSR, CTS and CTS changed";
  // A second turn with nothing new on the lines sends nothing.
  EXPECT_EQ(Exchange({}), Bytes{}) << "no change, no notice";

  // Only DSR: a change of CTS alone says nothing.
  EXPECT_EQ(Exchange(Command(wire::kSetModemStateMask, {wire::kModemDsr})),
            Reply(wire::kSetModemStateMask, {wire::kModemDsr}));
  // Releasing the button changes only CTS, which the mask no longer passes.
  bench_->SetButton(false);
  EXPECT_EQ(Exchange({}), Bytes{});

  // DSR and CTS without their change bits: both dropping is still sent, as 0.
  Exchange(Command(wire::kSetModemStateMask, {wire::kModemDsr | wire::kModemCts}));
  bench_->SetButton(true);
  // The mask passes DSR and CTS but none of their change bits, so the press is reported as the two
  // levels alone.
  EXPECT_EQ(Exchange({}), Reply(wire::kNotifyModemState, {0x30}));
  bench_->SetButton(false);
  // Releasing and unplugging in one turn drop CTS and DSR together, and the turn sends a single
  // notice for both.
  bench_->Unplug();
  EXPECT_EQ(Exchange({}), Reply(wire::kNotifyModemState, {0x00}));
}

TEST_F(ServerSession, NoModemNoticesBeforeTheOptionIsAgreed) {
  bench_->SetButton(true);
  // The button changed CTS, but no notice goes out before the client has agreed to the option.
  EXPECT_EQ(Exchange({}), Bytes{});
  // The first notice after agreement reports the CTS raised earlier, along with DSR and both
  // change bits.
  EXPECT_EQ(Agree(), (Bytes{wire::kIac, wire::kDo, wire::kOptionComPort} +
                      Reply(wire::kNotifyModemState, {0x33})));
}

}  // namespace
}  // namespace velloquin::sim::rfc2217_session_test
