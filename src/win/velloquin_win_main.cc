// velloquin.exe: the operator's station window on Windows. Reads the number
// of rows ("ports:N") and the unattended options, builds the station around
// the window, runs the window modally and ends when it closes.
// clang-format off
#include <windows.h>  // first: the other system headers build on it
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

#include "bootloader/boot_directory.h"
#include "station/command_line.h"
#include "station/station_runner.h"
#include "station/station_setup.h"
#include "win/main_window.h"
#include "win/window_logic.h"
#include "win/worker_calls.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using namespace velloquin;
  std::vector<std::string> arguments;
  for (int i = 1; i < __argc; ++i) arguments.emplace_back(__argv[i]);
  win::WindowOptions options;
  std::string error;
  if (!win::ParseWindowOptions(arguments, &options, &error)) {
    MessageBoxA(nullptr, error.c_str(), "velloquin", MB_OK | MB_ICONERROR);
    return 2;
  }
  // The rows' progress bars and the tooltips of their texts and counts.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);

  // The row table and the window's side of the worker operations (the
  // MainDialog the workers reach) outlive every worker: a worker that misses
  // the close bound may still look at its slot or call its row.
  static SlotTable table;
  static auto* main_dialog = new win::WorkerCallBridge;
  StationSetup setup(main_dialog);

  win::WindowServices services;
  services.table = &table;
  services.clock = &setup.GetClock();
  services.channels = setup.Channels();
  services.boot_directory = BootDirectory();
  const ProtocolContext& protocol = setup.Protocol();
  services.start_thread = [&protocol](PortSlot* slot) { return StartCycleThread(slot, protocol); };
  services.bridge = main_dialog;
  // What went wrong while setting up (a settings file that cannot be read,
  // no unlock key table) is said where the operator looks.
  services.setup_problems = Lines(setup.Problems());
  // An unattended run must never wait on a message box.
  win::UnattendedDialogs unattended;
  if (options.close_after_ms >= 0) services.dialogs = &unattended;

  win::MainWindow window(CommandLineRows(arguments), std::move(services), options);
  window.RunModal(instance);
  if (!window.WorkersStoppedInTime()) {
    // A worker still runs and uses the station set up above: end here,
    // without tearing that down under it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  return 0;
}
