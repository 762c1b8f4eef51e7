// What a channel reports about its port: whether it is ready for data, the
// line state, and the output still queued in the driver (and the wait for it
// to drain).
#include "iocomm/io_comm.h"

namespace velloquin {

int IOComm::InputPending() {
  if (!IsOpen()) return 0;
  switch (ChannelType) {
    case Serial:
      return SerialInputPending();
    case Parallel:
      return ParallelInputPending();
    case Usb:
      return IsReady() ? 0 : -2;
    case Tcp:
      return -2;
  }
  return 0;
}

int IOComm::WaitDrain(int time_ms) {
  int polls = time_ms / 500;
  if (ChannelType == Usb) env_.clock->SleepMs(time_ms / 100);
  if (ChannelType == Tcp) {
    env_.clock->SleepMs(time_ms < 300 ? time_ms : 300);
    return 1;
  }
  if (ChannelType == Parallel && OsVersionInfo.nt_family) polls /= 50;
  while (InputPending() != 0 && polls > 0) {
    env_.clock->SleepMs(10);
    --polls;
  }
  return InputPending();
}

int IOComm::IsReady() {
  switch (ChannelType) {
    case Serial:
      return SerialIsReady();
    case Tcp:
      return SocketValid() ? 1 : 0;
    case Usb:
      return UsbIsReady();
    case Parallel:
      return ParallelIsReady();
  }
  return 0;
}

uint32_t IOComm::GetLineStatus() {
  switch (ChannelType) {
    case Serial:
      return SerialLineStatus();
    case Tcp:
      return SocketValid() ? LineConnected : 0;
    case Usb:
      return IOHandle != 0 ? LineConnected : 0;
    case Parallel:
      return ParallelLineStatus();
  }
  return 0;
}

}  // namespace velloquin
