// The fast download's pacing on a recording port in virtual time: how long
// each chunk waits, for which bytes from the printer, and what it keeps
// queued; and the default download's pacing beside it, unchanged.
#include "cycle/fast_download.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

#include "bootloader/commands.h"
#include "support/cycle_fixture.h"
#include "support/memory_settings_store.h"

namespace velloquin {
namespace {

using testing_support::Bytes;
using testing_support::CycleFixture;
using testing_support::WriteRecord;

// 115200 baud, 8 data bits, no parity, 2 stop bits: 11 bits, 95.486 us.
constexpr int64_t kDownloadByteNs = 95487;

// Runs a row into Downloading, then the whole download in one pass, and
// returns the chunks it wrote (the baud shift left out).
std::vector<WriteRecord> Download(CycleFixture& f, bool fast, size_t image_size) {
  f.context.fast_download = fast;
  f.script.boot_mode_replies = {{'P'}};
  f.MakeFirmware(image_size);
  f.Printer(true);
  EXPECT_TRUE(f.RunUntil(Downloading));
  f.Port().ClearRecords();
  f.Run(1);
  EXPECT_EQ(f.State(), WaitingForFlash);
  std::vector<WriteRecord> chunks;
  for (const WriteRecord& write : f.Port().writes) {
    if (write.bytes != BaudShiftCommand) chunks.push_back(write);
  }
  return chunks;
}

struct SpacingCase {
  const char* what;
  bool fast;
  Bytes reply;       // after every chunk, at once
  Bytes late_reply;  // and 300 ms after it
  int64_t gap_ms;    // from the first chunk's write to the second's
};

TEST(FastDownload, ChunkWaitsByModeAndByWhatThePrinterSent) {
  const Bytes xoff{kXoff};
  const Bytes xon{kXon};
  const SpacingCase cases[] = {
      // Default: a drain read waits out 100 + 10 ms before every chunk.
      {"default, printer silent", false, {}, {}, 110},
      {"default, XOFF then XON: the XON decides", false, {kXoff, kXon}, {}, 110},
      // Drain 110; XOFF loop: a read that times out at 220, pause to 320, the
      // XON read at once, pause to 420.
      {"default, XON 300 ms after the XOFF", false, xoff, xon, 420},
      {"default, XOFF and nothing more", false, xoff, {}, 110 + 102 * 210},
      // Fast: the look at the input lasts until the first chunk's 95.5 ms
      // on the line less the 100 bytes (9.5 ms) kept queued, rounded up.
      {"fast, printer silent", true, {}, {}, 86},
      {"fast, XOFF then XON: the XON decides", true, {kXoff, kXon}, {}, 86},
      // XOFF seen by 86; the wait is the default's: a read timing out at
      // 196, pause to 296, the XON read at 300, pause to 400.
      {"fast, XON 300 ms after the XOFF", true, xoff, xon, 400},
      {"fast, XOFF and nothing more: 102 repetitions, then the chunk",
       true,
       xoff,
       {},
       86 + 102 * 210},
  };
  for (const SpacingCase& c : cases) {
    CycleFixture f;
    f.script.download_reply = c.reply;
    f.script.download_late_reply = c.late_reply;
    f.script.download_late_ms = 300;
    std::vector<WriteRecord> chunks = Download(f, c.fast, 2000);
    ASSERT_EQ(chunks.size(), 2u) << c.what;
    EXPECT_EQ(chunks[1].time_ms - chunks[0].time_ms, c.gap_ms) << c.what;
    // Each repetition of an XOFF wait reads with the default's time-out.
    bool waited_for_xon = c.gap_ms > 200;
    bool drain_timeout_used = false;
    for (const CommTimeoutValues& t : f.Port().timeouts) {
      drain_timeout_used |= t.read_total_constant == 100 && t.read_total_multiplier == 10;
    }
    EXPECT_EQ(drain_timeout_used, !c.fast || waited_for_xon) << c.what;
  }
}

TEST(FastDownload, KeepsTheLineBusyWithLittleQueuedAndTheChunksWhole) {
  CycleFixture f;
  std::vector<WriteRecord> chunks = Download(f, /*fast=*/true, 20500);
  ASSERT_EQ(chunks.size(), 21u);
  // The line as the printer sees it: each chunk starts when the line is
  // free or when it was written, whichever is later.
  int64_t line_free_ns = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const int64_t written_ns = chunks[i].time_ms * 1000000;
    if (i > 0) {
      const int64_t queued_bytes = (line_free_ns - written_ns) / kDownloadByteNs;
      EXPECT_GT(line_free_ns, written_ns) << "chunk " << i << ": the line ran dry";
      // At most about 10 ms of line besides the chunk; up to 1 ms (11
      // bytes) less after rounding the wait up to whole ms.
      EXPECT_LE(queued_bytes, kFastQueuedBytes) << "chunk " << i;
      EXPECT_GE(queued_bytes, kFastQueuedBytes - 11) << "chunk " << i;
    }
    line_free_ns = std::max(line_free_ns, written_ns) +
                   static_cast<int64_t>(chunks[i].bytes.size()) * kDownloadByteNs;
    EXPECT_EQ(chunks[i].bytes.size(), i + 1 < chunks.size() ? 1000u : 500u);
  }
  // One look at the input before each chunk, a read that lasts until the
  // chunk may go (at least 1 ms), never the default drain's 100 + 10 ms.
  size_t looks = 0;
  for (const CommTimeoutValues& t : f.Port().timeouts) {
    if (t.read_total_multiplier == 0 && t.read_interval == 0) {
      ++looks;
      EXPECT_GE(t.read_total_constant, static_cast<uint32_t>(kFastDrainReadMs));
      EXPECT_LE(t.read_total_constant, 96u) << "no longer than a chunk's time on the line";
    }
    EXPECT_FALSE(t.read_total_constant == 100 && t.read_total_multiplier == 10);
  }
  EXPECT_EQ(looks, chunks.size());
  // DTR: on for the whole stream, from the first look to the end, where the
  // default download turns it off for every write. Before and after the
  // stream, both make the same changes.
  auto dtr_changes = [](CycleFixture& fixture) {
    std::vector<std::pair<int64_t, bool>> changes;
    for (const auto& event : fixture.Port().line_events) {
      if (event.function == LineFunction::kSetDtr || event.function == LineFunction::kClearDtr) {
        changes.emplace_back(event.time_ms, event.function == LineFunction::kSetDtr);
      }
    }
    return changes;
  };
  const auto fast_changes = dtr_changes(f);
  const int64_t first_write = chunks.front().time_ms;
  const int64_t last_write = chunks.back().time_ms;
  for (const auto& [time_ms, on] : fast_changes) {
    EXPECT_FALSE(time_ms > first_write && time_ms < last_write) << "a DTR change mid-stream";
  }
  ASSERT_GE(fast_changes.size(), 2u);
  EXPECT_TRUE(std::prev(fast_changes.end(), 2)->second) << "on through the stream";
  EXPECT_FALSE(fast_changes.back().second) << "off after it";
  CycleFixture by_default;
  std::vector<WriteRecord> default_chunks = Download(by_default, /*fast=*/false, 20500);
  std::vector<bool> before_fast, before_default;
  for (const auto& [time_ms, on] : fast_changes) {
    if (time_ms <= first_write) before_fast.push_back(on);
  }
  for (const auto& [time_ms, on] : dtr_changes(by_default)) {
    if (time_ms < default_chunks.front().time_ms) before_default.push_back(on);
  }
  EXPECT_EQ(before_fast, before_default);
}

struct CountCase {
  const char* what;
  std::deque<uint32_t> out_queue;  // what the port reports, look by look
  int64_t gap_ms;
};

TEST(FastDownload, ThePortsOwnCountHasTheLastWord) {
  const CountCase cases[] = {
      {"count agrees with the line's speed", {0, 100}, 86},
      // 600 at 86: 500 bytes more (48 ms) to 134; 300: 20 ms to 154; 100: go.
      {"a slower line: waits for the count", {0, 600, 300, 100}, 154},
      // 600 at 86, 48 ms, still 600: the count tells nothing, the write decides.
      {"a count that stops going down ends the wait", {0, 600}, 134},
  };
  for (const CountCase& c : cases) {
    CycleFixture f;
    f.context.fast_download = true;
    f.script.boot_mode_replies = {{'P'}};
    f.MakeFirmware(2000);
    f.Printer(true);
    ASSERT_TRUE(f.RunUntil(Downloading)) << c.what;
    f.Port().ClearRecords();
    f.Port().out_queue_sequence = c.out_queue;
    f.Run(1);
    ASSERT_EQ(f.State(), WaitingForFlash) << c.what;
    std::vector<int64_t> times;
    for (const WriteRecord& write : f.Port().writes) {
      if (write.bytes.size() == 1000) times.push_back(write.time_ms);
    }
    ASSERT_EQ(times.size(), 2u) << c.what;
    EXPECT_EQ(times[1] - times[0], c.gap_ms) << c.what;
  }
}

TEST(FastDownload, SettingsValueTurnsItOn) {
  const std::string key = testing_support::kChannelKey;
  struct Case {
    const char* what;
    std::function<void(testing_support::MemorySettingsStore&)> store;
    bool on;
  } cases[] = {
      {"missing", [](auto&) {}, false},
      {"dword 0", [&](auto& s) { s.SetDword(key, "FastDownload", 0); }, false},
      {"dword 1", [&](auto& s) { s.SetDword(key, "FastDownload", 1); }, true},
      {"any other non-zero dword", [&](auto& s) { s.SetDword(key, "fastdownload", 0x100); }, true},
      {"a text is not a dword", [&](auto& s) { s.SetText(key, "FastDownload", "1"); }, false},
  };
  for (const Case& c : cases) {
    testing_support::MemorySettingsStore store;
    c.store(store);
    EXPECT_EQ(ReadFastDownloadSetting(store), c.on) << c.what;
  }
}

TEST(FastDownload, ByteTimeFollowsTheFrame) {
  struct Case {
    const char* settings;
    int64_t byte_ns;
  } cases[] = {
      {"baud=115200 parity=N data=8 stop=2", kDownloadByteNs},
      {"baud=19200 parity=N data=8 stop=2", 572917},  // 11 bits
      {"baud=115200 parity=N data=8 stop=1", 86806},  // 10 bits
      {"baud=9600 parity=E data=7 stop=1", 1041667},  // 10 bits
  };
  for (const Case& c : cases) {
    testing_support::ChannelFixture fixture;
    auto channel = fixture.OpenChannel(c.settings);
    EXPECT_EQ(ByteWireNanos(*channel), c.byte_ns) << c.settings;
  }
}

TEST(FastDownload, LineBacklogFromWhatWasSent) {
  LineBacklog backlog(kDownloadByteNs);
  EXPECT_EQ(backlog.TimeQueuedAtMost(0), 0) << "nothing sent, nothing to wait for";
  backlog.Sent(1000, 1000);  // leaves the line at 1095.487 ms
  EXPECT_EQ(backlog.TimeQueuedAtMost(0), 1096);
  EXPECT_EQ(backlog.TimeQueuedAtMost(100), 1086);  // 1085.94, rounded up
  backlog.Sent(1050, 1000);                        // queued behind the first
  EXPECT_EQ(backlog.TimeQueuedAtMost(0), 1191);
  backlog.Sent(5000, 10);  // the line was idle: starts at once
  EXPECT_EQ(backlog.TimeQueuedAtMost(0), 5001);
}

}  // namespace
}  // namespace velloquin
