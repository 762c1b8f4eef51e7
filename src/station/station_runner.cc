/*
 * Runs a station's rows without a window. Run presses Start, launches one row per tick of a launch
 * timer kept by the front clock, and then keeps looking at the model until the caller says stop.
 * Stop asks the workers to stop and waits for them, while it goes on handing out events. Each look
 * polls the row states and passes the queued events to the handler. The table, model, protocol
 * context and clock are shared with the worker threads.
 */
#include "station/station_runner.h"

#include <system_error>
#include <thread>

#include "cycle/cycle_worker.h"
#include "cycle/worker_launch.h"

namespace velloquin {

bool StartCycleThread(PortSlot* slot, const ProtocolContext& protocol) {
  // Out of threads or memory for a stack (a tight service limit): the row
  // stays Restarting without a worker, as the launch expects, and the other
  // rows go on; the error must not end the process.
  try {
    // The lambda holds a reference to `protocol`, not a copy, so the context must outlive every
    // detached worker.
    std::thread([slot, &protocol] { RunCycle(slot, protocol); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

StationRunner::StationRunner(SlotTable* table, StationModel* model, const ProtocolContext* protocol,
                             Clock* front)
    : table_(table), model_(model), protocol_(protocol), front_(front) {}

void StationRunner::Look(const EventsHandler& on_events) {
  model_->PollStates();
  on_events(model_->TakeEvents());
}

void StationRunner::Run(const StationLoopOptions& options,
                        const std::function<bool(bool all_launched)>& keep_going,
                        const EventsHandler& on_events,
                        const std::function<void(int index)>& on_launch) {
  const ProtocolContext& protocol = *protocol_;
  auto start_thread = [&protocol](PortSlot* slot) { return StartCycleThread(slot, protocol); };
  OnStartPressed(*table_);
  bool all_launched = false;
  // The first tick is due at once. Later ticks add the period to the last due time, not to the
  // current time, so they stay on a fixed grid even when a pass runs late.
  int64_t next_tick = front_->NowMs();
  while (true) {
    if (!all_launched) {
      if (front_->NowMs() >= next_tick) {
        if (on_launch) on_launch(table_->LaunchedCount.load());
        all_launched = OnLaunchTimerTick(*table_, start_thread);
        next_tick += kLaunchTimerPeriodMs;
      }
      // Waiting on the model bounds a pass to one period, but a row change ends it early, so
      // launches stay on time and events are handed out promptly.
      model_->WaitForChange(kLaunchTimerPeriodMs);
    } else if (options.wake_on_change) {
      model_->WaitForChange(static_cast<int>(options.idle_look_ms));
    } else {
      front_->SleepMs(options.idle_look_ms);
    }
    Look(on_events);
    if (!keep_going(all_launched)) return;
  }
}

bool StationRunner::Stop(const EventsHandler& on_events) {
  Look(on_events);
  // The look just before this hands out what happened while running, so none of it is mixed with
  // the stop's own events.
  model_->BeginStop();
  bool stopped = StopWorkers(
      *table_, [&] { Look(on_events); }, *front_);
  Look(on_events);
  // Runs only after the last look.
  model_->FinishPrinters();
  return stopped;
}

}  // namespace velloquin
