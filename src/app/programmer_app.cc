#include "app/programmer_app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/programmer_dialog.h"
#include "app/worker_bridge.h"
#include "bootloader/boot_directory.h"
#include "station/command_line.h"
#include "station/station_runner.h"
#include "station/station_setup.h"

namespace velloquin {

ProgrammerApp::ProgrammerApp(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)),
      command_line_rows_(velloquin::CommandLineRows(arguments_)) {}

int ProgrammerApp::Run() {
  CaptureOptions capture;
  std::string error;
  if (!ParseCaptureOptions(arguments_, &capture, &error)) {
    std::fprintf(stderr, "velloquin: %s\n", error.c_str());
    return 2;
  }
  // The row table and the window's side of the worker operations (the
  // MainDialog the workers reach) outlive every worker: a worker that misses
  // the close bound may still look at its slot or call its row.
  static SlotTable table;
  static DialogWorkerBridge* main_dialog = new DialogWorkerBridge;
  StationSetup setup(main_dialog);
  if (!setup.Problems().empty()) std::fprintf(stderr, "%s", setup.Problems().c_str());

  DialogServices services;
  services.table = &table;
  services.clock = &setup.GetClock();
  services.channels = setup.Channels();
  services.boot_directory = BootDirectory();
  const ProtocolContext& protocol = setup.Protocol();
  services.start_thread = [&protocol](PortSlot* slot) { return StartCycleThread(slot, protocol); };
  // An unattended capture must never wait on a message box.
  UnattendedDialogs unattended;
  if (capture.Active()) services.file_dialogs = &unattended;

  ProgrammerDialog dialog(command_line_rows_, std::move(services));
  main_dialog->Attach(&dialog, &dialog);
  // What went wrong while setting up (a settings file that cannot be read,
  // no unlock key table) is said where the operator looks.
  for (size_t at = 0, end; (end = setup.Problems().find('\n', at)) != std::string::npos;
       at = end + 1) {
    dialog.ShowStatusWarning(setup.Problems().substr(at, end - at));
  }
  if (std::find(arguments_.begin(), arguments_.end(), "--large") != arguments_.end()) {
    dialog.SetLargeView(true);
  }
  int capture_result = 0;
  if (capture.Active()) ArmCapture(&dialog, capture, &capture_result);
  dialog.exec();
  main_dialog->Attach(nullptr, nullptr);
  if (!dialog.WorkersStoppedInTime()) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(capture_result);
  }
  return capture_result;
}

}  // namespace velloquin
