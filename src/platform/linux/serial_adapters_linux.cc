// Serial devices on Linux, from sysfs: every entry of /sys/class/tty with a
// "device" link has hardware behind it. Its USB ids and texts are the
// attributes of the USB device above it (the first folder upwards that holds
// "idVendor"); its stable name is the /dev/serial/by-id link that leads to
// it; its holders are the processes with a descriptor on it (/proc/<pid>/fd).
// The on-board 8250 driver registers ports that have no hardware; they sit
// under the "platform" bus and are left out, as real on-board ports appear
// under "pnp" or "pci".
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "platform/serial_adapters.h"

namespace velloquin {
namespace {

constexpr int kMaxLevelsUp = 8;

// The names in a folder, without "." and ".."; empty when it cannot be read.
void ForEachEntry(const std::string& folder, const std::function<void(const std::string&)>& take) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") take(name);
  }
  ::closedir(dir);
}

std::string ReadLink(const std::string& path) {
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 && static_cast<size_t>(n) < sizeof buffer
             ? std::string(buffer, static_cast<size_t>(n))
             : std::string();
}

std::string LastPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A one-line attribute file, without its line end and trailing blanks.
std::string ReadAttribute(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (!file) return {};
  char buffer[256];
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  std::string text(buffer, n);
  size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out = resolved;
  std::free(resolved);
  return out;
}

void ReadUsbAttributes(const std::string& tty_class, SerialAdapter* adapter) {
  std::string folder = RealPath(tty_class + "/device");
  for (int level = 0; level < kMaxLevelsUp && folder.size() > 1; ++level) {
    if (Exists(folder + "/idVendor")) {
      adapter->usb_id =
          ReadAttribute(folder + "/idVendor") + ":" + ReadAttribute(folder + "/idProduct");
      adapter->serial_number = ReadAttribute(folder + "/serial");
      adapter->product = ReadAttribute(folder + "/product");
      adapter->manufacturer = ReadAttribute(folder + "/manufacturer");
      return;
    }
    folder.resize(folder.rfind('/'));
  }
}

bool IsNumber(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<SerialAdapter> ListSerialAdapters(const DeviceTreeRoots& roots) {
  std::vector<SerialAdapter> adapters;
  ForEachEntry(roots.tty_classes, [&](const std::string& name) {
    const std::string tty_class = roots.tty_classes + "/" + name;
    if (!Exists(tty_class + "/device")) return;  // virtual terminals, pseudo-terminals
    if (LastPart(ReadLink(tty_class + "/device/subsystem")) == "platform") return;
    SerialAdapter adapter;
    adapter.tty = roots.dev + "/" + name;
    ReadUsbAttributes(tty_class, &adapter);
    adapters.push_back(std::move(adapter));
  });
  std::sort(adapters.begin(), adapters.end(),
            [](const SerialAdapter& a, const SerialAdapter& b) { return a.tty < b.tty; });
  if (adapters.empty()) return adapters;

  std::map<std::string, SerialAdapter*> by_name;
  for (SerialAdapter& adapter : adapters) by_name[LastPart(adapter.tty)] = &adapter;
  const std::string by_id = roots.dev + "/serial/by-id";
  std::vector<std::string> links;
  ForEachEntry(by_id, [&](const std::string& link) { links.push_back(link); });
  std::sort(links.begin(), links.end());  // the first of several links to one device
  for (const std::string& link : links) {
    auto found = by_name.find(LastPart(ReadLink(by_id + "/" + link)));
    if (found != by_name.end() && found->second->by_id.empty()) {
      found->second->by_id = by_id + "/" + link;
    }
  }

  const std::string own = std::to_string(roots.own_pid != 0 ? roots.own_pid : ::getpid());
  std::map<std::string, SerialAdapter*> by_path;
  for (SerialAdapter& adapter : adapters) by_path[adapter.tty] = &adapter;
  ForEachEntry(roots.processes, [&](const std::string& pid) {
    if (!IsNumber(pid) || pid == own) return;
    const std::string process = roots.processes + "/" + pid;
    std::vector<SerialAdapter*> held;
    ForEachEntry(process + "/fd", [&](const std::string& fd) {
      auto found = by_path.find(ReadLink(process + "/fd/" + fd));
      if (found != by_path.end() &&
          std::find(held.begin(), held.end(), found->second) == held.end()) {
        held.push_back(found->second);
      }
    });
    if (held.empty()) return;
    std::string holder = ReadAttribute(process + "/comm") + " (pid " + pid + ")";
    for (SerialAdapter* adapter : held) adapter->holders.push_back(holder);
  });
  return adapters;
}

std::string ResolveDevicePath(const std::string& path) { return RealPath(path); }

}  // namespace velloquin
