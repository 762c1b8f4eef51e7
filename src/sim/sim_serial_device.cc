/*
 * Runs the station's side of a simulated serial port on a shared SimBench. Each call takes the
 * bench's mutex, returns EBADF (or false) if the handle is no longer open, and brings the
 * simulation up to the clock's present time before it acts. Write and Read loop: they move what
 * they can, ask the bench when more progress could come, then sleep with the lock released until
 * that moment or their deadline, and try again. Close waits for the transmit queue to drain, for
 * at most the closing wait, before ClosePort.
 */
#include "sim/sim_serial_device.h"

#include <algorithm>
#include <cerrno>

namespace velloquin::sim {

namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFF;
constexpr int64_t kClosingWaitNs = 30000 * kNsPerMs;
// With nothing to wait for and no time-out, a tty blocks for ever; the
// simulated one looks again at this interval.
constexpr int64_t kIdleWaitNs = 1000 * kNsPerMs;

// Both numbers are in milliseconds and become an absolute nanosecond deadline: constant 50,
// multiplier 10 and 4 bytes give start_ns plus 90 ms. Widening to int64_t before multiplying keeps
// a 0xFFFFFFFF multiplier times a large byte count from wrapping. Both zero means no total
// time-out.
int64_t Deadline(int64_t start_ns, uint32_t constant, uint32_t multiplier, uint32_t bytes) {
  if (constant == 0 && multiplier == 0) return kNever;
  return start_ns + (static_cast<int64_t>(constant) + static_cast<int64_t>(multiplier) * bytes) *
                        kNsPerMs;
}

}  // namespace

SimSerialDevice::SimSerialDevice(std::shared_ptr<SimBench> bench, int handle)
    : bench_(std::move(bench)), handle_(handle) {}

// Close on a handle that is already closed only returns EBADF, so destroying the device after an
// explicit Close does nothing more.
SimSerialDevice::~SimSerialDevice() { Close(); }

bool SimSerialDevice::SleepUntil(std::unique_lock<std::mutex>& lock, int64_t t_ns) {
  // Rounds up to the next whole millisecond, so the clock never wakes before t_ns; a t_ns one
  // nanosecond past a millisecond wakes at the following one.
  int64_t wake_ms = (t_ns + kNsPerMs - 1) / kNsPerMs;
  lock.unlock();
  bench_->clock()->SleepUntil(wake_ms);
  lock.lock();
  // The sleep may overshoot, and other threads may have run the bench meanwhile, so the simulation
  // is caught up to the time actually reached.
  bench_->AdvanceTo(bench_->NowNs());
  return bench_->IsOpen(handle_);
}

int SimSerialDevice::GetConfig(CommConfigRecord* config) {
  std::lock_guard lock(bench_->mutex());
  if (!bench_->IsOpen(handle_)) return EBADF;
  *config = bench_->config();
  return 0;
}

int SimSerialDevice::SetConfig(const CommConfigRecord& config) {
  std::lock_guard lock(bench_->mutex());
  if (!bench_->IsOpen(handle_)) return EBADF;
  if (!IsSupportedFrame(FrameOf(config.dcb))) return EINVAL;
  // Catching up first means the bytes already sent up to now are timed under the old settings, and
  // only later traffic uses the new ones.
  bench_->AdvanceTo(bench_->NowNs());
  bench_->ApplyConfig(config);
  return 0;
}

int SimSerialDevice::SetTimeouts(const CommTimeoutValues& timeouts) {
  std::lock_guard lock(bench_->mutex());
  if (!bench_->IsOpen(handle_)) return EBADF;
  // Nothing is advanced here: the time-outs are read only when a Read or Write starts.
  bench_->timeouts = timeouts;
  return 0;
}

IoResult SimSerialDevice::Write(const uint8_t* data, uint32_t length) {
  std::unique_lock lock(bench_->mutex());
  if (!bench_->IsOpen(handle_)) return IoResult{false, 0, EBADF};
  int64_t now = bench_->NowNs();
  bench_->AdvanceTo(now);
  const CommTimeoutValues& t = bench_->timeouts;
  // The total deadline is fixed once, from the whole length, at the start of the call.
  int64_t deadline = Deadline(now, t.write_total_constant, t.write_total_multiplier, length);
  uint32_t sent = 0;
  while (true) {
    sent += bench_->QueueTx(data + sent, length - sent);
    if (sent == length) return IoResult{true, sent, 0};
    // A time-out is not an error: it reports success with the count that fit, as COMMTIMEOUTS
    // does.
    if (deadline != kNever && bench_->NowNs() >= deadline) return IoResult{true, sent, 0};
    // Wait until the rest fits (or the queue is empty, for a rest larger
    // than the queue), or the time-out.
    size_t need = std::min<size_t>(length - sent, kTxQueueSize);
    // A rest of 100 bytes waits until the queue holds at most 4096 - 100 bytes. A rest of 5000
    // waits until the queue is empty, since it could never fit whole.
    int64_t room = bench_->RunUntilTxAtMost(kTxQueueSize - need, deadline);
    int64_t wake = std::min(room, deadline);
    // With neither a drain time nor a deadline, the loop looks again after kIdleWaitNs instead of
    // sleeping for ever.
    if (wake == kNever) wake = bench_->NowNs() + kIdleWaitNs;
    if (!SleepUntil(lock, wake)) return IoResult{false, sent, EBADF};
  }
}

IoResult SimSerialDevice::Read(uint8_t* buffer, uint32_t size) {
  std::unique_lock lock(bench_->mutex());
  if (!bench_->IsOpen(handle_)) return IoResult{false, 0, EBADF};
  int64_t start = bench_->NowNs();
  bench_->AdvanceTo(start);
  // The time-outs are copied, so a SetTimeouts made while this read sleeps does not change its
  // rules.
  const CommTimeoutValues t = bench_->timeouts;
  bool at_once = t.read_interval == kMaxDword && t.read_total_constant == 0 &&
                 t.read_total_multiplier == 0;
  bool any_byte_ends = t.read_interval == kMaxDword;
  // In the at_once case the deadline is the start itself, so the read returns after one TakeRx
  // with whatever was already waiting, possibly nothing.
  int64_t total_deadline =
      at_once ? start : Deadline(start, t.read_total_constant, t.read_total_multiplier, size);
  uint32_t got = 0;
  while (true) {
    got += bench_->TakeRx(buffer + got, size - got);
    if (got == size || (any_byte_ends && got > 0)) return IoResult{true, got, 0};
    int64_t deadline = total_deadline;
    // The interval counts from the last arrival, but never from before the call. With
    // read_interval 20 and a byte that arrived 5 ms before the start, the interval deadline is
    // start plus 20 ms. An interval of 0 sets no interval limit.
    if (got > 0 && t.read_interval != 0 && !any_byte_ends) {
      int64_t last = std::max(bench_->last_rx_arrival_ns(), start);
      deadline = std::min(deadline, last + static_cast<int64_t>(t.read_interval) * kNsPerMs);
    }
    if (deadline != kNever && bench_->NowNs() >= deadline) return IoResult{true, got, 0};
    // Runs the bench until the next byte reaches the station, bounded by the deadline, and returns
    // that arrival time.
    int64_t arrival = bench_->RunUntilStationBound(deadline);
    int64_t wake = std::min(arrival, deadline);
    if (wake == kNever) wake = bench_->NowNs() + kIdleWaitNs;
    if (!SleepUntil(lock, wake)) return IoResult{false, got, EBADF};
  }
}

int SimSerialDevice::GetModemStatus(uint32_t* status) {
  std::lock_guard lock(bench_->mutex());
  if (!bench_->IsOpen(handle_)) return EBADF;
  bench_->AdvanceTo(bench_->NowNs());
  *status = bench_->ModemStatus();
  return 0;
}

bool SimSerialDevice::GetDsrChangeCount(uint32_t* count) {
  std::lock_guard lock(bench_->mutex());
  if (!bench_->IsOpen(handle_)) return false;
  bench_->AdvanceTo(bench_->NowNs());
  *count = bench_->dsr_changes();
  return true;
}

int SimSerialDevice::EscapeFunction(LineFunction function) {
  std::lock_guard lock(bench_->mutex());
  if (!bench_->IsOpen(handle_)) return EBADF;
  bench_->AdvanceTo(bench_->NowNs());
  bool dtr = function == LineFunction::kSetDtr || function == LineFunction::kClearDtr;
  bool on = function == LineFunction::kSetDtr || function == LineFunction::kSetRts;
  bench_->SetControlLine(dtr ? ControlLine::kDtr : ControlLine::kRts, on, LineCause::kEscape);
  return 0;
}

int SimSerialDevice::GetStatus(CommStatus* status) {
  std::lock_guard lock(bench_->mutex());
  if (!bench_->IsOpen(handle_)) return EBADF;
  bench_->AdvanceTo(bench_->NowNs());
  *status = bench_->TakeStatus();
  return 0;
}

int SimSerialDevice::Close() {
  std::unique_lock lock(bench_->mutex());
  if (!bench_->IsOpen(handle_)) return EBADF;
  int64_t now = bench_->NowNs();
  bench_->AdvanceTo(now);
  int64_t deadline = now + kClosingWaitNs;
  // Each pass sleeps until the bench says the queue will be empty, or until the closing deadline.
  // A queue that is still not empty at the deadline is dropped by ClosePort.
  while (bench_->tx_size() > 0 && bench_->NowNs() < deadline) {
    int64_t drained = bench_->RunUntilTxAtMost(0, deadline);
    // If another thread closed the port while this one slept, ClosePort has already run, so it is
    // not called a second time.
    if (!SleepUntil(lock, std::min(drained, deadline))) return 0;  // closed meanwhile
  }
  bench_->ClosePort();
  return 0;
}

}  // namespace velloquin::sim
