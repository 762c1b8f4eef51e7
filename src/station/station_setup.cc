#include "station/station_setup.h"

#include "bootloader/boot_directory.h"
#include "cycle/fast_download.h"
#include "iocomm/io_comm.h"
#include "sim/sim_opener.h"
#include "station/activity_log.h"

namespace velloquin {

// The simulated printers: a port-map entry "sim:..." opens one.
struct StationSetup::Extra {
  std::unique_ptr<sim::SimSerialOpener> sim_opener;
  std::unique_ptr<Network> network;         // network printers
  std::unique_ptr<PrinterOpener> printers;  // USB and parallel printers
};

StationSetup::StationSetup(WorkerOperations* dialog)
    : clock_(&SystemClock::Instance()),
      settings_(MakeSystemSettingsStore(
          [](const std::string& problem) { ActivityLog::Instance().LogMessage(problem); })),
      system_opener_(MakeSystemSerialOpener(*clock_)),
      rfc2217_opener_(*clock_, SystemNetwork()),
      opener_(system_opener_.get()),
      extra_(std::make_unique<Extra>()) {
  // A settings file that cannot be used sends every row to its default
  // device (COMn is /dev/ttyS<n-1>), which may be a real port of this
  // machine: the operator must see that at start, not only the log.
  if (std::string problem = settings_->CheckStore(); !problem.empty()) {
    problems_ += problem + "\n";
  }
  opener_.Register("rfc2217://", &rfc2217_opener_);
  channel_env_.clock = clock_;
  channel_env_.serial = &opener_;
  channel_env_.settings = settings_.get();
  channel_env_.log = &ActivityLog::Instance();
  channel_env_.backoff = &ReconnectBackoff::ProcessWide();
  extra_->network = MakeSystemNetwork(*clock_);
  extra_->printers = MakeSystemPrinterOpener(*clock_);
  channel_env_.network = extra_->network.get();
  channel_env_.printers = extra_->printers.get();
  protocol_ = MakeProtocolContext(dialog, clock_, &ActivityLog::Instance(), channel_env_);
  if (!protocol_.unlock_key) problems_ += protocol_.unlock_key_problem + "\n";
  protocol_.fast_download = ReadFastDownloadSetting(*settings_);
  extra_->sim_opener = std::make_unique<sim::SimSerialOpener>(clock_, protocol_.unlock_key);
  opener_.Register("sim:", extra_->sim_opener.get());
}

StationSetup::~StationSetup() = default;

std::string ReadSavedFirmwarePath(SettingsStore& store) {
  int error = 0;
  auto key =
      store.OpenKey(std::string(kLocalMachineRoot) + kDefaultKeyPath, KeyAccess::kRead, &error);
  RegValue value;
  if (!key || key->QueryValue("FilePath", 999, &value) != kRegOk) return {};
  std::string path(value.data.begin(), value.data.end());
  size_t zero = path.find('\0');
  if (zero != std::string::npos) path.resize(zero);
  return path;
}

}  // namespace velloquin
