/*
 * Builds a text report of serial adapters and the port map. Each adapter gets one block with its
 * mapped COM names and only those detail lines that have text. A list of mapped devices that are
 * absent follows. RunPortsCommand feeds it this machine's adapters and the system settings store's
 * map, and store problems go straight to standard error.
 */
#include "cli/ports_command.h"

#include "iocomm/io_comm.h"
#include "platform/settings_store.h"

namespace velloquin {
namespace {

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : separator) + part;
  return out;
}

// Empty text prints no line, so an adapter without a by-id link, product or USB id shows fewer
// lines.
void Line(std::string* out, const char* label, const std::string& text) {
  if (!text.empty()) *out += std::string("  ") + label + text + "\n";
}

}  // namespace

std::string PortsUsage() {
  return "Usage: velloquin-cli ports\n"
         "Lists the serial devices present: stable name (/dev/serial/by-id), device,\n"
         "USB vendor:product, serial number, product, the COM name mapped to it and\n"
         "whether another program holds it.\n";
}

std::string PortsReport(const std::vector<SerialAdapter>& adapters,
                        const std::vector<PortMapEntry>& map) {
  std::string out;
  if (adapters.empty()) out += "No serial devices found.\n";
  for (const SerialAdapter& adapter : adapters) {
    std::vector<std::string> ports = PortsOfAdapter(adapter, map);
    out += adapter.tty + "  " + (ports.empty() ? "(not mapped)" : Joined(ports, ", ")) + "\n";
    Line(&out, "by-id    ", adapter.by_id);
    if (!adapter.usb_id.empty()) {
      Line(&out, "USB      ",
           adapter.usb_id +
               (adapter.serial_number.empty() ? "" : "  serial " + adapter.serial_number));
    }
    // The manufacturer follows the product in brackets, or stands alone when the product is empty:
    // product "P" and manufacturer "M" give "P (M)".
    std::string product = adapter.product;
    if (!adapter.manufacturer.empty()) {
      product += product.empty() ? adapter.manufacturer : " (" + adapter.manufacturer + ")";
    }
    Line(&out, "product  ", product);
    Line(&out, "in use   ", adapter.holders.empty() ? "no" : "by " + Joined(adapter.holders, ", "));
  }
  bool headed = false;
  for (const PortMapEntry& entry : map) {
    if (!MappedDeviceAbsent(entry.device)) continue;
    // The heading is written once, before the first absent entry, and not at all when every mapped
    // device is present.
    if (!headed) out += "\nMapped but not present:\n";
    headed = true;
    out += "  " + entry.port + "  " + entry.device + "\n";
  }
  return out;
}

int RunPortsCommand(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) {
    std::fprintf(stderr, "velloquin-cli ports: takes no arguments\n\n%s", PortsUsage().c_str());
    return 2;
  }
  std::unique_ptr<SettingsStore> store = MakeSystemSettingsStore([](const std::string& problem) {
    std::fprintf(stderr, "velloquin-cli ports: %s\n", problem.c_str());
  });
  std::string report = PortsReport(ListSerialAdapters(), ReadPortMap(*store, kDefaultKeyPath));
  std::fputs(report.c_str(), stdout);
  return 0;
}

}  // namespace velloquin
