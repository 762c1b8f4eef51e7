// The Windows window as the operator and the workers meet it: made from
// template 102 with its controls and rows, Start launching one row per tick
// of the 30 ms timer, the workers' calls served across threads, and the close
// asking first when printers are at risk, then stopping every worker and
// waiting for them. Real threads and the real clock: the window's own
// message loop has to serve the workers while it waits.
// clang-format off
#include <windows.h>  // first: the other system headers build on it
#include <commctrl.h>
// clang-format on
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cycle/row_controls.h"
#include "platform/clock.h"
#include "support/memory_settings_store.h"
#include "win/main_window.h"
#include "win/resource.h"
#include "win/window_logic.h"
#include "win/worker_calls.h"

namespace velloquin::win {
namespace {

using testing_support::MemorySettingsStore;

class ScriptedDialogs final : public WindowDialogs {
 public:
  std::optional<std::string> ChooseFile(HWND) override { return std::nullopt; }
  void ShowMessage(HWND, const std::string&, const std::string& text) override {
    messages.push_back(text);
  }
  bool Ask(HWND, const std::string&, const std::string& text) override {
    questions.push_back(text);
    if (answers.empty()) return true;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::deque<bool> answers;  // none left: Yes
};

std::string Text(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof(text));
  return text;
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof(name));
  return name;
}

// Serves this thread's messages until `done` or `timeout_ms` passed.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(2);
  }
  return true;
}

void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

// The real clock, counting the close handler's pauses.
class CountingClock final : public Clock {
 public:
  int64_t NowMs() override { return SystemClock::Instance().NowMs(); }
  void SleepMs(int64_t ms) override {
    ++pauses;
    SystemClock::Instance().SleepMs(ms);
  }
  std::atomic<int> pauses{0};
};

// A window on the demo's data (its Start passes the start checks) whose rows
// are fake workers: each writes its row and reads its port box through the
// bridge, as the cycle does, until it is asked to stop.
struct WindowFixture {
  ~WindowFixture() {
    stop_all = true;
    window.reset();
    for (std::thread& worker : workers) worker.join();
  }

  // Null when this machine offers no window station (a run without a
  // display): the caller skips.
  MainWindow* Make(int command_line_rows) {
    HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    if (probe == nullptr) return nullptr;
    DestroyWindow(probe);
    const std::string demo = std::string(VELLOQUIN_SOURCE_DIR) + "/demo/";
    store.SetText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix", "FilePath",
                  demo + "firmware.bot");
    store.SetText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix", "VerFilePath",
                  demo + "firmware.ver");
    WindowServices services;
    services.table = &table;
    services.clock = &clock;
    services.channels.clock = services.clock;
    services.channels.settings = &store;
    services.boot_directory = demo;
    services.bridge = &bridge;
    services.dialogs = &dialogs;
    services.start_thread = [this](PortSlot* slot) {
      launched.push_back(slot);
      workers.emplace_back([this, slot] { Work(slot); });
      return true;
    };
    window = std::make_unique<MainWindow>(command_line_rows, std::move(services));
    if (window->CreateModeless(GetModuleHandleA(nullptr)) == nullptr) return nullptr;
    return window.get();
  }

  void Work(PortSlot* slot) {
    const int row = RowOfStatusControl(slot->StatusControlId);
    if (row == at_risk_row) slot->State = Downloading;
    for (int n = 1; slot->State != StopRequested && !stop_all; ++n) {
      bridge.SetStatusText(slot->StatusControlId,
                           status_text ? status_text(row, n) : "Working " + std::to_string(n));
      std::string port = bridge.GetPortName(slot->PortControlId);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ports_read[static_cast<size_t>(row)] = port;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bridge.SetStatusText(slot->StatusControlId, "Process Terminated.");
    slot->State = Terminated;
  }

  std::string PortRead(int row) {
    std::lock_guard<std::mutex> lock(mutex);
    return ports_read[static_cast<size_t>(row)];
  }

  HWND Item(int id) const { return GetDlgItem(window->Handle(), id); }

  SlotTable table;
  CountingClock clock;
  MemorySettingsStore store;
  ScriptedDialogs dialogs;
  WorkerCallBridge bridge;
  std::unique_ptr<MainWindow> window;
  std::vector<PortSlot*> launched;  // the window's thread only
  std::vector<std::thread> workers;
  std::atomic<bool> stop_all{false};
  int at_risk_row = -1;  // this row's worker says it is downloading
  std::function<std::string(int row, int n)> status_text;
  std::mutex mutex;
  std::array<std::string, kSlotCount> ports_read;
};

#define MAKE_OR_SKIP(fixture, rows)                                              \
  MainWindow* made = (fixture).Make(rows);                                       \
  if (made == nullptr) GTEST_SKIP() << "no window station to create windows on"; \
  MainWindow& window = *made

TEST(WinMainWindow, TemplateGivesEveryControlAndTheRowsAsked) {
  for (int command_line_rows : {0, 20}) {
    WindowFixture fixture;
    MAKE_OR_SKIP(fixture, command_line_rows);
    const int rows = command_line_rows == 0 ? 4 : 20;
    SCOPED_TRACE("rows " + std::to_string(rows));
    HWND dialog = window.Handle();
    EXPECT_EQ(Text(dialog), "Velloquin (brought to you by Orvenda Technologies Inc.)");
    for (int row = 0; row < kSlotCount; ++row) {
      HWND port = fixture.Item(RowPortControlIds[static_cast<size_t>(row)]);
      HWND status = fixture.Item(RowStatusControlIds[static_cast<size_t>(row)]);
      ASSERT_NE(port, nullptr) << "row " << row + 1;
      ASSERT_NE(status, nullptr) << "row " << row + 1;
      EXPECT_EQ(ClassOf(port), "ComboBox");
      EXPECT_EQ(ClassOf(status), "Static");
      EXPECT_EQ(IsWindowVisible(port) != FALSE, row < rows) << "row " << row + 1;
      EXPECT_EQ(IsWindowVisible(status) != FALSE, row < rows) << "row " << row + 1;
      if (row >= rows) continue;
      ASSERT_EQ(SendMessageA(port, CB_GETCOUNT, 0, 0), 29);
      char item[32] = {};
      SendMessageA(port, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(item));
      EXPECT_STREQ(item, "COM1:");
      SendMessageA(port, CB_GETLBTEXT, 28, reinterpret_cast<LPARAM>(item));
      EXPECT_STREQ(item, "COM29:");
      EXPECT_EQ(SendMessageA(port, CB_GETCURSEL, 0, 0), CB_ERR);  // the text stands alone
      EXPECT_EQ(Text(port), "COM" + std::to_string(row + 1) + ":");
      EXPECT_EQ(Text(status), "Waiting for Thread Start.");
    }
    struct Global {
      int id;
      const char* class_name;
      const char* text;
    } globals[] = {
        {IDC_FIRMWARE_PATH, "Edit", nullptr},
        {IDC_BROWSE, "Button", "Browse..."},
        {IDC_HELP_BUTTON, "Button", "Help"},
        {IDC_VERIFY_FILE, "Static", nullptr},
        {IDC_PRE_PROGRAM_VERIFY, "Button", "Do Pre-Program Verify"},
        {IDC_RESET_BAUD_RATE, "Button", "Reset Baud Rate"},
        {IDC_START, "Button", "Start"},
    };
    for (const Global& g : globals) {
      HWND control = fixture.Item(g.id);
      ASSERT_NE(control, nullptr) << g.id;
      EXPECT_EQ(ClassOf(control), g.class_name) << g.id;
      if (g.text) {
        EXPECT_EQ(Text(control), g.text);
      }
      // No button is the default: Enter presses only a focused button.
      EXPECT_NE(GetWindowLongA(control, GWL_STYLE) & 0xf, BS_DEFPUSHBUTTON) << g.id;
    }
    // The saved paths fill the firmware box and the verification line.
    EXPECT_NE(Text(fixture.Item(IDC_FIRMWARE_PATH)).find("firmware.bot"), std::string::npos);
    EXPECT_NE(Text(fixture.Item(IDC_VERIFY_FILE)).find("firmware.ver"), std::string::npos);
    // The system menu offers the About box.
    char about[64] = {};
    GetMenuStringA(GetSystemMenu(dialog, FALSE), IDM_ABOUTBOX, about, sizeof(about), MF_BYCOMMAND);
    EXPECT_STREQ(about, "&About Velloquin...");
    // The window is as high as its rows, in the dialog font's units.
    RECT expected{0, 0, VQ_DIALOG_WIDTH, ClientHeightUnits(rows, false)};
    MapDialogRect(dialog, &expected);
    RECT client;
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.bottom, expected.bottom);
    EXPECT_EQ(client.right, expected.right);
  }
}

TEST(WinMainWindow, StartLaunchesARowPerTickAndWorkersReachTheirRows) {
  WindowFixture fixture;
  MAKE_OR_SKIP(fixture, 6);
  HWND dialog = window.Handle();
  Pump(150);  // the timer ticks, but nothing is launched before Start
  EXPECT_TRUE(fixture.launched.empty());

  // Enter outside a push button does nothing.
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(IsWindow(dialog));

  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);  // twice: still once each
  ASSERT_TRUE(PumpUntil([&] { return fixture.launched.size() == 6; }, 3000));
  Pump(150);
  ASSERT_EQ(fixture.launched.size(), 6u);  // the timer has stopped
  for (int row = 0; row < 6; ++row) {
    PortSlot* slot = fixture.launched[static_cast<size_t>(row)];
    EXPECT_EQ(slot, &fixture.table.Slots[static_cast<size_t>(row)]);
    EXPECT_EQ(slot->PortControlId, RowPortControlIds[static_cast<size_t>(row)]);
    EXPECT_EQ(slot->StatusControlId, RowStatusControlIds[static_cast<size_t>(row)]);
  }

  // The workers' texts arrive in their rows; each reads its own port box, and
  // a changed box is read at the next call.
  HWND last_status = fixture.Item(RowStatusControlIds[5]);
  ASSERT_TRUE(PumpUntil([&] { return Text(last_status).rfind("Working ", 0) == 0; }, 3000));
  ASSERT_TRUE(PumpUntil([&] { return fixture.PortRead(2) == "COM3:"; }, 3000));
  SetWindowTextA(fixture.Item(RowPortControlIds[2]), "COM9:");
  ASSERT_TRUE(PumpUntil([&] { return fixture.PortRead(2) == "COM9:"; }, 3000));
  EXPECT_EQ(fixture.PortRead(1), "COM2:");

  // Escape: the orderly close. It serves the workers' calls while it waits,
  // so every one of them reaches Terminated, and then the window is gone.
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(window.Closed());
  EXPECT_TRUE(window.WorkersStoppedInTime());
  EXPECT_FALSE(IsWindow(dialog));
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(fixture.table.Slots[static_cast<size_t>(row)].State.load(), Terminated) << row;
  }
  EXPECT_TRUE(fixture.dialogs.questions.empty());
  EXPECT_GT(fixture.clock.pauses.load(), 0);  // it waited for them
  // A worker's call after the window is gone returns at once, empty.
  EXPECT_EQ(fixture.bridge.GetFirmwarePath(), "");
}

// What a timer saw of the About box while its modal loop ran.
struct AboutSeen {
  HWND box = nullptr;
  std::string caption, version;
  bool has_ok = false;
  std::string row_text_before, row_text_after;
  HWND row_status = nullptr;
};
AboutSeen* about_seen = nullptr;

void CALLBACK LookAtAbout(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = FindWindowA(nullptr, "About Zambrix");
  if (box == nullptr || !IsWindowVisible(box)) return;
  AboutSeen& seen = *about_seen;
  if (seen.box == nullptr) {
    // First look: the box and its contents; the rows go on meanwhile.
    seen.box = box;
    seen.caption = Text(box);
    seen.has_ok = GetDlgItem(box, IDOK) != nullptr && Text(GetDlgItem(box, IDOK)) == "OK";
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      if (Text(child).rfind("Velloquin Version", 0) == 0) seen.version = Text(child);
    }
    seen.row_text_before = Text(seen.row_status);
    return;
  }
  seen.row_text_after = Text(seen.row_status);
  if (seen.row_text_after == seen.row_text_before) return;  // look again
  KillTimer(nullptr, timer);
  SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST(WinMainWindow, SystemMenuOpensTheAboutBoxWhileRowsGoOnAndCloseStillCloses) {
  WindowFixture fixture;
  MAKE_OR_SKIP(fixture, 4);
  HWND dialog = window.Handle();
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
  HWND status = fixture.Item(RowStatusControlIds[0]);
  ASSERT_TRUE(PumpUntil([&] { return Text(status).rfind("Working ", 0) == 0; }, 3000));

  AboutSeen seen;
  seen.row_status = status;
  about_seen = &seen;
  UINT_PTR timer = SetTimer(nullptr, 0, 100, LookAtAbout);
  // The item's command with the low four bits set: still the About box.
  SendMessageA(dialog, WM_SYSCOMMAND, IDM_ABOUTBOX | 0x3, 0);  // returns when the box closed
  KillTimer(nullptr, timer);
  about_seen = nullptr;
  ASSERT_NE(seen.box, nullptr);
  EXPECT_EQ(seen.caption, "About Zambrix");
  EXPECT_EQ(seen.version, "Velloquin Version 1.20");
  EXPECT_TRUE(seen.has_ok);
  EXPECT_NE(seen.row_text_after, seen.row_text_before);  // the worker was served meanwhile
  EXPECT_FALSE(IsWindow(seen.box));
  ASSERT_TRUE(IsWindow(dialog));

  // The system menu's Close takes the orderly close.
  SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(dialog); }, 10000));
  EXPECT_TRUE(window.WorkersStoppedInTime());
  EXPECT_EQ(fixture.table.Slots[0].State.load(), Terminated);
}

TEST(WinMainWindow, CloseBeforeStartClosesWithoutWaiting) {
  WindowFixture fixture;
  MAKE_OR_SKIP(fixture, 4);
  HWND dialog = window.Handle();
  Pump(100);
  SendMessageA(dialog, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_TRUE(window.Closed());
  EXPECT_TRUE(window.WorkersStoppedInTime());
  EXPECT_EQ(fixture.clock.pauses.load(), 0);  // no waiting loop ran
  EXPECT_TRUE(fixture.launched.empty());
}

TEST(WinMainWindow, ARowDownloadingShowsItsBarAndTheCloseAsksFirst) {
  WindowFixture fixture;
  fixture.at_risk_row = 1;
  fixture.status_text = [](int row, int) {
    return row == 1 ? std::string("Flash Update In Progress, 41% Data Sent ****")
                    : std::string("Looking for Printer to be connected.");
  };
  MAKE_OR_SKIP(fixture, 4);
  HWND dialog = window.Handle();
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
  ASSERT_TRUE(PumpUntil([&] { return window.RowDecoration(1).percent == 41; }, 3000));
  EXPECT_EQ(window.RowDecoration(1).cue, RowCue::kWorking);
  EXPECT_EQ(window.RowDecoration(0).percent, -1);
  HWND bar = FindWindowExA(fixture.Item(RowStatusControlIds[1]), nullptr, PROGRESS_CLASSA, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 41);
  // The status text stays exactly as the worker wrote it.
  EXPECT_EQ(Text(fixture.Item(RowStatusControlIds[1])),
            "Flash Update In Progress, 41% Data Sent ****");

  // Closing now would leave row 2's printer without a program: asked; No
  // keeps the window and its workers running.
  fixture.dialogs.answers = {false};
  SendMessageA(dialog, WM_CLOSE, 0, 0);
  ASSERT_EQ(fixture.dialogs.questions.size(), 1u);
  EXPECT_NE(fixture.dialogs.questions[0].find("COM2:"), std::string::npos)
      << fixture.dialogs.questions[0];
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_NE(fixture.table.Slots[1].State.load(), StopRequested);
  // Yes: the orderly close.
  SendMessageA(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(fixture.dialogs.questions.size(), 2u);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_TRUE(window.WorkersStoppedInTime());
}

}  // namespace
}  // namespace velloquin::win
