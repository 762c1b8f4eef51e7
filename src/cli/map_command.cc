/*
 * Implements the map subcommand as a function on a given SettingsStore and adapter list that
 * returns the exit code and both output texts; RunMapCommand binds it to the system store and
 * prints them. With --list it shows each entry and marks devices that are absent now. With COMn
 * and DEVICE it canonicalises the name and writes the entry through WritePortMapEntry. Problems
 * the store reports while opening go to standard error before the command's own error text.
 */
#include "cli/map_command.h"

#include <cstdio>

#include "iocomm/io_comm.h"
#include "platform/device_names.h"
#include "station/port_map.h"

namespace velloquin {
namespace {

MapCommandResult Usage(const std::string& problem) {
  return {2, "", "velloquin-cli map: " + problem + "\n\n" + MapUsage()};
}

// What COMn is without an entry, told from the system's devices of COM1 and
// COM2: "/dev/ttyS<n-1>" on Linux, "\\.\COM<n>" where ports are the
// system's own.
std::string DefaultComText() {
  // The stem is COM1's device without its last character; when COM2's device is that stem plus the
  // next character, the numbering is inferred: a last character '0' gives "<n-1>", '1' gives
  // "<n>". "/dev/ttyS0" and "/dev/ttyS1" give "/dev/ttyS<n-1>".
  const std::string first = DefaultComDevice(1);
  if (first.empty()) return "its default device";
  const std::string stem = first.substr(0, first.size() - 1);
  if (DefaultComDevice(2) == stem + static_cast<char>(first.back() + 1)) {
    if (first.back() == '0') return stem + "<n-1>";
    if (first.back() == '1') return stem + "<n>";
  }
  return "its default device (COM1 is " + first + ")";
}

std::string ListText(const std::vector<PortMapEntry>& map, const std::string& settings_path) {
  if (map.empty()) {
    return "No port map in " + settings_path + ": COMn is " + DefaultComText() + ".\n";
  }
  std::string out;
  for (const PortMapEntry& entry : map) {
    out += entry.port + "  " + entry.device;
    if (MappedDeviceAbsent(entry.device)) out += "  (not present)";
    out += "\n";
  }
  return out;
}

}  // namespace

std::string MapUsage() {
  return "Usage: velloquin-cli map COMn DEVICE\n"
         "       velloquin-cli map --list\n"
         "Maps a port box's COM name to a device in the settings file's port map: a\n"
         "serial device (its stable /dev/serial/by-id link is written when it has one),\n"
         "sim:... or rfc2217://...; --list shows the map.\n";
}

MapCommandResult MapCommand(const std::vector<std::string>& arguments, SettingsStore& store,
                            const std::string& settings_path,
                            const std::vector<SerialAdapter>& adapters) {
  if (arguments.size() == 1 && arguments[0] == "--list") {
    return {0, ListText(ReadPortMap(store, kDefaultKeyPath), settings_path), ""};
  }
  // Anything but exactly --list or exactly two arguments is a usage error with exit code 2.
  if (arguments.size() != 2) return Usage("expected COMn DEVICE, or --list");
  const std::string port = CanonicalComName(arguments[0]);
  if (port.empty()) return Usage("not a COM name: " + arguments[0] + " (e.g. COM3)");
  if (arguments[1].empty()) return Usage("the device is empty");
  const std::string device = DeviceToMap(arguments[1], adapters);
  MapCommandResult result;
  // A failed write gives exit code 1 and names the two known codes in words; any other code is
  // shown as a number.
  if (int rc = WritePortMapEntry(store, kDefaultKeyPath, port, device); rc != kRegOk) {
    result.exit_code = 1;
    result.err = "velloquin-cli map: could not write " + settings_path + " (" +
                 (rc == kRegBadFile        ? "the file cannot be read as a settings file"
                  : rc == kRegAccessDenied ? "it cannot be written"
                                           : "error " + std::to_string(rc)) +
                 "); nothing was changed\n";
    return result;
  }
  result.out = port + " = " + device + "  (" + settings_path + ")\n";
  // An absent device is still written; only a note goes to standard error, and the exit code stays
  // 0.
  if (MappedDeviceAbsent(device)) {
    result.err = "velloquin-cli map: note: " + device + " is not present now\n";
  }
  return result;
}

int RunMapCommand(const std::vector<std::string>& arguments) {
  std::string problems;
  std::unique_ptr<SettingsStore> store =
      MakeSystemSettingsStore([&](const std::string& problem) { problems += problem + "\n"; });
  // The store's own location is what the messages show as the settings path.
  MapCommandResult result = MapCommand(arguments, *store, store->Where(), ListSerialAdapters());
  std::fputs(result.out.c_str(), stdout);
  std::fputs(problems.c_str(), stderr);
  std::fputs(result.err.c_str(), stderr);
  return result.exit_code;
}

}  // namespace velloquin
