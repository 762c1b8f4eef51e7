// Interoperability with a peer written elsewhere: pyserial's RFC 2217 server
// (PortManager) in front of a fake serial device that records every setter
// (tests/platform/pyserial/rfc2217_server.py). Our client's settings, line
// changes and data must arrive there, and the lines it drives must reach
// GetModemStatus and the channel's GetLineStatus.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "iocomm/io_comm.h"
#include "platform/rfc2217_device.h"
#include "support/memory_settings_store.h"
#include "support/recording_log.h"

// Declared for posix_spawn, which takes the environment explicitly; passing it lets both spawned
// programs inherit this test's environment.
extern char** environ;

namespace velloquin {
namespace {

using Bytes = std::vector<uint8_t>;

// Fixed interpreter path; when it is not executable, Start reports it as missing and the fixture
// skips.
constexpr char kPython[] = "/usr/bin/python3";

// Runs a program with argv; returns its exit status, or -1.
int RunToEnd(std::vector<std::string> args) {
  // The char pointers point into the strings of `args`, which is held by value and outlives the
  // spawn. argv[0] is also the program path and must be absolute, since posix_spawn does not
  // search PATH.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // Death by a signal gives -1, the same as a failed spawn or wait, so only a clean exit 0 reads
  // as success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two lowercase hex digits per byte, so {0x0a, 0xff} gives "0aff"; cell holds both digits plus
// snprintf's closing NUL. The script's send command takes bytes in this same format.
std::string Hex(const Bytes& bytes) {
  std::string out;
  char cell[3];
  for (uint8_t b : bytes) {
    std::snprintf(cell, sizeof(cell), "%02x", b);
    out += cell;
  }
  return out;
}

// The pyserial server script as a child process, spoken to by lines.
class PySerialPeer {
 public:
  // "" when running; otherwise why it cannot run here.
  std::string Start() {
    // Each early return is a reason string, which SetUp turns into a skip rather than a failure.
    if (::access(kPython, X_OK) != 0) return std::string(kPython) + " is missing";
    // Exits 0 only if the interpreter can import the module, so a missing module is told apart
    // from a missing interpreter.
    if (RunToEnd({kPython, "-c", "import serial.rfc2217"}) != 0) {
      return "the Python module serial (Debian package python3-serial) is missing";
    }
    // Resolved from this source file's path as the compiler saw it, so the script must still be
    // there when the test runs.
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "pyserial" / "rfc2217_server.py").string();
    int to_child[2], from_child[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. The copies dup2 places
    // on the child's stdin and stdout lack that flag, so they are the only ends the child keeps.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return "no pipes";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Commands written to to_ become the script's stdin, and its stdout lines come back on from_;
    // stderr stays shared with the test.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // -u makes Python write unbuffered, so each line the script prints reaches the pipe at once
    // and is not held in a buffer WaitForPrefix cannot see.
    std::vector<std::string> args = {kPython, "-u", script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    // With the child's ends closed here, from_ sees end of file once the script exits, and the
    // script's stdin sees end of file once to_ is closed.
    to_ = to_child[1];
    from_ = from_child[0];
    if (spawned != 0) {
      pid_ = -1;
      return "cannot start " + script;
    }
    // Waits up to 5 s for the server to bind. Lines before the PORT line stay in lines_.
    const int index = WaitForPrefix("PORT ", 5000);
    if (index < 0) return "the script did not start listening";
    // A line such as "PORT 40123" loses its five-character prefix, leaving 40123 for stoi.
    port_ = std::stoi(lines_[static_cast<size_t>(index)].substr(5));
    return "";
  }

  // Shuts down in order. The quit command and closing stdin ask the script to exit, then it is
  // polled for up to 200 × 10 ms = 2 s. Only a script still running after that is killed and
  // reaped.
  ~PySerialPeer() {
    if (to_ >= 0) {
      Command("quit");
      ::close(to_);
    }
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // After a reap inside the loop this returns -1, not 0, so only a child that is still running
      // is killed.
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    // Closed last, after the child is gone, so what the script prints while quitting never meets a
    // closed pipe.
    if (from_ >= 0) ::close(from_);
  }

  std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

  // One newline-terminated line per command. A failed write records a non-fatal failure and the
  // test goes on.
  void Command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_, text.data(), text.size()) < 0) ADD_FAILURE() << "cannot write to the script";
  }

  // Index of the first line from `from` on that starts with `prefix`, or -1
  // after `timeout_ms`.
  int WaitForPrefix(const std::string& prefix, int timeout_ms, size_t from = 0) {
    // After each scan, `from` moves to the end of lines_, so each line is checked only once. The
    // returned index is absolute and can be passed back as `from`.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
      }
      from = lines_.size();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Each read waits at most the time left. A quiet stretch that long, or the end of the
      // script's output, ends the search with -1.
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return -1;
    }
  }

  // The "SET ..." lines from line `from` on, once the script has gone quiet.
  std::vector<std::string> Settings(size_t from = 0) {
    // Reads until 20 ms pass with nothing new; that gap is all "quiet" means. The result holds
    // every setting since `from`, so "SET baudrate 19200" yields "baudrate 19200", and callers
    // find new settings by comparing sizes.
    while (ReadSome(20)) {
    }
    std::vector<std::string> out;
    for (size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].rfind("SET ", 0) == 0) out.push_back(lines_[i].substr(4));
    }
    return out;
  }
  // A mark to pass later as `from`, so lines logged before it, such as those of the open, are left
  // out.
  size_t LineCount() const { return lines_.size(); }

  // The bytes of all "DATA" lines, once at least `count` have come.
  Bytes DataReceived(size_t count, int timeout_ms) {
    // Every DATA line is decoded again, from the first one, on each round, so the result covers
    // the whole session; "DATA 00ff" adds 0x00 and 0xff. It can hold fewer than `count` bytes if
    // the deadline passes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Bytes data;
    while (true) {
      data.clear();
      for (const auto& line : lines_) {
        if (line.rfind("DATA ", 0) != 0) continue;
        for (size_t i = 5; i + 1 < line.size(); i += 2) {
          data.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        }
      }
      if (data.size() >= count || std::chrono::steady_clock::now() >= deadline) return data;
      ReadSome(20);
    }
  }

 private:
  // Reads what the script has written within `timeout_ms`; false when nothing came.
  bool ReadSome(int timeout_ms) {
    // A poll time-out, a poll error and end of file all return false, so callers cannot tell a
    // quiet script from a finished one.
    pollfd entry{from_, POLLIN, 0};
    if (::poll(&entry, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(from_, chunk, sizeof(chunk));
    if (n <= 0) return false;
    // Bytes after the last newline wait in partial_ for the rest of their line. Reads of "PO" and
    // then "RT 1\nX" yield the line "PORT 1" and keep "X".
    partial_.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    return true;
  }

  // Positive only after a successful spawn; the destructor waits on and kills only a positive pid.
  pid_t pid_ = -1;
  // -1 until Start creates the pipes; the destructor touches only ends that are set.
  int to_ = -1, from_ = -1;
  int port_ = 0;
  std::string partial_;
  // Every complete line the script has written, in order and never trimmed, so indices and
  // LineCount marks stay valid for the whole test.
  std::vector<std::string> lines_;
};

// kDcbBinary is always ORed into `flags`.
CommConfigRecord ConfigFor(uint32_t baud, uint8_t size, uint8_t parity, uint8_t stop_bits,
                           uint32_t flags) {
  CommConfigRecord config;
  config.size = kCommConfigSize;
  config.dcb.length = kDcbSize;
  config.dcb.baud_rate = baud;
  config.dcb.byte_size = size;
  config.dcb.parity = parity;
  config.dcb.stop_bits = stop_bits;
  config.dcb.flags = kDcbBinary | flags;
  return config;
}

class Rfc2217PySerial : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = peer_.Start(); !why.empty()) GTEST_SKIP() << "pyserial peer: " << why;
  }
  // This is only an EXPECT, so each test must still ASSERT that the device is not null.
  std::unique_ptr<SerialDevice> OpenDevice() {
    int error = 0;
    auto device = opener_.Open(peer_.Name(), &error);
    EXPECT_NE(device, nullptr) << "open failed, errno " << error;
    return device;
  }
  PySerialPeer peer_;
  // Uses default options over the real clock and network, and also serves the channel test through
  // ChannelEnv.
  Rfc2217Opener opener_{SystemClock::Instance(), SystemNetwork()};
};

TEST_F(Rfc2217PySerial, SettingsAndLineChangesArrive) {
  auto device = OpenDevice();
  ASSERT_NE(device, nullptr);
  // Waits for the server to log the output purge that opening sends, so the open's own traffic is
  // done before the mark below is taken.
  EXPECT_GE(peer_.WaitForPrefix("PURGE output", 2000), 0) << "the open purges both buffers";
  const size_t opened = peer_.LineCount();
  struct Step {
    const char* what;
    std::function<int()> call;
    std::vector<std::string> expected;
  };
  // Each step lists only the setters its own call makes the server run, in order, so each list
  // depends on the steps before it. The boot-loader step, for one, logs no bytesize or parity
  // because 8 and N are already set, and "same again" must log nothing.
  const Step steps[] = {
      {"printer-mode line", [&] { return device->SetConfig(ConfigFor(19200, 8, kNoParity, kTwoStopBits, 0)); },
       {"baudrate 19200", "bytesize 8", "parity N", "stopbits 2", "xonxoff False", "rtscts False",
        "dtr False", "rts False"}},
      {"same again", [&] { return device->SetConfig(ConfigFor(19200, 8, kNoParity, kTwoStopBits, 0)); }, {}},
      {"DTR on", [&] { return device->EscapeFunction(LineFunction::kSetDtr); }, {"dtr True"}},
      {"RTS on", [&] { return device->EscapeFunction(LineFunction::kSetRts); }, {"rts True"}},
      {"RTS off", [&] { return device->EscapeFunction(LineFunction::kClearRts); }, {"rts False"}},
      {"DTR off", [&] { return device->EscapeFunction(LineFunction::kClearDtr); }, {"dtr False"}},
      {"boot-loader speed, XON/XOFF",
       [&] { return device->SetConfig(ConfigFor(115200, 8, kNoParity, kOneStopBit, kDcbOutX | kDcbInX)); },
       {"baudrate 115200", "stopbits 1", "xonxoff True"}},
      {"hardware flow",
       [&] {
         return device->SetConfig(ConfigFor(115200, 8, kNoParity, kOneStopBit,
                                            kDcbOutxCtsFlow | kDcbDtrControlEnable | kDcbRtsControlHandshake));
       },
       {"rtscts True", "dtr True"}},
      {"other frame", [&] { return device->SetConfig(ConfigFor(9600, 7, kEvenParity, kOne5StopBits, 0)); },
       {"baudrate 9600", "bytesize 7", "parity E", "stopbits 1.5", "xonxoff False", "rtscts False",
        "dtr False", "rts False"}},
  };
  for (const Step& s : steps) {
    // Taken after Settings drains the pipe, so `before` counts every line from earlier steps.
    const size_t before = peer_.Settings(opened).size();
    EXPECT_EQ(s.call(), 0) << s.what;
    // Settings wait for the server's reply, which pyserial sends after
    // calling the setter; line changes are not waited for, so give the
    // server a moment to log them.
    std::vector<std::string> seen = peer_.Settings(opened);
    // Polls every 10 ms, for up to 2 s, until this step's count has arrived. A step expecting
    // nothing stops at once, so a late extra line would show up under the next step.
    for (int waited = 0; seen.size() < before + s.expected.size() && waited < 2000; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      seen = peer_.Settings(opened);
    }
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(seen, s.expected) << s.what;
  }
}

TEST_F(Rfc2217PySerial, FreshPortReportsTheSettingsTheServerRunsWith) {
  auto first = OpenDevice();
  ASSERT_NE(first, nullptr);
  // The first connection leaves the server at 19200 baud, 7 data bits, odd parity and two stop
  // bits.
  ASSERT_EQ(first->SetConfig(ConfigFor(19200, 7, kOddParity, kTwoStopBits, 0)), 0);
  ASSERT_EQ(first->Close(), 0);
  auto second = OpenDevice();
  ASSERT_NE(second, nullptr);
  CommConfigRecord config;
  // A new connection must report the server's current settings, not defaults of its own.
  ASSERT_EQ(second->GetConfig(&config), 0);
  EXPECT_EQ(config.size, kCommConfigSize);
  EXPECT_EQ(config.dcb.baud_rate, 19200u);
  EXPECT_EQ(config.dcb.byte_size, 7);
  EXPECT_EQ(config.dcb.parity, kOddParity);
  EXPECT_EQ(config.dcb.stop_bits, kTwoStopBits);
}

TEST_F(Rfc2217PySerial, DataCrossesBothWaysWithEveryByteValue) {
  auto device = OpenDevice();
  ASSERT_NE(device, nullptr);
  // Read and write total time-outs of 2000 ms each; the fifth field is the write total constant.
  device->SetTimeouts({0, 0, 2000, 0, 2000});
  Bytes all;
  // Counts 0 to 511 cast to bytes: every value from 0 to 255 twice, including 0xFF, the Telnet IAC
  // byte that RFC 2217 must double on the wire.
  for (int i = 0; i < 512; ++i) all.push_back(static_cast<uint8_t>(i));
  IoResult w = device->Write(all.data(), static_cast<uint32_t>(all.size()));
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.count, all.size());
  EXPECT_EQ(Hex(peer_.DataReceived(all.size(), 3000)), Hex(all));

  peer_.Command("send " + Hex(all));
  Bytes got(all.size());
  // One read must collect all 512 bytes within its 2000 ms total.
  IoResult r = device->Read(got.data(), static_cast<uint32_t>(got.size()));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, all.size());
  EXPECT_EQ(Hex(got), Hex(all));
}

// Through the whole channel: a COM name mapped to the network port, its
// line state following the lines the script drives, its DTR arriving there.
TEST_F(Rfc2217PySerial, ChannelSeesModemLinesAndDrivesDtr) {
  testing_support::MemorySettingsStore settings;
  // The channel finds its port here: COM7 under the channel key's Ports entry maps to the script's
  // network address.
  settings.SetText(testing_support::kChannelKey + "\\Ports", "COM7", peer_.Name());
  testing_support::RecordingLog log;
  ReconnectBackoff backoff;
  ChannelEnv env;
  env.clock = &SystemClock::Instance();
  env.serial = &opener_;
  env.settings = &settings;
  env.log = &log;
  env.backoff = &backoff;
  // The channel holds pointers to the locals above, which are declared first and so outlive it.
  IOComm channel(env);
  // A nonzero return means the port opened with 19200 baud, no parity, 8 data bits and 2 stop
  // bits.
  ASSERT_NE(channel.OpenPort("COM7:", "baud=19200 parity=N data=8 stop=2", 0), 0);
  channel.SetHandshake(0);
  EXPECT_GE(peer_.WaitForPrefix("SET baudrate 19200", 2000), 0);
  const size_t before = peer_.LineCount();
  // The test expects a return of 1 and then the server logging DTR switched on. The search starts
  // at the mark, so earlier dtr lines do not count.
  EXPECT_EQ(channel.ClearDtr(0), 1);
  EXPECT_GE(peer_.WaitForPrefix("SET dtr True", 2000, before), 0);

  struct Step {
    const char* command;
    uint32_t expected;
  };
  const Step steps[] = {
      {"dsr 1", LineConnected | LineDsr},
      {"cts 1", LineConnected | LineDsr | LineCts},
      {"dsr 0", LineConnected | LineCts},
      {"lines 1 0", LineConnected | LineDsr},
      {"lines 0 0", 0},  // both change at once to off: seen only through the change bits
  };
  for (const Step& s : steps) {
    peer_.Command(s.command);
    uint32_t lines = 0xDEAD;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Polls every 5 ms for up to 2 s; on time-out, the last reading is the one reported.
    while ((lines = channel.GetLineStatus()) != s.expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(lines, s.expected) << s.command;
  }
  EXPECT_EQ(channel.Close(), 1);
}

TEST_F(Rfc2217PySerial, MeasuresLineAndSpeedRoundTrips) {
  auto device = OpenDevice();
  ASSERT_NE(device, nullptr);
  constexpr int kRounds = 100;
  using Steady = std::chrono::steady_clock;
  // A measurement with the steady clock itself, not a pause or a time-out.
  auto mean_ms = [](Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / kRounds;
  };
  auto start = Steady::now();
  for (int i = 0; i < kRounds; ++i) {
    // Even rounds clear DTR and odd rounds set it, so every call is a real change.
    EXPECT_EQ(device->EscapeFunction(i % 2 ? LineFunction::kSetDtr : LineFunction::kClearDtr), 0);
  }
  // Line changes are sent without waiting for the reply: this is the cost
  // of sending one.
  const double dtr_ms = mean_ms(Steady::now() - start);
  start = Steady::now();
  for (int i = 0; i < kRounds; ++i) {
    // Alternates 115200 and 19200, so every call changes the speed and waits for the server's
    // reply.
    EXPECT_EQ(device->SetConfig(ConfigFor(i % 2 ? 19200 : 115200, 8, kNoParity, kOneStopBit, 0)), 0);
  }
  const double speed_ms = mean_ms(Steady::now() - start);
  // Recorded in whole microseconds, truncated, as properties in gtest's report.
  RecordProperty("dtr_round_trip_us", static_cast<int>(dtr_ms * 1000));
  RecordProperty("speed_round_trip_us", static_cast<int>(speed_ms * 1000));
  std::printf("pyserial server over loopback: DTR change sent %.3f ms, speed change %.3f ms (mean of %d)\n",
              dtr_ms, speed_ms, kRounds);
  // Each one is a reply, not a time-out (which would take 300 ms).
  EXPECT_LT(dtr_ms, 100.0);
  // Both bounds apply to the mean: one 300 ms time-out among 100 calls adds only 3 ms, so they
  // fail only when calls time out often.
  EXPECT_LT(speed_ms, 100.0);
}

}  // namespace
}  // namespace velloquin
