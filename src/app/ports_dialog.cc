/*
 * Lists the serial adapters from an injectable lister next to the COM port map read from the
 * settings store, and maps the selected adapter to a COM name. Refresh rereads both sources every
 * time it runs; MapAdapter writes one entry and then refreshes, so the tables show what the store
 * now holds. Apart from the dialog, AddPortsMenuItem adds the menu action plus a one-second timer
 * that marks each row's port box red, with a tooltip, while the device mapped to its port is
 * absent.
 */
#include "app/ports_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/programmer_dialog.h"
#include "app/qt_text.h"
#include "cycle/row_controls.h"
#include "iocomm/io_comm.h"
#include "platform/device_names.h"
#include "station/port_map.h"

namespace velloquin {
namespace {

// The period of the timer that rechecks the port boxes' absent-device cues.
constexpr int kCuePeriodMs = 1000;
constexpr int kComNames = 29;  // the port boxes offer COM1: to COM29:

// Joins with ", ": {"COM1", "COM3"} gives "COM1, COM3", and an empty list gives "".
std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// The cells are selectable but not editable; the table takes ownership of each new item, replacing
// any earlier one in that cell.
void SetRow(QTableWidget* table, int row, const std::vector<std::string>& cells) {
  for (size_t column = 0; column < cells.size(); ++column) {
    auto* item = new QTableWidgetItem(ToQt(cells[column]));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    table->setItem(row, static_cast<int>(column), item);
  }
}

// Starts with no rows; Refresh sets the row count each time.
QTableWidget* MakeTable(QWidget* parent, const QStringList& headers) {
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  table->setHorizontalHeaderLabels(headers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  return table;
}

}  // namespace

PortsDialog::PortsDialog(QWidget* owner, SettingsStore* settings, AdapterLister list)
    : QDialog(owner), settings_(settings), list_(std::move(list)) {
  // An empty lister is replaced by the system's listing, so tests can inject adapters while the
  // real dialog needs none.
  if (!list_) list_ = [] { return ListSerialAdapters(); };
  setWindowTitle(QStringLiteral("Ports"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Serial devices present:"), this));
  adapters_table_ =
      MakeTable(this, {QStringLiteral("Device"), QStringLiteral("Mapped to"), QStringLiteral("USB"),
                       QStringLiteral("Serial number"), QStringLiteral("Product"),
                       QStringLiteral("In use by"), QStringLiteral("Stable name (by-id)")});
  layout->addWidget(adapters_table_);

  auto* map_row = new QHBoxLayout;
  map_row->addWidget(new QLabel(QStringLiteral("Map the selected device to"), this));
  port_choice_ = new QComboBox(this);
  for (int n = 1; n <= kComNames; ++n) port_choice_->addItem(QStringLiteral("COM%1").arg(n));
  map_row->addWidget(port_choice_);
  auto* map_button = new QPushButton(QStringLiteral("Map"), this);
  map_row->addWidget(map_button);
  map_row->addStretch();
  layout->addLayout(map_row);

  layout->addWidget(new QLabel(QStringLiteral("Port map:"), this));
  map_table_ = MakeTable(
      this, {QStringLiteral("COM name"), QStringLiteral("Device"), QStringLiteral("Present")});
  layout->addWidget(map_table_);
  message_ = new QLabel(this);
  message_->setTextFormat(Qt::PlainText);
  layout->addWidget(message_);

  auto* buttons = new QHBoxLayout;
  auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  buttons->addStretch();
  buttons->addWidget(refresh);
  buttons->addWidget(close);
  layout->addLayout(buttons);

  // The row and COM name are read at click time, not when the connection is made.
  connect(map_button, &QPushButton::clicked, this,
          [this] { MapAdapter(adapters_table_->currentRow(), port_choice_->currentText()); });
  connect(refresh, &QPushButton::clicked, this, &PortsDialog::Refresh);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  resize(900, 480);
  // Fills both tables as soon as the dialog is built.
  Refresh();
}

// Replaces adapters_ on every call and fills the rows in the same order, so a table row indexes
// adapters_ directly, which MapAdapter relies on. Without a settings store the map is empty. A
// product "P" with manufacturer "M" shows as "P (M)", and an empty product as "(M)".
void PortsDialog::Refresh() {
  adapters_ = list_();
  std::vector<PortMapEntry> map;
  if (settings_) map = ReadPortMap(*settings_, kDefaultKeyPath);
  adapters_table_->setRowCount(static_cast<int>(adapters_.size()));
  for (size_t i = 0; i < adapters_.size(); ++i) {
    const SerialAdapter& a = adapters_[i];
    std::string usb = a.usb_id;
    std::string product = a.product;
    if (!a.manufacturer.empty())
      product += (product.empty() ? "" : " ") + ("(" + a.manufacturer + ")");
    SetRow(adapters_table_, static_cast<int>(i),
           {a.tty, Joined(PortsOfAdapter(a, map)), usb, a.serial_number, product,
            a.holders.empty() ? "" : Joined(a.holders), a.by_id});
  }
  adapters_table_->resizeColumnsToContents();
  // Selects the first row only when none is selected, so the operator's choice survives a refresh.
  if (!adapters_.empty() && adapters_table_->currentRow() < 0) adapters_table_->selectRow(0);
  map_table_->setRowCount(static_cast<int>(map.size()));
  for (size_t i = 0; i < map.size(); ++i) {
    // Present is "no" when the mapped device is absent, "yes" when it is a device path, and blank
    // otherwise.
    SetRow(map_table_, static_cast<int>(i),
           {map[i].port, map[i].device,
            MappedDeviceAbsent(map[i].device) ? "no"
            : IsDevicePath(map[i].device)     ? "yes"
                                              : ""});
  }
  map_table_->resizeColumnsToContents();
  // Only an empty list sets a message here; any other earlier message stays.
  if (adapters_.empty()) message_->setText(QStringLiteral("No serial devices found."));
}

// Fails without writing when no valid row is selected (currentRow is -1 when nothing is). The
// error shown is kRegInvalidParameter when the COM name canonicalises to empty, and otherwise the
// store's code, which is kRegNotFound when there is no settings store.
bool PortsDialog::MapAdapter(int adapter_row, const QString& port) {
  if (adapter_row < 0 || adapter_row >= static_cast<int>(adapters_.size())) {
    message_->setText(QStringLiteral("Select a device first."));
    return false;
  }
  const std::string com = CanonicalComName(FromQt(port));
  const std::string device = adapters_[static_cast<size_t>(adapter_row)].StableName();
  int rc = settings_ ? WritePortMapEntry(*settings_, kDefaultKeyPath, com, device) : kRegNotFound;
  if (com.empty() || rc != kRegOk) {
    message_->setText(
        QStringLiteral("Could not write the port map (error %1); nothing was changed.")
            .arg(com.empty() ? kRegInvalidParameter : rc));
    return false;
  }
  // The message is set after Refresh so the new mapping stays on screen.
  Refresh();
  message_->setText(ToQt(com + " = " + device));
  return true;
}

QString AbsentDeviceText(const std::string& port, const std::string& device) {
  return ToQt(port + " is mapped to " + device +
              ", which is not present: is the adapter plugged in?");
}

// For each row, the port box is found through RowPortControlIds, and rows without a combo box are
// skipped. When the tooltip is unchanged the row is left alone, so the timer does not repaint
// every box each second. An empty tooltip restores the window's own palette, and an absent device
// turns the box's text red.
void RefreshMappedDeviceCues(ProgrammerDialog* window, SettingsStore* settings) {
  for (int row = 0; row < window->RowCount(); ++row) {
    auto* box =
        qobject_cast<QComboBox*>(window->Control(RowPortControlIds[static_cast<size_t>(row)]));
    if (!box) continue;
    const std::string port = FromQt(box->currentText());
    const std::string device = settings ? MappedDeviceOf(*settings, kDefaultKeyPath, port) : "";
    const QString tip = MappedDeviceAbsent(device) ? AbsentDeviceText(port, device) : QString();
    if (box->toolTip() == tip) continue;
    box->setToolTip(tip);
    QPalette palette = window->palette();
    if (!tip.isEmpty()) {
      palette.setColor(QPalette::ButtonText, Qt::red);
      palette.setColor(QPalette::Text, Qt::red);
    }
    box->setPalette(palette);
  }
}

// The action and the timer are both owned by the window and end with it. After the dialog closes,
// the cues are refreshed at once instead of waiting for the next tick.
void AddPortsMenuItem(ProgrammerDialog* window, SettingsStore* settings) {
  auto* item = new QAction(QStringLiteral("Ports..."), window);
  QObject::connect(item, &QAction::triggered, window, [window, settings] {
    PortsDialog dialog(window, settings);
    dialog.exec();
    RefreshMappedDeviceCues(window, settings);
  });
  window->addAction(item);
  auto* timer = new QTimer(window);
  QObject::connect(timer, &QTimer::timeout, window,
                   [window, settings] { RefreshMappedDeviceCues(window, settings); });
  timer->start(kCuePeriodMs);
}

}  // namespace velloquin
