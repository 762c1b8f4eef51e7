// Opening and closing a channel: the kind of port its name names, the
// device or connection behind it, the serial configuration and time-outs,
// and the fallback of a refused serial configuration to a USB device.
#include "iocomm/io_comm.h"

#include <cctype>
#include <cerrno>

#include "iocomm/port_names.h"
#include "platform/device_names.h"

namespace velloquin {
namespace {

constexpr int kCloseRetryPauseMs = 100;

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size() || std::toupper(static_cast<unsigned char>(text[i])) !=
                                std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

IOComm::IOComm(const ChannelEnv& env) : env_(env) {
  OsVersionInfo = env_.os_version;
  // The channel starts from a port's default configuration. It does not open
  // a port to read one: a station's rows own their ports, and a momentary
  // exclusive open by another row's new channel would toggle that printer's
  // lines and could make the row's own reopen fail.
  CommConfig = DefaultCommConfig();
}

IOComm::~IOComm() {
  // Destroying a channel closes its device but sends no end string and does
  // not shut a connection down: callers call Close first. A connection left
  // open is still released with the channel, since a network printer
  // commonly serves one connection at a time and would refuse the next.
  serial_.reset();
  printer_.reset();
  tcp_.reset();
}

ReconnectBackoff& IOComm::Backoffs() const {
  return env_.backoff ? *env_.backoff : ReconnectBackoff::ProcessWide();
}

void IOComm::Log(const std::string& text) {
  if (env_.log) env_.log->LogMessage(text);
}

void IOComm::Fail(const char* prefix, int os_error, bool log) {
  ErrorFlag = 1;
  LastError = std::string(prefix) + std::to_string(os_error);
  if (log) Log(LastError);
}

void IOComm::DetectPortType() {
  ChannelType = Usb;
  if (StartsWithNoCase(PortName, "COM")) ChannelType = Serial;
  if (StartsWithNoCase(PortName, "\\\\.\\C")) ChannelType = Serial;
  if (StartsWithNoCase(PortName, "LPT") && PortName.size() <= 5) ChannelType = Parallel;
  if (PortName.find('.') != std::string::npos && PortName.size() > 10) ChannelType = Tcp;
  if (PortName.find(':') != std::string::npos && PortName.size() > 10) ChannelType = Tcp;
  // A device name goes by what the system's device tells: its printer-class
  // devices, and every other device path or port-map entry is a serial line.
  if (IsDeviceSpec(PortName)) {
    switch (KindOfDevicePath(PortName)) {
      case DeviceKind::kUsb:
        ChannelType = Usb;
        break;
      case DeviceKind::kParallel:
        ChannelType = Parallel;
        break;
      case DeviceKind::kSerial:
      case DeviceKind::kUnknown:  // "sim:..." and "rfc2217://..."
        ChannelType = Serial;
        break;
    }
  }
}

int IOComm::OpenPort(const std::string& port_name, const std::string& settings, int save_flag) {
  if (IOHandle != 0) return IOHandle;
  SaveCommData = save_flag;
  SetHandshake(Handshake);
  PortName = port_name;
  CommSettings = settings;
  DetectPortType();
  if (ChannelType == Serial && !IsDeviceSpec(PortName)) {
    // "COM12:" becomes "\\.\COM12", "COM1:" becomes "\\.\COM1". A name that
    // already is a device name ("\\.\COM12") is kept whole rather than cut
    // to five characters, which would leave "\\.\C".
    if (PortName.empty() || PortName[0] != '\\') {
      if (PortName.size() > 5) PortName.resize(5);
      PortName = "\\\\.\\" + PortName;
    }
    if (PortName.back() == ':') PortName.pop_back();
  }
  if (!SettingsLoaded) LoadSettings(nullptr);
  return Open();
}

std::string IOComm::DeviceNameFor(const std::string& name) const {
  return ResolveDeviceName(env_.settings, KeyPath, name);
}

bool IOComm::OpenSerialDevice(const std::string& name) {
  int error = ENODEV;
  if (env_.serial) serial_ = env_.serial->Open(DeviceNameFor(name), &error);
  if (!serial_) {
    last_os_error_ = error;
    return false;
  }
  IOHandle = serial_->Handle();
  return true;
}

int IOComm::ApplyDeviceTimeouts() {
  if (serial_) return serial_->SetTimeouts(CommTimeouts);
  if (printer_) return printer_->SetTimeouts(CommTimeouts);
  return EBADF;
}

int IOComm::Open() {
  if (IOHandle != 0) return IOHandle;
  AfterInput = 0;
  LastOutputCount = 0;
  ErrorFlag = 0;
  LastError.clear();
  if (PortName.empty()) return 0;
  DetectPortType();
  if (!SettingsLoaded) LoadSettings(nullptr);

  for (;;) {
    config_refused_ = false;
    NormaliseDcb();
    std::string name = PortName;
    if (ChannelType == Tcp) {
      name = ResolveTcpPortName(PortName);
      if (name.find(':') == std::string::npos) return 0;
    }
    if (ChannelType == Serial && !CommConfig.dcb.Has(kDcbOutxCtsFlow)) {
      CommConfig.dcb.Clear(kDcbDtrControlMask);
    }
    if (DebugMode != 0) Log("DebugMode: " + std::to_string(DebugMode));
    if ((ChannelType == Serial || ChannelType == Parallel) && !IsDeviceSpec(name) &&
        !name.empty() && name.back() != ':' && name[0] != '\\') {
      name += ':';  // "LPT1" is opened as "LPT1:"
    }
    if (ChannelType == Tcp) return TcpConnect(name);

    bool opened = false;
    switch (ChannelType) {
      case Serial:
        opened = OpenSerialDevice(name);
        break;
      case Usb:
        opened = OpenPrinterDevice(name, PrinterKind::kUsb);
        break;
      case Parallel:
        opened = OpenPrinterDevice(name, PrinterKind::kParallel);
        break;
      case Tcp:
        break;
    }
    if (!opened) {
      Fail("IOComm::Open() failed, GetLastError() returned: ", last_os_error_, false);
    } else if (ChannelType == Usb) {
      ApplyDeviceTimeouts();  // a USB printer driver may refuse them; it works without
    } else if (ChannelType == Serial) {
      if (!CommSettings.empty()) BuildCommDcb(CommSettings, &CommConfig.dcb);
      int error = serial_->SetConfig(CommConfig);
      if (error != 0) {
        Fail("SetCommConfig(IOHandle, ....) failed, GetLastError() returned: ", error, false);
        if (DebugMode & kDebugIgnoreConfigErrors) {
          ErrorFlag = 0;
          Log(LastError + " Ignoring Error");
        } else {
          config_refused_ = true;
        }
      }
    }
    if (opened && !ErrorFlag && (ChannelType == Serial || ChannelType == Parallel)) {
      int error = ApplyDeviceTimeouts();
      if (error != 0) {
        Fail("SetCommTimeouts(IOHandle, ....) failed, GetLastError() returned: ", error, false);
        if ((DebugMode & kDebugIgnoreConfigErrors) ||
            (ChannelType == Parallel && OsVersionInfo.nt_family)) {
          ErrorFlag = 0;
        }
      }
    }

    if (ErrorFlag) {
      if (ChannelType == Serial && config_refused_) {
        // A driver that refuses a serial configuration is driven as a USB
        // printer device instead.
        CloseHandleWithRetry();
        ErrorFlag = 0;
        ChannelType = Usb;
        if (!PortName.empty() && PortName.back() == ':') PortName.pop_back();
        continue;
      }
      Log(LastError);
      CloseHandleWithRetry();
      return 0;
    }
    return SendStartString(IOHandle);
  }
}

int IOComm::CloseDevice() {
  if (serial_) return serial_->Close();
  if (printer_) return printer_->Close();
  return 0;
}

void IOComm::DropDevice() {
  serial_.reset();
  printer_.reset();
  IOHandle = 0;
}

void IOComm::CloseHandleWithRetry() {
  if (!serial_ && !printer_) return;
  if (CloseDevice() != 0) {
    env_.clock->SleepMs(kCloseRetryPauseMs);
    CloseDevice();
  }
  DropDevice();
}

int IOComm::Close() {
  if (ChannelType == Tcp) {
    TcpClose();
    IOHandle = 0;
    return 1;
  }
  if (IOHandle != 0 && DoExtra) SendEndString();
  // Sending the end string may have closed a USB printer that has gone.
  if (IOHandle != 0 && (serial_ || printer_)) {
    if (CloseDevice() != 0) {
      env_.clock->SleepMs(kCloseRetryPauseMs);
      // On Linux a failed close has released the descriptor all the same;
      // the retry then finds nothing to close (EBADF), and holding on to a
      // handle that no longer exists would keep the row from ever reopening.
      int error = CloseDevice();
      if (error != 0 && error != EBADF) return 0;
    }
  }
  DropDevice();
  AfterInput = 0;
  return 1;
}

}  // namespace velloquin
