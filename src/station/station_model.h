// The headless station's model of its rows: what the window's controls would
// hold (port boxes, status texts, firmware path, verification line, the two
// check boxes), served to the workers from any thread under one lock. Every
// change of a row's status text or state becomes an event that the front end
// takes and shows; the finished printers are counted per row.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bootloader/worker_operations.h"
#include "cycle/port_slot.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "station/printer_outcomes.h"

namespace velloquin {

struct RowEvent {
  int64_t t_ms = 0;  // since the station started
  int row = 0;       // 1 to 20
  std::string port;
  int32_t state = 0;
  std::string status;
  std::string printer_id;  // the printer the row serves (or just finished); empty: none
  std::string time;        // wall clock, ISO 8601 with the local offset
  // Set on the one event that says the row has stalled: no progress since
  // `stalled_since_ms` (station time) for longer than its state can need.
  bool stalled = false;
  int64_t stalled_since_ms = 0;
};

// A printer that left its row, for the record.
struct FinishedPrinter {
  int row = 0;  // 1 to 20
  std::string port;
  std::string printer_id;
  PrinterResult result;
  // Wall-clock times of result.started_ms and result.ended_ms (ms since
  // 1970 UTC; 0 when the system could not tell the time).
  int64_t started_unix_ms = 0;
  int64_t ended_unix_ms = 0;
  // The firmware path and verification line the station had then.
  std::string firmware_path;
  std::string verify_line;
};

// Printers whose outcome is known (those that left the row, and the one on
// it once it has reached an end).
struct RowCounts {
  int done = 0;         // programmed or already current
  int failed = 0;       // every other outcome
  int64_t busy_ms = 0;  // printer seen to outcome known, summed over printers
  OutcomeCounts outcomes{};
};

class StationModel final : public WorkerOperations {
 public:
  StationModel(SlotTable* table, Clock* clock);

  // Settings of the controls.
  void SetPortName(int row, const std::string& name);  // row 0 to 19
  void SetFirmwarePath(const std::string& path);
  void SetVerifyFileText(const std::string& text);
  void SetPreProgramVerify(bool checked);
  void SetResetBaudRate(bool checked);
  // "Reset Baud Rate" ticked for one row only (a headless-station extra: the
  // window's check box is one for all rows).
  void SetResetBaudRateForRow(int row, bool checked);

  // WorkerOperations, called from the workers.
  void SetStatusText(int status_control_id, const std::string& text) override;
  std::string GetPortName(int port_control_id) override;
  std::string GetFirmwarePath() override;
  std::string GetVerifyFileText() override;
  bool IsPreProgramVerifyChecked() override;
  bool IsResetBaudRateChecked() override;

  // A prefix that makes printer ids unique beyond this run (the station's
  // start time); ids are "<prefix>-<row>-<n>".
  void SetPrinterIdPrefix(const std::string& prefix);
  // Where the events' wall-clock times come from (tests give a fixed one).
  void SetWallClock(std::function<bool(WallTime*)> wall_clock);

  // The station is stopping (a printer cut short by the stop is told by its
  // row's "Program Shutdown" error, or ends as aborted in FinishPrinters).
  void BeginStop();
  // The rows have stopped: every printer still on a row ends now.
  void FinishPrinters();
  // Printers that left their rows since the last call.
  std::vector<FinishedPrinter> TakeFinishedPrinters();

  // Looks at the rows' states (call from the front end's thread now and then,
  // so a state change without a new status text is seen too).
  void PollStates();
  // Waits until something changed or `timeout_ms` of real time passed.
  void WaitForChange(int timeout_ms);
  // Takes the events since the last call, oldest first.
  std::vector<RowEvent> TakeEvents();

  struct RowSnapshot {
    std::string port;
    std::string status;
    int32_t state = 0;
    RowCounts counts;
    bool stalled = false;
    int64_t stalled_since_ms = 0;  // since the station started
  };
  RowSnapshot Row(int row);
  // True when every row 0..rows-1 has finished at least `printers` printers.
  bool AllRowsFinished(int rows, int printers);
  // Totals over rows 0..rows-1.
  int TotalDone(int rows);
  int TotalFailed(int rows);
  OutcomeCounts TotalOutcomes(int rows);

 private:
  struct RowState {
    std::string port;
    std::string status;
    int32_t state = NotStarted;  // as of the last event
    PrinterTracker printers;
    int64_t state_since_ms = 0;  // station clock
    int64_t text_since_ms = 0;
    bool stalled = false;
  };
  // Marks `row` stalled once it made no progress for longer than its state
  // can need (lock held).
  void CheckStall(int row, int64_t now);
  RowCounts CountsOf(const RowState& r) const;
  std::string PrinterId(int row, int number) const;
  void CollectFinished(int row);
  // Records a state or text change of `row` (lock held), with what the
  // row's slot held then when the row's worker wrote the status.
  void NoteChange(int row, int32_t state, const std::string* status,
                  const RowReadings* readings = nullptr);

  SlotTable* table_;
  Clock* clock_;
  int64_t start_ms_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t version_ = 0;
  uint64_t seen_version_ = 0;
  std::array<RowState, kSlotCount> rows_;
  std::vector<RowEvent> events_;
  std::vector<FinishedPrinter> finished_;
  std::string id_prefix_;
  std::function<bool(WallTime*)> wall_clock_ = WallTimeNow;
  std::string firmware_path_;
  std::string verify_text_;
  bool pre_program_verify_ = false;
  bool reset_baud_rate_ = false;
  bool stopping_ = false;
  std::array<bool, kSlotCount> reset_baud_rows_{};
};

// The four sums (system, control, data, total) in a boot loader's info text
// or a verification file's text; false unless all four are there.
bool ReportedSums(const std::string& info_text, std::array<int32_t, 4>* sums);

// "Flash Update In Progress, 41% ..." gives 41; any other text -1.
int ProgressPercent(const std::string& status);

}  // namespace velloquin
