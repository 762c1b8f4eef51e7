// Byte-level tests of the Telnet / COM-PORT-OPTION layer: escaping, the
// encoders, the incremental parser fed in every possible split, option
// negotiation, and the client's bookkeeping of replies, modem state and data.
#include "platform/rfc2217_protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace velloquin::rfc2217 {
namespace {

// Renders bytes as upper-case two-digit hex separated by single spaces, the form of every expected
// string in this file; empty input gives "".
std::string Hex(const Bytes& bytes) {
  std::string out;
  char cell[4];
  for (uint8_t b : bytes) {
    // Four chars hold a space, two digits and the terminator. The space is left off only before
    // the first byte.
    std::snprintf(cell, sizeof(cell), out.empty() ? "%02X" : " %02X", b);
    out += cell;
  }
  return out;
}

// ---- Encoders ----

TEST(Rfc2217Encode, DoublesIacInDataAndInsideSubnegotiationValues) {
  struct Case {
    const char* name;
    Bytes wire;
    const char* expected;
  };
  Bytes data;
  // Worked: 41 FF 00 FF FF becomes 41 FF FF 00 FF FF FF FF; each 0xFF is doubled and nothing else
  // changes.
  const uint8_t raw[] = {0x41, 0xFF, 0x00, 0xFF, 0xFF};
  AppendEscaped(raw, sizeof(raw), &data);
  Bytes baud_ff, baud_115200, dtr_on, mask, negotiation;
  // 0x00FF00FF puts 0xFF in two of the four big-endian value bytes, so doubling shows inside
  // sub-negotiation values, while the closing IAC SE (FF F0) stays single.
  AppendComPort(kSetBaudRate, BaudRateValue(0x00FF00FF), &baud_ff);
  // 115200 is 0x0001C200, sent big-endian after the command byte 01.
  AppendComPort(kSetBaudRate, BaudRateValue(115200), &baud_115200);
  AppendComPort(kSetControl, {kControlDtrOn}, &dtr_on);
  // A server-side command is the client command plus kServerOffset; this modem-state notice
  // encodes as 6B.
  AppendComPort(kServerOffset + kNotifyModemState, {0xFF}, &mask);
  AppendNegotiation(kWill, kOptionComPort, &negotiation);
  const Case cases[] = {
      {"data", data, "41 FF FF 00 FF FF FF FF"},
      {"baud with 0xFF bytes", baud_ff, "FF FA 2C 01 00 FF FF 00 FF FF FF F0"},
      {"baud 115200", baud_115200, "FF FA 2C 01 00 01 C2 00 FF F0"},
      {"dtr on", dtr_on, "FF FA 2C 05 08 FF F0"},
      {"modem state 0xFF", mask, "FF FA 2C 6B FF FF FF F0"},
      {"will com port", negotiation, "FF FB 2C"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.wire), c.expected) << c.name;
  EXPECT_EQ(DecodeBaudRate(BaudRateValue(115200).data(), 4), 115200u);
  // An 8-byte value is not taken as a speed; the decoder returns nullopt rather than reading part
  // of it.
  EXPECT_FALSE(DecodeBaudRate(Bytes(8, 0).data(), 8).has_value());
}

TEST(Rfc2217Encode, MapsDcbSettingsToWireValuesAndRefusesTheRest) {
  // Builds a Dcb from the five fields the mapping reads; other fields keep their defaults.
  auto dcb = [](uint32_t baud, uint8_t size, uint8_t parity, uint8_t stop, uint32_t flags) {
    Dcb d;
    d.baud_rate = baud;
    d.byte_size = size;
    d.parity = parity;
    d.stop_bits = stop;
    d.flags = flags;
    return d;
  };
  struct Case {
    Dcb dcb;
    std::optional<LineSettings> expected;
  };
  // A baud rate of 0, a byte size outside 5 to 8, parity 5 or stop bits 3 makes the whole mapping
  // nullopt. OutX/InX flags give XON/XOFF flow; CTS output flow with RTS handshake gives hardware
  // flow.
  const Case cases[] = {
      {dcb(19200, 8, kNoParity, kTwoStopBits, 0), LineSettings{19200, 8, kParityNone, kStopTwo, kControlFlowNone}},
      {dcb(115200, 7, kEvenParity, kOneStopBit, kDcbOutX | kDcbInX),
       LineSettings{115200, 7, kParityEven, kStopOne, kControlFlowXonXoff}},
      {dcb(9600, 5, kSpaceParity, kOne5StopBits, kDcbOutxCtsFlow | kDcbRtsControlHandshake),
       LineSettings{9600, 5, kParitySpace, kStopOneAndHalf, kControlFlowHardware}},
      {dcb(300, 6, kMarkParity, kOneStopBit, 0), LineSettings{300, 6, kParityMark, kStopOne, kControlFlowNone}},
      {dcb(0, 8, kNoParity, kOneStopBit, 0), std::nullopt},
      {dcb(9600, 9, kNoParity, kOneStopBit, 0), std::nullopt},
      {dcb(9600, 4, kNoParity, kOneStopBit, 0), std::nullopt},
      {dcb(9600, 8, 5, kOneStopBit, 0), std::nullopt},
      {dcb(9600, 8, kNoParity, 3, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineSettingsFromDcb(c.dcb), c.expected) << c.dcb.baud_rate << " " << int(c.dcb.byte_size);
  }
  // Round-trips every parity and stop-bits constant in the range, so the to-wire and from-wire
  // tables agree in both directions.
  for (uint8_t p = kNoParity; p <= kSpaceParity; ++p) EXPECT_EQ(ParityFromWire(*ParityToWire(p)), p);
  for (uint8_t s = kOneStopBit; s <= kTwoStopBits; ++s) {
    EXPECT_EQ(StopBitsFromWire(*StopBitsToWire(s)), s);
  }
  // A wire parity of 0 and a wire stop size of 4 have no mapping back.
  EXPECT_FALSE(ParityFromWire(0).has_value());
  EXPECT_FALSE(StopBitsFromWire(4).has_value());
}

// ---- Parser ----

// Writes every event as text; adjacent data runs are joined, since where a
// run is cut depends only on how the stream was sliced.
class EventLog final : public TelnetHandler {
 public:
  // A new "D:" entry starts only when the last event was not data, so bytes split across OnData
  // calls join into one entry.
  void OnData(const uint8_t* data, size_t length) override {
    if (events_.empty() || events_.back().rfind("D:", 0) != 0) events_.push_back("D:");
    std::string& d = events_.back();
    // "D:" alone has size 2, so the separating space goes only before later chunks.
    d += (d.size() > 2 ? " " : "") + Hex(Bytes(data, data + length));
  }
  void OnNegotiation(uint8_t verb, uint8_t option) override {
    events_.push_back("N:" + Hex({verb, option}));
  }
  void OnSubnegotiation(uint8_t option, const uint8_t* payload, size_t length) override {
    // The option byte is logged first, so "S:2C 6B FF" is option 2C with payload 6B FF.
    Bytes all{option};
    all.insert(all.end(), payload, payload + length);
    events_.push_back("S:" + Hex(all));
  }
  void OnCommand(uint8_t command) override { events_.push_back("C:" + Hex({command})); }
  void OnMalformed() override { events_.push_back("M"); }
  std::string Text() const {
    std::string out;
    for (const auto& e : events_) out += (out.empty() ? "" : " | ") + e;
    return out;
  }

 private:
  std::vector<std::string> events_;
};

struct ParseCase {
  const char* name;
  Bytes wire;
  const char* events;
};
// Makes gtest print the case name instead of dumping the bytes when a parameter fails.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// A sub-negotiation beyond the cap, then `tail`.
Bytes LongSubnegotiation(const Bytes& tail = {kIac, kSe, 0x42}) {
  // The payload is kMaxSubnegotiation + 10 bytes, just past the cap. The default tail ends it with
  // IAC SE and then one data byte, 0x42, which must still come through.
  Bytes wire{kIac, kSb, kOptionComPort};
  wire.insert(wire.end(), kMaxSubnegotiation + 10, 0x11);
  wire.insert(wire.end(), tail.begin(), tail.end());
  return wire;
}

class Rfc2217Parse : public ::testing::TestWithParam<ParseCase> {};

// The same events whether the stream comes whole, cut at any one point, or
// one byte at a time.
TEST_P(Rfc2217Parse, GivesTheSameEventsForEverySplit) {
  const ParseCase& c = GetParam();
  const Bytes& wire = c.wire;
  {
    TelnetParser parser;
    EventLog log;
    parser.Feed(wire.data(), wire.size(), log);
    EXPECT_EQ(log.Text(), c.events) << "whole";
  }
  // cut runs from 0 to wire.size() inclusive, so empty first and last feeds are covered too.
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    TelnetParser parser;
    EventLog log;
    parser.Feed(wire.data(), cut, log);
    parser.Feed(wire.data() + cut, wire.size() - cut, log);
    EXPECT_EQ(log.Text(), c.events) << "cut at " << cut;
  }
  TelnetParser parser;
  EventLog log;
  // One byte per Feed, so every escape and command straddles a call boundary.
  for (uint8_t b : wire) parser.Feed(&b, 1, log);
  EXPECT_EQ(log.Text(), c.events) << "byte by byte";
}

// Inside a sub-negotiation, IAC followed by anything but IAC or SE ends it as malformed, and the
// command is then handled as usual. IAC SB with no option byte is malformed too.
INSTANTIATE_TEST_SUITE_P(
    Streams, Rfc2217Parse,
    ::testing::Values(
        ParseCase{"data", {0x41, 0x00, 0x42}, "D:41 00 42"},
        ParseCase{"doubled iac", {0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xFF}, "D:41 FF 42 FF"},
        ParseCase{"negotiations", {0xFF, 0xFD, 0x2C, 0xFF, 0xFB, 0x00}, "N:FD 2C | N:FB 00"},
        ParseCase{"modem state with escaped ff",
                  {0x10, 0xFF, 0xFA, 0x2C, 0x6B, 0xFF, 0xFF, 0xFF, 0xF0, 0x20},
                  "D:10 | S:2C 6B FF | D:20"},
        ParseCase{"baud reply", {0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x01, 0xC2, 0x00, 0xFF, 0xF0},
                  "S:2C 65 00 01 C2 00"},
        ParseCase{"other commands", {0xFF, 0xF1, 0x41, 0xFF, 0xF9, 0xFF, 0xF0}, "C:F1 | D:41 | C:F9 | C:F0"},
        ParseCase{"subnegotiation cut by a command",
                  {0xFF, 0xFA, 0x2C, 0x01, 0xFF, 0xFB, 0x03, 0x41}, "M | N:FB 03 | D:41"},
        ParseCase{"empty subnegotiation", {0xFF, 0xFA, 0xFF, 0xF0, 0x41}, "M | D:41"},
        ParseCase{"overlong subnegotiation dropped", LongSubnegotiation(), "M | D:42"},
        ParseCase{"overlong subnegotiation with escaped ff",
                  LongSubnegotiation({0x11, kIac, kIac, 0x11, kIac, kIac, kIac, kSe, 0x42}),
                  "M | D:42"},
        ParseCase{"overlong subnegotiation cut by a command",
                  LongSubnegotiation({0x11, kIac, kWill, 0x03, 0x41}), "M | N:FB 03 | D:41"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
      // gtest parameter names may hold only letters, digits and underscores, so every other
      // character becomes '_'.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(Rfc2217Parse, SubnegotiationThatNeverEndsSwallowsDataWithinItsCap) {
  TelnetParser parser;
  EventLog log;
  const Bytes start{kIac, kSb, kOptionComPort, kServerOffset + kNotifyModemState};
  parser.Feed(start.data(), start.size(), log);
  const Bytes flood(100000, 0x55);
  // A million bytes with no IAC SE: the parser keeps at most kMaxSubnegotiation of them, drops the
  // rest and reports nothing until the end.
  for (int i = 0; i < 10; ++i) parser.Feed(flood.data(), flood.size(), log);
  EXPECT_TRUE(parser.InSubnegotiation());
  EXPECT_TRUE(parser.DiscardingSubnegotiation());
  EXPECT_LE(parser.BufferedSubnegotiation(), kMaxSubnegotiation);
  EXPECT_EQ(log.Text(), "");
  const Bytes end{kIac, kSe, 0x41};
  parser.Feed(end.data(), end.size(), log);
  // The end gives one malformed event for the dropped sub-negotiation, then the data after SE.
  EXPECT_EQ(log.Text(), "M | D:41");
  EXPECT_FALSE(parser.DiscardingSubnegotiation());
  EXPECT_FALSE(parser.InSubnegotiation());
}

// ---- Option negotiation ----

TEST(Rfc2217Options, AnswersOnlyWhatTheStateCallsFor) {
  // reply is what the options object writes in answer to one received verb; "" when it stays
  // silent.
  struct Step {
    uint8_t verb;
    uint8_t option;
    const char* reply;
  };
  struct Case {
    const char* name;
    bool request_local_com_port;
    std::vector<Step> steps;
    bool com_port_on;
    bool com_port_refused;
  };
  // A repeated DO after acceptance gets no answer, which is what stops loops. DONT for an enabled
  // option is acknowledged with WONT and marks it refused. WILL for an option not allowed gets
  // DONT, and the WONT that follows is silent.
  const Case cases[] = {
      {"request accepted", true, {{kDo, kOptionComPort, ""}, {kDo, kOptionComPort, ""}}, true, false},
      {"request refused", true, {{kDont, kOptionComPort, ""}}, false, true},
      {"on, then switched off", true,
       {{kDo, kOptionComPort, ""}, {kDont, kOptionComPort, "FF FC 2C"}}, false, true},
      {"unasked do for an allowed option", false, {{kDo, kOptionComPort, "FF FB 2C"}}, true, false},
      {"echo offered, refused once", false,
       {{kWill, kOptionEcho, "FF FE 01"}, {kWont, kOptionEcho, ""}}, false, false},
      {"unknown option asked of us", false, {{kDo, 0x18, "FF FC 18"}}, false, false},
      {"sga offered, agreed once", false,
       {{kWill, kOptionSga, "FF FD 03"}, {kWill, kOptionSga, ""}}, false, false},
  };
  for (const Case& c : cases) {
    TelnetOptions options;
    // Only COM-PORT may be enabled locally and only SGA remotely; any other option is refused.
    options.AllowLocal(kOptionComPort);
    options.AllowRemote(kOptionSga);
    Bytes out;
    if (c.request_local_com_port) {
      options.RequestLocal(kOptionComPort, &out);
      EXPECT_EQ(Hex(out), "FF FB 2C") << c.name;
      // out still holds the first request; a size of 3 shows the second call appended nothing.
      options.RequestLocal(kOptionComPort, &out);  // asked already: nothing more
      EXPECT_EQ(out.size(), 3u) << c.name;
    }
    for (const Step& s : c.steps) {
      // Cleared per step, so each reply is checked on its own.
      out.clear();
      options.Receive(s.verb, s.option, &out);
      EXPECT_EQ(Hex(out), s.reply) << c.name << " after " << Hex({s.verb, s.option});
    }
    EXPECT_EQ(options.LocalEnabled(kOptionComPort), c.com_port_on) << c.name;
    EXPECT_EQ(options.LocalRefused(kOptionComPort), c.com_port_refused) << c.name;
  }
}

// A client and a server policy built from the same class settle in a few
// exchanges, with no option bouncing back and forth.
TEST(Rfc2217Options, ClientAndServerSettleWithoutLooping) {
  ComPortClient client;
  TelnetOptions server;
  server.AllowRemote(kOptionComPort);
  server.AllowRemote(kOptionBinary);
  server.AllowLocal(kOptionBinary);
  server.AllowLocal(kOptionSga);
  server.AllowLocal(kOptionEcho);
  Bytes to_client;
  server.RequestLocal(kOptionEcho, &to_client);  // servers often offer echo
  server.RequestLocal(kOptionSga, &to_client);
  client.Start();
  class Negotiations final : public TelnetHandler {
   public:
    explicit Negotiations(TelnetOptions& o, Bytes& out) : options(o), reply(out) {}
    void OnData(const uint8_t*, size_t) override {}
    void OnNegotiation(uint8_t verb, uint8_t option) override { options.Receive(verb, option, &reply); }
    void OnSubnegotiation(uint8_t, const uint8_t*, size_t) override {}
    TelnetOptions& options;
    Bytes& reply;
  };
  TelnetParser server_parser;
  int rounds = 0;
  // Each round carries one exchange each way. The client takes what the server queued last round,
  // and the server parser hands the client's bytes to Negotiations. The cap of 10 only guards the
  // test; the real check is rounds < 4.
  while ((!client.outgoing().empty() || !to_client.empty()) && rounds < 10) {
    // Cleared after the move because a moved-from vector is valid but unspecified.
    Bytes to_server = std::move(client.outgoing());
    client.outgoing().clear();
    client.Receive(to_client.data(), to_client.size());
    to_client.clear();
    Negotiations handler(server, to_client);
    server_parser.Feed(to_server.data(), to_server.size(), handler);
    ++rounds;
  }
  EXPECT_LT(rounds, 4);
  EXPECT_TRUE(client.ComPortAccepted());
  EXPECT_TRUE(server.RemoteEnabled(kOptionComPort));
  EXPECT_TRUE(server.RemoteEnabled(kOptionBinary));
  EXPECT_TRUE(server.LocalEnabled(kOptionBinary));
  EXPECT_TRUE(server.LocalEnabled(kOptionSga));
  // The client refuses the server's echo offer, so echo stays off.
  EXPECT_FALSE(server.LocalEnabled(kOptionEcho));
}

// ---- Client bookkeeping ----

class Rfc2217Client : public ::testing::Test {
 protected:
  void Feed(const Bytes& wire) { client_.Receive(wire.data(), wire.size()); }
  static Bytes Reply(uint8_t command, const Bytes& value) {
    Bytes wire;
    AppendComPort(static_cast<uint8_t>(kServerOffset + command), value, &wire);
    return wire;
  }
  // Sizes the buffer to everything queued, then trims it to the count TakeInput reports.
  std::string TakeInput() {
    Bytes buffer(client_.input_size());
    buffer.resize(client_.TakeInput(buffer.data(), buffer.size()));
    return Hex(buffer);
  }
  ComPortClient client_;
};

TEST_F(Rfc2217Client, OpensWithComPortBinaryAndSgaAndNeedsDoComPort) {
  client_.Start();
  // Start asks WILL COM-PORT, WILL and DO BINARY, and WILL and DO SGA.
  EXPECT_EQ(Hex(client_.outgoing()), "FF FB 2C FF FB 00 FF FD 00 FF FB 03 FF FD 03");
  client_.outgoing().clear();
  // What a typical server sends first: it offers echo, SGA and the option
  // itself, asks for binary; none of that is the DO the client waits for.
  Feed({0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x2C});
  EXPECT_FALSE(client_.ComPortAccepted());
  // Only echo is refused (DONT 01) and the option offer answered (DO 2C). SGA and binary were
  // asked for already, so they need no answer.
  EXPECT_EQ(Hex(client_.outgoing()), "FF FE 01 FF FD 2C");
  Feed({0xFF, 0xFD, 0x2C});
  EXPECT_TRUE(client_.ComPortAccepted());
  EXPECT_FALSE(client_.ComPortRefused());
}

TEST_F(Rfc2217Client, MatchesRepliesAndLearnsWhichOnesNeverCome) {
  // The third argument marks a command whose reply is awaited; the modem-state mask is sent
  // without one.
  client_.SendCommand(kSetControl, {kControlDtrOn}, true);
  client_.SendCommand(kSetControl, {kControlRtsOff}, true);
  client_.SendCommand(kPurgeData, {kPurgeBoth}, true);
  client_.SendCommand(kSetModemStateMask, {0x33}, false);
  // Replies out of order: each SET-CONTROL reply is matched by its value.
  Feed(Reply(kSetControl, {kControlRtsOff}));
  EXPECT_TRUE(client_.AwaitingReplies());
  Feed(Reply(kSetControl, {kControlDtrOn}));
  EXPECT_TRUE(client_.AwaitingReplies());  // the purge is still out
  // Giving up records which awaited commands went unanswered; such a command is not waited for
  // again, while the answered SET-CONTROL still is.
  client_.GiveUpOnReplies();
  EXPECT_FALSE(client_.AwaitingReplies());
  client_.SendCommand(kPurgeData, {kPurgeBoth}, true);
  EXPECT_FALSE(client_.AwaitingReplies()) << "a server that skipped it once is not waited for again";
  client_.SendCommand(kSetControl, {kControlDtrOff}, true);
  EXPECT_TRUE(client_.AwaitingReplies());
}

TEST_F(Rfc2217Client, RefusesOnlyWellFormedDifferentSettings) {
  struct Case {
    const char* name;
    uint8_t command;
    Bytes asked;
    Bytes reply;
    bool refused;
  };
  // A reply counts as a refusal only when it is a well-formed value that differs from the one
  // asked. An 8-byte speed and an empty reply do not count. Stop size 0 is a query, so any answer
  // is taken.
  const Case cases[] = {
      {"same speed", kSetBaudRate, BaudRateValue(115200), BaudRateValue(115200), false},
      {"other speed", kSetBaudRate, BaudRateValue(115200), BaudRateValue(9600), true},
      {"8-byte speed reply", kSetBaudRate, BaudRateValue(115200), Bytes(8, 0x01), false},
      {"empty reply", kSetDataSize, {8}, {}, false},
      {"other parity", kSetParity, {kParityNone}, {kParityEven}, true},
      {"query", kSetStopSize, {0}, {kStopTwo}, false},
  };
  for (const Case& c : cases) {
    ComPortClient client;
    client.SendCommand(c.command, c.asked, true);
    Bytes wire = Reply(c.command, c.reply);
    client.Receive(wire.data(), wire.size());
    EXPECT_FALSE(client.AwaitingReplies()) << c.name;
    EXPECT_EQ(client.TakeSettingRefused(), c.refused) << c.name;
    // Taking the flag clears it, so a second call gives false.
    EXPECT_FALSE(client.TakeSettingRefused()) << c.name;
    // The raw reply is kept whether or not it was a refusal.
    EXPECT_EQ(client.LastReply(c.command), c.reply) << c.name;
  }
}

TEST_F(Rfc2217Client, KeepsModemStateLineErrorsAndSuspension) {
  EXPECT_FALSE(client_.modem_state_known());
  Bytes notice = Reply(kNotifyModemState, {kModemDsr | kModemDeltaDsr});
  // The first four bytes are IAC SB, option and command; the notice must not apply before IAC SE.
  Feed(Bytes(notice.begin(), notice.begin() + 4));  // split inside the notice
  EXPECT_FALSE(client_.modem_state_known());
  Feed(Bytes(notice.begin() + 4, notice.end()));
  EXPECT_EQ(client_.modem_state(), kModemDsr | kModemDeltaDsr);
  // Each notice replaces the state rather than merging with it: delta bits alone clear the DSR and
  // CTS levels.
  Feed(Reply(kNotifyModemState, {kModemDeltaDsr | kModemDeltaCts}));  // both lines dropped
  EXPECT_EQ(client_.modem_state() & (kModemDsr | kModemCts), 0);
  Feed(Reply(kNotifyModemState, {0xFF}));
  EXPECT_EQ(client_.modem_state(), 0xFF);

  Feed(Reply(kNotifyLineState, {kLineFramingError | kLineOverrunError}));
  Feed(Reply(kNotifyLineState, {kLineBreak}));
  // Line-state bits build up across notices and come out as error flags; taking them clears them.
  EXPECT_EQ(client_.TakeLineErrors(), kErrorFraming | kErrorOverrun | kErrorBreak);
  EXPECT_EQ(client_.TakeLineErrors(), 0u);

  Feed(Reply(kFlowControlSuspend, {}));
  EXPECT_TRUE(client_.suspended());
  Feed(Reply(kFlowControlResume, {}));
  EXPECT_FALSE(client_.suspended());
}

// Data ahead of the purge reply is dropped and data after it is kept; the FF FF after it is one
// 0xFF.
TEST_F(Rfc2217Client, PurgeReplyDropsOnlyDataReceivedBeforeIt) {
  client_.SendCommand(kPurgeData, {kPurgeBoth}, true);
  Bytes wire{0x01, 0x02};
  Bytes reply = Reply(kPurgeData, {kPurgeBoth});
  wire.insert(wire.end(), reply.begin(), reply.end());
  wire.insert(wire.end(), {0x03, 0xFF, 0xFF});
  Feed(wire);
  EXPECT_FALSE(client_.AwaitingReplies());
  EXPECT_EQ(TakeInput(), "03 FF");
}

TEST_F(Rfc2217Client, BoundsReceivedDataAndQueuedOutput) {
  // An 8-byte input limit: the other 12 bytes are dropped and reported as a receive overflow.
  ComPortClient small(8);
  const Bytes flood(20, 0x33);
  small.Receive(flood.data(), flood.size());
  EXPECT_EQ(small.input_size(), 8u);
  EXPECT_EQ(small.TakeLineErrors(), kErrorRxOverflow);

  // An escaped 0xFF is never cut in half by the limit.
  const uint8_t data[] = {0x01, 0x02, 0x03, 0xFF};
  // The limit is on the outgoing queue size. 01 02 03 fit in 4, but 0xFF needs two more bytes, so
  // 3 are taken and the caller keeps the 0xFF.
  EXPECT_EQ(client_.QueueData(data, sizeof(data), 4), 3u);
  EXPECT_EQ(Hex(client_.outgoing()), "01 02 03");
  EXPECT_EQ(client_.QueueData(data + 3, 1, 5), 1u);
  EXPECT_EQ(Hex(client_.outgoing()), "01 02 03 FF FF");
}

// Data is queued in runs; the result must be what escaping byte by byte up
// to the limit gives, wherever the 0xFF bytes and the limit fall.
TEST(Rfc2217ClientQueue, RunsMatchByteByByteEscaping) {
  // Worked: input FF 01 with limit 1 and an empty queue; 0xFF needs 2 > 1 bytes, so nothing is
  // taken and 01 is not tried.
  const std::vector<Bytes> inputs = {
      {},
      {0x01, 0x02, 0x03},
      {0xFF},
      {0xFF, 0xFF, 0xFF},
      {0x10, 0xFF, 0x20, 0x21, 0xFF, 0xFF, 0x30},
      {0xFF, 0x01, 0x02, 0x03, 0x04, 0xFF},
  };
  for (const Bytes& input : inputs) {
    for (size_t queued_before = 0; queued_before < 3; ++queued_before) {
      for (size_t limit = 0; limit < 16; ++limit) {
        ComPortClient client;
        // A pre-filled queue counts against the limit; 0xAA is not 0xFF, so it needs no escaping.
        client.outgoing().assign(queued_before, 0xAA);
        Bytes expected(queued_before, 0xAA);
        size_t expected_taken = 0;
        for (uint8_t b : input) {
          const size_t need = b == kIac ? 2 : 1;
          if (expected.size() + need > limit) break;
          expected.push_back(b);
          if (b == kIac) expected.push_back(b);
          ++expected_taken;
        }
        const size_t taken = client.QueueData(input.data(), input.size(), limit);
        const std::string where = Hex(input) + " limit " + std::to_string(limit) + " before " +
                                  std::to_string(queued_before);
        EXPECT_EQ(taken, expected_taken) << where;
        EXPECT_EQ(Hex(client.outgoing()), Hex(expected)) << where;
      }
    }
  }
}

}  // namespace
}  // namespace velloquin::rfc2217
