// A folder laid out like the parts of sysfs, /dev and /proc that the serial
// adapter listing reads: /sys/class/tty/<tty>/device links into a device
// tree with USB attributes, /dev/<tty> files, /dev/serial/by-id links and
// /proc/<pid>/fd links. For the listing's tests and the port map's.
#pragma once

#include <filesystem>
#include <string>

#include "platform/serial_adapters.h"
#include "support/temp_dir.h"

namespace velloquin::testing_support {

class FakeDeviceTree {
 public:
  FakeDeviceTree();

  DeviceTreeRoots Roots() const;
  // The device path the listing reports for `tty`: <root>/dev/<tty>.
  std::string Dev(const std::string& tty) const;

  // A USB-serial adapter: a USB device with these attributes (an empty text
  // leaves its file out) and one tty under its interface. `by_id` "" gives no link.
  void AddUsbAdapter(const std::string& tty, const std::string& vendor,
                     const std::string& product_id, const std::string& serial,
                     const std::string& product, const std::string& manufacturer,
                     const std::string& by_id);
  // A tty on a bus without USB attributes ("pnp" for an on-board port,
  // "platform" for a placeholder without hardware).
  void AddBusTty(const std::string& tty, const std::string& bus);
  // A tty without hardware (a virtual terminal): no device link.
  void AddVirtualTty(const std::string& tty);
  // Process `pid` named `name` holding `tty` open (and a file besides).
  void AddHolder(int pid, const std::string& name, const std::string& tty);
  // Unplugs: the tty's class entry, device file and by-id link go.
  void Unplug(const std::string& tty, const std::string& by_id);

 private:
  std::filesystem::path Root() const { return dir_.Dir(); }
  TempDir dir_;
  int next_usb_ = 1;
};

}  // namespace velloquin::testing_support
