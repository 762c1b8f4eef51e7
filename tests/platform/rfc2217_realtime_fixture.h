// The fixture of the network serial port's real-time tests: an opener with
// short time-outs over the system's network, and the helpers both files use.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/network.h"
#include "platform/rfc2217_device.h"
#include "platform/rfc2217_protocol.h"
#include "support/com_port_test_server.h"
#include "support/loopback_listener.h"

namespace velloquin::rfc2217_realtime_test {

using rfc2217::Bytes;
using testing_support::AnswerComPort;
using testing_support::ComPortTestServer;
using testing_support::LoopbackListener;
using testing_support::Quirks;
using testing_support::ReadFor;
using testing_support::SendAll;
namespace wire = rfc2217;

// All 32 bits set, for timeout fields in the tests that share this fixture.
inline constexpr uint32_t kMaxDword = 0xFFFFFFFF;

// Short time-outs, so a peer that never answers fails a test in fractions of a second: 1 s to
// connect, 200 ms for negotiation, 100 ms per reply, 500 ms for a stalled write.
inline Rfc2217Options ShortOptions() {
  Rfc2217Options options;
  options.connect_timeout_ms = 1000;
  options.negotiation_timeout_ms = 200;
  options.reply_timeout_ms = 100;
  options.write_stall_limit_ms = 500;
  return options;
}

// Milliseconds from the same clock the opener uses, so elapsed times compare directly with the
// options above.
inline int64_t Now() { return SystemClock::Instance().NowMs(); }

// Always 8 data bits and no parity. `flags` replaces the default kDcbBinary rather than adding to
// it.
inline CommConfigRecord ConfigFor(uint32_t baud, uint8_t stop_bits, uint32_t flags = kDcbBinary) {
  CommConfigRecord config;
  config.size = kCommConfigSize;
  config.dcb.length = kDcbSize;
  config.dcb.baud_rate = baud;
  config.dcb.byte_size = 8;
  config.dcb.parity = kNoParity;
  config.dcb.stop_bits = stop_bits;
  config.dcb.flags = flags;
  return config;
}

class Rfc2217Realtime : public ::testing::Test {
 protected:
  // Passes `error` through for tests that expect the open to fail. OpenOk only EXPECTs success, so
  // callers still check for null.
  std::unique_ptr<SerialDevice> Open(const std::string& name, int* error) {
    return opener_.Open(name, error);
  }
  std::unique_ptr<SerialDevice> OpenOk(const std::string& name) {
    int error = 0;
    auto device = opener_.Open(name, &error);
    EXPECT_NE(device, nullptr) << "open failed, errno " << error;
    return device;
  }
  // Every test's opener uses the short options.
  Rfc2217Opener opener_{SystemClock::Instance(), SystemNetwork(), ShortOptions()};
};

}  // namespace velloquin::rfc2217_realtime_test
