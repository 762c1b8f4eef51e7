#include "cycle/fast_download.h"

#include <algorithm>

#include "bootloader/commands.h"
#include "cycle/cycle_worker.h"

namespace velloquin {
namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
// What the fast look at the input does when it finds XOFF: the same read
// time-out as the default drain, so that each repetition of the wait is the
// default's.
constexpr int kXoffReadConstantMs = 100;
constexpr int kXoffReadPerByteMs = 10;
constexpr int kWriteConstantMs = 5000;
constexpr int kWritePerByteMs = 10;
// A printer that never stops talking must not hold a chunk back for ever:
// the look ends after this many bytes, as the default drain does.
constexpr int kMaxFastLookBytes = 4000;

}  // namespace

bool ReadFastDownloadSetting(SettingsStore& store) {
  int error = 0;
  auto key =
      store.OpenKey(std::string(kLocalMachineRoot) + kDefaultKeyPath, KeyAccess::kRead, &error);
  RegValue value;
  if (!key || key->QueryValue(kFastDownloadValueName, 4, &value) != kRegOk) return false;
  if (value.type != ValueType::kDword || value.data.size() != 4) return false;
  return std::any_of(value.data.begin(), value.data.end(), [](uint8_t b) { return b != 0; });
}

int64_t ByteWireNanos(const IOComm& channel) {
  const Dcb& dcb = channel.CommConfig.dcb;
  const int64_t baud = dcb.baud_rate > 0 ? dcb.baud_rate : 115200;
  const int64_t data_bits = dcb.byte_size > 0 ? dcb.byte_size : 8;
  const int64_t parity_bits = dcb.parity == kNoParity ? 0 : 1;
  // One and a half stop bits count as two: the estimate may be slow, never fast.
  const int64_t stop_bits = dcb.stop_bits == kOneStopBit ? 1 : 2;
  const int64_t bits = 1 + data_bits + parity_bits + stop_bits;
  return (bits * kNsPerSecond + baud - 1) / baud;
}

void LineBacklog::Sent(int64_t now_ms, int bytes) {
  line_free_ns_ = std::max(line_free_ns_, now_ms * kNsPerMs) + bytes * byte_ns_;
}

int64_t LineBacklog::TimeQueuedAtMost(int bytes) const {
  const int64_t ns = line_free_ns_ - bytes * byte_ns_;
  return ns <= 0 ? 0 : (ns + kNsPerMs - 1) / kNsPerMs;
}

int WaitUntilQueuedAtMost(IOComm& channel, Clock& clock, const LineBacklog& backlog, int bytes,
                          int64_t limit_ms) {
  const int64_t deadline = clock.NowMs() + limit_ms;
  clock.SleepUntil(std::min(backlog.TimeQueuedAtMost(bytes), deadline));
  // The estimate assumes the line runs at its nominal speed from the moment
  // each write returned; the port's own count has the last word. A count
  // that stops going down (a port that cannot tell, or has stopped) ends the
  // wait: the write's own time-out then decides, as in the default download.
  int queued = channel.InputPending();
  while (queued > bytes) {
    const int64_t now = clock.NowMs();
    if (now >= deadline) break;
    const int64_t left_ns = (queued - bytes) * backlog.byte_ns();
    clock.SleepMs(
        std::min(std::max<int64_t>((left_ns + kNsPerMs - 1) / kNsPerMs, 1), deadline - now));
    const int before = queued;
    queued = channel.InputPending();
    if (queued >= before) break;
  }
  return queued;
}

bool CycleWorker::SendChunkFast(const uint8_t* data, int length, LineBacklog* backlog) {
  Clock& clock = *context_.clock;
  // DTR is on while the station listens. The default download turns it on
  // for each look and off for each write; on a port that buffers its writes
  // that leaves it on for all but a few microseconds per chunk. The fast one
  // listens nearly all the time too, and keeps DTR on from the first look
  // to the end of the stream: on a network serial port every change of
  // DTR is a round trip that waits for the server's answer, which the fast
  // pace cannot afford twice per chunk.
  if (!backlog->SentAny()) DtrOn();
  // Look at the input while the line empties, until no more than
  // kFastQueuedBytes are left: whatever is still queued when the printer
  // sends XOFF reaches it anyway, so that, with the chunk about to be
  // written, is all it gets after one. The look is a read that ends with
  // each byte the printer sends and otherwise when the chunk may go, so the
  // thread wakes once per chunk; the last byte received decides, as in the
  // default download's drain.
  const int64_t go_ms = backlog->TimeQueuedAtMost(kFastQueuedBytes);
  uint8_t flow = 0;
  uint8_t byte = 0;
  for (int taken = 0; taken < kMaxFastLookBytes; ++taken) {
    const int64_t wait_ms = std::max<int64_t>(go_ms - clock.NowMs(), kFastDrainReadMs);
    Channel().SetTimeouts(static_cast<int>(wait_ms), 0);
    if (Channel().Input(&byte, 1) <= 0) break;
    flow = byte;
  }
  WaitUntilQueuedAtMost(Channel(), clock, *backlog, kFastQueuedBytes,
                        kWriteConstantMs + int64_t{kWritePerByteMs} * length);
  if (flow == kXoff) {
    Channel().SetTimeouts(kXoffReadConstantMs, kXoffReadPerByteMs);
    WaitWhileXoff(flow);
  }
  Channel().SetTimeouts(kWriteConstantMs, kWritePerByteMs);
  WaitUntilReady();
  if (!Channel().Output(data, length) || Channel().LastOutputCount != length) return false;
  backlog->Sent(clock.NowMs(), length);
  return true;
}

}  // namespace velloquin
