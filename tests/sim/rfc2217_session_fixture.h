// The fixture of the server session's tests: one session over a simulated
// printer's port, in virtual time, fed and drained byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/rfc2217_session.h"
#include "sim/sim_station.h"

namespace velloquin::sim::rfc2217_session_test {

using rfc2217::Bytes;
namespace wire = rfc2217;

inline Bytes Command(uint8_t code, const Bytes& value) {
  Bytes out;
  wire::AppendComPort(code, value, &out);
  return out;
}
inline Bytes Reply(uint8_t code, const Bytes& value) {
  return Command(static_cast<uint8_t>(code + wire::kServerOffset), value);
}
inline Bytes Data(const Bytes& data) {
  Bytes out;
  wire::AppendEscaped(data.data(), data.size(), &out);
  return out;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ServerSession : public ::testing::Test {
 protected:
  void SetUp() override { Open("sim:"); }

  void Open(const std::string& spec) {
    session_.reset();
    port_.reset();
    std::string error;
    bench_ = SimPrinter::FromSpec(spec, &clock_, testing::TestKeyTable(), &error);
    ASSERT_NE(bench_, nullptr) << error;
    int error_number = 0;
    port_ = bench_->Open(&error_number);
    ASSERT_NE(port_, nullptr) << error_number;
    session_ = std::make_unique<ComPortSession>(*port_, clock_, options_);
    ASSERT_EQ(session_->Start(), 0);
    opening_ = Take();
  }
  Bytes Take() {
    Bytes out;
    out.swap(session_->outgoing());
    return out;
  }
  // Feeds `in`, runs one turn of the server, and returns what it sends.
  Bytes Exchange(const Bytes& in) {
    session_->Receive(in.data(), in.size());
    session_->Service();
    return Take();
  }
  // The client's WILL COM-PORT-OPTION; returns the server's answer.
  Bytes Agree() { return Exchange({wire::kIac, wire::kWill, wire::kOptionComPort}); }
  // Lets `ms` pass, serving every millisecond; returns what was sent.
  Bytes Run(int64_t ms) {
    Bytes out;
    for (int64_t i = 0; i < ms; ++i) {
      clock_.SleepMs(1);
      out = out + Exchange({});
    }
    return out;
  }
  // The baud shift at the printer's 19200 8N2: with shift_ms=0 the printer
  // listens for the stream at 115200 8N2 right after it.
  void ShiftIntoDownload() {
    Exchange(Command(wire::kSetBaudRate, wire::BaudRateValue(19200)) +
             Command(wire::kSetStopSize, {wire::kStopTwo}) + Data(BaudShiftCommand));
    Run(10);
  }
  Dcb PortDcb() {
    CommConfigRecord config;
    EXPECT_EQ(port_->GetConfig(&config), 0);
    return config.dcb;
  }
  uint32_t Queued() {
    CommStatus status;
    EXPECT_EQ(port_->GetStatus(&status), 0);
    return status.out_queue;
  }

  VirtualClock clock_;
  Rfc2217ServerOptions options_;
  std::shared_ptr<SimPrinter> bench_;
  std::unique_ptr<SerialDevice> port_;
  std::unique_ptr<ComPortSession> session_;
  Bytes opening_;
};

}  // namespace velloquin::sim::rfc2217_session_test
