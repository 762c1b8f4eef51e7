#include "bench_station.h"

#include <array>
#include <memory>
#include <mutex>

#include "bench_sim_wiring.h"
#include "bootloader/protocol_context.h"
#include "cycle/cycle_worker.h"
#include "cycle/row_controls.h"
#include "cycle/worker_launch.h"
#include "iocomm/channel_env.h"
#include "platform/process_usage.h"
#include "platform/settings_store.h"
#include "sim/sim_opener.h"
#include "sim/sim_printer.h"
#include "station/station_records.h"
#include "station/station_runner.h"

namespace velloquin::bench {
namespace {

// Keeps what the channels log, for the report: a benchmark row that fails
// should say why.
class KeptLog final : public LogSink {
 public:
  void LogMessage(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages_.size() < kMaxKept) messages_.push_back(text);
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  static constexpr size_t kMaxKept = 20;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Passes every call on to the station's model, and notes the CPU time a
// row's worker thread has used when it first shows the "*** DONE" text: the
// cost of one cycle, the simulated printer's share included (it runs inside
// the worker's calls).
class CycleCpuMeter final : public WorkerOperations {
 public:
  explicit CycleCpuMeter(StationModel* model) : model_(model) { cpu_ms_.fill(-1); }

  void SetStatusText(int status_control_id, const std::string& text) override {
    int row = RowOfStatusControl(status_control_id);
    if (row >= 0 && text == kDoneText) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (cpu_ms_[static_cast<size_t>(row)] < 0) cpu_ms_[static_cast<size_t>(row)] = ThreadCpuMs();
    }
    model_->SetStatusText(status_control_id, text);
  }
  std::string GetPortName(int id) override { return model_->GetPortName(id); }
  std::string GetFirmwarePath() override { return model_->GetFirmwarePath(); }
  std::string GetVerifyFileText() override { return model_->GetVerifyFileText(); }
  bool IsPreProgramVerifyChecked() override { return model_->IsPreProgramVerifyChecked(); }
  bool IsResetBaudRateChecked() override { return model_->IsResetBaudRateChecked(); }

  double CpuMs(int row) {
    std::lock_guard<std::mutex> lock(mutex_);
    return cpu_ms_[static_cast<size_t>(row)];
  }

 private:
  StationModel* model_;
  std::mutex mutex_;
  std::array<double, kSlotCount> cpu_ms_;
};

// Everything the workers touch. It must outlive them: when a worker misses
// the stop bound it is left in place (the process ends soon after).
struct Station {
  Station(Clock* clock, const BenchFiles& files, const std::string& boot_dir)
      : model(&table, clock),
        meter(&model),
        settings(files.settings_path(), [this](const std::string& text) { log.LogMessage(text); }) {
    wiring.Wire(clock, &settings, &log, &meter, boot_dir);
  }

  SlotTable table;
  StationModel model;
  CycleCpuMeter meter;
  KeptLog log;
  FileSettingsStore settings;
  SimWiring wiring;
};

bool IsStuck(int32_t state) { return state == Failed || state == NotInBootMode; }

}  // namespace

StationRun RunStation(const RunRequest& request) {
  StationRun run;
  run.rows.resize(static_cast<size_t>(request.rows));
  Clock& rows_clock = *request.clock;
  // The front end's own waits (launch timer, stop) are real, whatever the
  // rows run on.
  Clock& front = SystemClock::Instance();

  // The model's events count from its construction, the first thing the
  // station does; launches are taken against the same origin.
  const int64_t origin = rows_clock.NowMs();
  auto* station = new Station(&rows_clock, *request.files, request.boot_dir);
  if (!station->wiring.protocol.unlock_key) {
    // Without the key no query after the download is ever answered: the
    // rows would wait out the whole limit.
    run.problems.push_back(station->wiring.protocol.unlock_key_problem);
    delete station;
    return run;
  }

  station->wiring.protocol.fast_download = request.fast_download;
  SlotTable& table = station->table;
  StationModel& model = station->model;
  for (PortSlot& slot : table.Slots) slot.Clear();
  table.RowCount = request.rows;
  table.LaunchedCount = 0;
  model.SetFirmwarePath(request.files->firmware_path());
  model.SetVerifyFileText(request.files->verify_path());
  for (int row = 0; row < request.rows; ++row) {
    model.SetPortName(row, BenchFiles::PortName(row));
    model.SetStatusText(RowStatusControlIds[static_cast<size_t>(row)], kThreadStartText);
  }
  model.TakeEvents();

  std::unique_ptr<StationRecords> records;
  if (!request.records_path.empty()) {
    records =
        std::make_unique<StationRecords>(&station->settings, &rows_clock, request.records_path);
  }
  int64_t started = front.NowMs();
  auto take_events = [&](std::vector<RowEvent> events) {
    if (records) records->Collect(model);
    for (RowEvent& event : events) {
      RowRun& row = run.rows[static_cast<size_t>(event.row - 1)];
      if (row.done_ms < 0 && event.status == kDoneText) row.done_ms = event.t_ms;
      row.events.push_back(std::move(event));
    }
  };
  auto keep_going = [&](bool all_launched) {
    if (front.NowMs() - started >= request.limit_ms) return false;
    if (!request.until_done || !all_launched) return true;
    bool all_done = true;
    bool stuck = false;
    for (int row = 0; row < request.rows; ++row) {
      all_done = all_done && run.rows[static_cast<size_t>(row)].done_ms >= 0;
      stuck = stuck || IsStuck(table.Slots[static_cast<size_t>(row)].State.load());
    }
    run.all_done = all_done;
    return !(all_done || stuck);
  };
  auto note_launch = [&](int index) {
    if (index < request.rows)
      run.rows[static_cast<size_t>(index)].launch_ms = rows_clock.NowMs() - origin;
  };

  // The benchmark times its rows by their events: every change ends a wait.
  StationLoopOptions loop;
  loop.idle_look_ms = kLaunchTimerPeriodMs;
  loop.wake_on_change = true;
  StationRunner station_run(&table, &model, &station->wiring.protocol, &front);
  const ProcessUsage before = ReadProcessUsage();
  started = front.NowMs();
  station_run.Run(loop, keep_going, take_events, note_launch);
  const ProcessUsage after = ReadProcessUsage();
  run.wall_ms = static_cast<double>(front.NowMs() - started);
  run.cpu_ms = after.cpu_ms - before.cpu_ms;
  run.front_cpu_ms = after.thread_cpu_ms - before.thread_cpu_ms;
  run.context_switches = after.context_switches - before.context_switches;
  for (int row = 0; row < request.rows; ++row) {
    RowRun& row_run = run.rows[static_cast<size_t>(row)];
    row_run.last_state = table.Slots[static_cast<size_t>(row)].State.load();
    row_run.cycle_cpu_ms = station->meter.CpuMs(row);
  }

  run.stopped = station_run.Stop(take_events);
  if (records) {
    records->Close(model);
    for (std::string& warning : records->TakeWarnings()) run.problems.push_back(std::move(warning));
    run.records_written = static_cast<int>(records->counts().to_database);
  }
  run.maxrss_kb = ReadProcessUsage().max_rss_kb;
  for (int row = 0; row < request.rows; ++row) {
    auto bench = station->wiring.opener->Find(request.files->SimSpec(row));
    if (!bench) continue;
    const sim::PrinterView printer = bench->Printer(1);
    if (row == 0) {
      run.first_row_sim_events = bench->Events();
      run.first_row_stream_ms =
          static_cast<double>(printer.last_stream_byte_ns - printer.first_stream_byte_ns) / 1e6;
      run.first_row_lost_bytes = printer.lost_stream_bytes;
      run.first_row_xoffs = printer.xoffs_sent;
    }
    if (printer.received_image == request.files->image()) ++run.images_received;
  }
  for (std::string& message : station->log.Messages()) run.problems.push_back(std::move(message));
  if (run.stopped) {
    delete station;
  } else {
    run.problems.push_back(
        "some workers did not stop within the bound; their station is left in place");
  }
  return run;
}

}  // namespace velloquin::bench
