// `velloquin-cli map COMn DEVICE` writes the port map's entry for a port
// box's COM name (an adapter's stable /dev/serial/by-id link when it has
// one); `velloquin-cli map --list` shows the map.
#pragma once

#include <string>
#include <vector>

#include "platform/serial_adapters.h"
#include "platform/settings_store.h"

namespace velloquin {

std::string MapUsage();

struct MapCommandResult {
  int exit_code = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// The subcommand on a given store and adapters (tests hand in their own).
MapCommandResult MapCommand(const std::vector<std::string>& arguments, SettingsStore& store,
                            const std::string& settings_path,
                            const std::vector<SerialAdapter>& adapters);

// The same on this machine's settings file and devices; the exit code.
int RunMapCommand(const std::vector<std::string>& arguments);

}  // namespace velloquin
