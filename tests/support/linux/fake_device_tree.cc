/*
 * Builds, under a temporary directory, the sysfs, /dev and /proc shapes that the serial listing
 * reads, out of folders, small text files and symbolic links. The constructor makes the fixed top
 * folders, so each Add call only creates what belongs to one tty or process, and Roots points the
 * listing at this tree. Each tty gets a class folder under sys/class/tty and an empty file under
 * dev. USB and bus ttys also get a device link into sys/devices and a subsystem link naming their
 * bus. Unplug removes what the listing would miss after an unplug but leaves the device folders
 * and holder links in place.
 */
#include "support/linux/fake_device_tree.h"

#include <fstream>

namespace fs = std::filesystem;

namespace velloquin::testing_support {
namespace {

void WriteText(const fs::path& path, const std::string& text) {
  // An empty text creates no file, which is how a test leaves an attribute out. A written file
  // holds the text followed by a newline.
  if (text.empty()) return;
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text << "\n";
}

}  // namespace

FakeDeviceTree::FakeDeviceTree() : dir_("velloquin_devtree_") {
  fs::create_directories(Root() / "sys/class/tty");
  fs::create_directories(Root() / "sys/bus/usb-serial");
  fs::create_directories(Root() / "sys/bus/pnp");
  fs::create_directories(Root() / "sys/bus/platform");
  fs::create_directories(Root() / "dev/serial/by-id");
  fs::create_directories(Root() / "proc");
}

DeviceTreeRoots FakeDeviceTree::Roots() const {
  DeviceTreeRoots roots;
  roots.tty_classes = (Root() / "sys/class/tty").string();
  roots.dev = (Root() / "dev").string();
  roots.processes = (Root() / "proc").string();
  roots.own_pid = 1;  // a pid the fake tree never uses for a holder
  return roots;
}

std::string FakeDeviceTree::Dev(const std::string& tty) const {
  return (Root() / "dev" / tty).string();
}

void FakeDeviceTree::AddUsbAdapter(const std::string& tty, const std::string& vendor,
                                   const std::string& product_id, const std::string& serial,
                                   const std::string& product, const std::string& manufacturer,
                                   const std::string& by_id) {
  // As the kernel lays out a USB-serial port: the USB device, its interface,
  // the port under the interface; the tty's "device" link leads to the port.
  const std::string usb = "1-" + std::to_string(next_usb_++);
  // Each adapter gets its own USB name (1-1, 1-2, ...), so two adapters never share a folder.
  // Example: the first adapter with tty ttyUSB0 gives
  // sys/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0, with the attributes in the 1-1 folder two
  // levels above the port.
  const fs::path device = Root() / "sys/devices/pci0000:00/usb1" / usb;
  const fs::path port = device / (usb + ":1.0") / tty;
  fs::create_directories(port);
  WriteText(device / "idVendor", vendor);
  WriteText(device / "idProduct", product_id);
  WriteText(device / "serial", serial);
  WriteText(device / "product", product);
  WriteText(device / "manufacturer", manufacturer);
  // The subsystem link names the port's bus by pointing at the tree's own sys/bus/usb-serial
  // folder.
  fs::create_symlink(Root() / "sys/bus/usb-serial", port / "subsystem");
  fs::create_directories(Root() / "sys/class/tty" / tty);
  fs::create_directory_symlink(port, Root() / "sys/class/tty" / tty / "device");
  // An empty regular file stands in for the device node.
  std::ofstream(Root() / "dev" / tty).flush();
  // The relative target resolves from dev/serial/by-id to dev/<tty>.
  if (!by_id.empty()) fs::create_symlink("../../" + tty, Root() / "dev/serial/by-id" / by_id);
}

// Same layout as a USB port but without attribute files. The port folder sits directly under
// sys/devices/<bus>, and the subsystem link names that bus.
void FakeDeviceTree::AddBusTty(const std::string& tty, const std::string& bus) {
  const fs::path port = Root() / "sys/devices" / bus / tty;
  fs::create_directories(port);
  fs::create_symlink(Root() / "sys/bus" / bus, port / "subsystem");
  fs::create_directories(Root() / "sys/class/tty" / tty);
  fs::create_directory_symlink(port, Root() / "sys/class/tty" / tty / "device");
  std::ofstream(Root() / "dev" / tty).flush();
}

// Only a class folder and a device file, so the listing finds no device link.
void FakeDeviceTree::AddVirtualTty(const std::string& tty) {
  fs::create_directories(Root() / "sys/class/tty" / tty);
  std::ofstream(Root() / "dev" / tty).flush();
}

// fd/0 points at /dev/null as an unrelated open file. fd/3 points at the absolute path that Dev
// returns, so a holder matches only the tree's own device path.
void FakeDeviceTree::AddHolder(int pid, const std::string& name, const std::string& tty) {
  const fs::path process = Root() / "proc" / std::to_string(pid);
  fs::create_directories(process / "fd");
  WriteText(process / "comm", name);
  fs::create_symlink("/dev/null", process / "fd/0");
  fs::create_symlink(Dev(tty), process / "fd/3");
}

// The sys/devices folders stay, and the by-id link is removed only when a name is given.
void FakeDeviceTree::Unplug(const std::string& tty, const std::string& by_id) {
  fs::remove_all(Root() / "sys/class/tty" / tty);
  fs::remove(Root() / "dev" / tty);
  if (!by_id.empty()) fs::remove(Root() / "dev/serial/by-id" / by_id);
}

}  // namespace velloquin::testing_support
