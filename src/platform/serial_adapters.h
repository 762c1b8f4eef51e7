// The serial devices present on this machine, as the operator plugs them in:
// USB-serial adapters above all, with what tells one from another (its
// stable name, USB ids, serial number and product text) and whether another
// program holds it open. `velloquin-cli ports` and the window's "Ports..."
// dialog list them; the port map then names an adapter by its stable name.
#pragma once

#include <string>
#include <vector>

namespace velloquin {

struct SerialAdapter {
  std::string tty;            // the device: "/dev/ttyUSB0"
  std::string by_id;          // its stable link, "/dev/serial/by-id/usb-...-port0"; "" when none
  std::string usb_id;         // "0403:6001" (vendor:product), "" when not on USB
  std::string serial_number;  // as the adapter reports it, "" when none
  std::string product;        // the adapter's product text, "" when none
  std::string manufacturer;   // the adapter's maker text, "" when none
  // Other programs that hold the device open: "minicom (pid 1234)". Only
  // the processes the caller may look into are seen.
  std::vector<std::string> holders;

  // The name to keep in the port map: the stable link when there is one.
  const std::string& StableName() const { return by_id.empty() ? tty : by_id; }
};

// Where the system shows its devices. Tests hand in a folder laid out the
// same way; the defaults are the system's own.
struct DeviceTreeRoots {
  std::string tty_classes = "/sys/class/tty";  // one entry per tty, with its "device" link
  std::string dev = "/dev";                    // the devices, and serial/by-id
  std::string processes = "/proc";             // <pid>/fd/* and <pid>/comm
  int own_pid = 0;                             // not another program; 0: this process
};

// The serial devices that have hardware behind them, sorted by device name.
// Placeholder ports of the on-board driver that have no hardware are left
// out. A folder that cannot be read leaves out what it would have told.
std::vector<SerialAdapter> ListSerialAdapters(const DeviceTreeRoots& roots = {});

// The device `path` leads to ("/dev/serial/by-id/x" -> "/dev/ttyUSB0"), the
// path itself when it is no link; "" when it does not exist.
std::string ResolveDevicePath(const std::string& path);

}  // namespace velloquin
