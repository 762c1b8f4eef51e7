// A benchmark station's channels and boot-loader context, wired to simulated
// printers that share the station's unlock key table (as the demo's do).
#pragma once

#include <memory>
#include <string>

#include "bootloader/protocol_context.h"
#include "iocomm/channel_env.h"
#include "platform/clock.h"
#include "platform/log_sink.h"
#include "platform/settings_store.h"
#include "sim/sim_opener.h"

namespace velloquin::bench {

struct SimWiring {
  // `dialog` serves the workers' calls; every pointer outlives the wiring.
  void Wire(Clock* clock, SettingsStore* settings, LogSink* log, WorkerOperations* dialog,
            const std::string& boot_dir) {
    env.clock = clock;
    env.settings = settings;
    env.log = log;
    protocol.dialog = dialog;
    protocol.clock = clock;
    protocol.log = log;
    protocol.boot_directory = boot_dir;
    LoadUnlockKey(boot_dir, &protocol);
    opener = std::make_unique<sim::SimSerialOpener>(clock, protocol.unlock_key);
    env.serial = opener.get();
    protocol.channel_env = env;
  }

  std::unique_ptr<sim::SimSerialOpener> opener;
  ChannelEnv env;
  ProtocolContext protocol;
};

}  // namespace velloquin::bench
