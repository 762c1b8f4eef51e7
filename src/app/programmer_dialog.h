// ProgrammerDialog: the station's window. The firmware path with Browse, the
// two check boxes, Start and Help, the verification line, and 4 to 20 port
// rows, each a port box and a status text that its worker writes. It also
// serves the workers' operations (on the GUI thread: the worker bridge
// carries calls from other threads here), launches one worker per tick of the
// 30 ms timer after Start, and stops them all, within a bound, when it closes.
#pragma once

#include <QDialog>
#include <QFont>
#include <QStringList>
#include <QTimer>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/about_help.h"
#include "app/file_selection.h"
#include "app/row_cues.h"
#include "app/status_text.h"
#include "bootloader/worker_operations.h"
#include "cycle/port_slot.h"
#include "cycle/worker_launch.h"
#include "iocomm/channel_env.h"
#include "platform/clock.h"
#include "station/station_model.h"
#include "station/station_records.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velloquin {

// What the window is handed: the row table, the seams it works through, and
// how a row's worker is started.
struct DialogServices {
  SlotTable* table = nullptr;  // required; outlives every worker
  Clock* clock = nullptr;      // required; the close handler's pauses
  ChannelEnv channels;         // for the saved paths' temporary channel
  StartWorkerThread start_thread;
  FileDialogs* file_dialogs = nullptr;  // null: the desktop's dialogs
  UrlOpener open_url;                   // empty: the desktop's opener
  std::string boot_directory;           // where the help page lies
};

class ProgrammerDialog final : public QDialog, public WorkerOperations {
 public:
  // `command_line_rows`: 0 (no "ports:" argument) shows 4 rows.
  ProgrammerDialog(int command_line_rows, DialogServices services, QWidget* parent = nullptr);
  ~ProgrammerDialog() override;

  // WorkerOperations, GUI thread only (the bridge brings other threads here).
  void SetStatusText(int status_control_id, const std::string& text) override;
  std::string GetPortName(int port_control_id) override;
  std::string GetFirmwarePath() override;
  std::string GetVerifyFileText() override;
  bool IsPreProgramVerifyChecked() override;
  bool IsResetBaudRateChecked() override;

  // The handlers.
  void OnStart();
  void OnBrowse();
  void OnHelp();
  void ShowAbout();

  int RowCount() const { return row_count_; }
  // The control with a template id (a row's box or text, or a global
  // control), or null.
  QWidget* Control(int id) const;
  // Closes as the close box does, without asking about rows at risk (for
  // unattended runs: nobody is there to answer).
  void CloseWithoutAsking() {
    close_without_asking_ = true;
    close();
  }
  // Whether the close found every worker ended within its bound.
  bool WorkersStoppedInTime() const { return stopped_in_time_; }

  // What a row shows beside its text (for tests and the screenshot).
  struct RowView {
    RowCue cue = RowCue::kNone;
    int percent = -1;  // -1: no progress bar
    int done = 0;      // programmed or already current
    int failed = 0;    // every other outcome
    // "programmed 3, already-current 0, failed 1, ...": the counts' tooltip.
    std::string outcomes;
    int64_t stalled_since_ms = -1;  // station time; -1: not stalled
    bool flagged = false;           // the port health rule flags the row's port
  };
  RowView RowDecoration(int row) const;
  // Brings the rows' colours, bars and counts up to date (also done every
  // 100 ms by a timer).
  void RefreshRows();

  // The status area under the rows: hidden while there is nothing to say.
  // Each warning is added to what it shows (the newest first, the whole list
  // in its tooltip); the same text twice is shown once. Any thread.
  void ShowStatusWarning(const std::string& text);
  QStringList StatusWarnings() const { return warnings_; }
  QLabel* StatusArea() const { return status_area_; }

  // The large view: the rows alone, filling the screen, in large text with
  // each row's state also in a word. Its menu item and --large turn it on;
  // the menu item or Escape turn it off.
  void SetLargeView(bool on);
  bool IsLargeView() const { return large_view_; }
  // A row's word for its state (shown in the large view).
  QLabel* StateWord(int row) const;
  // A row's counts.
  QLabel* Counts(int row) const;
  // A row's progress bar.
  RowProgressBar* ProgressBar(int row) const;
  // The window's size with its template layout (the rows and, while it is
  // shown, the status area), before any resizing.
  QSize TemplateSize() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 public:
  // Escape: leaves the large view; otherwise the same orderly close as the
  // close box.
  void reject() override;
  // Enter: nothing.
  void accept() override {}

 private:
  struct Row {
    QComboBox* port = nullptr;
    StatusText* status = nullptr;
    RowProgressBar* progress = nullptr;
    QLabel* counts = nullptr;
    QLabel* word = nullptr;  // the large view's word for the state
    RowView view;
    OutcomeCounts outcome_counts{};
  };
  void BuildGlobalControls();
  void BuildRows();
  void SetTabOrder();
  void ShowRows();
  void LoadSavedPaths();
  void OnLaunchTick();
  void ApplyRowView(Row& row, const RowView& view);
  void ApplyCue(Row& row, RowCue cue);
  void SetFirmwareText(const QString& path);
  // The view: scaling, the large view and the status area
  // (programmer_dialog_view.cc).
  void Place(QWidget* widget, const QRect& template_box);
  void BuildViewControls();
  void ApplyLayout();
  void ApplyScaledLayout();
  void ApplyLargeLayout();
  void PlaceProgressBar(Row& row);
  void UpdateCountsText(Row& row);
  void ApplyFontPixels(double pixels);
  void AddStatusWarning(const QString& text);

  DialogServices services_;
  QtFileDialogs desktop_dialogs_;
  int row_count_ = 4;
  std::map<int, QWidget*> controls_;
  QLineEdit* firmware_path_ = nullptr;
  QLabel* verify_line_ = nullptr;
  QCheckBox* pre_program_verify_ = nullptr;
  QCheckBox* reset_baud_rate_ = nullptr;
  std::array<Row, kSlotCount> rows_;
  // Every control's box at the template size, in pixels.
  std::vector<std::pair<QWidget*, QRect>> template_boxes_;
  QFont template_font_;
  double font_pixels_ = 0;  // the rows' text size as last applied
  QLabel* status_area_ = nullptr;
  QRect status_area_box_;  // at the template size
  QStringList warnings_;
  QAction* large_view_action_ = nullptr;
  bool large_view_ = false;
  QRect normal_geometry_;  // to go back to from the large view
  QTimer launch_timer_;
  QTimer refresh_timer_;
  // Counts the printers each row finished, from the states and texts it sees.
  std::unique_ptr<StationModel> tally_;
  bool closing_ = false;
  bool close_without_asking_ = false;
  bool stopped_in_time_ = true;
  // The record of the printers, kept from Start on; its problems are shown
  // once each.
  std::unique_ptr<StationRecords> records_;
  void KeepRecord();
};

}  // namespace velloquin
