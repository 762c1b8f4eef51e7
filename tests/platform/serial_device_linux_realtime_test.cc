// The tty backend against a pseudo-terminal pair: the test holds the master
// side, the device under test opens the slave path. These tests wait for real
// (tens of milliseconds); their time bounds are loose on purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/serial_device_linux.h"
#include "support/linux/pty_pair.h"

namespace velloquin {
namespace {

using testing_support::PtyPair;
using testing_support::WaitForInput;

// All 32 bits set; in the timeout tables below it selects the interval and multiplier modes.
constexpr uint32_t kMax = 0xFFFFFFFF;

// `flags` replaces the default rather than adding to it, so callers that pass flags include
// kDcbBinary themselves.
CommConfigRecord Config(uint32_t baud, uint8_t bits, uint8_t parity, uint8_t stop,
                        uint32_t flags = kDcbBinary) {
  CommConfigRecord config;
  config.size = kCommConfigSize;
  config.dcb.length = kDcbSize;
  config.dcb.baud_rate = baud;
  config.dcb.byte_size = bits;
  config.dcb.parity = parity;
  config.dcb.stop_bits = stop;
  config.dcb.flags = flags;
  return config;
}

// Helpers without a gtest base, so they can be mixed into both a plain fixture and a parameterized
// one.
class PtyDeviceBase {
 protected:
  // A fatal assertion here, reached from SetUp, makes gtest skip the test body. error starts at
  // -1, so a successful open must also set it to 0.
  void OpenDevice() {
    ASSERT_EQ(pty_.error(), 0);
    int error = -1;
    device_ = opener_.Open(pty_.slave_path(), &error);
    ASSERT_NE(device_, nullptr) << "open failed, errno " << error;
    EXPECT_EQ(error, 0);
  }
  // Reads through the device's own descriptor, so it shows what the device applied to the slave
  // side.
  termios SlaveTermios() {
    termios tio{};
    EXPECT_EQ(::tcgetattr(device_->Handle(), &tio), 0);
    return tio;
  }
  // Writes into the master side and waits until the device has the bytes.
  void Feed(const std::string& bytes) {
    ASSERT_TRUE(pty_.WriteMaster(bytes));
    // Waits up to 2 s until the device's descriptor holds all the bytes, so a following read does
    // not race the pseudo-terminal.
    ASSERT_TRUE(WaitForInput(device_->Handle(), bytes.size(), 2000));
  }
  std::string ReadAll(uint32_t size, IoResult* result) {
    std::string buffer(size, '\0');
    *result = device_->Read(reinterpret_cast<uint8_t*>(buffer.data()), size);
    // Trimmed to the count actually read, so a short read gives a short string.
    buffer.resize(result->count);
    return buffer;
  }
  IoResult WriteText(const std::string& text) {
    return device_->Write(reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<uint32_t>(text.size()));
  }

  SystemClock& clock_ = SystemClock::Instance();
  // Declared before opener_ and device_, so it is destroyed after them and the device closes the
  // slave before the pair goes away.
  PtyPair pty_;
  LinuxSerialOpener opener_{clock_};
  std::unique_ptr<SerialDevice> device_;
};

class LinuxSerialDeviceTest : public PtyDeviceBase, public ::testing::Test {
 protected:
  void SetUp() override { OpenDevice(); }
};

TEST_F(LinuxSerialDeviceTest, BytesTravelBothWaysUnchanged) {
  // Bytes a cooked line would rewrite or swallow: CR, LF, NUL, XON, XOFF, DEL.
  const std::string out("\r\n\0\x11\x13\x7f\xff" "firmware", 15);
  // out has an explicit length of 15: seven control bytes, one of them a NUL, followed by
  // "firmware".
  IoResult written = WriteText(out);
  EXPECT_TRUE(written.ok);
  EXPECT_EQ(written.count, out.size());
  EXPECT_EQ(pty_.ReadMaster(out.size(), 2000), out);

  // Twelve bytes: the eleven written out plus the literal's closing NUL, so the read must carry
  // that zero byte too.
  const std::string in("\x1c\x66\0\r\n\x03reply", 12);
  Feed(in);
  IoResult read;
  EXPECT_EQ(ReadAll(static_cast<uint32_t>(in.size()), &read), in);
  EXPECT_TRUE(read.ok);
}

// One frame in device codes, next to the termios speed, CSIZE value and parity flags it must map
// to.
struct FrameCase {
  uint32_t baud;
  uint8_t bits, parity, stop;
  speed_t speed;
  tcflag_t size, parity_flags;
};
// Mark parity maps to PARENB, PARODD and CMSPAR, and space parity to PARENB and CMSPAR; the other
// rows cover none, even and odd.
const FrameCase kFrames[] = {
    {19200, 8, kNoParity, kTwoStopBits, B19200, CS8, 0},
    {115200, 8, kNoParity, kOneStopBit, B115200, CS8, 0},
    {9600, 7, kEvenParity, kOneStopBit, B9600, CS7, PARENB},
    {300, 5, kOddParity, kTwoStopBits, B300, CS5, PARENB | PARODD},
    {57600, 6, kMarkParity, kOneStopBit, B57600, CS6, PARENB | PARODD | CMSPAR},
    {4800, 8, kSpaceParity, kOneStopBit, B4800, CS8, PARENB | CMSPAR},
};

// Label for SCOPED_TRACE; the parity and stop codes are printed as numbers.
std::string Describe(const FrameCase& c) {
  return std::to_string(c.baud) + " data " + std::to_string(c.bits) + " parity " +
         std::to_string(c.parity) + " stop " + std::to_string(c.stop);
}

// Checks the pure conversions without a device. Every frame must also turn on the receiver, ignore
// the modem-status lines and hang up on close, with canonical input, echo, signals and output
// processing off.
TEST(LinuxSerialTermios, FrameMapsBothWays) {
  for (const FrameCase& c : kFrames) {
    SCOPED_TRACE(Describe(c));
    const Dcb dcb = Config(c.baud, c.bits, c.parity, c.stop).dcb;
    termios tio{};
    ASSERT_EQ(DcbToTermios(dcb, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(cfgetispeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_flags);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stop == kTwoStopBits);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL | HUPCL), tcflag_t{CREAD | CLOCAL | HUPCL});
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(tio.c_oflag & OPOST);

    // Mapping back with DTR and RTS raised must restore the frame and report binary mode and both
    // lines enabled.
    const Dcb back = TermiosToDcb(tio, TIOCM_DTR | TIOCM_RTS, true);
    EXPECT_EQ(back.baud_rate, c.baud);
    EXPECT_EQ(back.byte_size, c.bits);
    EXPECT_EQ(back.parity, c.parity);
    EXPECT_EQ(back.stop_bits, c.stop);
    EXPECT_EQ(back.length, kDcbSize);
    EXPECT_TRUE(back.Has(kDcbBinary | kDcbDtrControlEnable | kDcbRtsControlEnable));
  }
}

TEST_F(LinuxSerialDeviceTest, FrameReachesTheTty) {
  for (const FrameCase& c : kFrames) {
    SCOPED_TRACE(Describe(c));
    const CommConfigRecord config = Config(c.baud, c.bits, c.parity, c.stop);
    ASSERT_EQ(device_->SetConfig(config), 0);
    const termios tio = SlaveTermios();
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(cfgetispeed(&tio), c.speed);
    // A pseudo-terminal forces CS8 and clears PARENB; the rest of the frame
    // stays as set.
    EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR), c.parity_flags & (PARODD | CMSPAR));
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stop == kTwoStopBits);
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
    CommConfigRecord back;
    ASSERT_EQ(device_->GetConfig(&back), 0);
    // GetConfig returns the record as set even where the pseudo-terminal changed the data bits or
    // parity enable, so it is not rebuilt from the tty.
    EXPECT_EQ(back, config);
  }
}

TEST_F(LinuxSerialDeviceTest, FlowControlReadsBackThroughTermios) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint8_t xon, xoff;
    tcflag_t iflags;
    bool crtscts;
    cc_t vstart, vstop;
  };
  // A zero xon or xoff char falls back to 17 and 19, the \x11 and \x13 bytes of the first test.
  // TxContinueOnXoff never sets IXANY, output-only XON/XOFF sets only IXON, and CTS flow or RTS
  // handshake alone turns on CRTSCTS.
  const Case cases[] = {
      {"none", kDcbBinary, 0, 0, 0, false, 17, 19},
      {"xon/xoff", kDcbBinary | kDcbOutX | kDcbInX | kDcbTxContinueOnXoff, 17, 19, IXON | IXOFF,
       false, 17, 19},
      {"xon/xoff, chars 0", kDcbBinary | kDcbOutX | kDcbInX, 0, 0, IXON | IXOFF, false, 17, 19},
      {"output only, own chars", kDcbBinary | kDcbOutX, 0x21, 0x23, IXON, false, 0x21, 0x23},
      {"cts flow", kDcbBinary | kDcbOutxCtsFlow | kDcbOutxDsrFlow | kDcbDtrControlEnable, 0, 0,
       0, true, 17, 19},
      {"rts handshake", kDcbBinary | kDcbRtsControlHandshake, 0, 0, 0, true, 17, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommConfigRecord config = Config(115200, 8, kNoParity, kOneStopBit, c.flags);
    config.dcb.xon_char = c.xon;
    config.dcb.xoff_char = c.xoff;
    ASSERT_EQ(device_->SetConfig(config), 0);
    const termios tio = SlaveTermios();
    // IXANY is in the mask, so the test also proves it stays clear.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), c.iflags);
    EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.crtscts);
    EXPECT_EQ(tio.c_cc[VSTART], c.vstart);
    EXPECT_EQ(tio.c_cc[VSTOP], c.vstop);
  }
}

TEST_F(LinuxSerialDeviceTest, RefusedSettingsChangeNothing) {
  const CommConfigRecord good = Config(19200, 8, kNoParity, kTwoStopBits);
  ASSERT_EQ(device_->SetConfig(good), 0);
  const termios before = SlaveTermios();
  struct Case {
    const char* name;
    CommConfigRecord config;
  };
  // Each case breaks one rule: 14400 has no termios speed, 0 is no speed, 4 and 9 fall outside 5
  // to 8 data bits, 1.5 stop bits are refused even with 5 data bits, and stop code 3 and parity
  // code 5 are unknown.
  const Case cases[] = {
      {"speed 14400", Config(14400, 8, kNoParity, kOneStopBit)},
      {"speed 0", Config(0, 8, kNoParity, kOneStopBit)},
      {"4 data bits", Config(9600, 4, kNoParity, kOneStopBit)},
      {"9 data bits", Config(9600, 9, kNoParity, kOneStopBit)},
      {"1.5 stop bits", Config(9600, 5, kNoParity, kOne5StopBits)},
      {"stop code 3", Config(9600, 8, kNoParity, 3)},
      {"parity code 5", Config(9600, 8, 5, kOneStopBit)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_->SetConfig(c.config), EINVAL);
    const termios after = SlaveTermios();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    // The whole setting is refused: speed, control flags, input flags and the stored record all
    // stay as the good config left them.
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    CommConfigRecord back;
    ASSERT_EQ(device_->GetConfig(&back), 0);
    EXPECT_EQ(back, good);
  }
}

TEST_F(LinuxSerialDeviceTest, FreshConfigDescribesTheLineAndAppliesAgain) {
  CommConfigRecord fresh;
  ASSERT_EQ(device_->GetConfig(&fresh), 0);
  EXPECT_EQ(fresh.size, kCommConfigSize);
  EXPECT_EQ(fresh.dcb.length, kDcbSize);
  EXPECT_TRUE(fresh.dcb.Has(kDcbBinary));
  EXPECT_EQ(fresh.dcb.baud_rate, 38400u);  // a new pseudo-terminal's speed
  EXPECT_EQ(fresh.dcb.byte_size, 8);
  EXPECT_EQ(fresh.dcb.parity, kNoParity);
  EXPECT_EQ(fresh.dcb.stop_bits, kOneStopBit);
  EXPECT_FALSE(fresh.dcb.Has(kDcbOutX) || fresh.dcb.Has(kDcbOutxCtsFlow));

  // Applying the record GetConfig produced must succeed and read back unchanged.
  EXPECT_EQ(device_->SetConfig(fresh), 0);
  CommConfigRecord back;
  ASSERT_EQ(device_->GetConfig(&back), 0);
  EXPECT_EQ(back, fresh);
}

// min_ms and max_ms bound the read's elapsed time. A minimum 1 ms below the time-out allows for
// millisecond rounding, and the maximum is loose for slow machines.
struct ReadCase {
  const char* name;
  CommTimeoutValues timeouts;  // interval, total multiplier, total constant
  std::string buffered;        // already received when the read starts
  uint32_t size;
  uint32_t expect_count;
  int64_t min_ms, max_ms;
};

class LinuxSerialDeviceRead : public PtyDeviceBase, public ::testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override { OpenDevice(); }
};

TEST_P(LinuxSerialDeviceRead, EndsAsTheTimeoutsSay) {
  const ReadCase& c = GetParam();
  ASSERT_EQ(device_->SetTimeouts(c.timeouts), 0);
  // Fed before the clock starts, so only the read itself is timed.
  if (!c.buffered.empty()) Feed(c.buffered);
  const int64_t start = clock_.NowMs();
  IoResult result;
  const std::string got = ReadAll(c.size, &result);
  const int64_t elapsed = clock_.NowMs() - start;
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.count, c.expect_count);
  EXPECT_EQ(got, c.buffered.substr(0, c.expect_count));
  EXPECT_GE(elapsed, c.min_ms);
  EXPECT_LE(elapsed, c.max_ms);
}

// Worked cases: TotalGrowsWithSize waits 10 × 4 + 20 = 60 ms for 4 bytes. The interval starts only
// after a byte arrives, so 30 ms after "abc" ends one read, while the 80 ms total ends a read that
// saw nothing. An interval of kMax with zero totals returns at once with whatever is buffered.
// With interval and multiplier both kMax, the first bytes end the read; without bytes, the total
// constant does.
INSTANTIATE_TEST_SUITE_P(
    Timeouts, LinuxSerialDeviceRead,
    ::testing::Values(
        ReadCase{"TotalConstantNoData", {0, 0, 50}, "", 10, 0, 49, 1500},
        ReadCase{"TotalGrowsWithSize", {0, 10, 20}, "", 4, 0, 59, 1500},
        ReadCase{"TotalKeepsPartialData", {0, 0, 50}, "ab", 10, 2, 49, 1500},
        ReadCase{"FullBufferReturnsAtOnce", {0, 0, 5000}, "abcd", 4, 4, 0, 1500},
        ReadCase{"IntervalEndsReadAfterLastByte", {30, 0, 5000}, "abc", 100, 3, 29, 2500},
        ReadCase{"IntervalUnusedBeforeFirstByte", {20, 0, 80}, "", 10, 0, 79, 1500},
        ReadCase{"ImmediateWithNothing", {kMax, 0, 0}, "", 10, 0, 0, 500},
        ReadCase{"ImmediateTakesWhatIsBuffered", {kMax, 0, 0}, "xyz", 10, 3, 0, 500},
        ReadCase{"FirstByteEndsRead", {kMax, kMax, 5000}, "ab", 10, 2, 0, 1500},
        ReadCase{"FirstByteModeTimesOut", {kMax, kMax, 50}, "", 10, 0, 49, 1500}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST_F(LinuxSerialDeviceTest, IntervalRestartsWithEveryByte) {
  // Interval 150 ms with a 5 s total: the 10 ms gap between the writes keeps the read going, and
  // it ends about 150 ms after "cd".
  ASSERT_EQ(device_->SetTimeouts({150, 0, 5000, 0, 0}), 0);
  // The writer may run before or during the read; either way, all four bytes arrive within one
  // interval of each other.
  std::thread sender([this] {
    pty_.WriteMaster("ab");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pty_.WriteMaster("cd");
  });
  const int64_t start = clock_.NowMs();
  IoResult result;
  const std::string got = ReadAll(100, &result);
  const int64_t elapsed = clock_.NowMs() - start;
  sender.join();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(got, "abcd");
  EXPECT_GE(elapsed, 149);
  EXPECT_LE(elapsed, 2500);
}

TEST_F(LinuxSerialDeviceTest, WriteTimesOutWithThePartialCount) {
  // Nobody reads the master side, so the pseudo-terminal's queue fills up.
  ASSERT_EQ(device_->SetTimeouts({0, 0, 0, 0, 40}), 0);
  // 1 MiB, far more than the queue holds, so the 40 ms write total constant must expire mid-write.
  const std::string big(1 << 20, 'x');
  const int64_t start = clock_.NowMs();
  const IoResult result = WriteText(big);
  const int64_t elapsed = clock_.NowMs() - start;
  // A time-out is not an error: ok stays true, and count says how much was queued.
  EXPECT_TRUE(result.ok);
  EXPECT_GT(result.count, 0u);
  EXPECT_LT(result.count, big.size());
  EXPECT_GE(elapsed, 39);
  EXPECT_LE(elapsed, 2000);
  // Draining the master yields exactly count bytes, so the reported count matches what reached the
  // queue.
  EXPECT_EQ(pty_.ReadMaster(result.count, 2000).size(), result.count);
}

TEST_F(LinuxSerialDeviceTest, WriteWaitsForRoomUntilDone) {
  // More than the queue holds: the write must wait for the reader to make room.
  ASSERT_EQ(device_->SetTimeouts({0, 0, 0, 0, 5000}), 0);
  const std::string big(200000, 'y');
  std::string received;
  // The reader drains the master while the write runs; its 2 s limit, not the write's 5 s, bounds
  // how long the data may take.
  std::thread reader([&] { received = pty_.ReadMaster(big.size(), 2000); });
  const IoResult result = WriteText(big);
  reader.join();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.count, big.size());
  EXPECT_EQ(received, big);
}

TEST_F(LinuxSerialDeviceTest, StatusCountsReceivedBytes) {
  Feed("hello");
  CommStatus status;
  // Preset, so the test proves GetStatus writes hold rather than leaving it as it was.
  status.hold = 99;
  ASSERT_EQ(device_->GetStatus(&status), 0);
  EXPECT_EQ(status.in_queue, 5u);
  EXPECT_EQ(status.out_queue, 0u);
  EXPECT_EQ(status.errors, 0u);
  EXPECT_EQ(status.hold, 0u);
}

TEST_F(LinuxSerialDeviceTest, PseudoTerminalHasNoModemLinesToDrive) {
  uint32_t lines = 0;
  // Reading the modem lines and driving DTR or RTS must each fail with some nonzero error.
  EXPECT_NE(device_->GetModemStatus(&lines), 0);
  for (LineFunction f : {LineFunction::kSetDtr, LineFunction::kClearDtr, LineFunction::kSetRts,
                         LineFunction::kClearRts}) {
    EXPECT_NE(device_->EscapeFunction(f), 0);
  }
}

TEST_F(LinuxSerialDeviceTest, EveryCallAfterCloseFailsWithEbadf) {
  ASSERT_EQ(device_->Close(), 0);
  uint8_t byte = 0;
  uint32_t lines = 0;
  CommStatus status;
  CommConfigRecord config = Config(9600, 8, kNoParity, kOneStopBit);
  // Every call, a second Close included, must return EBADF; the calls run only after the Close
  // above.
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"Read", [&] { return device_->Read(&byte, 1).error; }},
      {"Write", [&] { return device_->Write(&byte, 1).error; }},
      {"GetConfig", [&] { return device_->GetConfig(&config); }},
      {"SetConfig", [&] { return device_->SetConfig(config); }},
      {"SetTimeouts", [&] { return device_->SetTimeouts({}); }},
      {"GetModemStatus", [&] { return device_->GetModemStatus(&lines); }},
      {"EscapeFunction", [&] { return device_->EscapeFunction(LineFunction::kSetDtr); }},
      {"GetStatus", [&] { return device_->GetStatus(&status); }},
      {"Close", [&] { return device_->Close(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), EBADF);
  }
  // Read and Write must also mark the result as not ok, beyond setting the error.
  EXPECT_FALSE(device_->Read(&byte, 1).ok);
  EXPECT_FALSE(device_->Write(&byte, 1).ok);
}

TEST_F(LinuxSerialDeviceTest, SecondOpenIsRefusedAndLeavesTheHolderAlone) {
  ASSERT_EQ(device_->SetConfig(Config(115200, 8, kNoParity, kOneStopBit)), 0);
  LinuxSerialOpener other_opener(clock_);
  // Both the holding opener and a separate one are refused with EBUSY, so the refusal holds across
  // openers.
  for (LinuxSerialOpener* opener : {&opener_, &other_opener}) {
    int error = 0;
    EXPECT_EQ(opener->Open(pty_.slave_path(), &error), nullptr);
    EXPECT_EQ(error, EBUSY);
  }
  // The refused opens changed nothing: the holder keeps its speed and can still write.
  const termios tio = SlaveTermios();
  EXPECT_EQ(cfgetospeed(&tio), B115200);
  EXPECT_EQ(WriteText("still mine").count, 10u);
  EXPECT_EQ(pty_.ReadMaster(10, 2000), "still mine");

  ASSERT_EQ(device_->Close(), 0);
  int error = -1;
  // Once the holder closes, the same path opens again.
  EXPECT_NE(opener_.Open(pty_.slave_path(), &error), nullptr) << "errno " << error;
}

TEST_F(LinuxSerialDeviceTest, HungUpLineFailsInsteadOfLookingQuiet) {
  ASSERT_EQ(device_->SetTimeouts({0, 0, 5000, 0, 0}), 0);
  // Closing the master hangs up the line, which the read must report as an error.
  pty_.CloseMaster();
  const int64_t start = clock_.NowMs();
  IoResult result;
  ReadAll(10, &result);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, EIO);
  EXPECT_LT(clock_.NowMs() - start, 2500);  // not the 5 s time-out
  // Writing to the hung-up line fails too.
  EXPECT_FALSE(WriteText("x").ok);
}

TEST(LinuxSerialOpener, RefusesWhatIsNotAnOpenableTty) {
  // mkstemp fills in the Xs and creates the file. It is closed at once, so only its path is used.
  char temp_path[] = "/tmp/velloquin-serial-XXXXXX";
  const int temp_fd = ::mkstemp(temp_path);
  ASSERT_GE(temp_fd, 0);
  ::close(temp_fd);
  struct Case {
    const char* path;
    int error;
  };
  // A missing path fails with ENOENT. /dev/null and a regular file exist but are not terminals, so
  // they fail with ENOTTY.
  const Case cases[] = {
      {"/nonexistent-velloquin/ttyS0", ENOENT},
      {"/dev/null", ENOTTY},
      {temp_path, ENOTTY},
  };
  LinuxSerialOpener opener(SystemClock::Instance());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int error = 0;
    EXPECT_EQ(opener.Open(c.path, &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  ::unlink(temp_path);
}

// Real time, plus an hour from the second reading on: every deadline taken
// from this clock has passed as soon as the wait begins.
class JumpingClock final : public Clock {
 public:
  // The first reading is real time; every later one is an hour (3 600 000 ms) ahead.
  int64_t NowMs() override {
    const int64_t now = SystemClock::Instance().NowMs();
    return readings_++ == 0 ? now : now + 3'600'000;
  }
  // Sleeps return at once, so no wait the device makes through this clock takes real time.
  void SleepMs(int64_t) override {}

 private:
  // Counts readings; only the first returns real time without the hour added.
  int readings_ = 0;
};

TEST(LinuxSerialDeviceClock, DeadlinesComeFromTheInjectedClock) {
  PtyPair pty;
  ASSERT_EQ(pty.error(), 0);
  JumpingClock clock;
  LinuxSerialOpener opener(clock);
  int error = 0;
  auto device = opener.Open(pty.slave_path(), &error);
  ASSERT_NE(device, nullptr) << "errno " << error;
  // A 60 s read total: the read can end, with nothing read, in well under 5 s only if its deadline
  // comes from the injected clock.
  ASSERT_EQ(device->SetTimeouts({0, 0, 60'000, 0, 0}), 0);
  const int64_t start = SystemClock::Instance().NowMs();
  uint8_t buffer[8];
  const IoResult result = device->Read(buffer, sizeof buffer);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.count, 0u);
  EXPECT_LT(SystemClock::Instance().NowMs() - start, 5000);
}

}  // namespace
}  // namespace velloquin
