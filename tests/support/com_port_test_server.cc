/*
 * A loopback com-port server for the network serial port's tests. Serve runs on the listener's
 * thread for each connection, feeding the bytes it reads through a Telnet parser back into the
 * handler methods. Those handlers record the data and the commands they see and build replies into
 * the buffer that reply_ points at. The test thread queues outgoing bytes in to_client_ and reads
 * the recorded state, and all of it is shared under mutex_. Quirks decide which commands are
 * answered and how.
 */
#include "support/com_port_test_server.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace velloquin::testing_support {

namespace wire = rfc2217;
using rfc2217::Bytes;

// The reads add to one buffer, so the three bytes are found even when they arrive split across
// reads. A failed read ends the wait with false. If stop is set, the answer is still sent and the
// result is true.
bool AnswerComPort(TcpConnection& connection, uint8_t answer, const std::atomic<bool>& stop) {
  Bytes seen;
  const Bytes will{wire::kIac, wire::kWill, wire::kOptionComPort};
  while (!stop && std::search(seen.begin(), seen.end(), will.begin(), will.end()) == seen.end()) {
    if (!ReadFor(connection, 10, &seen)) return false;
  }
  SendAll(connection, {wire::kIac, answer, wire::kOptionComPort});
  return true;
}

ComPortTestServer::ComPortTestServer(Quirks quirks)
    : quirks_(quirks), server_([this](TcpConnection& connection, const std::atomic<bool>& stop) {
        Serve(connection, stop);
      }) {}

void ComPortTestServer::SendData(const Bytes& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Data is escaped into to_client_ and goes out on Serve's next pass, within about 5 ms.
  wire::AppendEscaped(data.data(), data.size(), &to_client_);
}

void ComPortTestServer::SendModemState(uint8_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  wire::AppendComPort(wire::kServerOffset + wire::kNotifyModemState, {state}, &to_client_);
}

Bytes ComPortTestServer::Data() {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

std::vector<std::string> ComPortTestServer::Commands() {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

bool ComPortTestServer::WaitForCommands(size_t count, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return commands_.size() >= count; });
}

void ComPortTestServer::Serve(TcpConnection& connection, const std::atomic<bool>& stop) {
  // Each connection starts with no hangup and with fresh option and parser state.
  hangup_ = false;
  // A fresh Telnet session per connection, with the server's side of the
  // option: it agrees to the client performing COM-PORT-OPTION.
  options_ = wire::TelnetOptions();
  options_.AllowRemote(wire::kOptionComPort);
  options_.AllowRemote(wire::kOptionBinary);
  options_.AllowLocal(wire::kOptionBinary);
  options_.AllowLocal(wire::kOptionSga);
  options_.AllowRemote(wire::kOptionSga);
  parser_ = wire::TelnetParser();
  while (!stop && !hangup_) {
    Bytes in;
    // While stalled, nothing is read; the loop sleeps 5 ms and still flushes anything queued for
    // the client.
    if (!stalled_ && !ReadFor(connection, 5, &in)) break;
    if (stalled_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Bytes out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The handlers append their negotiation replies through reply_, so the replies go out before
      // the bytes the test queued.
      reply_ = &out;
      parser_.Feed(in.data(), in.size(), *this);
      reply_ = nullptr;
      out.insert(out.end(), to_client_.begin(), to_client_.end());
      to_client_.clear();
    }
    // Wakes WaitForCommands once the commands recorded from this pass are visible.
    changed_.notify_all();
    SendAll(connection, out);
  }
}

void ComPortTestServer::OnData(const uint8_t* data, size_t length) {
  data_.insert(data_.end(), data, data + length);
}

void ComPortTestServer::OnNegotiation(uint8_t verb, uint8_t option) {
  options_.Receive(verb, option, reply_);
}

void ComPortTestServer::OnSubnegotiation(uint8_t option, const uint8_t* payload, size_t length) {
  if (option != wire::kOptionComPort || length == 0) return;
  const uint8_t command = payload[0];
  Bytes value(payload + 1, payload + length);
  std::string text = std::to_string(command) + ":";
  // For example, command 1 with value bytes 00 00 4B 00 is recorded as "1:00004B00".
  for (uint8_t b : value) text += "0123456789ABCDEF"[b >> 4], text += "0123456789ABCDEF"[b & 15];
  commands_.push_back(text);
  if (quirks_.stall_after_open && command == wire::kSetBaudRate) stalled_ = true;
  // Commands up to SET-STOPSIZE, SET-CONTROL and PURGE-DATA are echoed with their values. Any
  // other command gets no echo.
  bool answer =
      command <= wire::kSetStopSize || command == wire::kSetControl || command == wire::kPurgeData;
  if (command == wire::kSetControl && !quirks_.answer_control) answer = false;
  if (command == wire::kPurgeData && !quirks_.answer_purge) answer = false;
  if (command == wire::kSetBaudRate) {
    if (quirks_.forced_baud != 0) value = wire::BaudRateValue(quirks_.forced_baud);
    // The value is padded with zeros or cut to the reply size, so 8 gives four trailing zero
    // bytes.
    value.resize(quirks_.baud_reply_bytes, 0);
  }
  // A modem-state request is answered with a modem-state notification of 0.
  if (command == wire::kNotifyModemState) {
    wire::AppendComPort(wire::kServerOffset + wire::kNotifyModemState, {0}, reply_);
  }
  if (answer) wire::AppendComPort(wire::kServerOffset + command, value, reply_);
}

}  // namespace velloquin::testing_support
