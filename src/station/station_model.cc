/*
 * Keeps the headless station's per-row state behind one mutex and serves it to the workers through
 * WorkerOperations and to the front end. A worker's SetStatusText or the front end's PollStates
 * leads into NoteChange. NoteChange feeds the row's PrinterTracker, moves finished printers into a
 * capped queue, appends a capped RowEvent and bumps version_ to wake WaitForChange. CheckStall
 * adds one stalled event per stall. The front end drains both queues with TakeEvents and
 * TakeFinishedPrinters.
 */
#include "station/station_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bootloader/verification_file.h"
#include "bootloader/verify.h"
#include "cycle/row_controls.h"
#include "station/stall_rule.h"
#include "station/wall_time_text.h"

namespace velloquin {
namespace {

// The row whose worker runs on this thread, learnt from the control ids the
// worker names in its calls (a worker always writes its status before it asks
// for a check box).
thread_local int t_worker_row = -1;

// Bounds what a front end that stopped taking events can pile up.
constexpr size_t kMaxQueuedEvents = 100000;
// Finished printers wait for a front end that records them; one that takes
// them as it takes its events needs a handful, and a front end that never
// takes them must not make the station grow by a record per printer for
// days (the counts by outcome are kept apart and stay whole).
constexpr size_t kMaxQueuedFinished = 1000;

}  // namespace

// Every row starts with a default port name such as "COM1:" for row 0, and with both stall timers
// at the start time.
StationModel::StationModel(SlotTable* table, Clock* clock)
    : table_(table), clock_(clock), start_ms_(clock->NowMs()) {
  for (int i = 0; i < kSlotCount; ++i) {
    rows_[i].port = "COM" + std::to_string(i + 1) + ":";
    rows_[i].state_since_ms = rows_[i].text_since_ms = start_ms_;
  }
}

void StationModel::SetPortName(int row, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (row >= 0 && row < kSlotCount) rows_[row].port = name;
}

void StationModel::SetFirmwarePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  firmware_path_ = path;
}

void StationModel::SetVerifyFileText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  verify_text_ = text;
}

void StationModel::SetPreProgramVerify(bool checked) {
  std::lock_guard<std::mutex> lock(mutex_);
  pre_program_verify_ = checked;
}

void StationModel::SetResetBaudRate(bool checked) {
  std::lock_guard<std::mutex> lock(mutex_);
  reset_baud_rate_ = checked;
}

void StationModel::SetResetBaudRateForRow(int row, bool checked) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (row >= 0 && row < kSlotCount) reset_baud_rows_[row] = checked;
}

void StationModel::BeginStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
}

void StationModel::SetPrinterIdPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  id_prefix_ = prefix;
}

void StationModel::SetWallClock(std::function<bool(WallTime*)> wall_clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_clock_ = std::move(wall_clock);
}

// A number of 0 or less means no printer and gives an empty id. Row index 2 with printer 7 gives
// "03-7", or "P-03-7" with the prefix "P".
std::string StationModel::PrinterId(int row, int number) const {
  if (number <= 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%d", row + 1, number);
  return id_prefix_.empty() ? std::string(text) : id_prefix_ + "-" + text;
}

RowCounts StationModel::CountsOf(const RowState& r) const {
  RowCounts counts;
  counts.outcomes = r.printers.Decided();
  for (int k = 0; k < kOutcomeCount; ++k) {
    int n = counts.outcomes[static_cast<size_t>(k)];
    if (IsGoodOutcome(static_cast<Outcome>(k))) {
      counts.done += n;
    } else {
      counts.failed += n;
    }
  }
  counts.busy_ms = r.printers.BusyMs();
  return counts;
}

// Runs with the lock held. Wall times are back-dated from one wall-clock reading: a printer that
// ended 2000 ms ago on the station clock gets wall.unix_ms - 2000. Without a reading both times
// stay 0.
void StationModel::CollectFinished(int row) {
  std::vector<PrinterResult> results = rows_[row].printers.TakeFinished();
  if (results.empty()) return;
  WallTime wall;
  const bool has_wall = wall_clock_ && wall_clock_(&wall);
  const int64_t now = clock_->NowMs();
  for (PrinterResult& result : results) {
    // Once the queue is full, the rest of this batch is discarded, not kept for a later call.
    if (finished_.size() >= kMaxQueuedFinished) break;  // nobody takes them
    FinishedPrinter printer;
    printer.row = row + 1;
    printer.port = rows_[row].port;
    printer.printer_id = PrinterId(row, result.number);
    printer.result = std::move(result);
    if (has_wall) {
      printer.started_unix_ms = wall.unix_ms - (now - printer.result.started_ms);
      printer.ended_unix_ms = wall.unix_ms - (now - printer.result.ended_ms);
    }
    printer.firmware_path = firmware_path_;
    printer.verify_line = verify_text_;
    finished_.push_back(std::move(printer));
  }
}

void StationModel::NoteChange(int row, int32_t state, const std::string* status,
                              const RowReadings* readings) {
  RowState& r = rows_[row];
  bool state_changed = state != r.state;
  bool text_changed = status && *status != r.status;
  // Identical status writes and polls that find the same state produce no event and do not wake
  // waiters.
  if (!state_changed && !text_changed) return;
  int64_t now = clock_->NowMs();
  size_t finished_before = finished_.size();
  // The tracker is fed before r.state and r.status are overwritten, and CollectFinished runs right
  // after it, so a printer that this change finishes is queued in the same call.
  r.printers.Note(state, text_changed ? status : nullptr, now);
  if (readings) r.printers.NoteReadings(*readings);
  CollectFinished(row);
  if (state_changed) {
    r.state = state;
    r.state_since_ms = now;
  }
  if (text_changed) {
    r.status = *status;
    r.text_since_ms = now;
  }
  r.stalled = false;  // any change is progress
  // The event belongs to the printer on the row, or to the one this change
  // ended.
  int number = r.printers.current_number();
  if (number == 0 && finished_.size() > finished_before) number = finished_.back().result.number;
  // When the queue is full the event is dropped, but version_ still advances, so waiters still
  // wake.
  if (events_.size() < kMaxQueuedEvents) {
    WallTime wall;
    std::string time = wall_clock_ && wall_clock_(&wall) ? IsoLocal(wall) : std::string();
    events_.push_back({now - start_ms_, row + 1, r.port, r.state, r.status, PrinterId(row, number),
                       std::move(time)});
  }
  ++version_;
  changed_.notify_all();
}

// Runs with the lock held. Example: a row Downloading since 10 000 ms whose text last changed at
// 40 000 ms stalls once now exceeds 100 000 ms. A stalled row is not reported again until
// NoteChange clears the flag.
void StationModel::CheckStall(int row, int64_t now) {
  RowState& r = rows_[row];
  StallBound bound = StallBoundOf(r.state);
  if (r.stalled || bound.ms <= 0) return;
  int64_t since =
      bound.since_state_entry ? r.state_since_ms : std::max(r.state_since_ms, r.text_since_ms);
  if (now - since <= bound.ms) return;
  r.stalled = true;
  if (events_.size() < kMaxQueuedEvents) {
    WallTime wall;
    std::string time = wall_clock_ && wall_clock_(&wall) ? IsoLocal(wall) : std::string();
    RowEvent e{now - start_ms_, row + 1,  r.port,
               r.state,         r.status, PrinterId(row, r.printers.current_number()),
               std::move(time)};
    e.stalled = true;
    e.stalled_since_ms = since - start_ms_;
    events_.push_back(std::move(e));
  }
  ++version_;
  changed_.notify_all();
}

void StationModel::FinishPrinters() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t now = clock_->NowMs();
  for (int row = 0; row < kSlotCount; ++row) {
    rows_[row].printers.CloseOpenPrinter(now);
    CollectFinished(row);
  }
  ++version_;
  changed_.notify_all();
}

std::vector<FinishedPrinter> StationModel::TakeFinishedPrinters() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FinishedPrinter> out;
  out.swap(finished_);
  return out;
}

void StationModel::SetStatusText(int status_control_id, const std::string& text) {
  int row = RowOfStatusControl(status_control_id);
  if (row < 0) return;
  // IsResetBaudRateChecked gets no control id, so it relies on this record of the row to apply
  // that row's own tick.
  t_worker_row = row;
  const PortSlot& slot = table_->Slots[static_cast<size_t>(row)];
  int32_t state = slot.State.load();
  // The row's worker is inside this call (or waits for it to be served), so
  // the slot's info text is not changing under us.
  RowReadings readings;
  readings.bytes_sent = slot.BytesSent.load();
  // Sums are parsed only outside Downloading and only from a non-empty info text. Otherwise the
  // readings carry just the byte count.
  if (state != Downloading && slot.InfoText != nullptr && !slot.InfoText->empty()) {
    readings.has_sums = ReportedSums(*slot.InfoText, &readings.sums);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  NoteChange(row, state, &text, &readings);
}

// Passing no status means only a new state can produce an event here.
void StationModel::PollStates() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int row = 0; row < kSlotCount; ++row) {
    NoteChange(row, table_->Slots[static_cast<size_t>(row)].State.load(), nullptr);
    CheckStall(row, clock_->NowMs());
  }
}

std::string StationModel::GetPortName(int port_control_id) {
  int row = RowOfPortControl(port_control_id);
  if (row >= 0) t_worker_row = row;
  std::lock_guard<std::mutex> lock(mutex_);
  return row < 0 ? std::string() : rows_[row].port;
}

std::string StationModel::GetFirmwarePath() {
  std::lock_guard<std::mutex> lock(mutex_);
  return firmware_path_;
}

std::string StationModel::GetVerifyFileText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return verify_text_;
}

bool StationModel::IsPreProgramVerifyChecked() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pre_program_verify_;
}

bool StationModel::IsResetBaudRateChecked() {
  std::lock_guard<std::mutex> lock(mutex_);
  // On a thread that has not yet named its row, only the all-rows tick counts.
  return reset_baud_rate_ || (t_worker_row >= 0 && reset_baud_rows_[t_worker_row]);
}

// Returns as soon as version_ differs from the last seen value, or when the timeout passes. A
// change made before the call therefore ends the wait at once, and the current version is marked
// seen.
void StationModel::WaitForChange(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return version_ != seen_version_; });
  seen_version_ = version_;
}

std::vector<RowEvent> StationModel::TakeEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RowEvent> events;
  events.swap(events_);
  return events;
}

// row must lie in 0 to kSlotCount-1. The stall-since time uses CheckStall's rule and is given
// relative to the station start.
StationModel::RowSnapshot StationModel::Row(int row) {
  std::lock_guard<std::mutex> lock(mutex_);
  const RowState& r = rows_[row];
  int64_t since = StallBoundOf(r.state).since_state_entry
                      ? r.state_since_ms
                      : std::max(r.state_since_ms, r.text_since_ms);
  return {r.port, r.status, r.state, CountsOf(r), r.stalled, since - start_ms_};
}

bool StationModel::AllRowsFinished(int rows, int printers) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int row = 0; row < rows; ++row) {
    RowCounts counts = CountsOf(rows_[row]);
    if (counts.done + counts.failed < printers) return false;
  }
  return true;
}

int StationModel::TotalDone(int rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  int total = 0;
  for (int row = 0; row < rows; ++row) total += CountsOf(rows_[row]).done;
  return total;
}

int StationModel::TotalFailed(int rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  int total = 0;
  for (int row = 0; row < rows; ++row) total += CountsOf(rows_[row]).failed;
  return total;
}

OutcomeCounts StationModel::TotalOutcomes(int rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  OutcomeCounts total{};
  for (int row = 0; row < rows; ++row) {
    OutcomeCounts counts = CountsOf(rows_[row]).outcomes;
    for (size_t k = 0; k < total.size(); ++k) total[k] += counts[k];
  }
  return total;
}

// Keys are looked up in kVerifySumKeys order in the lower-cased text. The first missing key
// returns false, and the earlier entries stay written.
bool ReportedSums(const std::string& info_text, std::array<int32_t, 4>* sums) {
  const std::string lower = LowerAscii(info_text);
  for (size_t k = 0; k < sums->size(); ++k) {
    if (!FindSum(lower, kVerifySumKeys[k], &(*sums)[k])) return false;
  }
  return true;
}

// atoi reads the digits after the prefix, so "..., 41% done" gives 41, and the prefix followed by
// no digits gives 0.
int ProgressPercent(const std::string& status) {
  static const std::string kPrefix = "Flash Update In Progress, ";
  if (status.rfind(kPrefix, 0) != 0) return -1;
  return std::atoi(status.c_str() + kPrefix.size());
}

}  // namespace velloquin
