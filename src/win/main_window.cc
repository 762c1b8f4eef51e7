#include "win/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "cycle/row_controls.h"
#include "station/command_line.h"
#include "station/port_health.h"
#include "station/saved_paths.h"
#include "station/start_checks.h"
#include "station/stop_confirmation.h"
#include "win/resource.h"
#include "win/row_colours.h"
#include "win/window_dialogs.h"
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
constexpr char kApplicationName[] = "velloquin";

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

}  // namespace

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

void MainWindow::CentreOnScreen() {
  RECT area;
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) {
    area = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  CentreWindowIn(window_, area);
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
  DialogBoxParamA(instance_, MAKEINTRESOURCEA(IDD_ABOUTBOX), window_, AboutBoxProc, 0);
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

}  // namespace velloquin::win
