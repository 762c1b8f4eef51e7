// velloquin-cli: the headless station. The same rows as the window, driven
// from a terminal or a script: every row runs its endless programming cycle
// on its own port until Ctrl-C, SIGTERM, or --printers N is reached.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bootloader/boot_directory.h"
#include "bootloader/worker_operations.h"
#include "cli/health_command.h"
#include "cli/map_command.h"
#include "cli/ports_command.h"
#include "cli/records_command.h"
#include "cli/station_options.h"
#include "cli/station_view.h"
#include "cycle/row_controls.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/stop_requests.h"
#include "platform/terminal.h"
#include "station/start_checks.h"
#include "station/station_model.h"
#include "station/station_records.h"
#include "station/station_runner.h"
#include "station/station_setup.h"
#include "station/stop_confirmation.h"
#include "station/wall_time_text.h"

namespace velloquin {
namespace {

int Run(const StationOptions& options) {
  // Before any thread starts: the rows' threads then never see the signals.
  WatchTerminalResizes();
  StopRequests::Install();
  static SlotTable table;  // outlives detached workers that miss the stop bound
  SystemClock& clock = SystemClock::Instance();
  StationModel model(&table, &clock);
  const int64_t model_start = clock.NowMs();  // the events' time zero
  StationSetup setup(&model);
  WallTime started_at;
  if (WallTimeNow(&started_at)) model.SetPrinterIdPrefix(CompactUtc(started_at.unix_ms));
  if (!setup.Problems().empty()) std::fprintf(stderr, "%s", setup.Problems().c_str());
  if (options.json) {
    // The same problems as events, for a consumer that does not see stderr.
    for (size_t at = 0, end; (end = setup.Problems().find('\n', at)) != std::string::npos;
         at = end + 1) {
      std::printf("%s\n", JsonProblemLine(setup.Problems().substr(at, end - at)).c_str());
    }
  }

  std::string firmware =
      options.firmware ? *options.firmware : ReadSavedFirmwarePath(setup.Settings());
  StartCheckInput check;
  check.firmware_path = firmware;
  check.verify_line = ChooseVerificationLine(options.verify ? &*options.verify : nullptr, firmware);
  check.verify_named = options.verify.has_value();
  check.boot_directory = setup.Protocol().boot_directory;
  check.reset_baud_rate = options.reset_baud || !options.reset_baud_rows.empty();
  StartCheckResult checked = CheckStart(check);
  if (!checked.ok()) {
    // Nothing has touched a printer yet: refuse rather than erase one.
    std::fprintf(stderr, "velloquin-cli: cannot start:\n%s", checked.Message().c_str());
    return 2;
  }
  if (checked.without_verification) std::fprintf(stderr, "%s\n", kNoVerificationWarning);
  model.SetFirmwarePath(firmware);
  model.SetVerifyFileText(check.verify_line);
  model.SetPreProgramVerify(options.pre_verify);
  model.SetResetBaudRate(options.reset_baud);
  for (int row : options.reset_baud_rows) model.SetResetBaudRateForRow(row - 1, true);
  for (const auto& [row, name] : options.ports) model.SetPortName(row - 1, name);
  if (!options.json) {
    std::fprintf(stderr, "Firmware: %s\nVerification: %s\n", firmware.c_str(),
                 model.GetVerifyFileText().c_str());
  }

  for (int i = 0; i < kSlotCount; ++i) table.Slots[static_cast<size_t>(i)].Clear();
  table.RowCount = options.rows;
  table.LaunchedCount = 0;
  for (int row = 0; row < options.rows; ++row) {
    model.SetStatusText(RowStatusControlIds[static_cast<size_t>(row)], "Waiting for Thread Start.");
  }

  StationView::Mode mode = options.json                 ? StationView::Mode::kJson
                           : StandardOutputIsTerminal() ? StationView::Mode::kTerminal
                                                        : StationView::Mode::kLines;
  StationView view(stdout, mode, options.rows);
  // Every finished printer goes into the record; its writer has a thread of
  // its own, and its problems go to stderr.
  StationRecords records(&setup.Settings(), &clock);
  auto say_record_problems = [&] {
    for (const std::string& warning : records.TakeWarnings()) {
      std::fprintf(stderr, "velloquin-cli: warning: %s\n", warning.c_str());
    }
  };
  say_record_problems();
  view.SetFirmware(firmware);
  const bool colour = UseColour(options.no_color, std::getenv("NO_COLOR"));
  int resizes_seen = -1;
  auto show = [&](std::vector<RowEvent> events) {
    if (mode == StationView::Mode::kTerminal && TerminalResizes() != resizes_seen) {
      resizes_seen = TerminalResizes();
      TerminalSize size;
      if (StandardOutputSize(&size)) view.SetTerminal(size, colour);
    }
    view.Show(model, std::move(events), clock.NowMs() - model_start);
    records.Collect(model);
    say_record_problems();
  };
  ProtocolContext protocol = setup.Protocol();
  protocol.fast_download = protocol.fast_download || options.fast_download;

  const int64_t started = clock.NowMs();
  StationRunner run(&table, &model, &protocol, &clock);
  // On a terminal an operator's Ctrl-C while printers are being programmed
  // is held back until a second one within 3 s; scripts (--json, output not
  // to a terminal) and SIGTERM stop at once.
  StopConfirmation confirm(mode == StationView::Mode::kTerminal);
  run.Run(
      StationLoopOptions{},
      [&](bool all_launched) {
        if (StopRequests::Urgent() || view.ReaderGone()) return false;
        std::vector<int> at_risk = RowsAtRisk(model, options.rows);
        switch (confirm.OnLook(StopRequests::Count(), !at_risk.empty(), clock.NowMs())) {
          case StopConfirmation::Decision::kStop:
            return false;
          case StopConfirmation::Decision::kWarn:
            std::fprintf(stderr, "\n%s\nPress Ctrl-C again within 3 s to stop all the same.\n",
                         AtRiskText(model, at_risk).c_str());
            view.Invalidate();  // the table goes on under the warning
            break;
          case StopConfirmation::Decision::kKeepGoing:
            break;
        }
        return !(options.printers > 0 && all_launched &&
                 model.AllRowsFinished(options.rows, options.printers));
      },
      show);
  bool stopped = run.Stop(show);
  const int64_t elapsed = clock.NowMs() - started;
  records.Close(model);
  say_record_problems();
  if (options.json) {
    std::printf(
        "%s\n",
        JsonSummaryLine(model, options.rows, elapsed, checked.without_verification).c_str());
  } else {
    std::printf("%s", TextSummary(model, options.rows, elapsed).c_str());
    if (!stopped) std::printf("Some rows did not stop in time; leaving them.\n");
    RecordsWriter::Counts written = records.counts();
    std::printf("Record: %llu printer(s) added to %s",
                static_cast<unsigned long long>(written.to_database), records.path().c_str());
    if (written.to_fallback > 0) {
      std::printf(", %llu to %s.jsonl", static_cast<unsigned long long>(written.to_fallback),
                  records.path().c_str());
    }
    std::printf("\n");
  }
  if (checked.without_verification && !options.json) std::printf("%s\n", kNoVerificationWarning);
  std::fflush(stdout);
  int code = model.TotalFailed(options.rows) > 0 ? 1 : 0;
  // Workers that missed the bound are still inside a step: end the process
  // without running destructors under their feet.
  std::_Exit(code);
}

}  // namespace
}  // namespace velloquin

int main(int argc, char** argv) {
  using namespace velloquin;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Subcommands: the first word names one, its arguments follow. "ports"
  // and "map" find and map serial adapters; "records" and "health" read the
  // record rather than run the station.
  if (!arguments.empty() && arguments[0] == "ports") {
    return RunPortsCommand({arguments.begin() + 1, arguments.end()});
  }
  if (!arguments.empty() && arguments[0] == "map") {
    return RunMapCommand({arguments.begin() + 1, arguments.end()});
  }
  if (!arguments.empty() && arguments[0] == "records") {
    return RunRecordsCommand({arguments.begin() + 1, arguments.end()}, stdout, stderr);
  }
  if (!arguments.empty() && arguments[0] == "health") {
    return RunHealthCommand({arguments.begin() + 1, arguments.end()}, stdout, stderr);
  }
  StationOptions options;
  std::string error;
  if (!ParseStationOptions(arguments, &options, &error)) {
    std::fprintf(stderr, "velloquin-cli: %s\n\n%s", error.c_str(), StationUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::printf("%s\n%s%s\nHelp page: %s%s\n", StationUsage().c_str(), PortsUsage().c_str(),
                MapUsage().c_str(), BootDirectory().c_str(), kHelpPageFile);
    return 0;
  }
  if (options.version) {
    std::printf("Velloquin Version %s\n", VELLOQUIN_VERSION);
    return 0;
  }
  return Run(options);
}
