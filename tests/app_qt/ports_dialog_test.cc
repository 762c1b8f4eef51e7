/*
 * Tests the Qt ports dialog and the cue the main window gives when a mapped device is missing. The
 * dialog lists serial adapters and maps COM names to device paths under the channel's Ports key.
 * It takes the store and a function that lists adapters, so the tests pass it TwoAdapters and an
 * in-memory store and can check both the table and the stored values.
 */
#include "app/ports_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QTableWidget>

#include "cycle/row_controls.h"
#include "support/memory_settings_store.h"
#include "window_fixture.h"

namespace velloquin {
namespace {

using testing_support::kChannelKey;
using testing_support::MemorySettingsStore;
using testing_support::WindowFixture;

const std::string kPortsKey = kChannelKey + "\\Ports";

// The FTDI adapter has a by-id name and full details, while the ACM one has only its tty and USB
// id. The list puts the ACM one first, so it becomes table row 0.
std::vector<SerialAdapter> TwoAdapters() {
  SerialAdapter ftdi;
  ftdi.tty = "/dev/ttyUSB0";
  ftdi.by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  ftdi.usb_id = "0403:6001";
  ftdi.serial_number = "A50285BI";
  ftdi.product = "FT232R USB UART";
  ftdi.manufacturer = "FTDI";
  ftdi.holders = {"minicom (pid 4242)"};
  SerialAdapter acm;
  acm.tty = "/dev/ttyACM0";
  acm.usb_id = "2341:0043";
  return {acm, ftdi};
}

QString Cell(QTableWidget* table, int row, int column) {
  QTableWidgetItem* item = table->item(row, column);
  return item ? item->text() : QString("(none)");
}

TEST(PortsDialog, ListsTheAdaptersAndMapsTheChosenOneByItsStableName) {
  MemorySettingsStore store;
  store.SetText(kPortsKey, "COM1", "/dev/ttyUSB0");
  PortsDialog dialog(nullptr, &store, TwoAdapters);
  QTableWidget* adapters = dialog.Adapters();
  ASSERT_EQ(adapters->rowCount(), 2);
  EXPECT_EQ(Cell(adapters, 0, 0), QString("/dev/ttyACM0"));
  EXPECT_EQ(Cell(adapters, 0, 1), QString(""));
  // Row 1 shows COM1 because the stored COM1 entry matches the FTDI adapter's tty.
  EXPECT_EQ(Cell(adapters, 1, 1), QString("COM1"));
  EXPECT_EQ(Cell(adapters, 1, 2), QString("0403:6001"));
  EXPECT_EQ(Cell(adapters, 1, 3), QString("A50285BI"));
  EXPECT_EQ(Cell(adapters, 1, 4), QString("FT232R USB UART (FTDI)"));
  EXPECT_EQ(Cell(adapters, 1, 5), QString("minicom (pid 4242)"));

  // Mapping stores the adapter's by-id name when it has one and its tty otherwise, each with a
  // trailing zero. COM1 keeps its entry, so the map then lists three names.
  ASSERT_TRUE(dialog.MapAdapter(1, "COM3"));
  ASSERT_TRUE(dialog.MapAdapter(0, "COM4"));
  RegValue value;
  int error = 0;
  auto key = store.OpenKey(kPortsKey, KeyAccess::kRead, &error);
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->QueryValue("COM3", 1000, &value), kRegOk);
  EXPECT_EQ(std::string(value.data.begin(), value.data.end()),
            std::string("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") + '\0');
  ASSERT_EQ(key->QueryValue("COM4", 1000, &value), kRegOk);
  EXPECT_EQ(std::string(value.data.begin(), value.data.end()), std::string("/dev/ttyACM0") + '\0');
  EXPECT_EQ(dialog.Map()->rowCount(), 3);
  EXPECT_EQ(Cell(dialog.Map(), 1, 0), QString("COM3"));

  // An index of -1 means nothing is selected and fails with a prompt. A read-only store makes the
  // write fail, and the message says so.
  EXPECT_FALSE(dialog.MapAdapter(-1, "COM3"));
  EXPECT_EQ(dialog.Message()->text(), QString("Select a device first."));
  store.read_only = true;
  EXPECT_FALSE(dialog.MapAdapter(1, "COM5"));
  EXPECT_TRUE(dialog.Message()->text().startsWith("Could not write the port map"));
}

// A row whose COM name is mapped to a device that is not there gets a red
// port box with a tooltip; its status text is left alone.
TEST(PortsDialog, RowsWhoseMappedDeviceIsAbsentSaySoInTheirPortBox) {
  WindowFixture fixture;
  fixture.store.SetText(kPortsKey, "COM1", "/dev/serial/by-id/usb-No_Such_Adapter-port0");
  fixture.store.SetText(kPortsKey, "COM2", "/dev/null");  // present
  // Only COM1 names an absent path. The present /dev/null and the sim: entry give no cue, and rows
  // 1 to 3 must have no tooltip.
  fixture.store.SetText(kPortsKey, "COM3", "sim:mode=boot");
  ProgrammerDialog& window = fixture.Make(4);
  bool has_item = false;
  for (QAction* action : window.actions()) has_item |= action->text() == QString("Ports...");
  EXPECT_TRUE(has_item);
  auto box = [&](int row) {
    return qobject_cast<QComboBox*>(window.Control(RowPortControlIds[static_cast<size_t>(row)]));
  };
  auto* status = qobject_cast<QLabel*>(window.Control(RowStatusControlIds[0]));
  const QString status_before = status->text();
  // The cues change only through this explicit call, and the row's status label must keep its
  // text.
  RefreshMappedDeviceCues(&window, &fixture.store);
  EXPECT_EQ(box(0)->toolTip(),
            AbsentDeviceText("COM1:", "/dev/serial/by-id/usb-No_Such_Adapter-port0"));
  EXPECT_EQ(box(0)->palette().color(QPalette::ButtonText), QColor(Qt::red));
  for (int row : {1, 2, 3}) EXPECT_EQ(box(row)->toolTip(), QString()) << row;
  EXPECT_EQ(status->text(), status_before);

  // Remapping COM1 to a present device and refreshing again clears both the tooltip and the red
  // text colour.
  fixture.store.SetText(kPortsKey, "COM1", "/dev/null");  // plugged in again
  RefreshMappedDeviceCues(&window, &fixture.store);
  EXPECT_EQ(box(0)->toolTip(), QString());
  EXPECT_NE(box(0)->palette().color(QPalette::ButtonText), QColor(Qt::red));
}

}  // namespace
}  // namespace velloquin
