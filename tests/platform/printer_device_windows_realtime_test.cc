// The Windows printer device's transfers for real, on the one device every
// Windows (and Wine) has: a named pipe, whose server end the test holds and
// plays the printer with. A pipe takes overlapped I/O as a USB printer's
// driver does, so the starting, waiting, cancelling and reuse of transfers
// and the deadlines of the plain ones run through the system itself; the
// status requests meet a device that knows none of them. Time bounds are
// loose on purpose.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/printer_device.h"

namespace velloquin {
namespace {

class PipePrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    name_ = "\\\\.\\pipe\\velloquin-printer-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++serial);
    server_ = ::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kPipeBuffer,
                                 kPipeBuffer, 0, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
    int error = -1;
    device_ = opener_->Open(name_, PrinterKind::kUsb, &error);
    ASSERT_NE(device_, nullptr) << "error " << error;
    EXPECT_EQ(error, 0);
    // The client is already there: ConnectNamedPipe says so.
    if (!::ConnectNamedPipe(server_, nullptr)) {
      ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    }
  }
  void TearDown() override {
    device_.reset();
    if (server_ != INVALID_HANDLE_VALUE) ::CloseHandle(server_);
  }

  // The printer sends.
  void Answer(const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(server_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr));
    ASSERT_EQ(written, bytes.size());
  }
  // The printer takes what has come, up to `size` bytes.
  std::string Take(size_t size) {
    std::string got(size, '\0');
    DWORD read = 0;
    EXPECT_TRUE(::ReadFile(server_, got.data(), static_cast<DWORD>(size), &read, nullptr));
    got.resize(read);
    return got;
  }

  static constexpr DWORD kPipeBuffer = 4096;
  SystemClock& clock_ = SystemClock::Instance();
  std::unique_ptr<PrinterOpener> opener_ = MakeSystemPrinterOpener(clock_);
  std::string name_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<PrinterDevice> device_;
};

TEST_F(PipePrinter, PendingReadFillsTheCallersBufferWhenItCompletes) {
  char buffer[16] = {};
  TransferStart start = device_->StartRead(reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
  ASSERT_EQ(start.state, TransferStart::kPending);
  EXPECT_EQ(device_->Wait(Direction::kRead, 50), ETIMEDOUT);
  // A second read while one is pending is refused.
  uint8_t other[4];
  EXPECT_EQ(device_->StartRead(other, sizeof other).state, TransferStart::kFailed);
  Answer("hello");
  ASSERT_EQ(device_->Wait(Direction::kRead, 2000), 0);
  IoResult result = device_->Result(Direction::kRead);
  ASSERT_TRUE(result.ok) << "error " << result.error;
  EXPECT_EQ(std::string(buffer, result.count), "hello");
}

TEST_F(PipePrinter, CancelledReadNeverTouchesTheBufferAndTheNextReadWorks) {
  char buffer[16] = "untouched";
  ASSERT_EQ(device_->StartRead(reinterpret_cast<uint8_t*>(buffer), sizeof buffer).state,
            TransferStart::kPending);
  EXPECT_EQ(device_->Wait(Direction::kRead, 50), ETIMEDOUT);
  device_->Cancel();
  Answer("late");
  ::Sleep(100);
  EXPECT_STREQ(buffer, "untouched");
  // The bytes were left for the next read, on the same (reused) transfer.
  char next[16] = {};
  TransferStart start = device_->StartRead(reinterpret_cast<uint8_t*>(next), sizeof next);
  if (start.state == TransferStart::kPending) {
    ASSERT_EQ(device_->Wait(Direction::kRead, 2000), 0);
    IoResult result = device_->Result(Direction::kRead);
    ASSERT_TRUE(result.ok);
    start.count = result.count;
  } else {
    ASSERT_EQ(start.state, TransferStart::kDone);
  }
  EXPECT_EQ(std::string(next, start.count), "late");
}

TEST_F(PipePrinter, PendingWriteSendsItsOwnCopyOfTheBytes) {
  std::string block(8 * kPipeBuffer, 'w');
  TransferStart start =
      device_->StartWrite(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  ASSERT_EQ(start.state, TransferStart::kPending);
  // The caller may reuse its buffer at once.
  std::fill(block.begin(), block.end(), 'X');
  std::string taken;
  while (taken.size() < block.size()) {
    std::string part = Take(block.size() - taken.size());
    ASSERT_FALSE(part.empty());
    taken += part;
  }
  EXPECT_EQ(taken, std::string(block.size(), 'w'));
  ASSERT_EQ(device_->Wait(Direction::kWrite, 2000), 0);
  IoResult result = device_->Result(Direction::kWrite);
  ASSERT_TRUE(result.ok) << "error " << result.error;
  EXPECT_EQ(result.count, block.size());
}

TEST_F(PipePrinter, WriteThatNobodyTakesIsCancelledAndTheNextOneGoesThrough) {
  // More than the pipe holds: the write stays pending until the printer reads.
  const std::string block(8 * kPipeBuffer, 'w');
  TransferStart start =
      device_->StartWrite(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  ASSERT_EQ(start.state, TransferStart::kPending);
  EXPECT_EQ(device_->Wait(Direction::kWrite, 100), ETIMEDOUT);
  device_->Cancel();
  // Whatever of it the pipe took is there to read; then a fresh write passes.
  while (true) {
    DWORD available = 0;
    ASSERT_TRUE(::PeekNamedPipe(server_, nullptr, 0, nullptr, &available, nullptr));
    if (available == 0) break;
    Take(available);
  }
  start = device_->StartWrite(reinterpret_cast<const uint8_t*>("next"), 4);
  if (start.state == TransferStart::kPending) {
    ASSERT_EQ(device_->Wait(Direction::kWrite, 2000), 0);
    IoResult result = device_->Result(Direction::kWrite);
    ASSERT_TRUE(result.ok) << "error " << result.error;
    EXPECT_EQ(result.count, 4u);
  } else {
    ASSERT_EQ(start.state, TransferStart::kDone) << "error " << start.error;
    EXPECT_EQ(start.count, 4u);
  }
  EXPECT_EQ(Take(16), "next");
}

TEST_F(PipePrinter, PlainTransfersEndAtTheirDeadlines) {
  // A pipe takes no COMMTIMEOUTS: the device keeps them for its own deadlines.
  EXPECT_NE(device_->SetTimeouts({0, 10, 200, 0, 300}), 0);

  uint8_t buffer[10];
  int64_t start = clock_.NowMs();
  IoResult read = device_->Read(buffer, sizeof buffer);
  int64_t took = clock_.NowMs() - start;
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.count, 0u);
  EXPECT_GE(took, 250);  // 200 + 10 x 10
  EXPECT_LE(took, 1500);

  const std::string block(16 * kPipeBuffer, 'p');
  start = clock_.NowMs();
  IoResult written =
      device_->Write(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  took = clock_.NowMs() - start;
  EXPECT_TRUE(written.ok) << "error " << written.error;
  EXPECT_LT(written.count, block.size());
  EXPECT_GE(took, 250);
  EXPECT_LE(took, 1500);

  // Bytes that are there come at once; a read ends with them.
  Answer("ready");
  ::Sleep(50);
  start = clock_.NowMs();
  read = device_->Read(buffer, sizeof buffer);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read.count), "ready");
}

TEST_F(PipePrinter, StatusRequestsOfADeviceThatKnowsNoneOfThem) {
  // Neither the vendor request nor the USB printer class status is known:
  // the device is there but not a ready printer.
  EXPECT_EQ(device_->UsbStatusRequest(), 1u);
  uint8_t status = 0;
  EXPECT_NE(device_->QueryParallelStatus(&status), 0);
}

TEST_F(PipePrinter, ClosedDeviceFailsEveryCallWithEbadf) {
  ASSERT_EQ(device_->Close(), 0);
  uint8_t byte = 0;
  uint8_t status = 0;
  CommStatus port;
  EXPECT_EQ(device_->Close(), EBADF);
  EXPECT_EQ(device_->Read(&byte, 1).error, EBADF);
  EXPECT_EQ(device_->Write(&byte, 1).error, EBADF);
  EXPECT_EQ(device_->StartRead(&byte, 1).error, EBADF);
  EXPECT_EQ(device_->StartWrite(&byte, 1).error, EBADF);
  EXPECT_EQ(device_->Wait(Direction::kRead, 0), EBADF);
  EXPECT_EQ(device_->SetTimeouts({}), EBADF);
  EXPECT_EQ(device_->QueryParallelStatus(&status), EBADF);
  EXPECT_EQ(device_->GetStatus(&port), EBADF);
  EXPECT_EQ(device_->UsbStatusRequest(), 0u);
}

TEST(WindowsPrinterOpener, RefusesWhatIsNoDevice) {
  auto opener = MakeSystemPrinterOpener(SystemClock::Instance());
  int error = 0;
  EXPECT_EQ(opener->Open("\\\\.\\pipe\\velloquin-no-such-printer", PrinterKind::kUsb, &error),
            nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

  char path[MAX_PATH];
  char file[MAX_PATH];
  ASSERT_NE(::GetTempPathA(MAX_PATH, path), 0u);
  ASSERT_NE(::GetTempFileNameA(path, "vlq", 0, file), 0u);
  EXPECT_EQ(opener->Open(file, PrinterKind::kParallel, &error), nullptr);
  EXPECT_EQ(error, ERROR_BAD_DEVICE);
  ::DeleteFileA(file);
}

}  // namespace
}  // namespace velloquin
