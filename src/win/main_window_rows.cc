// The rows beyond their texts: their colours, progress bars, counts and
// tooltips, the warnings strip under them, and the window's height that
// follows from them.
// clang-format off
#include <windows.h>  // first: the other system headers build on it
#include <commctrl.h>
// clang-format on

#include <algorithm>

#include "cycle/row_controls.h"
#include "station/port_health.h"
#include "win/main_window.h"
#include "win/resource.h"
#include "win/row_colours.h"
#include "win/window_logic.h"

namespace velloquin::win {
namespace {

constexpr int kPortNameCount = 29;  // "COM1:" to "COM29:"
constexpr char kWaitingForThreadStartText[] = "Waiting for Thread Start.";
// The warnings strip's left and right margin, in dialog units (the rows').
constexpr int kStripMarginUnits = 7;
// The progress bar along the bottom of a status text, in pixels.
constexpr int kProgressBarHeight = 6;
}  // namespace

void MainWindow::SetUpRows() {
  for (int i = 0; i < kSlotCount; ++i) {
    Row& row = rows_[static_cast<size_t>(i)];
    row.port = GetDlgItem(window_, RowPortControlIds[static_cast<size_t>(i)]);
    row.status = GetDlgItem(window_, RowStatusControlIds[static_cast<size_t>(i)]);
    row.counts = GetDlgItem(window_, IDC_COUNTS1 + i);
  }
  for (int i = 0; i < row_count_; ++i) {
    Row& row = rows_[static_cast<size_t>(i)];
    ShowWindow(row.port, SW_SHOW);
    ShowWindow(row.status, SW_SHOW);
    ShowWindow(row.counts, SW_SHOW);
    SetStatusText(RowStatusControlIds[static_cast<size_t>(i)], kWaitingForThreadStartText);
    for (int n = 1; n <= kPortNameCount; ++n) {
      const std::string name = "COM" + std::to_string(n) + ":";
      SendMessageA(row.port, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    // The text stands in the edit field; no entry of the list is selected.
    SetWindowTextA(row.port, ("COM" + std::to_string(i + 1) + ":").c_str());
    SetWindowTextA(row.counts, CountsText(0, 0, false).c_str());
    // The bar lies along the bottom of the status text, inside its edge; the
    // text (drawn at the top) keeps the rest.
    RECT inside;
    GetClientRect(row.status, &inside);
    row.progress = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | PBS_SMOOTH, 0,
                                   inside.bottom - kProgressBarHeight, inside.right,
                                   kProgressBarHeight, row.status, nullptr, instance_, nullptr);
    if (row.progress != nullptr) {
      SendMessageA(row.progress, PBM_SETRANGE32, 0, 100);
      SendMessageA(row.progress, PBM_SETBARCOLOR, 0, ToColorRef(kPlainBarColour));
      SendMessageA(
          row.progress, PBM_SETBKCOLOR, 0,
          ToColorRef(MixRgb(FromColorRef(GetSysColor(COLOR_BTNFACE)), kPlainBarColour, 0.15)));
    }
  }
}

void MainWindow::AddTooltips() {
  tooltips_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                              nullptr, instance_, nullptr);
  if (tooltips_ == nullptr) return;
  // Wide enough for a long status text; longer ones break into lines.
  SendMessageA(tooltips_, TTM_SETMAXTIPWIDTH, 0, 600);
  for (int i = 0; i < row_count_; ++i) {
    const Row& row = rows_[static_cast<size_t>(i)];
    for (HWND control : {row.status, row.counts}) {
      TTTOOLINFOA tool{};
      tool.cbSize = sizeof(tool);
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = window_;
      tool.uId = reinterpret_cast<UINT_PTR>(control);
      tool.lpszText = LPSTR_TEXTCALLBACKA;  // asked for when shown (WM_NOTIFY)
      SendMessageA(tooltips_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    }
  }
}

const char* MainWindow::TooltipText(HWND control) {
  tooltip_text_.clear();
  for (int i = 0; i < row_count_; ++i) {
    const Row& row = rows_[static_cast<size_t>(i)];
    if (control == row.status) tooltip_text_ = StatusTip(row.text, row.view.stalled_since_ms);
    if (control == row.counts) tooltip_text_ = CountsTip(row.view.outcomes, row.view.flagged);
  }
  return tooltip_text_.c_str();
}

void MainWindow::FitToRows() {
  // The template's units are the dialog font's: the rows' height in pixels
  // follows from them, whatever font and screen the system has.
  const bool strip = !warnings_.empty();
  RECT client{0, 0, VQ_DIALOG_WIDTH, ClientHeightUnits(row_count_, strip)};
  MapDialogRect(window_, &client);
  RECT outer = client;
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrA(window_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(window_, GWL_EXSTYLE)));
  SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (strip) {
    RECT box{kStripMarginUnits, WarningsStripTopUnits(row_count_),
             VQ_DIALOG_WIDTH - kStripMarginUnits,
             WarningsStripTopUnits(row_count_) + kWarningsStripHeightUnits};
    MapDialogRect(window_, &box);
    SetWindowPos(GetDlgItem(window_, IDC_STATUS_AREA), nullptr, box.left, box.top,
                 box.right - box.left, box.bottom - box.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// ---- The rows' cues. ----

void MainWindow::KeepRecord() {
  if (!records_) return;
  records_->Collect(*tally_);
  // In the strip under the rows: seen at a glance, and never a box that
  // stops the bench until someone answers it.
  for (const std::string& warning : records_->TakeWarnings()) {
    ShowStatusWarning("The record of printers: " + warning);
  }
}

void MainWindow::RefreshRows() {
  if (!tally_) return;
  tally_->PollStates();
  tally_->TakeEvents();  // only the latest state of each row is shown
  KeepRecord();
  std::vector<FailureCount> rates;
  for (int i = 0; i < row_count_; ++i) {
    rates.push_back(FailureCountOf(tally_->Row(i).counts.outcomes));
  }
  std::vector<bool> flagged = FlaggedPorts(rates, HealthRule{});
  for (int i = 0; i < row_count_; ++i) {
    StationModel::RowSnapshot snapshot = tally_->Row(i);
    RowView view;
    view.flagged = flagged[static_cast<size_t>(i)];
    view.cue = snapshot.stalled ? RowCue::kStalled : CueOfState(snapshot.state);
    if (snapshot.stalled) view.stalled_since_ms = snapshot.stalled_since_ms;
    view.outcomes = snapshot.counts.outcomes;
    view.percent = ProgressPercent(snapshot.status);
    view.done = snapshot.counts.done;
    view.failed = snapshot.counts.failed;
    ApplyRowView(rows_[static_cast<size_t>(i)], view);
  }
}

void MainWindow::ApplyRowView(Row& row, const RowView& view) {
  if (view.cue != row.view.cue && row.progress != nullptr) {
    // The bar in the text's own colour over a track between text and row.
    const uint32_t colour = CueRgb(view.cue);
    const bool plain = colour == kNoCueColour;
    const uint32_t base = plain ? FromColorRef(GetSysColor(COLOR_BTNFACE)) : colour;
    const uint32_t ink = plain ? kPlainBarColour : CueTextRgb(view.cue);
    SendMessageA(row.progress, PBM_SETBARCOLOR, 0, ToColorRef(ink));
    SendMessageA(row.progress, PBM_SETBKCOLOR, 0,
                 ToColorRef(MixRgb(base, ink, plain ? 0.15 : 0.3)));
  }
  const bool recolour = view.cue != row.view.cue;
  if (row.progress != nullptr && view.percent != row.view.percent) {
    if (view.percent >= 0)
      SendMessageA(row.progress, PBM_SETPOS, static_cast<WPARAM>(view.percent), 0);
    if ((view.percent >= 0) != (row.view.percent >= 0)) {
      ShowWindow(row.progress, view.percent >= 0 ? SW_SHOWNA : SW_HIDE);
    }
  }
  if (view.done != row.view.done || view.failed != row.view.failed ||
      view.flagged != row.view.flagged) {
    SetWindowTextA(row.counts, CountsText(view.done, view.failed, view.flagged).c_str());
  }
  row.view = view;
  if (recolour) InvalidateRect(row.status, nullptr, TRUE);
}

INT_PTR MainWindow::OnCtlColorStatic(HDC dc, HWND control) {
  const int id = GetDlgCtrlID(control);
  if (id == IDC_STATUS_AREA) {
    SetTextColor(dc, ToColorRef(kWarningText));
    SetBkColor(dc, ToColorRef(kWarningBackground));
    return reinterpret_cast<INT_PTR>(warning_brush_);
  }
  const int row = RowOfStatusControl(id);
  if (row < 0) return FALSE;  // the system's colours
  const RowCue cue = rows_[static_cast<size_t>(row)].view.cue;
  HBRUSH brush = cue_brushes_[static_cast<size_t>(cue)];
  if (brush == nullptr) return FALSE;
  SetTextColor(dc, ToColorRef(CueTextRgb(cue)));
  SetBkColor(dc, ToColorRef(CueRgb(cue)));
  return reinterpret_cast<INT_PTR>(brush);
}

MainWindow::RowView MainWindow::RowDecoration(int row) const {
  if (row < 0 || row >= kSlotCount) return {};
  return rows_[static_cast<size_t>(row)].view;
}

void MainWindow::ShowStatusWarning(const std::string& text) {
  if (text.empty() || window_ == nullptr) return;
  if (std::find(warnings_.begin(), warnings_.end(), text) != warnings_.end()) return;
  const bool first = warnings_.empty();
  warnings_.insert(warnings_.begin(), text);
  HWND strip = GetDlgItem(window_, IDC_STATUS_AREA);
  SetWindowTextA(strip, WarningsText(warnings_).c_str());
  if (first) {
    // The rows keep their places: the window grows by the strip.
    FitToRows();
    ShowWindow(strip, SW_SHOWNA);
  }
}

}  // namespace velloquin::win
