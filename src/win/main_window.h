// MainWindow: the station's Windows window, the dialog of template 102. The
// firmware path with Browse, the two check boxes, Start and Help, the
// verification line, and 4 to 20 port rows, each a port box, a status text
// that its worker writes (coloured by the row's state, with a progress bar
// while the firmware streams) and the row's counts of printers. It serves
// the workers' operations on its own thread (worker_calls.h brings calls from
// other threads here), launches one worker per tick of the 30 ms timer after
// Start, and stops them all, within a bound, when it closes.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/worker_operations.h"
#include "cycle/port_slot.h"
#include "cycle/worker_launch.h"
#include "iocomm/channel_env.h"
#include "platform/clock.h"
#include "station/row_cue.h"
#include "station/station_model.h"
#include "station/station_records.h"
#include "win/window_dialogs.h"
#include "win/window_logic.h"

namespace velloquin::win {

class WorkerCallBridge;

// What the window is handed.
struct WindowServices {
  SlotTable* table = nullptr;  // required; outlives every worker
  Clock* clock = nullptr;      // required; the close handler's pauses
  ChannelEnv channels;         // the saved paths' temporary channel, the record
  StartWorkerThread start_thread;
  std::string boot_directory;               // the help page and the start check
  WorkerCallBridge* bridge = nullptr;       // attached while the window exists
  WindowDialogs* dialogs = nullptr;         // null: the system's
  std::vector<std::string> setup_problems;  // shown in the warnings strip
};

class MainWindow final : public WorkerOperations {
 public:
  // `command_line_rows`: 0 (no "ports:" argument) shows 4 rows.
  MainWindow(int command_line_rows, WindowServices services, WindowOptions options = {});
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Runs the window modally until it is closed.
  void RunModal(HINSTANCE instance);
  // Creates it without running it (a caller's own message loop drives it);
  // the close destroys the window. Null when it could not be created.
  HWND CreateModeless(HINSTANCE instance);
  HWND Handle() const { return window_; }

  // WorkerOperations, on the window's thread only (the bridge brings other
  // threads here).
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
  // The close box, Alt+F4, the system menu's Close and Escape: asks when rows
  // are programming their printers (unless told not to), then stops every
  // worker within the bound and closes.
  void OnClose();
  void CloseWithoutAsking() {
    close_without_asking_ = true;
    OnClose();
  }

  int RowCount() const { return row_count_; }
  // Whether the close found every worker ended within its bound.
  bool WorkersStoppedInTime() const { return stopped_in_time_; }
  // Whether the close has run to its end.
  bool Closed() const { return closed_; }

  // What a row shows beside its text.
  struct RowView {
    RowCue cue = RowCue::kNone;
    int percent = -1;  // -1: no progress bar
    int done = 0;
    int failed = 0;
    bool flagged = false;           // the port health rule flags the row's port
    int64_t stalled_since_ms = -1;  // station time; -1: not stalled
    OutcomeCounts outcomes{};
  };
  RowView RowDecoration(int row) const;
  // Brings the rows' colours, bars and counts up to date (also done every
  // 100 ms by a timer).
  void RefreshRows();
  // Adds a warning to the strip under the rows (shown from the first one on;
  // the same text twice is shown once).
  void ShowStatusWarning(const std::string& text);
  const std::vector<std::string>& StatusWarnings() const { return warnings_; }

 private:
  struct Row {
    HWND port = nullptr;
    HWND status = nullptr;
    HWND progress = nullptr;
    HWND counts = nullptr;
    std::string text;  // the status text as the cycle wrote it
    RowView view;
  };
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void OnInitDialog();
  void ExtendSystemMenu();
  void SetIcons();
  void SetUpRows();
  void FitToRows();
  void CentreOnScreen();
  void LoadSavedPaths();
  void SetFirmwareText(const std::string& path);
  void OnTimer(UINT_PTR id);
  INT_PTR OnCtlColorStatic(HDC dc, HWND control);
  void AddTooltips();
  // The text of the tooltip of `control` (a row's status text or counts).
  const char* TooltipText(HWND control);
  void ApplyRowView(Row& row, const RowView& view);
  void KeepRecord();
  void FinishWindow();
  WindowDialogs& Dialogs();
  std::string ControlText(int id) const;

  WindowServices services_;
  WindowOptions options_;
  SystemDialogs system_dialogs_;
  HINSTANCE instance_ = nullptr;
  HWND window_ = nullptr;
  bool modal_ = false;
  int row_count_ = 4;
  std::array<Row, kSlotCount> rows_;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  // One brush per cue colour, and the warnings strip's.
  std::array<HBRUSH, 6> cue_brushes_{};
  HBRUSH warning_brush_ = nullptr;
  std::vector<std::string> warnings_;
  HWND tooltips_ = nullptr;
  std::string tooltip_text_;  // the text last handed to the tooltip
  // Counts the printers each row finished, from the states and texts it sees.
  std::unique_ptr<StationModel> tally_;
  // The record of the printers, kept from Start on.
  std::unique_ptr<StationRecords> records_;
  bool closing_ = false;
  bool closed_ = false;
  bool close_without_asking_ = false;
  bool stopped_in_time_ = true;
};

}  // namespace velloquin::win
