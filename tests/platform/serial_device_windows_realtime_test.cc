// The Windows serial device against a real COM port: under Wine, a
// pseudo-terminal that tools/wine-com-peer.py serves and links into the Wine
// prefix. tools/run-wine-serial-test.sh starts the peer and names the port in
// VELLOQUIN_TEST_COM (such as "COM41"); without it these tests skip. The
// peer echoes what it gets and obeys in-band commands ("@@peer:...\n", see
// the script). Modem lines do not exist on a pseudo-terminal; the fake
// device covers them. Time bounds are loose on purpose.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "iocomm/io_comm.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "support/memory_settings_store.h"
#include "support/recording_log.h"

namespace velloquin {
namespace {

constexpr uint32_t kMax = 0xFFFFFFFF;

std::string TestPortName() {
  const char* name = std::getenv("VELLOQUIN_TEST_COM");
  return name != nullptr ? name : "";
}

CommConfigRecord Config(uint32_t baud, uint8_t bits, uint8_t parity, uint8_t stop,
                        uint32_t flags = kDcbBinary | kDcbDtrControlEnable | kDcbRtsControlEnable) {
  CommConfigRecord config;
  config.size = kCommConfigSize;
  config.version = 1;
  config.dcb.length = kDcbSize;
  config.dcb.baud_rate = baud;
  config.dcb.byte_size = bits;
  config.dcb.parity = parity;
  config.dcb.stop_bits = stop;
  config.dcb.flags = flags;
  return config;
}

class WineComPort : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = TestPortName();
    if (name_.empty()) GTEST_SKIP() << "no COM port: run through tools/run-wine-serial-test.sh";
    int error = -1;
    device_ = opener_->Open(Device(), &error);
    ASSERT_NE(device_, nullptr) << "open " << Device() << " failed, error " << error;
    ASSERT_EQ(device_->SetConfig(Config(115200, 8, kNoParity, kOneStopBit)), 0);
    Discard();
  }

  std::string Device() const { return "\\\\.\\" + name_; }

  // Drops whatever an earlier test left on the line.
  void Discard() {
    ASSERT_EQ(device_->SetTimeouts({kMax, 0, 0, 0, 0}), 0);
    ::Sleep(100);
    std::vector<uint8_t> scratch(65536);
    while (device_->Read(scratch.data(), static_cast<uint32_t>(scratch.size())).count > 0) {
      ::Sleep(50);
    }
  }

  IoResult Send(const std::string& bytes) {
    return device_->Write(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()));
  }
  void Command(const std::string& text) {
    IoResult sent = Send("@@peer:" + text + "\n");
    ASSERT_TRUE(sent.ok);
    ASSERT_EQ(sent.count, text.size() + 8);
  }

  // One Read of `size`, with its duration.
  std::string ReadOnce(uint32_t size, IoResult* result, int64_t* took_ms) {
    std::string buffer(size, '\0');
    const int64_t start = clock_.NowMs();
    *result = device_->Read(reinterpret_cast<uint8_t*>(buffer.data()), size);
    *took_ms = clock_.NowMs() - start;
    buffer.resize(result->count);
    return buffer;
  }

  // Reads until `size` bytes have come or a read brings nothing.
  std::string ReadUpTo(size_t size) {
    EXPECT_EQ(device_->SetTimeouts({0, 0, 2000, 0, 0}), 0);
    std::string got;
    while (got.size() < size) {
      IoResult result;
      int64_t took = 0;
      std::string part = ReadOnce(static_cast<uint32_t>(size - got.size()), &result, &took);
      EXPECT_TRUE(result.ok) << "error " << result.error;
      if (!result.ok || part.empty()) break;
      got += part;
    }
    return got;
  }

  SystemClock& clock_ = SystemClock::Instance();
  std::unique_ptr<SerialOpener> opener_ = MakeSystemSerialOpener(clock_);
  std::string name_;
  std::unique_ptr<SerialDevice> device_;
};

TEST_F(WineComPort, BytesTravelBothWaysUnchanged) {
  // Every byte value, XON, XOFF and NUL included, in a block larger than
  // one buffer of the line.
  std::string bytes;
  for (int round = 0; round < 24; ++round) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  }
  IoResult sent = Send(bytes);
  ASSERT_TRUE(sent.ok) << "error " << sent.error;
  EXPECT_EQ(sent.count, bytes.size());
  EXPECT_EQ(ReadUpTo(bytes.size()), bytes);
}

struct Frame {
  uint32_t baud;
  uint8_t stop;
  const char* line;  // what the line itself has, as the peer reports it
};

// Speed and stop bits: what a pseudo-terminal keeps. (Its kernel driver
// forces 8 data bits without parity whatever is asked; the mapping of those
// members is checked in serial_device_windows_test.cc.)
TEST_F(WineComPort, SpeedAndStopBitsReachTheLineAndReadBack) {
  const Frame frames[] = {
      {19200, kTwoStopBits, "19200 19200 8N2"},
      {115200, kOneStopBit, "115200 115200 8N1"},
      {115200, kTwoStopBits, "115200 115200 8N2"},
      {9600, kOneStopBit, "9600 9600 8N1"},
      {2400, kTwoStopBits, "2400 2400 8N2"},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.line);
    ASSERT_EQ(device_->SetConfig(Config(f.baud, 8, kNoParity, f.stop)), 0);
    CommConfigRecord back;
    ASSERT_EQ(device_->GetConfig(&back), 0);
    EXPECT_EQ(back.size, kCommConfigSize);
    EXPECT_EQ(back.dcb.baud_rate, f.baud);
    EXPECT_EQ(back.dcb.byte_size, 8);
    EXPECT_EQ(back.dcb.parity, kNoParity);
    EXPECT_EQ(back.dcb.stop_bits, f.stop);
    EXPECT_TRUE(back.dcb.Has(kDcbBinary));
    Command("termios");
    const std::string expected = std::string("termios ") + f.line + "\n";
    EXPECT_EQ(ReadUpTo(expected.size()), expected);
  }
}

TEST_F(WineComPort, RefusedSettingsLeaveTheLineAsItWas) {
  struct Refused {
    const char* what;
    CommConfigRecord config;
  };
  const Refused cases[] = {
      {"a speed no divisor gives", Config(12345, 8, kNoParity, kOneStopBit)},
      {"speed 0 (it would hang the line up)", Config(0, 8, kNoParity, kOneStopBit)},
      {"9 data bits", Config(9600, 9, kNoParity, kOneStopBit)},
      {"4 data bits", Config(9600, 4, kNoParity, kOneStopBit)},
      {"parity code 7", Config(9600, 8, 7, kOneStopBit)},
  };
  ASSERT_EQ(device_->SetConfig(Config(19200, 8, kNoParity, kTwoStopBits)), 0);
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(device_->SetConfig(c.config), 0);
    CommConfigRecord back;
    ASSERT_EQ(device_->GetConfig(&back), 0);
    EXPECT_EQ(back.dcb.baud_rate, 19200u);
    EXPECT_EQ(back.dcb.stop_bits, kTwoStopBits);
    Command("termios");
    const std::string line = "termios 19200 19200 8N2\n";
    EXPECT_EQ(ReadUpTo(line.size()), line);
  }
}

struct QuietRead {
  const char* what;
  CommTimeoutValues timeouts;
  uint32_t size;
  int64_t min_ms;
  int64_t max_ms;
};

TEST_F(WineComPort, ReadOnAQuietLineEndsAsTheTimeoutsSay) {
  const QuietRead cases[] = {
      {"what is there, at once", {kMax, 0, 0, 0, 0}, 10, 0, 150},
      {"total constant", {0, 0, 300, 0, 0}, 10, 250, 900},
      {"total constant and multiplier", {0, 20, 100, 0, 0}, 10, 250, 900},
      // Wine keeps no first-byte rule: the device ends it at 300 + 500 ms.
      {"first byte or constant", {kMax, kMax, 300, 0, 0}, 10, 250, 1100},
      {"interval alone waits for a first byte: totals end it", {50, 10, 200, 0, 0}, 10, 250, 900},
  };
  for (const QuietRead& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(device_->SetTimeouts(c.timeouts), 0);
    IoResult result;
    int64_t took = 0;
    ReadOnce(c.size, &result, &took);
    std::cout << "[ measure  ] quiet read, " << c.what << ": " << took << " ms\n";
    EXPECT_TRUE(result.ok) << "error " << result.error;
    EXPECT_EQ(result.count, 0u);
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
  }
}

bool RunningOnWine() {
  return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(WineComPort, FirstByteEndsAReadThatWaitsForOne) {
  // Interval MAXDWORD, multiplier MAXDWORD, constant 1500: the read returns
  // with the first byte. Bytes already queued are taken at once everywhere.
  ASSERT_EQ(device_->SetTimeouts({kMax, kMax, 1500, 0, 0}), 0);
  Command("drip 3 200");
  ::Sleep(900);
  IoResult result;
  int64_t took = 0;
  std::string got = ReadOnce(10, &result, &took);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(got, "ABC");
  EXPECT_LE(took, 150);

  // Nothing queued: Windows ends the read with the first byte to come. Wine
  // does not keep this rule; the read then runs until the device's own
  // bound (the constant plus half a second) and brings all three bytes.
  Command("drip 3 200");
  got = ReadOnce(10, &result, &took);
  std::cout << "[ measure  ] first-byte read: \"" << got << "\" after " << took << " ms\n";
  ASSERT_TRUE(result.ok);
  if (RunningOnWine()) {
    EXPECT_EQ(got, "ABC");
    EXPECT_GE(took, 1800);
    EXPECT_LE(took, 2600);
  } else {
    EXPECT_EQ(got, "A");
    EXPECT_GE(took, 120);
    EXPECT_LE(took, 1000);
  }
}

TEST_F(WineComPort, IntervalEndsAReadOnceTheBytesStop) {
  // Four bytes 100 ms apart, then nothing: each byte restarts the 300 ms
  // interval, and the gap after the last one ends the read long before its
  // 5 s total.
  ASSERT_EQ(device_->SetTimeouts({300, 0, 5000, 0, 0}), 0);
  Command("drip 4 100");
  IoResult result;
  int64_t took = 0;
  std::string got = ReadOnce(100, &result, &took);
  std::cout << "[ measure  ] interval read: \"" << got << "\" after " << took << " ms\n";
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(got, "ABCD");
  EXPECT_GE(took, 550);
  EXPECT_LE(took, 3000);
}

TEST_F(WineComPort, WriteEndsAtItsTotalWhenTheLineBacksUp) {
  // The peer stops reading: the line's buffers fill and the rest of a large
  // block cannot go out. The write ends by its 500 ms total (or, if the
  // driver does not keep it, by the device's own bound a second later) with
  // the count that went out.
  Command("hold 5000");
  ::Sleep(100);
  ASSERT_EQ(device_->SetTimeouts({kMax, 0, 0, 0, 500}), 0);
  const std::string block(4 << 20, 'x');
  const int64_t start = clock_.NowMs();
  IoResult sent = Send(block);
  const int64_t took = clock_.NowMs() - start;
  std::cout << "[ measure  ] write of " << block.size() << " bytes into a held line: "
            << sent.count << " bytes in " << took << " ms\n";
  EXPECT_TRUE(sent.ok) << "error " << sent.error;
  EXPECT_LT(sent.count, block.size());
  EXPECT_GE(took, 400);
  EXPECT_LE(took, 2500);
  ::Sleep(5000);  // the hold ends and the peer throws the bytes away
  Discard();
}

TEST_F(WineComPort, StatusCountsTheBytesWaitingToBeRead) {
  ASSERT_TRUE(Send("12345").ok);
  ::Sleep(300);
  CommStatus status;
  ASSERT_EQ(device_->GetStatus(&status), 0);
  EXPECT_EQ(status.in_queue, 5u);
  EXPECT_EQ(status.out_queue, 0u);
  EXPECT_EQ(status.hold, 0u);
}

TEST_F(WineComPort, ClosedDeviceFailsEveryCallWithEbadf) {
  ASSERT_EQ(device_->Close(), 0);
  uint8_t byte = 0;
  uint32_t bits = 0;
  CommStatus status;
  CommConfigRecord config;
  EXPECT_EQ(device_->Close(), EBADF);
  EXPECT_EQ(device_->Read(&byte, 1).error, EBADF);
  EXPECT_EQ(device_->Write(&byte, 1).error, EBADF);
  EXPECT_EQ(device_->GetConfig(&config), EBADF);
  EXPECT_EQ(device_->SetConfig(Config(9600, 8, kNoParity, kOneStopBit)), EBADF);
  EXPECT_EQ(device_->SetTimeouts({}), EBADF);
  EXPECT_EQ(device_->GetModemStatus(&bits), EBADF);
  EXPECT_EQ(device_->EscapeFunction(LineFunction::kSetDtr), EBADF);
  EXPECT_EQ(device_->GetStatus(&status), EBADF);
  // Closed for good: the port can be opened again.
  int error = -1;
  EXPECT_NE(opener_->Open(Device(), &error), nullptr) << "error " << error;
}

TEST_F(WineComPort, SecondOpenOfAHeldPortIsRefused) {
  int error = 0;
  auto second = opener_->Open(Device(), &error);
  if (second != nullptr) {
    GTEST_SKIP() << "this system lets a held COM port be opened twice (Wine does not "
                    "enforce share mode 0 on serial devices)";
  }
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  // The holder goes on undisturbed.
  ASSERT_TRUE(Send("still here").ok);
  EXPECT_EQ(ReadUpTo(10), "still here");
}

// A port that does not exist fails with the system's own error number, and
// the channel reports it in its own words.
TEST(WindowsSerialOpener, MissingPortFailsWithTheSystemsErrorNumber) {
  SystemClock& clock = SystemClock::Instance();
  auto opener = MakeSystemSerialOpener(clock);
  int error = 0;
  EXPECT_EQ(opener->Open("\\\\.\\COM239", &error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

  testing_support::MemorySettingsStore settings;
  testing_support::RecordingLog log;
  ReconnectBackoff backoff;
  ChannelEnv env;
  env.clock = &clock;
  env.serial = opener.get();
  env.settings = &settings;
  env.log = &log;
  env.backoff = &backoff;
  IOComm channel(env);
  EXPECT_EQ(channel.OpenPort("COM239:", "baud=19200 parity=N data=8 stop=2", 0), 0);
  const std::string text = "IOComm::Open() failed, GetLastError() returned: " +
                           std::to_string(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(channel.LastError, text);
  const auto entries = log.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), text);
}

}  // namespace
}  // namespace velloquin

