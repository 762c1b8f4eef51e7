// The server side of one Telnet COM-PORT-OPTION (RFC 2217) connection over an
// open serial port, without the socket: what rfc2217_server.h runs for each
// client it accepts. Fed with received bytes, drained of bytes to send; the
// owner reads only while WantsInput() says so, which is what carries an XOFF
// from the device back to the client. The behaviour a client sees is
// described in rfc2217_server.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "platform/clock.h"
#include "platform/rfc2217_protocol.h"
#include "platform/serial_device.h"
#include "sim/sim_bench.h"

namespace velloquin::sim {

struct Rfc2217ServerOptions {
  // How often a connected session looks at the port (received bytes, lines)
  // while anything moves, and after idle_after_ms of quiet.
  int service_ms = 1;
  int idle_service_ms = 10;
  int64_t idle_after_ms = 200;
  // The port's transmit queue: data goes to the port only while it has room.
  size_t port_queue = kTxQueueSize;
  // Client data decoded but not yet on the port: more is read below this.
  size_t port_backlog = 1024;
  // The receive buffer of a client's connection (TcpOptions::receive_buffer;
  // Linux doubles it).
  int socket_receive_buffer = 4096;
  // Bytes kept for the client (replies, notices, escaped data).
  size_t max_outgoing = 16384;
  // A client that takes none of our bytes this long is dropped.
  int64_t stall_limit_ms = 30000;
  // Longest wait for the port to drain before a change of speed or frame.
  int64_t settings_drain_limit_ms = 2000;
  // After the client has gone: how long its last bytes may take to reach the
  // port before they are dropped.
  int64_t closing_limit_ms = 5000;
};

// The protocol state of one connection, over an open port, without the
// socket: fed with received bytes, drained of bytes to send.
class ComPortSession final : private rfc2217::TelnetHandler {
 public:
  ComPortSession(SerialDevice& port, Clock& clock, const Rfc2217ServerOptions& options);

  // Sets the port's time-outs and queues the opening requests; 0 or errno.
  int Start();
  // Whether the owner should read more from the client now.
  bool WantsInput() const;
  void Receive(const uint8_t* data, size_t length);
  // Hands data and commands whose turn has come to the port, reads the port,
  // and queues notices.
  void Service();
  // Wire bytes for the client, in order; the owner erases what it has sent.
  rfc2217::Bytes& outgoing() { return outgoing_; }
  // Client data or commands not yet handed to the port.
  bool HasWorkForPort() const { return !for_port_.empty() || !commands_.empty(); }
  size_t buffered_for_port() const { return for_port_.size(); }
  // Something is on its way in either direction.
  bool Busy() const { return HasWorkForPort() || port_queued_ > 0 || !outgoing_.empty(); }
  // The errno of a failed port call; the session cannot go on after one.
  int port_error() const { return port_error_; }

 private:
  struct Command {
    uint64_t at;  // the count of client data bytes sent before it
    uint8_t code;
    rfc2217::Bytes value;
    int64_t due_ms = -1;  // when its turn came, while it waits for a drain
  };

  void OnData(const uint8_t* data, size_t length) override;
  void OnNegotiation(uint8_t verb, uint8_t option) override;
  void OnSubnegotiation(uint8_t option, const uint8_t* payload, size_t length) override;

  void MoveToPort();
  // Carries out a queued command; false while it has to wait.
  bool Apply(Command& command);
  void ApplyFrame(uint8_t code, const rfc2217::Bytes& value);
  void ApplyControl(uint8_t value);
  void Purge(uint8_t value);
  // Reconfigures the port with `change`, keeping the control lines and the
  // flow control as the client set them; 0 or errno.
  int ChangeConfig(const std::function<void(Dcb&)>& change);
  std::optional<Dcb> CurrentDcb();
  void ReadPort();
  void CheckModemLines(bool force);
  void ReportStatus(const CommStatus& status);
  void Reply(uint8_t code, const rfc2217::Bytes& value);
  void Fail(int error);

  SerialDevice& port_;
  Clock& clock_;
  const Rfc2217ServerOptions& options_;
  rfc2217::TelnetParser parser_;
  rfc2217::TelnetOptions telnet_;
  rfc2217::Bytes outgoing_;
  std::deque<uint8_t> for_port_;
  uint64_t data_received_ = 0;  // client data bytes decoded so far
  uint64_t data_to_port_ = 0;   // of them, handed to the port (or purged)
  std::deque<Command> commands_;
  size_t port_queued_ = 0;  // the port's transmit queue, last seen
  bool agreed_ = false;     // the COM-PORT-OPTION is on
  uint8_t modem_mask_ = 0xFF;
  uint8_t line_mask_ = 0;
  uint8_t modem_lines_ = 0;  // line bits last seen
  bool modem_known_ = false;
  bool held_ = false;  // FLOWCONTROL-SUSPEND sent, not yet resumed
  bool client_suspended_ = false;
  // An opened port has DTR and RTS on; the client changes them from there.
  bool dtr_ = true;
  bool rts_ = true;
  uint8_t outbound_flow_ = rfc2217::kControlFlowNone;
  uint8_t inbound_flow_ = 0;  // set from the port's configuration in Start
  int port_error_ = 0;
};

}  // namespace velloquin::sim
