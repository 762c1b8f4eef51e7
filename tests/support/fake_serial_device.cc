/*
 * Implements the scripted serial port and the device handle that tests open on it.
 * FakeSerialOpener::Open picks a port by name or falls back to the default, refuses it when it is
 * open or scripted to fail, and hands out a FakeSerialDevice that shares the port. Each device
 * call checks the device's own closed flag, takes the port's mutex, applies any injected error,
 * records what it did and then reads or changes the port. Writes may run a responder whose reply
 * lands directly in the readable input. Read drains input, pulls in timed input once it is due,
 * and advances the port's clock by the time-out a real port would wait out; closing or destroying
 * the device frees the port for the next open.
 */
#include "support/fake_serial_device.h"

#include <algorithm>
#include <cerrno>

namespace velloquin::testing_support {

void FakePort::QueueInputAt(int64_t time_ms, const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  QueueInputAtLocked(time_ms, bytes);
}

// The caller holds the port's lock. timed_input_ is ordered by time, so the loop stops at the
// first entry not yet due; entries with equal times stay in the order they were queued. Example:
// entries at 100 and 250 with now_ms 200 move only the bytes queued for 100.
void FakePort::TakeDueInput(int64_t now_ms) {
  while (!timed_input_.empty() && timed_input_.begin()->first <= now_ms) {
    const Bytes& bytes = timed_input_.begin()->second;
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    timed_input_.erase(timed_input_.begin());
  }
}

void FakePort::QueueInput(const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  input_.insert(input_.end(), bytes.begin(), bytes.end());
}

void FakePort::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

// Joins the recorded writes in order: writes {1,2} then {3} give {1,2,3}, while WriteSizes gives
// {2,1}.
Bytes FakePort::AllWritten() const {
  Bytes all;
  for (const auto& w : writes) all.insert(all.end(), w.bytes.begin(), w.bytes.end());
  return all;
}

std::vector<size_t> FakePort::WriteSizes() const {
  std::vector<size_t> sizes;
  for (const auto& w : writes) sizes.push_back(w.bytes.size());
  return sizes;
}

// Clears only the logs. The counters (opens, closes, reads, get_status_calls), the line states and
// every scripted failure keep their values.
void FakePort::ClearRecords() {
  writes.clear();
  line_events.clear();
  configs.clear();
  timeouts.clear();
  opened_names.clear();
}

FakeSerialDevice::FakeSerialDevice(std::shared_ptr<FakePort> port, int handle)
    : port_(std::move(port)), handle_(handle) {}

// A device destroyed without Close still frees the port, so a later Open does not get EBUSY. This
// path does not count in closes.
FakeSerialDevice::~FakeSerialDevice() {
  if (!closed_) {
    std::lock_guard<std::mutex> lock(port_->mutex_);
    port_->is_open = false;
  }
}

int FakeSerialDevice::GetConfig(CommConfigRecord* config) {
  if (closed_) return EBADF;
  std::lock_guard<std::mutex> lock(port_->mutex_);
  *config = port_->config;
  return 0;
}

// A scripted config_error leaves both the reported config and the log unchanged. On success
// GetConfig reports the new record from then on.
int FakeSerialDevice::SetConfig(const CommConfigRecord& config) {
  if (closed_) return EBADF;
  std::lock_guard<std::mutex> lock(port_->mutex_);
  if (port_->config_error) return port_->config_error;
  port_->config = config;
  port_->configs.push_back(config);
  return 0;
}

// The time-outs are kept per device because Read uses them. The port only logs them.
int FakeSerialDevice::SetTimeouts(const CommTimeoutValues& timeouts) {
  if (closed_) return EBADF;
  std::lock_guard<std::mutex> lock(port_->mutex_);
  if (port_->timeouts_error) return port_->timeouts_error;
  timeouts_ = timeouts;
  port_->timeouts.push_back(timeouts);
  return 0;
}

IoResult FakeSerialDevice::Write(const uint8_t* data, uint32_t length) {
  if (closed_) return {false, 0, EBADF};
  std::lock_guard<std::mutex> lock(port_->mutex_);
  // write_error takes precedence. While it is set, write_failures_left is not used up.
  if (port_->write_error) return {false, 0, port_->write_error};
  if (port_->write_failures_left > 0) {
    --port_->write_failures_left;
    return {false, 0, EIO};
  }
  // Short write: with length 10 and max_write 4, only 4 bytes are recorded, handed to the
  // responder and reported as written. Failed writes are neither recorded nor answered.
  uint32_t n = std::min(length, port_->max_write);
  Bytes written(data, data + n);
  port_->writes.push_back({port_->clock_->NowMs(), written});
  if (port_->responder_) {
    Bytes reply;
    port_->responder_(written, &reply);
    // The reply goes straight into the readable input, not the timed input, so the next Read sees
    // it at once.
    port_->input_.insert(port_->input_.end(), reply.begin(), reply.end());
  }
  return {true, n, 0};
}

IoResult FakeSerialDevice::Read(uint8_t* buffer, uint32_t size) {
  if (closed_) return {false, 0, EBADF};
  int64_t wait_ms = 0;
  IoResult result;
  {
    std::lock_guard<std::mutex> lock(port_->mutex_);
    // Every call counts, failing ones included.
    ++port_->reads;
    if (port_->read_error) return {false, 0, port_->read_error};
    if (port_->read_failures_left > 0) {
      --port_->read_failures_left;
      return {false, 0, EIO};
    }
    const int64_t now = port_->clock_->NowMs();
    port_->TakeDueInput(now);
    uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(port_->input_.size()));
    std::copy_n(port_->input_.begin(), n, buffer);
    port_->input_.erase(port_->input_.begin(), port_->input_.begin() + n);
    result = {true, n, 0};
    // Example: read_interval 50, size 10 and n 3 wait 50 ms. With n 0, read_total_constant 100 and
    // read_total_multiplier 2, the wait is 100 + 2*10 = 120 ms. An interval of UINT32_MAX with
    // both totals zero means "return at once", so the wait stays 0.
    if (n < size) {
      // Nothing more will come: a real port waits out its time-out. With some
      // bytes read the interval time-out ends the read, else the total one.
      if (n > 0 && timeouts_.read_interval != 0 && timeouts_.read_interval != UINT32_MAX) {
        wait_ms = timeouts_.read_interval;
      } else if (!(timeouts_.read_interval == UINT32_MAX &&
                   timeouts_.read_total_constant == 0 &&
                   timeouts_.read_total_multiplier == 0)) {
        wait_ms = static_cast<int64_t>(timeouts_.read_total_constant) +
                  static_cast<int64_t>(timeouts_.read_total_multiplier) * size;
      }
      // Bytes timed to arrive within the wait end it when they come.
      if (n == 0 && wait_ms > 0 && !port_->timed_input_.empty() &&
          port_->timed_input_.begin()->first < now + wait_ms) {
        wait_ms = port_->timed_input_.begin()->first - now;
        port_->TakeDueInput(now + wait_ms);
        n = std::min<uint32_t>(size, static_cast<uint32_t>(port_->input_.size()));
        std::copy_n(port_->input_.begin(), n, buffer);
        port_->input_.erase(port_->input_.begin(), port_->input_.begin() + n);
        result = {true, n, 0};
      }
    }
  }
  // The sleep happens after the lock is released, so other threads can queue input or call the
  // port while the clock advances.
  port_->clock_->SleepMs(wait_ms);
  return result;
}

int FakeSerialDevice::GetModemStatus(uint32_t* status) {
  if (closed_) return EBADF;
  std::lock_guard<std::mutex> lock(port_->mutex_);
  if (port_->modem_error) return port_->modem_error;
  *status = port_->modem_status;
  return 0;
}

bool FakeSerialDevice::GetDsrChangeCount(uint32_t* count) {
  if (closed_) return false;
  std::lock_guard<std::mutex> lock(port_->mutex_);
  // A negative dsr_changes stands for a driver that keeps no count. The call then returns false
  // and leaves *count untouched.
  if (port_->dsr_changes < 0) return false;
  *count = static_cast<uint32_t>(port_->dsr_changes);
  return true;
}

int FakeSerialDevice::EscapeFunction(LineFunction function) {
  if (closed_) return EBADF;
  std::lock_guard<std::mutex> lock(port_->mutex_);
  if (port_->escape_error) return port_->escape_error;
  // The event is logged, with its time, before the line state changes. A failing call neither logs
  // nor changes anything.
  port_->line_events.push_back({port_->clock_->NowMs(), function});
  switch (function) {
    case LineFunction::kSetDtr: port_->dtr = true; break;
    case LineFunction::kClearDtr: port_->dtr = false; break;
    case LineFunction::kSetRts: port_->rts = true; break;
    case LineFunction::kClearRts: port_->rts = false; break;
  }
  return 0;
}

int FakeSerialDevice::GetStatus(CommStatus* status) {
  if (closed_) return EBADF;
  std::lock_guard<std::mutex> lock(port_->mutex_);
  // Counted before the scripted error, so failing calls count too.
  ++port_->get_status_calls;
  if (port_->status_error) return port_->status_error;
  *status = port_->status;
  // Example: a sequence {3,1,0} makes successive calls report 3, 1, 0, 0 and so on. The last value
  // is never popped.
  if (!port_->out_queue_sequence.empty()) {
    status->out_queue = port_->out_queue_sequence.front();
    if (port_->out_queue_sequence.size() > 1) port_->out_queue_sequence.pop_front();
  }
  return 0;
}

int FakeSerialDevice::Close() {
  std::lock_guard<std::mutex> lock(port_->mutex_);
  // A second close returns close_retry_error when one is scripted, otherwise EBADF.
  if (closed_) return port_->close_retry_error ? port_->close_retry_error : EBADF;
  if (port_->close_failures_left > 0) {
    --port_->close_failures_left;
    // With close_retry_error set, the failing close still frees the port and counts as a close.
    // Without it the device stays open, so a later Close can succeed.
    if (port_->close_retry_error) {
      closed_ = true;
      port_->is_open = false;
      ++port_->closes;
    }
    return EIO;
  }
  closed_ = true;
  port_->is_open = false;
  ++port_->closes;
  return 0;
}

std::unique_ptr<SerialDevice> FakeSerialOpener::Open(const std::string& name, int* error) {
  // The opener logs every name, even one with no port. The port's own log, at the next step, gets
  // only the names that reach it, failed opens included.
  opened_names.push_back(name);
  auto it = ports_.find(name);
  std::shared_ptr<FakePort> port = it != ports_.end() ? it->second : default_port_;
  if (!port) {
    *error = ENOENT;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(port->Mutex());
  port->opened_names.push_back(name);
  // open_error is checked before the busy test, so it wins even when the port is already open.
  if (port->open_error) {
    *error = port->open_error;
    return nullptr;
  }
  if (port->is_open) {
    *error = EBUSY;
    return nullptr;
  }
  port->is_open = true;
  ++port->opens;
  // Handles start at 100 per opener and advance only on a successful open.
  return std::make_unique<FakeSerialDevice>(port, next_handle_++);
}

}  // namespace velloquin::testing_support
