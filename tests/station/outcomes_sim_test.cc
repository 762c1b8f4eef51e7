// Outcomes of whole printer stories: the real cycle worker against the
// simulated printer, in virtual time, with the station model as its row. What
// the model concludes from the row's states and texts must match what really
// happened to the printer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bootloader/protocol_context.h"
#include "bootloader/verification_file.h"
#include "cycle/cycle_worker.h"
#include "cycle/row_controls.h"
#include "sim/sim_opener.h"
#include "station/station_model.h"
#include "support/memory_settings_store.h"
#include "support/recording_log.h"

namespace velloquin {
namespace {

// The demo firmware, verification file and unlock key are read from the source tree.
const std::string kDemo = std::string(VELLOQUIN_SOURCE_DIR) + "/demo/";

// One station row wired to a simulated printer, with everything on one VirtualClock. The spec is
// stored as COM1's port setting, and Bench() finds the simulated printer by that same spec.
class StoryRow {
 public:
  // clock_ and table_ are declared before model_, so they exist when model_ is built from them.
  explicit StoryRow(const std::string& spec) : model_(&table_, &clock_) {
    std::string error;
    key_ = UnlockKeyTable::Load(kDemo + "UnlockKey.bin", &error);
    opener_ = std::make_unique<sim::SimSerialOpener>(&clock_, key_);
    spec_ = spec;
    settings_.SetText(testing_support::kChannelKey + "\\Ports", "COM1", spec);
    env_.clock = &clock_;
    env_.serial = opener_.get();
    env_.settings = &settings_;
    env_.log = &log_;
    env_.backoff = &backoff_;
    context_.dialog = &model_;
    context_.clock = &clock_;
    context_.unlock_key = key_;
    context_.boot_directory = kDemo;
    context_.log = &log_;
    context_.channel_env = env_;
    // These paths come back in each finished printer's record.
    model_.SetFirmwarePath(kDemo + "firmware.bot");
    model_.SetVerifyFileText(kDemo + "firmware.ver");
    slot().PortControlId = RowPortControlIds[0];
    slot().StatusControlId = RowStatusControlIds[0];
    // Slot 0 takes row 0's control ids and starts in Restarting.
    slot().State = Restarting;
    // The worker is built last, once the slot and context are filled in.
    worker_ = std::make_unique<CycleWorker>(&slot(), context_);
  }
  ~StoryRow() {
    // The worker goes first, before the slot it points at is cleared.
    worker_.reset();
    slot().Clear();
  }
  PortSlot& slot() { return table_.Slots[0]; }
  // Runs passes until `done` says so or `max_ms` of virtual time went by.
  bool RunUntil(const std::function<bool()>& done, int64_t max_ms = 900000) {
    // Each pass polls the model before testing done, so done sees what the last Step set. The loop
    // relies on Step advancing clock_, and it also ends once the slot reaches Exiting.
    int64_t end = clock_.NowMs() + max_ms;
    while (clock_.NowMs() < end && slot().State != Exiting) {
      model_.PollStates();
      if (done()) return true;
      worker_->Step();
    }
    // One last poll and check, so a state reached in the final step still counts.
    model_.PollStates();
    return done();
  }
  void RunFor(int64_t ms) {
    RunUntil([] { return false; }, ms);
  }
  // Asks the worker to stop, gives it up to 60 s of virtual time to reach Exiting, then has the
  // model finish any printers it still holds.
  void Stop() {
    slot().State = StopRequested;
    RunUntil([&] { return slot().State == Exiting; }, 60000);
    model_.FinishPrinters();
  }
  std::vector<FinishedPrinter> Finished() { return model_.TakeFinishedPrinters(); }
  std::shared_ptr<sim::SimPrinter> Bench() { return opener_->Find(spec_); }

  VirtualClock clock_;
  SlotTable table_;
  StationModel model_;

 private:
  std::shared_ptr<const UnlockKeyTable> key_;
  std::unique_ptr<sim::SimSerialOpener> opener_;
  std::string spec_;
  testing_support::MemorySettingsStore settings_;
  testing_support::RecordingLog log_;
  ReconnectBackoff backoff_;
  ChannelEnv env_;
  ProtocolContext context_;
  std::unique_ptr<CycleWorker> worker_;
};

TEST(OutcomesOnSimulator, RetryThenPassIsOneProgrammedPrinterOfTwoAttempts) {
  // wrong_sums@1 makes the first flash's sums wrong, so the worker retries after retry_ms and the
  // second flash matches.
  StoryRow row("sim:fault=wrong_sums@1,retry_ms=2000,flash_ms=3000");
  bool ok = row.RunUntil(
      [&] { return row.slot().State == Done && row.Bench()->Printer(1).flash_count == 2; });
  ASSERT_TRUE(ok);
  // Unplugging lets the model finish this printer, and the 5 s run gives it time to see that.
  row.Bench()->Unplug();
  row.RunFor(5000);
  std::vector<FinishedPrinter> finished = row.Finished();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].result.outcome, Outcome::kProgrammed);
  EXPECT_EQ(finished[0].result.attempts, 2);
  EXPECT_EQ(finished[0].printer_id, "01-1");
}

// What the record takes from the row: the bytes sent over both attempts,
// the sums the printer reported, where the time went.
TEST(OutcomesOnSimulator, TheRecordFieldsOfAPrinterProgrammedOnTheRetry) {
  StoryRow row("sim:fault=wrong_sums@1,retry_ms=2000,flash_ms=3000");
  ASSERT_TRUE(row.RunUntil(
      [&] { return row.slot().State == Done && row.Bench()->Printer(1).flash_count == 2; }));
  row.Bench()->Unplug();
  row.RunFor(5000);
  std::vector<FinishedPrinter> finished = row.Finished();
  ASSERT_EQ(finished.size(), 1u);
  const PrinterResult& result = finished[0].result;
  const auto image_size = static_cast<uint64_t>(std::filesystem::file_size(kDemo + "firmware.bot"));
  // Both attempts sent the whole image, so bytes_sent is twice the file size.
  EXPECT_EQ(result.bytes_sent, 2 * image_size);
  std::string verification;
  ASSERT_TRUE(ReadVerificationText(kDemo + "firmware.ver", &verification));
  std::array<int32_t, 4> expected{};
  ASSERT_TRUE(ReportedSums(verification, &expected));
  ASSERT_TRUE(result.has_reported_sums);
  EXPECT_EQ(result.reported_sums, expected);  // the second attempt's, which matched
  EXPECT_GT(result.phases.download_ms, 0);
  // Two flash waits of at least flash_ms (3000) each.
  EXPECT_GE(result.phases.flash_wait_ms, 2 * 3000);
  EXPECT_GT(result.phases.looking_ms, 0);
  EXPECT_EQ(result.phases.forcing_ms, 0);  // the printer was in boot-load mode
  // The timed phases cannot add up to more than the span from start to decision.
  EXPECT_LE(result.phases.download_ms + result.phases.flash_wait_ms + result.phases.verify_ms,
            result.decided_ms - result.started_ms);
  EXPECT_EQ(finished[0].firmware_path, kDemo + "firmware.bot");
  EXPECT_EQ(finished[0].verify_line, kDemo + "firmware.ver");
}

TEST(OutcomesOnSimulator, UnplugMidDownloadIsVanished) {
  // unplug@5000 sets unplug_at_byte to 5000, so the printer drops during the download.
  StoryRow row("sim:fault=unplug@5000");
  ASSERT_TRUE(row.RunUntil([&] { return row.slot().State == Failed; }));
  row.RunFor(1000);
  // The row's outcome counts are indexed by Outcome and already show the vanish before Stop.
  EXPECT_EQ(row.model_.Row(0).counts.outcomes[static_cast<size_t>(Outcome::kVanished)], 1);
  row.Stop();
  std::vector<FinishedPrinter> finished = row.Finished();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].result.outcome, Outcome::kVanished);
  // Cut off after its first few chunks.
  EXPECT_GT(finished[0].result.bytes_sent, 0u);
  EXPECT_LT(finished[0].result.bytes_sent, std::filesystem::file_size(kDemo + "firmware.bot"));
}

TEST(OutcomesOnSimulator, StopMidDownloadIsAborted) {
  StoryRow row("sim:flash_ms=3000");
  // Stop is asked as soon as the row enters Downloading.
  ASSERT_TRUE(row.RunUntil([&] { return row.slot().State == Downloading; }));
  row.Stop();
  std::vector<FinishedPrinter> finished = row.Finished();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].result.outcome, Outcome::kAborted);
}

TEST(OutcomesOnSimulator, PreProgramVerifyMatchIsAlreadyCurrent) {
  // The simulated printer already holds the demo firmware as its main program, so a verify before
  // programming finds matching sums.
  StoryRow row("sim:main=file:" + kDemo + "firmware.bot,leave=reported");
  row.model_.SetPreProgramVerify(true);
  ASSERT_TRUE(row.RunUntil([&] { return row.slot().State == Done; }));
  row.RunFor(60000);
  std::vector<FinishedPrinter> finished = row.Finished();
  // Only the first finished record is checked.
  ASSERT_GE(finished.size(), 1u);
  EXPECT_EQ(finished[0].result.outcome, Outcome::kAlreadyCurrent);
  EXPECT_EQ(finished[0].result.attempts, 1);
  // Asked and compared, nothing sent.
  EXPECT_GT(finished[0].result.phases.verify_ms, 0);
  EXPECT_EQ(finished[0].result.phases.download_ms, 0);
  EXPECT_EQ(finished[0].result.bytes_sent, 0u);
  EXPECT_TRUE(finished[0].result.has_reported_sums);
}

}  // namespace
}  // namespace velloquin
