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
  // Whatever is still queued when the printer sends XOFF reaches it anyway:
  // keep that to the chunk about to be written plus a few ms of line.
  WaitUntilQueuedAtMost(Channel(), clock, *backlog, kFastQueuedBytes,
                        kWriteConstantMs + int64_t{kWritePerByteMs} * length);
  DtrOn();
  Channel().SetTimeouts(kFastDrainReadMs, 0);
  const uint8_t flow = TakeFlowByte();
  if (flow == kXoff) {
    Channel().SetTimeouts(kXoffReadConstantMs, kXoffReadPerByteMs);
    WaitWhileXoff(flow);
  }
  DtrOff();
  Channel().SetTimeouts(kWriteConstantMs, kWritePerByteMs);
  WaitUntilReady();
  if (!Channel().Output(data, length) || Channel().LastOutputCount != length) return false;
  backlog->Sent(clock.NowMs(), length);
  return true;
}

}  // namespace velloquin
