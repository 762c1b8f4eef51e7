// A serial port on a network serial server, spoken to over Telnet with the
// COM-PORT-OPTION (RFC 2217), behind the serial device seam. Port names have
// the form "rfc2217://HOST:PORT", HOST being a dotted IPv4 address or
// "localhost" (no name lookups).
//
// What each seam operation means here:
// - Open connects (bounded), asks WILL COM-PORT-OPTION with BINARY and SGA
//   both ways, and refuses to go on unless the server answers DO
//   COM-PORT-OPTION in time (EPROTO when it stays silent, EPROTONOSUPPORT
//   when it says no). It then asks for DSR and CTS notifications, line-error
//   notifications, purges the server's buffers and waits briefly for the
//   first modem state.
// - SetConfig sends only what changed since the last one (speed, data size,
//   parity, stop size, outbound flow control, and DTR and RTS as the DCB's
//   control modes ask), then waits a short bounded time for the replies. A
//   well-formed reply with another value refuses the configuration (EINVAL).
// - EscapeFunction sends SET-CONTROL DTR/RTS ON/OFF when the level changes,
//   without waiting for the reply (SetConfig still waits for its own).
//   A command the server has left unanswered once is not waited for again
//   on that connection, so a server that never replies costs one wait.
// - Read and Write keep the COMMTIMEOUTS meaning (comm_config.h) with
//   deadlines from the injected Clock; a write is complete once queued, as on
//   a tty, and GetStatus's out_queue counts the bytes not yet taken by the
//   network: ours, and what the system still holds for the connection (see
//   GetStatus in rfc2217_device.cc). A write with no time-out set still gives
//   up (ETIMEDOUT) after Rfc2217Options::write_stall_limit_ms without room.
// - GetModemStatus reports the last NOTIFY-MODEMSTATE (all lines off until
//   one came).
// - GetDsrChangeCount counts the DSR changes seen at the server's address by
//   every connection of this process, in one process-wide count per address
//   (the cycle closes and reopens its port at every query, so a count per
//   connection would start afresh each time). Seen are: every change of DSR
//   between two modem states of a connection, two for a state whose DSR
//   change bit is set with DSR as before (it went and came back in between),
//   and one when a connection's first state differs from the last one the
//   previous connection saw (the change happened while none was open).
//   Not seen: DSR going and coming back while no connection is open (the
//   server reports only the lines as they are at connect), and a change
//   shorter than the server's own look at its lines, when it does not latch
//   the change bits. No count exists (false) for an address whose server
//   has not yet sent a modem state.
// - A lost connection fails the next Read, Write or query with its errno
//   (ECONNRESET when the server closed it), after any data already received
//   has been read, so the channel's reconnect back-off reopens it.
// - Received data is kept up to rfc2217::kMaxClientInput bytes and outgoing
//   bytes up to Rfc2217Options::max_outgoing; a flooding or stalled server
//   therefore never makes memory grow, and every call ends by its time-out.
//   A sub-negotiation too long to be one is dropped up to its IAC SE without
//   looking at its bytes, and while inside one the connection is read only
//   once per short pause, so a server that never ends it costs little CPU.
// The connection comes from the injected Network (the system's sockets in a
// station). The clock must tell real time (SystemClock): the waits are real
// waits on the connection. A wait that runs its full time-out ends the call's
// wait even if the clock has not moved, so a wrongly injected virtual clock
// cannot hang a call.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/network.h"
#include "platform/rfc2217_protocol.h"
#include "platform/serial_device.h"

namespace velloquin {

struct Rfc2217Options {
  int64_t connect_timeout_ms = 3000;
  int64_t negotiation_timeout_ms = 3000;  // for the server's DO COM-PORT-OPTION
  int64_t reply_timeout_ms = 300;         // for each batch of command replies
  int64_t write_stall_limit_ms = 30000;   // a write without time-outs set
  // Bytes queued ahead of the connection. Kept small, with a small socket
  // send buffer, so that little is in flight when the far end sends XOFF.
  size_t max_outgoing = 4096;
  // The connection's send buffer (TcpOptions::send_buffer).
  int socket_send_buffer = 4096;
  // Added to a read's interval time-out. Over a network a reply that left
  // the serial server at wire speed arrives in pieces with gaps of tens of
  // milliseconds (packets, delayed acknowledgements of 40 ms, jitter); the
  // cycle's 20 ms interval would cut it. Waiting longer after the last byte
  // never loses or reorders a byte, every read keeps its total time-out, and
  // the printer only answers what it is asked, so no second reply can join
  // the first: a wire-speed exchange comes out the same, at most this much
  // later.
  int64_t interval_allowance_ms = 100;
};

// IPv4 address and port, both in host order.
struct Rfc2217Address {
  uint32_t ip = 0;
  uint16_t port = 0;
  bool operator==(const Rfc2217Address&) const = default;
};

// Parses "rfc2217://HOST:PORT" (scheme without regard to case, one trailing
// "/" allowed); nothing for any other text.
std::optional<Rfc2217Address> ParseRfc2217Name(const std::string& name);

class Rfc2217Opener final : public SerialOpener {
 public:
  Rfc2217Opener(Clock& clock, Network& network, Rfc2217Options options = {});
  ~Rfc2217Opener() override;
  // EINVAL for a name that does not parse, EBUSY while a device opened here
  // holds the same address, the connect's errno (ECONNREFUSED, ETIMEDOUT),
  // EPROTO / EPROTONOSUPPORT when the server does not take the option.
  std::unique_ptr<SerialDevice> Open(const std::string& name, int* error) override;

  class Claims;  // addresses held open, shared with the devices

 private:
  Clock& clock_;
  Network& network_;
  const Rfc2217Options options_;
  std::shared_ptr<Claims> claims_;
};

class Rfc2217Device final : public SerialDevice {
 public:
  // Takes a connected stream; `release` runs when the device closes (gives
  // the address back to its opener).
  Rfc2217Device(std::unique_ptr<TcpConnection> connection, Clock& clock,
                const Rfc2217Options& options, std::shared_ptr<void> release,
                std::optional<Rfc2217Address> address = std::nullopt);
  ~Rfc2217Device() override;
  Rfc2217Device(const Rfc2217Device&) = delete;
  Rfc2217Device& operator=(const Rfc2217Device&) = delete;

  // The opening exchange described above; 0 or the errno.
  int Negotiate();

  int Handle() const override { return connection_ ? handle_ : -1; }
  int GetConfig(CommConfigRecord* config) override;
  int SetConfig(const CommConfigRecord& config) override;
  int SetTimeouts(const CommTimeoutValues& timeouts) override;
  IoResult Write(const uint8_t* data, uint32_t length) override;
  IoResult Read(uint8_t* buffer, uint32_t size) override;
  int GetModemStatus(uint32_t* status) override;
  bool GetDsrChangeCount(uint32_t* count) override;
  int EscapeFunction(LineFunction function) override;
  int GetStatus(CommStatus* status) override;
  // Asks the server to drop DTR and RTS, as closing a serial port does,
  // hands what is queued to the connection without waiting, and closes it.
  int Close() override;

 private:
  // rfc2217_device.cc: the exchange of bytes, reads, writes and queries.
  // rfc2217_device_settings.cc: the opening negotiation, settings and lines.
  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
  enum class Wait { kProgress, kTimedOut, kLost };
  // Sends what the connection takes, then waits until it can take more or
  // has something to read, or `deadline_ms` passes (no wait when it has),
  // and reads a bounded amount.
  Wait Exchange(int64_t deadline_ms);
  template <typename Done>
  Wait WaitFor(Done done, int64_t deadline_ms);
  void Flush();
  void ReadAvailable();
  // Waits a short bounded time for the awaited replies (and, with
  // `need_modem_state`, for the first modem state); 0 or the lost
  // connection's errno.
  int AwaitReplies(bool need_modem_state);
  int UsableError() const;
  // Adds what this connection has seen of DSR to its address's count.
  void CountDsrChanges();

  std::unique_ptr<TcpConnection> connection_;  // null once closed
  const int handle_;
  Clock& clock_;
  const Rfc2217Options options_;
  std::shared_ptr<void> release_;
  rfc2217::ComPortClient client_;
  int lost_error_ = 0;  // errno of the lost connection, 0 while it lives
  std::vector<uint8_t> read_buffer_;  // kReadChunk bytes once first read
  int64_t unread_until_ms_ = 0;       // no reads before this (a dropped sub-negotiation)
  CommTimeoutValues timeouts_;
  std::optional<CommConfigRecord> config_;         // the last one applied
  std::optional<rfc2217::LineSettings> settings_;  // what the server runs with
  std::optional<bool> dtr_, rts_;                  // the levels last asked for
  const std::optional<Rfc2217Address> address_;    // the key of the DSR count
  bool dsr_joined_ = false;   // the first modem state was compared with the last known
  uint32_t dsr_counted_ = 0;  // client_.dsr_changes() already added
};

}  // namespace velloquin
