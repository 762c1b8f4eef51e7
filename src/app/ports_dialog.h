// The window's "Ports..." dialog: the serial adapters present (device,
// stable by-id name, USB ids, serial number, product, the COM name mapped to
// it, whether another program holds it) and the port map; the operator picks
// an adapter and a COM name and maps them. Beside it, a cue on the rows whose
// mapped device is not there: the port box's tooltip says so and its text
// turns red, while the row's status text stays as the cycle writes it.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "platform/serial_adapters.h"
#include "platform/settings_store.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace velloquin {

class ProgrammerDialog;

using AdapterLister = std::function<std::vector<SerialAdapter>()>;

class PortsDialog final : public QDialog {
 public:
  // `list` empty: this machine's adapters.
  PortsDialog(QWidget* owner, SettingsStore* settings, AdapterLister list = {});

  // Reads the adapters and the map anew.
  void Refresh();
  // Maps `port` ("COM3") to the adapter in table row `adapter_row`; false
  // (with a message in the dialog) when it could not be written.
  bool MapAdapter(int adapter_row, const QString& port);

  QTableWidget* Adapters() const { return adapters_table_; }
  QTableWidget* Map() const { return map_table_; }
  QComboBox* PortChoice() const { return port_choice_; }
  QLabel* Message() const { return message_; }

 private:
  SettingsStore* settings_;
  AdapterLister list_;
  std::vector<SerialAdapter> adapters_;
  QTableWidget* adapters_table_;
  QTableWidget* map_table_;
  QComboBox* port_choice_;
  QLabel* message_;
};

// The window's hook: the "Ports..." item in its context menu, and the cue on
// rows whose mapped device is absent, looked at once a second.
void AddPortsMenuItem(ProgrammerDialog* window, SettingsStore* settings);

// Sets the cue of every shown row now (the window's timer calls it).
void RefreshMappedDeviceCues(ProgrammerDialog* window, SettingsStore* settings);

// The port box's tooltip for a row whose device `device` is absent.
QString AbsentDeviceText(const std::string& port, const std::string& device);

}  // namespace velloquin
