// Servers on 127.0.0.1 for the network serial port's tests, written over the
// network seam: a com-port server made of the protocol pieces, with the
// faults of real servers on demand, and the opening step scripted servers
// share. Real sockets, real time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/network.h"
#include "platform/rfc2217_protocol.h"
#include "support/loopback_listener.h"

namespace velloquin::testing_support {

// Waits for the client's WILL COM-PORT-OPTION and answers it with `answer`
// (DO or DONT); false when the client went first.
bool AnswerComPort(TcpConnection& connection, uint8_t answer, const std::atomic<bool>& stop);

// The faults of real servers.
struct Quirks {
  bool answer_control = true;     // reply to SET-CONTROL
  bool answer_purge = true;       // reply to PURGE-DATA
  size_t baud_reply_bytes = 4;    // some servers send 8
  uint32_t forced_baud = 0;       // non-zero: reply with this speed whatever was asked
  bool stall_after_open = false;  // stop reading once the first setting came
};

// The test thread drives it through the thread-safe calls.
class ComPortTestServer final : private rfc2217::TelnetHandler {
 public:
  explicit ComPortTestServer(Quirks quirks = {});
  std::string Name() const { return server_.Rfc2217Name(); }

  void SendData(const rfc2217::Bytes& data);
  void SendModemState(uint8_t state);
  // Closes the current connection from the server's side.
  void Hangup() { hangup_ = true; }
  rfc2217::Bytes Data();
  // Each com-port command as "<command>:<value bytes in hex>".
  std::vector<std::string> Commands();
  bool WaitForCommands(size_t count, int ms);

 private:
  void Serve(TcpConnection& connection, const std::atomic<bool>& stop);
  void OnData(const uint8_t* data, size_t length) override;
  void OnNegotiation(uint8_t verb, uint8_t option) override;
  void OnSubnegotiation(uint8_t option, const uint8_t* payload, size_t length) override;

  const Quirks quirks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  rfc2217::TelnetParser parser_;
  rfc2217::TelnetOptions options_;
  rfc2217::Bytes* reply_ = nullptr;
  rfc2217::Bytes to_client_, data_;
  std::vector<std::string> commands_;
  std::atomic<bool> hangup_{false};
  std::atomic<bool> stalled_{false};
  LoopbackListener server_;  // last: its thread starts once the rest is built
};

}  // namespace velloquin::testing_support
