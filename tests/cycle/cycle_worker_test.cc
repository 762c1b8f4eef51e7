/*
 * Tests the cycle worker one pass at a time through CycleFixture, which gives it a scripted port,
 * a virtual clock and a dialog that records every status text. Each test builds a fresh fixture,
 * sets the script's replies and the dialog's options, and plugs a printer in with Printer(true).
 * It then drives passes with Run or RunUntil and checks the row's state, the shown texts, the
 * port's writes, configs and line events, and the virtual time spent. To reach a later stage, some
 * tests change the script, the firmware file or the port only after the row has reached a given
 * state.
 */
#include "cycle/cycle_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "cycle/firmware_download.h"
#include "cycle/forcing_boot_mode.h"
#include "support/cycle_fixture.h"

namespace velloquin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::Bytes;
using testing_support::CycleFixture;

// Info reply in which the file list includes Main.sy_, the sign that the printer holds the
// program; its sums are zero-padded hex with CRLF line ends.
constexpr char kInfoWithMain[] =
    "Boot Loader 2.1\r\nFiles: Kernel.sy_ Run.sy_ Main.sy_\r\n"
    "System CRC: 1A2B\r\nControl CRC Sum: 0003\r\nData CRC Sum: 0004\r\nTotal CRC Sum: 0005\r\n";
// Same sums as kInfoWithMain, but written unpadded, with a 0x prefix and with LF line ends; the
// pre-program test expects this to match, so the comparison goes by value and not by text.
constexpr char kVerifyMatching[] =
    "System CRC: 1A2B\nControl CRC Sum: 3\nData CRC Sum: 0x4\nTotal CRC Sum: 5\n";

// Commands the station wrote, in order, among the given ones.
int CountWrites(CycleFixture& f, const Bytes& bytes) {
  // Counts only whole write records equal to `bytes`; a command sent inside a larger write is not
  // counted.
  return static_cast<int>(std::count_if(f.Port().writes.begin(), f.Port().writes.end(),
                                        [&](const auto& w) { return w.bytes == bytes; }));
}

// With a 2500-byte image, the first progress text is ProgressText(1000, 2500): 1000*100/2500 = 40,
// plus one, gives 41%.
TEST(CycleWorker, NormalCycleShowsItsTextsInOrder) {
  CycleFixture f;
  f.script.boot_mode_replies = {{'P'}};
  f.script.info_text = kInfoWithMain;
  std::string path = f.MakeFirmware(2500);
  f.Printer(true);
  ASSERT_TRUE(f.RunUntil(Done));
  // Three more passes in Done each show kDoneText again, so Done appears four times in the
  // expected list.
  f.Run(3);
  // Unplugging the printer in Done is what sends the row back to Restarting with the disconnect
  // text.
  f.Printer(false);
  ASSERT_TRUE(f.RunUntil(Restarting));
  EXPECT_THAT(f.Statuses(),
              ElementsAre(kWaitingForStartText, kOpeningPortText, kLookingForPrinterText,
                          kCheckingBootModeText, kOpeningDataFileText, kFlashStartedText,
                          "Flash Update In Progress, 41% Data Sent " + std::string(41, '*'),
                          "Flash Update In Progress, 61% Data Sent " + std::string(61, '*'),
                          "Flash Update In Progress, 61% Data Sent " + std::string(61, '*'),
                          std::string("Flash Update DONE. \r\nFile Downloaded: ") + path,
                          kWaitingForFlashText, kDoneText, kDoneText, kDoneText, kDoneText,
                          kDisconnectedRestartingText));
  // The image went out unchanged, in chunks of 1000, 1000 and 500 bytes,
  // after the baud-rate shift and a reopen at 115200 8N2.
  std::vector<size_t> chunks;
  // Commands are short, so any write of 500 bytes or more is taken to be an image chunk: 2500 =
  // 1000 + 1000 + 500.
  for (const auto& w : f.Port().writes) {
    if (w.bytes.size() >= 500) chunks.push_back(w.bytes.size());
  }
  EXPECT_THAT(chunks, ElementsAre(1000, 1000, 500));
  EXPECT_EQ(CountWrites(f, BaudShiftCommand), 1);
  bool saw_download_speed = false;
  // Each config records the serial settings applied; 115200 with two stop bits marks the reopen at
  // download speed.
  for (const auto& c : f.Port().configs) {
    if (c.dcb.baud_rate == 115200 && c.dcb.stop_bits == kTwoStopBits) saw_download_speed = true;
  }
  EXPECT_TRUE(saw_download_speed);
  f.Run(1);
  EXPECT_EQ(*f.slot.InfoText, "");  // a new cycle empties it
}

struct BootModeCase {
  const char* what;
  std::vector<Bytes> replies;
  int32_t after;
  int checks;
};

// The row decides after at most four checks, and a reply that begins with 'P' counts as boot mode
// even with trailing bytes.
TEST(CycleWorker, BootModeCheckRetriesThenDecides) {
  const BootModeCase cases[] = {
      {"'P' at once", {{'P'}}, Downloading, 1},
      {"'P' on the fourth try", {{'x'}, {'y'}, {'z'}, {'P', 'Q'}}, Downloading, 4},
      {"four wrong answers", {{'R'}}, ForcingBootMode, 4},
      {"silent four times", {}, ForcingBootMode, 4},
  };
  for (const auto& c : cases) {
    CycleFixture f;
    f.script.boot_mode_replies = c.replies;
    f.Printer(true);
    ASSERT_TRUE(f.RunUntil(CheckingBootMode)) << c.what;
    int64_t before = f.channel.clock.NowMs();
    // The cap of ten passes keeps the test from spinning if the state never leaves
    // CheckingBootMode.
    for (int i = 0; i < 10 && f.State() == CheckingBootMode; ++i) f.Run(1);
    EXPECT_EQ(f.State(), c.after) << c.what;
    EXPECT_EQ(f.boot_mode_checks, c.checks) << c.what;
    EXPECT_GT(f.channel.clock.NowMs(), before);
  }
}

// Four failed writes end the checks; clearing the error does not leave NotInBootMode, only the
// button does.
TEST(CycleWorker, FourFailedSendsGiveNotInBootModeUntilTheButton) {
  CycleFixture f;
  f.Printer(true);
  ASSERT_TRUE(f.RunUntil(CheckingBootMode));
  f.Port().write_error = EIO;
  f.Run(4);
  EXPECT_EQ(f.State(), NotInBootMode);
  f.Port().write_error = 0;
  f.Run(3);
  EXPECT_EQ(f.State(), NotInBootMode);
  EXPECT_EQ(f.dialog.LastStatus(CycleFixture::kStatusId), kNotInBootModeText);
  f.Button(true);
  int64_t before = f.channel.clock.NowMs();
  f.Run(1);
  EXPECT_EQ(f.State(), Restarting);
  EXPECT_EQ(f.dialog.LastStatus(CycleFixture::kStatusId), kButtonRetryingText);
  // The button retry waits exactly 2000 ms of virtual time before Restarting.
  EXPECT_EQ(f.channel.clock.NowMs() - before, 2000);
}

TEST(CycleWorker, ResetBaudRateSendsTheResetAndAlwaysForces) {
  CycleFixture f;
  f.dialog.SetResetBaudRate(true);
  f.script.boot_mode_replies = {{'P'}};
  f.Printer(true);
  ASSERT_TRUE(f.RunUntil(CheckingBootMode));
  // Records are cleared so that writes[0] is this pass's BootModeCheck and not an earlier write.
  f.Port().ClearRecords();
  f.Run(1);
  // A 'P' reply is not enough here: with ResetBaudRate set, the row forces boot mode after sending
  // BaudResetCommand 100 ms after the check.
  EXPECT_EQ(f.State(), ForcingBootMode);
  ASSERT_GE(f.Port().writes.size(), 2u);
  EXPECT_EQ(f.Port().writes[0].bytes, BootModeCheck);
  EXPECT_EQ(f.Port().writes[1].bytes, BaudResetCommand);
  EXPECT_EQ(f.Port().writes[1].time_ms - f.Port().writes[0].time_ms, 100);
}

TEST(CycleWorker, PreProgramVerifyMatchGoesToDoneWithTheBlink) {
  CycleFixture f;
  f.dialog.SetPreProgramVerify(true);
  f.dialog.SetVerifyFileText(f.WriteFile("fw.ver", kVerifyMatching));
  f.script.info_text = kInfoWithMain;
  f.Printer(true);
  ASSERT_TRUE(f.RunUntil(VerifyingBeforeProgram));
  // Cleared so that only the line changes from the verifying pass are looked at.
  f.Port().line_events.clear();
  int64_t before = f.channel.clock.NowMs();
  f.Run(1);
  EXPECT_EQ(f.State(), Done);
  EXPECT_THAT(f.Statuses(), Contains(kCurrentVerifiedText));
  // DTR on, then off/on/off/on/off a second each.
  std::vector<std::pair<int64_t, LineFunction>> dtr;
  for (const auto& e : f.Port().line_events) {
    if (e.function == LineFunction::kSetDtr || e.function == LineFunction::kClearDtr) {
      dtr.emplace_back(e.time_ms - before, e.function);
    }
  }
  ASSERT_GE(dtr.size(), 6u);
  // The blink is the last six DTR changes: set and clear at t, then set, clear, set and clear 1000
  // ms apart, and the pass ends 5000 ms after t.
  std::vector<std::pair<int64_t, LineFunction>> tail(dtr.end() - 6, dtr.end());
  int64_t t = tail[0].first;
  EXPECT_THAT(tail, ElementsAre(std::pair{t, LineFunction::kSetDtr},
                                std::pair{t, LineFunction::kClearDtr},
                                std::pair{t + 1000, LineFunction::kSetDtr},
                                std::pair{t + 2000, LineFunction::kClearDtr},
                                std::pair{t + 3000, LineFunction::kSetDtr},
                                std::pair{t + 4000, LineFunction::kClearDtr}));
  EXPECT_EQ(f.channel.clock.NowMs() - before - t, 5000);
}

TEST(CycleWorker, PreProgramVerifyMismatchProgramsThePrinter) {
  CycleFixture f;
  f.dialog.SetPreProgramVerify(true);
  f.dialog.SetVerifyFileText(f.WriteFile("fw.ver", "System CRC: 9999\n"));
  f.script.info_text = kInfoWithMain;
  f.Printer(true);
  ASSERT_TRUE(f.RunUntil(VerifyingBeforeProgram));
  f.Run(1);
  // A mismatch goes to CheckingBootMode, and the next pass forces without sending any
  // BootModeCheck.
  EXPECT_EQ(f.State(), CheckingBootMode);
  f.Run(1);
  EXPECT_EQ(f.State(), ForcingBootMode) << "pre-program verify always forces";
  EXPECT_EQ(f.boot_mode_checks, 0) << "no BootModeCheck is sent on this path";
}

// The shift to 115200 baud before the download is for serial ports: COM
// names in upper case, and the names that are a serial port in their own
// right (the device paths: tests/iocomm/port_names_linux_test.cc). Lower-case
// "com1:" stays at 19200.
TEST(CycleWorker, BaudShiftGoesByWhetherThePortBoxNamesASerialPort) {
  const std::pair<const char*, bool> cases[] = {
      {"COM1:", true},
      {"com1:", false},
      {"sim:mode=boot", true},
      {"rfc2217://10.0.0.9:4001", true},
  };
  for (auto [name, shifted] : cases) {
    SCOPED_TRACE(name);
    CycleFixture f;
    f.dialog.SetPortName(name);
    // Maps each name to the fixture's port, so only the name decides whether the shift and the
    // 115200 reopen happen.
    f.channel.opener.Add(name, f.channel.port);  // the row's port, whatever its name
    f.script.boot_mode_replies = {{'P'}};
    f.MakeFirmware(1500);
    f.Printer(true);
    ASSERT_TRUE(f.RunUntil(WaitingForFlash));
    EXPECT_EQ(CountWrites(f, BaudShiftCommand), shifted ? 1 : 0);
    bool saw_download_speed = false;
    for (const auto& c : f.Port().configs) {
      if (c.dcb.stop_bits == kTwoStopBits && c.dcb.baud_rate == 115200) saw_download_speed = true;
    }
    EXPECT_EQ(saw_download_speed, shifted);
  }
}

struct DownloadFailureCase {
  const char* what;
  size_t size;          // firmware bytes (0: empty file)
  bool missing;         // no firmware file at all
  int write_error_at;   // fail the Nth chunk write (0: none)
  const char* error_text;
};

// Each case reaches Downloading first and then breaks the file or the port, so the failure falls
// in the download pass itself.
TEST(CycleWorker, DownloadFailuresEndInFailedWithTheirText) {
  const DownloadFailureCase cases[] = {
      {"missing file", 0, true, 0, kFileOpenErrorText},
      {"empty file", 0, false, 0, kZeroLengthText},
      {"chunk write fails", 3000, false, 2, kOutputErrorText},
  };
  for (const auto& c : cases) {
    CycleFixture f;
    f.script.boot_mode_replies = {{'P'}};
    // The row's interlock passed with an image; the download meets what
    // became of the file after that.
    if (c.size > 0) f.MakeFirmware(c.size);
    f.Printer(true);
    ASSERT_TRUE(f.RunUntil(Downloading)) << c.what;
    if (c.missing) {
      f.dialog.SetFirmwarePath((f.dir / "nothing.bot").string());
    } else if (c.size == 0) {
      f.MakeFirmware(0);
    }
    int chunks = 0;  // outlives the responder's use of it
    if (c.write_error_at) {
      f.Port().SetResponder([&](const Bytes& w, Bytes*) {
        // With write_error_at = 2, the first 1000-byte chunk brings `chunks` to 1, max_write drops
        // to 10, and the second chunk's short write gives kOutputErrorText.
        if (w.size() == 1000 && ++chunks == c.write_error_at - 1) f.Port().max_write = 10;
      });
    }
    f.Run(1);
    EXPECT_EQ(f.State(), Failed) << c.what;
    EXPECT_EQ(f.worker->ErrorText(), c.error_text) << c.what;
    // Every failure path closes the firmware file before leaving the pass.
    EXPECT_EQ(f.slot.FirmwareFile, nullptr) << c.what << ": the file is closed";
    // The error status is shown one pass after the row enters Failed.
    f.Run(1);
    EXPECT_EQ(f.dialog.LastStatus(CycleFixture::kStatusId),
              std::string(kErrorPrefix) + c.error_text + kErrorSuffix);
  }
}

struct MidDownloadCase {
  const char* what;
  int at_chunk;  // the event happens as this 1000-byte chunk is written
  std::function<void(CycleFixture&, const std::string& firmware)> event;
  const char* error_text;
  bool last_chunk;  // no chunk goes out after the event
};

// The responder fires the event while the at_chunk-th 1000-byte chunk of a 5000-byte image is
// written.
TEST(CycleWorker, DownloadInterruptedBetweenChunksFails) {
  const MidDownloadCase cases[] = {
      {"printer unplugged", 2, [](CycleFixture& f, const std::string&) { f.Port().modem_status = 0; },
       kDisconnectAbortedText, true},
      {"stop request", 3,
       [](CycleFixture& f, const std::string&) { f.slot.State.store(StopRequested); },
       kShutdownAbortedText, true},
      // A file cut short while it is sent is never reported as sent.
      {"firmware file truncated", 2,
       [](CycleFixture&, const std::string& firmware) {
         std::filesystem::resize_file(firmware, 2500);
       },
       // Bytes the file buffer already held may still go out; the download
       // fails all the same once the end comes short.
       kFileChangedText, false},
  };
  for (const auto& c : cases) {
    CycleFixture f;
    f.script.boot_mode_replies = {{'P'}};
    std::string firmware = f.MakeFirmware(5000);
    f.Printer(true);
    ASSERT_TRUE(f.RunUntil(Downloading)) << c.what;
    int chunks = 0;
    // modem_status = 0 drops every modem line, which the row reads as an unplug between chunks.
    f.Port().SetResponder([&](const Bytes& w, Bytes*) {
      if (w.size() == 1000 && ++chunks == c.at_chunk) c.event(f, firmware);
    });
    f.Run(1);
    if (c.last_chunk) {
      EXPECT_EQ(chunks, c.at_chunk) << c.what << ": no chunk after the event";
    }
    EXPECT_EQ(f.State(), Failed) << c.what;
    EXPECT_EQ(f.worker->ErrorText(), c.error_text) << c.what;
    EXPECT_EQ(f.slot.FirmwareFile, nullptr) << c.what;
  }
}

// A stop request from Failed makes the pass go to Exiting; unlike Run(), a single Step does not
// reach Terminated.
TEST(CycleWorker, StopAfterAnAbortedDownloadEndsTheWorker) {
  CycleFixture f;
  f.Run(1);  // Restarting: the row has its channel
  f.SetState(Failed);
  f.Run(1);
  f.SetState(StopRequested);
  f.Run(1);
  EXPECT_EQ(f.State(), Exiting);
}

// Flow control only adds time: both cases still end in WaitingForFlash and never in Failed.
TEST(CycleWorker, FlowControlDelaysChunksButNeverFailsThem) {
  struct Case {
    const char* what;
    Bytes reply;
    int64_t min_extra_ms;
  } cases[] = {
      {"XOFF then XON: the last byte decides, no wait", {kXoff, kXon}, 0},
      {"XOFF and nothing more: 102 repetitions, then the chunk anyway", {kXoff}, 102 * 210},
  };
  for (const auto& c : cases) {
    CycleFixture f;
    f.script.boot_mode_replies = {{'P'}};
    f.MakeFirmware(2000);
    f.Printer(true);
    ASSERT_TRUE(f.RunUntil(Downloading)) << c.what;
    f.script.download_reply = c.reply;
    int64_t before = f.channel.clock.NowMs();
    f.Run(1);
    EXPECT_EQ(f.State(), WaitingForFlash) << c.what;
    int64_t took = f.channel.clock.NowMs() - before;
    // XOFF alone waits 102 times 210 ms, at least 21420 ms, before the chunk goes out anyway.
    EXPECT_GE(took, c.min_extra_ms) << c.what;
    if (c.min_extra_ms == 0) {
      EXPECT_LT(took, 10000) << c.what;
    }
  }
}

// The percent is sent*100/total rounded down, plus one: 0 of 1000 gives 1%, and 199000 of 200000
// gives 99 + 1 = 100%.
TEST(CycleWorker, ProgressTextRule) {
  EXPECT_EQ(ProgressText(0, 1000), "Flash Update In Progress, 1% Data Sent *");
  EXPECT_EQ(ProgressText(1000, 2500), "Flash Update In Progress, 41% Data Sent " + std::string(41, '*'));
  EXPECT_EQ(ProgressText(199000, 200000),
            "Flash Update In Progress, 100% Data Sent " + std::string(100, '*'));
  // Over 4 GiB: no wrap of the 32-bit product, no division by a zero low part.
  EXPECT_EQ(ProgressText(uint64_t{3} << 31, uint64_t{1} << 33),
            "Flash Update In Progress, 76% Data Sent " + std::string(76, '*'));
}

TEST(CycleWorker, WaitingForFlashQueriesFirstAndThenEvery152ndPass) {
  CycleFixture f;
  f.script.boot_mode_replies = {{'P'}};
  f.script.info_text = "Boot Loader 2.1\r\nFiles: Kernel.sy_ Run.sy_\r\n";  // not written yet
  f.MakeFirmware(1000);
  f.Printer(true);
  ASSERT_TRUE(f.RunUntil(WaitingForFlash));
  // Each query is two probes around the unlock and the info request: all
  // three are InfoRequest bytes on the line.
  auto infos = [&] { return CountWrites(f, InfoRequest); };
  int before = infos();
  f.Run(1);
  int per_query = infos() - before;
  EXPECT_EQ(per_query, 3) << "first pass queries at once";
  // After the first query, the next 151 passes send no InfoRequest, and the 152nd pass queries
  // again.
  f.Run(151);
  EXPECT_EQ(infos(), before + per_query);
  f.Run(1);
  EXPECT_EQ(infos(), before + 2 * per_query) << "then every 152nd pass";
  f.script.info_text = kInfoWithMain;
  // Once the info lists Main.sy_, the next query moves the row to VerifyingAfterProgram within 152
  // passes.
  f.Run(152);
  EXPECT_EQ(f.State(), VerifyingAfterProgram);
  EXPECT_THAT(*f.slot.InfoText, HasSubstr("main.sy"));
  f.Run(1);
  EXPECT_EQ(f.State(), Done) << "no verification file chosen";
}

TEST(CycleWorker, ButtonWinsOverDisconnectInDoneAndWaitingForFlash) {
  for (SlotState state : {Done, WaitingForFlash}) {
    CycleFixture f;
    f.script.boot_mode_replies = {{'P'}};
    f.MakeFirmware(1000);
    f.Printer(true);
    ASSERT_TRUE(f.RunUntil(WaitingForFlash));
    if (state == Done) {
      f.script.info_text = kInfoWithMain;
      ASSERT_TRUE(f.RunUntil(Done, 5));
      // Two passes are spent in Done first so that the unplug and the button fall in a pass that
      // reads the lines.
      f.Run(2);  // the first two passes do not look at the lines
    }
    f.Printer(false);
    f.Button(true);
    // With the printer unplugged and the button down in the same pass, the button's restart text
    // is the one shown.
    ASSERT_TRUE(f.RunUntil(Restarting, 200)) << state;
    EXPECT_EQ(f.dialog.LastStatus(CycleFixture::kStatusId), kButtonRestartingText) << state;
  }
}

TEST(CycleWorker, DoneIgnoresTheButtonInItsFirstTwoPasses) {
  CycleFixture f;
  f.script.boot_mode_replies = {{'P'}};
  f.script.info_text = kInfoWithMain;
  f.MakeFirmware(1000);
  f.Printer(true);
  ASSERT_TRUE(f.RunUntil(Done));
  f.Button(true);
  // The button is held through Done's first two passes and takes effect only on the third.
  f.Run(2);
  EXPECT_EQ(f.State(), Done);
  f.Run(1);
  EXPECT_EQ(f.State(), Restarting);
}

TEST(CycleWorker, PostProgramVerifyMismatchFails) {
  CycleFixture f;
  f.script.boot_mode_replies = {{'P'}};
  f.script.info_text = kInfoWithMain;
  // The control sum 9 differs from the 0003 in the info, so the post-program verify fails even
  // though the System CRC matches.
  f.dialog.SetVerifyFileText(f.WriteFile("fw.ver", "System CRC: 1A2B\nControl CRC Sum: 9\n"));
  f.MakeFirmware(1000);
  f.Printer(true);
  ASSERT_TRUE(f.RunUntil(Failed));
  f.Run(1);
  EXPECT_EQ(f.dialog.LastStatus(CycleFixture::kStatusId),
            "ERROR:  Verify Failed  Press Button on Dongle to Retry");
  EXPECT_THAT(f.Statuses(), Not(Contains(kDoneText)));
}

TEST(CycleWorker, DoneBlinkKeepsDtrAndRtsOpposite) {
  CycleFixture f;
  f.script.boot_mode_replies = {{'P'}};
  f.script.info_text = kInfoWithMain;
  f.MakeFirmware(1000);
  f.Printer(true);
  ASSERT_TRUE(f.RunUntil(Done));
  // In each of Done's blink passes, DTR and RTS are at opposite levels.
  for (int i = 0; i < 6; ++i) {
    f.Run(1);
    EXPECT_NE(f.Port().dtr, f.Port().rts) << "pass " << i;
  }
}

TEST(CycleWorker, StopFromEveryWaitingStateEndsWithinAPass) {
  for (SlotState state : {LookingForPrinter, NotInBootMode, Failed, Done}) {
    CycleFixture f;
    f.Printer(state != LookingForPrinter);
    ASSERT_TRUE(f.RunUntil(LookingForPrinter));
    // The waiting state is set directly; one pass runs in it before the stop request arrives.
    if (state != LookingForPrinter) f.SetState(state);
    f.Run(1);
    f.SetState(StopRequested);
    // Run returns 0 once the stop is handled and leaves the row Terminated, with the abort and
    // terminated texts shown last and the channel released.
    EXPECT_EQ(f.worker->Run(), 0);
    EXPECT_EQ(f.State(), Terminated);
    auto texts = f.Statuses();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], kAbortingText) << state;
    EXPECT_EQ(texts.back(), kTerminatedText) << state;
    EXPECT_EQ(f.slot.Channel, nullptr);
  }
}

TEST(CycleWorker, PortThatWillNotOpenIsRetriedAboutEverySecond) {
  CycleFixture f;
  f.Port().open_error = EBUSY;
  f.Run(1);  // Restarting
  int64_t before = f.channel.clock.NowMs();
  // Each failed open costs 1100 ms of virtual time, so three passes take 3300 ms and the row stays
  // in OpeningPort.
  f.Run(3);
  EXPECT_EQ(f.State(), OpeningPort);
  EXPECT_EQ(f.channel.clock.NowMs() - before, 3 * 1100);
  // Once the name is set and the open error is cleared, a single pass opens the port and the row
  // reaches LookingForPrinter.
  f.dialog.SetPortName("COM1:");
  f.Port().open_error = 0;
  f.Run(1);
  EXPECT_EQ(f.State(), LookingForPrinter);
}

}  // namespace
}  // namespace velloquin
