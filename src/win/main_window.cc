#include "win/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>

#include "cycle/row_controls.h"
#include "station/command_line.h"
#include "station/port_health.h"
#include "station/saved_paths.h"
#include "station/start_checks.h"
#include "station/stop_confirmation.h"
#include "win/resource.h"
#include "win/worker_calls.h"

namespace velloquin::win {
namespace {

// The resource script names the controls by resource.h; the workers by the
// station's tables. Both must be the same ids.
constexpr bool ResourceIdsMatchTheTables() {
  constexpr int ports[] = {IDC_PORT1,  IDC_PORT2,  IDC_PORT3,  IDC_PORT4,  IDC_PORT5,
                           IDC_PORT6,  IDC_PORT7,  IDC_PORT8,  IDC_PORT9,  IDC_PORT10,
                           IDC_PORT11, IDC_PORT12, IDC_PORT13, IDC_PORT14, IDC_PORT15,
                           IDC_PORT16, IDC_PORT17, IDC_PORT18, IDC_PORT19, IDC_PORT20};
  constexpr int texts[] = {IDC_STATUS1,  IDC_STATUS2,  IDC_STATUS3,  IDC_STATUS4,  IDC_STATUS5,
                           IDC_STATUS6,  IDC_STATUS7,  IDC_STATUS8,  IDC_STATUS9,  IDC_STATUS10,
                           IDC_STATUS11, IDC_STATUS12, IDC_STATUS13, IDC_STATUS14, IDC_STATUS15,
                           IDC_STATUS16, IDC_STATUS17, IDC_STATUS18, IDC_STATUS19, IDC_STATUS20};
  for (size_t i = 0; i < 20; ++i) {
    if (ports[i] != RowPortControlIds[i] || texts[i] != RowStatusControlIds[i]) return false;
  }
  return IDC_FIRMWARE_PATH == kFirmwarePathControlId && IDC_BROWSE == kBrowseControlId &&
         IDC_HELP_BUTTON == kHelpControlId && IDC_VERIFY_FILE == kVerifyFileControlId &&
         IDC_PRE_PROGRAM_VERIFY == kPreProgramVerifyControlId &&
         IDC_RESET_BAUD_RATE == kResetBaudRateControlId && IDC_START == kStartControlId;
}
static_assert(ResourceIdsMatchTheTables());
static_assert(kLaunchTimerId != 2 && kLaunchTimerId != 3);  // the other timers' ids

constexpr UINT_PTR kRefreshTimerId = 2;
constexpr UINT kRefreshPeriodMs = 100;
constexpr UINT_PTR kCloseAfterTimerId = 3;
constexpr int kPortNameCount = 29;  // "COM1:" to "COM29:"
constexpr char kWaitingForThreadStartText[] = "Waiting for Thread Start.";
constexpr char kApplicationName[] = "velloquin";
// The warnings strip's left and right margin, in dialog units (the rows').
constexpr int kStripMarginUnits = 7;
// The progress bar along the bottom of a status text, in pixels.
constexpr int kProgressBarHeight = 6;
// Warnings stand out from the rows' colours: dark text on a pale yellow.
constexpr uint32_t kWarningBackground = 0xfff3c4;
constexpr uint32_t kWarningText = 0x5c1a00;
// The bar's colour on a row without a cue.
constexpr uint32_t kPlainBarColour = 0x0d47a1;

COLORREF ToColorRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

uint32_t FromColorRef(COLORREF colour) {
  return (static_cast<uint32_t>(GetRValue(colour)) << 16) |
         (static_cast<uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
}

std::string WindowText(HWND window) {
  if (window == nullptr) return {};
  int length = GetWindowTextLengthA(window);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  int copied = GetWindowTextA(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(copied, 0)));
  return text;
}

// Serves the window's pending messages: the workers' calls among them.
void ProcessPendingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

// Puts `window` in the middle of `area`.
void CentreIn(HWND window, const RECT& area) {
  RECT box;
  GetWindowRect(window, &box);
  const int width = box.right - box.left;
  const int height = box.bottom - box.top;
  const int x = std::max<int>(area.left, area.left + (area.right - area.left - width) / 2);
  const int y = std::max<int>(area.top, area.top + (area.bottom - area.top - height) / 2);
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The About box: no members of its own; OK, Escape or the close box close it.
INT_PTR CALLBACK AboutProc(HWND window, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      RECT owner;
      HWND parent = GetParent(window);
      if (parent != nullptr && GetWindowRect(parent, &owner)) CentreIn(window, owner);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        EndDialog(window, LOWORD(wparam));
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

// ---- The operator's dialogs. ----

std::optional<std::string> SystemDialogs::ChooseFile(HWND owner) {
  const std::string filter = BootFilesFilter();
  std::string file(32768, '\0');
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // The chosen file need not exist: no OFN_FILEMUSTEXIST. No read-only box.
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
  if (!GetOpenFileNameA(&dialog)) return std::nullopt;
  file.resize(file.find('\0'));
  return file;
}

void SystemDialogs::ShowMessage(HWND owner, const std::string& caption, const std::string& text) {
  MessageBoxA(owner, text.c_str(), caption.c_str(), MB_OK);
}

bool SystemDialogs::Ask(HWND owner, const std::string& caption, const std::string& text) {
  return MessageBoxA(owner, text.c_str(), caption.c_str(),
                     MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

std::optional<std::string> UnattendedDialogs::ChooseFile(HWND) { return std::nullopt; }

void UnattendedDialogs::ShowMessage(HWND, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

bool UnattendedDialogs::Ask(HWND, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s (answered Yes)\n", caption.c_str(), text.c_str());
  return true;
}

// ---- The window. ----

MainWindow::MainWindow(int command_line_rows, WindowServices services, WindowOptions options)
    : services_(std::move(services)), options_(options), row_count_(RowsToShow(command_line_rows)) {
  const RowCue cues[] = {RowCue::kNone,  RowCue::kWorking,          RowCue::kDone,
                         RowCue::kError, RowCue::kWaitingForButton, RowCue::kStalled};
  for (RowCue cue : cues) {
    if (CueRgb(cue) != kNoCueColour) {
      cue_brushes_[static_cast<size_t>(cue)] = CreateSolidBrush(ToColorRef(CueRgb(cue)));
    }
  }
  warning_brush_ = CreateSolidBrush(ToColorRef(kWarningBackground));
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
  for (HBRUSH brush : cue_brushes_) {
    if (brush != nullptr) DeleteObject(brush);
  }
  DeleteObject(warning_brush_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
}

WindowDialogs& MainWindow::Dialogs() {
  return services_.dialogs != nullptr ? *services_.dialogs : system_dialogs_;
}

void MainWindow::RunModal(HINSTANCE instance) {
  instance_ = instance;
  modal_ = true;
  DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_VELLOQUIN_DIALOG), nullptr, DialogProc,
                  reinterpret_cast<LPARAM>(this));
  window_ = nullptr;
}

HWND MainWindow::CreateModeless(HINSTANCE instance) {
  instance_ = instance;
  modal_ = false;
  HWND window = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_VELLOQUIN_DIALOG), nullptr,
                                   DialogProc, reinterpret_cast<LPARAM>(this));
  if (window != nullptr) ShowWindow(window, SW_SHOW);
  return window;
}

INT_PTR CALLBACK MainWindow::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<MainWindow*>(lparam);
    SetWindowLongPtrA(window, DWLP_USER, lparam);
    self->window_ = window;
    self->OnInitDialog();
    // The focus goes to the first tab stop: row 1's port box.
    return TRUE;
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(window, DWLP_USER));
  if (self == nullptr) return FALSE;  // the messages before WM_INITDIALOG
  return self->HandleMessage(message, wparam, lparam);
}

INT_PTR MainWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kWorkerCallMessage:
      reinterpret_cast<WorkerCall*>(lparam)->run(*this);
      return TRUE;
    case WM_TIMER:
      OnTimer(wparam);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      return OnCtlColorStatic(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_SYSCOMMAND:
      if ((wparam & 0xfff0) == IDM_ABOUTBOX) {
        ShowAbout();
        return TRUE;
      }
      return FALSE;  // Close and the rest: the default handling
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      if (header->hwndFrom == tooltips_ && header->code == TTN_GETDISPINFOA) {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(lparam);
        info->lpszText = const_cast<char*>(TooltipText(reinterpret_cast<HWND>(header->idFrom)));
        return TRUE;
      }
      return FALSE;
    }
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(big_icon_);
    case WM_CLOSE:
      OnClose();
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wparam) != BN_CLICKED) return FALSE;
      switch (LOWORD(wparam)) {
        case IDC_START:
          OnStart();
          return TRUE;
        case IDC_BROWSE:
          OnBrowse();
          return TRUE;
        case IDC_HELP_BUTTON:
          OnHelp();
          return TRUE;
        case IDOK:
          // Enter where no push button has the focus: nothing. (On a push
          // button, the dialog presses that button instead.)
          return TRUE;
        case IDCANCEL:
          // Escape: the same orderly close as the close box, never an end
          // that leaves the workers inside a cycle.
          OnClose();
          return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      KillTimer(window_, kLaunchTimerId);
      KillTimer(window_, kRefreshTimerId);
      KillTimer(window_, kCloseAfterTimerId);
      if (services_.bridge != nullptr) services_.bridge->Detach();
      return FALSE;
    case WM_NCDESTROY:
      window_ = nullptr;
      return FALSE;
  }
  return FALSE;
}

void MainWindow::OnInitDialog() {
  ExtendSystemMenu();
  SetIcons();
  // A fresh table: every record back to zero, nothing launched, no Start.
  SlotTable& table = *services_.table;
  for (PortSlot& slot : table.Slots) slot.Clear();
  table.RowCount = row_count_;
  table.LaunchedCount = 0;
  table.StartPressed = 0;
  tally_ = std::make_unique<StationModel>(services_.table, services_.clock);

  SetUpRows();
  AddTooltips();
  FitToRows();
  CentreOnScreen();
  SetTimer(window_, kLaunchTimerId, kLaunchTimerPeriodMs, nullptr);
  LoadSavedPaths();
  SetTimer(window_, kRefreshTimerId, kRefreshPeriodMs, nullptr);
  if (services_.bridge != nullptr) services_.bridge->Attach(window_, this);
  for (const std::string& problem : services_.setup_problems) ShowStatusWarning(problem);
  if (options_.start) PostMessageA(window_, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
  if (options_.close_after_ms >= 0) {
    close_without_asking_ = true;
    SetTimer(window_, kCloseAfterTimerId, static_cast<UINT>(std::max(1, options_.close_after_ms)),
             nullptr);
  }
}

void MainWindow::ExtendSystemMenu() {
  char text[256] = {};
  LoadStringA(instance_, IDS_ABOUTBOX, text, sizeof(text));
  HMENU menu = GetSystemMenu(window_, FALSE);
  if (menu == nullptr || text[0] == '\0') return;
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, text);
}

void MainWindow::SetIcons() {
  big_icon_ = LoadIconA(instance_, MAKEINTRESOURCEA(IDR_MAINFRAME));
  small_icon_ = static_cast<HICON>(LoadImageA(instance_, MAKEINTRESOURCEA(IDR_MAINFRAME),
                                              IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  SendMessageA(window_, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(small_icon_ != nullptr ? small_icon_ : big_icon_));
}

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

void MainWindow::CentreOnScreen() {
  RECT area;
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) {
    area = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  CentreIn(window_, area);
}

void MainWindow::LoadSavedPaths() {
  SavedPaths saved = velloquin::LoadSavedPaths(services_.channels);
  SetFirmwareText(saved.firmware);
  SetDlgItemTextA(window_, IDC_VERIFY_FILE, saved.verify.c_str());
}

void MainWindow::SetFirmwareText(const std::string& path) {
  SetDlgItemTextA(window_, IDC_FIRMWARE_PATH, path.c_str());
  // The end of a long path is what tells files apart: show it.
  const auto end = static_cast<WPARAM>(path.size());
  SendDlgItemMessageA(window_, IDC_FIRMWARE_PATH, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendDlgItemMessageA(window_, IDC_FIRMWARE_PATH, EM_SCROLLCARET, 0, 0);
}

std::string MainWindow::ControlText(int id) const {
  return window_ != nullptr ? WindowText(GetDlgItem(window_, id)) : std::string();
}

// ---- The workers' operations. ----

void MainWindow::SetStatusText(int status_control_id, const std::string& text) {
  const int row = RowOfStatusControl(status_control_id);
  if (row < 0 || window_ == nullptr) return;
  Row& r = rows_[static_cast<size_t>(row)];
  if (text != r.text) {
    r.text = text;
    SetWindowTextA(r.status, text.c_str());
  }
  tally_->SetStatusText(status_control_id, text);
}

std::string MainWindow::GetPortName(int port_control_id) {
  if (RowOfPortControl(port_control_id) < 0) return {};
  return ControlText(port_control_id);  // picked or typed
}

std::string MainWindow::GetFirmwarePath() { return ControlText(IDC_FIRMWARE_PATH); }

std::string MainWindow::GetVerifyFileText() { return ControlText(IDC_VERIFY_FILE); }

bool MainWindow::IsPreProgramVerifyChecked() {
  return window_ != nullptr && IsDlgButtonChecked(window_, IDC_PRE_PROGRAM_VERIFY) == BST_CHECKED;
}

bool MainWindow::IsResetBaudRateChecked() {
  return window_ != nullptr && IsDlgButtonChecked(window_, IDC_RESET_BAUD_RATE) == BST_CHECKED;
}

// ---- Handlers. ----

void MainWindow::OnStart() {
  // Once pressed, Start cannot be taken back: a row that finds no image only
  // after forcing leaves its printer without a program. Refuse it here.
  if (services_.table->StartPressed == 0) {
    StartCheckInput check;
    check.firmware_path = GetFirmwarePath();
    check.verify_line = GetVerifyFileText();
    check.verify_named = true;  // the line holds the saved or browsed file
    check.boot_directory = services_.boot_directory;
    check.reset_baud_rate = IsResetBaudRateChecked();
    StartCheckResult checked = CheckStart(check);
    if (!checked.ok()) {
      Dialogs().ShowMessage(window_, kApplicationName, "Cannot start:\n" + checked.Message());
      return;
    }
    if (checked.without_verification) {
      Dialogs().ShowMessage(window_, kApplicationName, kNoVerificationWarning);
    }
    tally_->SetFirmwarePath(GetFirmwarePath());
    tally_->SetVerifyFileText(GetVerifyFileText());
    if (!records_) {
      records_ = std::make_unique<StationRecords>(services_.channels.settings, services_.clock);
    }
  }
  OnStartPressed(*services_.table);
}

void MainWindow::OnBrowse() {
  WorkingDirectoryGuard working_directory;
  std::optional<std::string> chosen = Dialogs().ChooseFile(window_);
  if (!chosen) return;
  SetFirmwareText(*chosen);
  SavedPaths paths;
  paths.firmware = *chosen;
  paths.verify = VerificationValue(paths.firmware, [&] {
    Dialogs().ShowMessage(window_, kApplicationName, NoVerificationMessage);
  });
  SetDlgItemTextA(window_, IDC_VERIFY_FILE, paths.verify.c_str());
  tally_->SetFirmwarePath(paths.firmware);  // for the record of the next printers
  tally_->SetVerifyFileText(paths.verify);
  // A store that cannot be written keeps the old values; the new ones are
  // used for this run all the same.
  SaveChosenPaths(services_.channels, paths);
}

void MainWindow::OnHelp() {
  // The page lies with the installation's data; the shell opens it with the
  // browser the system has for it.
  const std::string page = HelpPagePath(services_.boot_directory);
  std::string folder = page.substr(0, page.find_last_of('\\') + 1);
  HINSTANCE result = ShellExecuteA(nullptr, "open", page.c_str(), nullptr, folder.c_str(), SW_SHOW);
  if (reinterpret_cast<INT_PTR>(result) > 32) return;
  Dialogs().ShowMessage(window_, "Help", HelpNotOpenedText(services_.boot_directory));
}

void MainWindow::ShowAbout() {
  DialogBoxParamA(instance_, MAKEINTRESOURCEA(IDD_ABOUTBOX), window_, AboutProc, 0);
}

void MainWindow::OnTimer(UINT_PTR id) {
  switch (id) {
    case kLaunchTimerId:
      if (OnLaunchTimerTick(*services_.table, services_.start_thread)) {
        KillTimer(window_, kLaunchTimerId);
      }
      break;
    case kRefreshTimerId:
      RefreshRows();
      break;
    case kCloseAfterTimerId:
      KillTimer(window_, kCloseAfterTimerId);
      CloseWithoutAsking();
      break;
  }
}

void MainWindow::OnClose() {
  if (closing_ || window_ == nullptr) return;  // a second request while the first waits
  // Rows forcing, downloading or waiting for the flash would leave their
  // printers without a program: ask first.
  tally_->PollStates();
  std::vector<int> at_risk = RowsAtRisk(*tally_, row_count_);
  if (!at_risk.empty() && !close_without_asking_) {
    if (!Dialogs().Ask(window_, kApplicationName,
                       AtRiskText(*tally_, at_risk) + "\n\nClose all the same?")) {
      return;
    }
  }
  closing_ = true;
  KillTimer(window_, kLaunchTimerId);
  KillTimer(window_, kCloseAfterTimerId);
  // Workers write their rows and read the controls through calls this thread
  // serves: keep serving them while waiting, but take no operator input (the
  // window is disabled), so nothing new (a Browse, a second close) starts
  // inside the wait.
  EnableWindow(window_, FALSE);
  stopped_in_time_ = StopWorkers(*services_.table, ProcessPendingMessages, *services_.clock);
  RefreshRows();
  KillTimer(window_, kRefreshTimerId);
  if (records_) {
    tally_->FinishPrinters();
    records_->Close(*tally_);
    KeepRecord();
  }
  closed_ = true;
  FinishWindow();
}

void MainWindow::FinishWindow() {
  if (modal_) {
    EndDialog(window_, IDCANCEL);
  } else {
    DestroyWindow(window_);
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
