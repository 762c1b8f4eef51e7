// Whole cycles of a row against the simulated printer, in virtual time: the
// real channel, boot-loader exchanges and worker, a printer on the other end
// that keeps wire time and tells what it received. The invariant checked at
// every step: a row that reaches Done after a download has a printer that
// holds the firmware byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bootloader/boot_programs.h"
#include "bootloader/commands.h"
#include "bootloader/file_transfer.h"
#include "bootloader/protocol_context.h"
#include "cycle/cycle_worker.h"
#include "cycle/firmware_download.h"
#include "cycle/forcing_boot_mode.h"
#include "sim/image_sums.h"
#include "sim/sim_opener.h"
#include "support/memory_settings_store.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"
#include "support/worker_ops_recorder.h"

namespace velloquin {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::kChannelKey;

std::string DemoDir() { return std::string(VELLOQUIN_SOURCE_DIR) + "/demo/"; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SimCycle {
 public:
  static constexpr int kPortId = 1002;
  static constexpr int kStatusId = 1003;

  // `firmware`: the image to send (default: the demo's, with its
  // verification file).
  explicit SimCycle(const std::string& spec, bool with_verification = true,
                    const std::string& firmware = "")
      : firmware_path_(firmware.empty() ? DemoDir() + "firmware.bot" : firmware),
        image_(ReadFile(firmware_path_)) {
    std::string error;
    key_ = UnlockKeyTable::Load(DemoDir() + "UnlockKey.bin", &error);
    opener_ = std::make_unique<sim::SimSerialOpener>(&clock_, key_);
    spec_ = spec;
    settings_.SetText(kChannelKey + "\\Ports", "COM1", spec);
    env_.clock = &clock_;
    env_.serial = opener_.get();
    env_.settings = &settings_;
    env_.log = &log_;
    env_.backoff = &backoff_;
    context_.dialog = &dialog_;
    context_.clock = &clock_;
    context_.unlock_key = key_;
    context_.boot_directory = DemoDir();
    context_.log = &log_;
    context_.channel_env = env_;
    dialog_.SetPortName("COM1:");
    dialog_.SetFirmwarePath(firmware_path_);
    dialog_.SetVerifyFileText(with_verification ? DemoDir() + "firmware.ver"
                                                : NoVerificationMessage);
    slot_.PortControlId = kPortId;
    slot_.StatusControlId = kStatusId;
    slot_.State = Restarting;
    worker_ = std::make_unique<CycleWorker>(&slot_, context_);
  }
  ~SimCycle() {
    worker_.reset();
    slot_.Clear();
  }

  // Runs passes until the row is in `state` (true) or `max_ms` of virtual
  // time went by (false), checking the invariant after every pass.
  bool RunUntil(SlotState state, int64_t max_ms = 600000) {
    int64_t end = clock_.NowMs() + max_ms;
    while (clock_.NowMs() < end) {
      if (slot_.State == state) return true;
      int32_t before = slot_.State;
      worker_->Step();
      if (before == Downloading) downloaded_ = true;
      if (before == Restarting) downloaded_ = false;
      if (slot_.State == Done && before != Done) {
        ++done_count_;
        if (downloaded_) {
          auto printer = Bench()->Printer(Bench()->current_printer());
          EXPECT_EQ(printer.received_image, image_) << "Done without the whole image";
        }
      }
    }
    return slot_.State == state;
  }
  // Runs for `ms` of virtual time.
  void RunFor(int64_t ms) { RunUntil(static_cast<SlotState>(-1), ms); }

  std::shared_ptr<sim::SimPrinter> Bench() { return opener_->Find(spec_); }
  std::vector<std::string> Statuses() { return dialog_.StatusTexts(kStatusId); }
  int Count(sim::SimEventKind kind) {
    int n = 0;
    for (const auto& e : Bench()->Events()) n += e.kind == kind;
    return n;
  }
  int32_t State() { return slot_.State; }
  void SetFastDownload(bool fast) { context_.fast_download = fast; }
  const std::string& ErrorText() { return worker_->ErrorText(); }

  VirtualClock clock_;
  testing_support::WorkerOpsRecorder dialog_;
  testing_support::RecordingLog log_;
  int done_count_ = 0;

 private:
  std::string firmware_path_;
  std::vector<uint8_t> image_;
  std::shared_ptr<const UnlockKeyTable> key_;
  std::unique_ptr<sim::SimSerialOpener> opener_;
  std::string spec_;
  testing_support::MemorySettingsStore settings_;
  ReconnectBackoff backoff_;
  ChannelEnv env_;
  ProtocolContext context_;
  PortSlot slot_;
  std::unique_ptr<CycleWorker> worker_;
  bool downloaded_ = false;
};

TEST(CycleOnSimulator, PrinterInBootModeIsProgrammedAndVerified) {
  SimCycle row("sim:flash_ms=3000");
  ASSERT_TRUE(row.RunUntil(Done));
  EXPECT_EQ(row.done_count_, 1);
  EXPECT_THAT(row.Statuses(), Not(Contains(kForcingText)));
  EXPECT_EQ(row.Count(sim::SimEventKind::kBaudShift), 1);
  EXPECT_EQ(row.Count(sim::SimEventKind::kFlashDone), 1);
  // Unplugged after it reported: the row starts over and waits for the next.
  ASSERT_TRUE(row.RunUntil(LookingForPrinter));
  EXPECT_THAT(row.Statuses(), Contains(kDisconnectedRestartingText));
}

TEST(CycleOnSimulator, PrinterInNormalModeIsForcedThenProgrammed) {
  SimCycle row("sim:mode=normal,flash_ms=3000");
  int64_t start = row.clock_.NowMs();
  ASSERT_TRUE(row.RunUntil(Done));
  EXPECT_THAT(row.Statuses(), Contains(kForcingText));
  EXPECT_THAT(row.Statuses(), Contains(kResettingText));
  EXPECT_EQ(row.Count(sim::SimEventKind::kBootModeCheck), 4) << "four checks, then forced";
  EXPECT_EQ(row.Count(sim::SimEventKind::kFinishLoad), 7);
  EXPECT_EQ(row.Count(sim::SimEventKind::kReset), 1);
  auto printer = row.Bench()->Printer(1);
  EXPECT_EQ(printer.File("Kernel.sy_"), ReadFile(DemoDir() + "Kernel.sy_"));
  EXPECT_EQ(printer.File("Run.sy_"), ReadFile(DemoDir() + "Run.sy_"));
  EXPECT_GT(row.clock_.NowMs() - start, 20000) << "forcing alone takes more than 20 s";
}

// Runs of DTR levels set by the station that alternate, 500 ms apart: their
// lengths and whether each ended with DTR off.
std::vector<std::pair<int, bool>> DtrPulseTrains(sim::SimPrinter& bench) {
  std::vector<sim::LineLevelChange> dtr;
  for (const auto& change : bench.LineLevels()) {
    if (change.line == sim::ControlLine::kDtr && change.cause == sim::LineCause::kEscape) {
      dtr.push_back(change);
    }
  }
  std::vector<std::pair<int, bool>> trains;
  size_t start = 0;
  for (size_t i = 1; i <= dtr.size(); ++i) {
    bool continues = i < dtr.size() && dtr[i].on != dtr[i - 1].on &&
                     dtr[i].t_ns - dtr[i - 1].t_ns == 500'000'000;
    if (!continues) {
      if (i - start >= 6) trains.emplace_back(static_cast<int>(i - start), !dtr[i - 1].on);
      start = i;
    }
  }
  return trains;
}

TEST(CycleOnSimulator, ForcingDrivesItsTwoDtrPulseTrains) {
  SimCycle row("sim:mode=normal,flash_ms=3000");
  ASSERT_TRUE(row.RunUntil(Downloading));
  // Twelve levels after the load, then the reset's twenty-four, ending off.
  EXPECT_THAT(DtrPulseTrains(*row.Bench()),
              ::testing::ElementsAre(std::pair{12, true}, std::pair{24, true}));
}

TEST(CycleOnSimulator, ResetBaudRateLoadsTheRunProgramForTheResetRate) {
  SimCycle row("sim:mode=normal,flash_ms=3000");
  row.dialog_.SetResetBaudRate(true);
  ASSERT_TRUE(row.RunUntil(Done));
  EXPECT_EQ(row.Count(sim::SimEventKind::kBaudReset), 1);
  EXPECT_EQ(row.Bench()->Printer(1).File("Run.sy_"), ReadFile(DemoDir() + "RunBaud.sy_"));
}

TEST(CycleOnSimulator, WrongSumsFailVerificationAndTheButtonRetries) {
  SimCycle row("sim:fault=wrong_sums@1,retry_ms=2000,flash_ms=3000");
  ASSERT_TRUE(row.RunUntil(Failed));
  row.RunFor(200);
  EXPECT_THAT(row.Statuses(), Contains("ERROR:  Verify Failed  Press Button on Dongle to Retry"));
  EXPECT_EQ(row.done_count_, 0);
  ASSERT_TRUE(row.RunUntil(Done)) << "the operator's button retries the same printer";
  EXPECT_THAT(row.Statuses(), Contains(kButtonRetryingText));
  EXPECT_EQ(row.Bench()->Printer(1).flash_count, 2);
}

TEST(CycleOnSimulator, PreProgramVerifyOfAPrinterThatHoldsTheFirmware) {
  SimCycle row("sim:main=file:" + DemoDir() + "firmware.bot,leave=reported");
  row.dialog_.SetPreProgramVerify(true);
  ASSERT_TRUE(row.RunUntil(Done));
  EXPECT_THAT(row.Statuses(), Contains(kCurrentVerifiedText));
  EXPECT_EQ(row.Count(sim::SimEventKind::kDownloadStart), 0) << "nothing is sent";
}

struct FaultCase {
  const char* what;
  std::string spec;
  SlotState ends_in;
  const char* shown;  // a status text the row shows on the way, or ""
};

TEST(CycleOnSimulator, PrintersThatMisbehaveNeverPassAsProgrammed) {
  // Each ends where the row shows it (and waits for the operator or the next
  // printer), in bounded time, and none is ever reported as programmed.
  const FaultCase cases[] = {
      // Forcing "works" as far as the station can tell, the image goes
      // nowhere, and the row waits for the flash until the button.
      {"never in boot mode", "sim:mode=normal,fault=no_boot", WaitingForFlash, ""},
      {"silent boot loader", "sim:mode=normal,fault=silent", NotInBootMode, kCannotTalkText},
      // Nothing was stored; the old program's sums do not verify.
      {"unlock rejected", "sim:mode=normal,fault=reject_unlock", Failed, ""},
      {"unplugged mid-download", "sim:fault=unplug@5000", Failed, kDisconnectAbortedText},
      // Programmed, but its reports are unreadable: never confirmed, and the
      // row starts over when it is unplugged.
      {"garbage replies", "sim:fault=garbage", LookingForPrinter, kDisconnectedRestartingText},
      {"never stops talking", "sim:fault=chatter", LookingForPrinter,
       kDisconnectedRestartingText},
  };
  for (const auto& c : cases) {
    SimCycle row(c.spec);
    row.RunFor(900000);
    EXPECT_EQ(row.State(), c.ends_in) << c.what;
    EXPECT_EQ(row.done_count_, 0) << c.what;
    if (*c.shown) {
      bool shown = false;
      for (const auto& text : row.Statuses()) shown |= text.find(c.shown) != std::string::npos;
      EXPECT_TRUE(shown) << c.what << " shows " << c.shown;
    }
  }
}

TEST(CycleOnSimulator, UnplugDuringTheDownloadIsReportedAsSuch) {
  SimCycle row("sim:fault=unplug@5000");
  ASSERT_TRUE(row.RunUntil(Failed));
  EXPECT_EQ(row.ErrorText(), kDisconnectAbortedText);
}

TEST(CycleOnSimulator, FlashThatNeverFinishesKeepsTheRowWaiting) {
  SimCycle row("sim:fault=flash_stuck");
  ASSERT_TRUE(row.RunUntil(WaitingForFlash));
  row.RunFor(120000);
  EXPECT_EQ(row.State(), WaitingForFlash);
  EXPECT_EQ(row.done_count_, 0);
}

TEST(CycleOnSimulator, OneRowServesABenchOfPrinters) {
  SimCycle row("sim:printers=3,mode=boot;normal;boot,flash_ms=2000", /*with_verification=*/false);
  row.RunFor(600000);
  EXPECT_EQ(row.done_count_, 3);
  EXPECT_EQ(row.Bench()->printers_seen(), 3);
}

// A firmware image of `size` bytes in a file of its own, gone with the object.
class TempImage {
 public:
  explicit TempImage(size_t size) : path_(dir_.File("image.bot")) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    dir_.Write("image.bot", image);
  }
  const std::string& path() const { return path_; }

 private:
  testing_support::TempDir dir_{"velloquin-image-"};
  std::string path_;
};

TEST(CycleOnSimulator, NoStreamByteLostOnPrintersThatAskForPauses) {
  // Printers slower than the line, with the default and with a small
  // buffer: each sends XOFF at half full and XON at a quarter. Whatever the
  // station still has queued when the XOFF goes out must fit in the other
  // half. Both downloads, on the same printers.
  struct Case {
    const char* what;
    const char* spec;
  } cases[] = {
      {"8 KB buffer, 6000 bytes/s", "sim:flash_ms=0,buffer=8192,consume=6000"},
      {"1 KB buffer, 6000 bytes/s", "sim:flash_ms=0,buffer=1024,consume=6000"},
      {"8 KB buffer, 2000 bytes/s", "sim:flash_ms=0,buffer=8192,consume=2000"},
  };
  TempImage image(60000);
  for (const Case& c : cases) {
    for (bool fast : {false, true}) {
      SimCycle row(c.spec, /*with_verification=*/false, image.path());
      row.SetFastDownload(fast);
      ASSERT_TRUE(row.RunUntil(Done)) << c.what << (fast ? ", fast" : ", default");
      // RunUntil checked the image byte for byte at Done.
      EXPECT_EQ(row.Count(sim::SimEventKind::kOverrun), 0) << c.what << (fast ? ", fast" : "");
      EXPECT_GT(row.Count(sim::SimEventKind::kXoff), 0) << c.what << ": the printer paused it";
    }
  }
}

// The events a printer records when the station only opened its port and
// looked at the lines: anything else means something reached the printer.
bool ReceivedNothing(sim::SimPrinter& bench) {
  for (const auto& e : bench.Events()) {
    using K = sim::SimEventKind;
    if (e.kind != K::kPlugIn && e.kind != K::kUnplug && e.kind != K::kPortOpened &&
        e.kind != K::kPortClosed) {
      ADD_FAILURE() << "the printer received: " << sim::SimEventName(e.kind) << " " << e.detail;
      return false;
    }
  }
  return true;
}

TEST(CycleOnSimulator, WithoutAnImageInHandNothingIsSentToThePrinter) {
  struct Case {
    const char* what;
    const char* expected_error;
  };
  const Case cases[] = {
      {"missing", kFileOpenErrorText},
      {"empty", kZeroLengthText},
      {"a folder, not a file", kFileOpenErrorText},
      {"gone after the row started", kFileOpenErrorText},
  };
  for (const auto& c : cases) {
    for (const char* spec : {"sim:flash_ms=3000", "sim:mode=normal,flash_ms=3000"}) {
      for (bool pre_verify : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", " + spec + (pre_verify ? ", pre-verify" : ""));
        testing_support::TempDir dir;
        SimCycle row(spec);
        row.dialog_.SetPreProgramVerify(pre_verify);
        std::string what = c.what;
        std::string path = dir.File("fw.bot");
        if (what == "empty") dir.Write("fw.bot", "");
        if (what == "a folder, not a file") std::filesystem::create_directory(path);
        if (what == "gone after the row started") dir.Write("fw.bot", "image");
        row.dialog_.SetFirmwarePath(path);
        ASSERT_TRUE(row.RunUntil(LookingForPrinter));
        if (what == "gone after the row started") std::filesystem::remove(path);
        ASSERT_TRUE(row.RunUntil(Failed, 60000));
        row.RunFor(300);
        EXPECT_EQ(row.ErrorText(), c.expected_error);
        EXPECT_THAT(row.Statuses(),
                    Contains(std::string(kErrorPrefix) + c.expected_error + kErrorSuffix));
        EXPECT_TRUE(ReceivedNothing(*row.Bench()));
        EXPECT_EQ(row.done_count_, 0);
      }
    }
  }
}

TEST(CycleOnSimulator, ImageGoneDuringTheBootModeChecksIsNeverForced) {
  testing_support::TempDir dir;
  std::string path = dir.Write("fw.bot", "image");
  SimCycle row("sim:mode=normal,flash_ms=3000");
  row.dialog_.SetFirmwarePath(path);
  ASSERT_TRUE(row.RunUntil(CheckingBootMode));
  std::filesystem::remove(path);
  ASSERT_TRUE(row.RunUntil(Failed, 60000));
  EXPECT_EQ(row.ErrorText(), kFileOpenErrorText);
  EXPECT_EQ(row.Count(sim::SimEventKind::kBootModeCheck), 4);
  EXPECT_EQ(row.Count(sim::SimEventKind::kUnlockRequest), 0);
  EXPECT_EQ(row.Count(sim::SimEventKind::kDeleteFile), 0);
  EXPECT_EQ(row.Count(sim::SimEventKind::kOpenWrite), 0);
  EXPECT_THAT(row.Statuses(), Not(Contains(kForcingText)));
}

}  // namespace
}  // namespace velloquin
