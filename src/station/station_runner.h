// The front end's side of a running station without a window: Start, the
// 30 ms launch timer, looking at the rows now and then, and the orderly stop.
// The headless station and the benchmark both run their rows through it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bootloader/protocol_context.h"
#include "cycle/port_slot.h"
#include "platform/clock.h"
#include "station/station_model.h"

namespace velloquin {

// Starts a detached thread running RunCycle on `slot`; false when no thread
// could be made.
bool StartCycleThread(PortSlot* slot, const ProtocolContext& protocol);

struct StationLoopOptions {
  // How long the loop waits between looks once every row runs. With
  // `wake_on_change` a change of any row ends the wait at once (the
  // benchmark times its rows by it); without, the loop sleeps, which keeps an
  // idle station's wake-ups and CPU low (events queue in the model
  // meanwhile, none is lost).
  int64_t idle_look_ms = 250;
  bool wake_on_change = false;
};

class StationRunner {
 public:
  using EventsHandler = std::function<void(std::vector<RowEvent> events)>;

  // `front` times the launch timer and the looks: real time, whatever clock
  // the rows run on. The table's rows must have been set up (RowCount, the
  // slots cleared) and every argument outlives the run.
  StationRunner(SlotTable* table, StationModel* model, const ProtocolContext* protocol,
                Clock* front);

  // Presses Start, launches one row per tick of the launch timer until every
  // row runs, and looks at the rows until `keep_going(all_launched)` says
  // no. Every look hands the events since the last one to `on_events`;
  // `on_launch(index)` (optional) is called right before row `index` is
  // launched.
  void Run(const StationLoopOptions& options,
           const std::function<bool(bool all_launched)>& keep_going, const EventsHandler& on_events,
           const std::function<void(int index)>& on_launch = {});

  // The orderly stop: every running row is asked to stop and waited for
  // within the bound, while the events go on being handed out. False when a
  // worker missed the bound (it is left running; the caller should end the
  // process without destroying what the worker uses).
  bool Stop(const EventsHandler& on_events);

 private:
  void Look(const EventsHandler& on_events);

  SlotTable* table_;
  StationModel* model_;
  const ProtocolContext* protocol_;
  Clock* front_;
};

}  // namespace velloquin
