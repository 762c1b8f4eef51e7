/*
 * Connects a RecordsWriter to the station. The constructor chooses the records path when none is
 * given, builds a RecordMaker from the host name, the version and a port-to-device lookup, and
 * sends the writer's warnings into a capped list. Collect moves the model's finished printers into
 * pending_ and offers them to the writer; Close runs a last Collect and hands what remains to the
 * writer's Close.
 */
#include "station/station_records.h"

#include <memory>

#include "iocomm/io_comm.h"
#include "iocomm/port_names.h"
#include "platform/host_name.h"
#include "station/record_maker.h"
#include "station/records_location.h"

namespace velloquin {

StationRecords::StationRecords(SettingsStore* settings, Clock* clock, std::string path)
    : path_(std::move(path)) {
  if (path_.empty()) {
    std::string problem;
    path_ = ChooseRecordsPath(settings, &problem);
    if (!problem.empty()) Warn(problem);
  }
  StationFacts facts;
  facts.host = HostName();
  facts.version = VELLOQUIN_VERSION;
  facts.resolve_device = [settings](const std::string& port) {
    return ResolveDeviceName(settings, kDefaultKeyPath, port);
  };
  auto maker = std::make_shared<RecordMaker>(std::move(facts));
  RecordsWriterOptions options;
  options.path = path_;
  options.clock = clock;
  options.make = [maker](const FinishedPrinter& printer) { return maker->Make(printer); };
  options.warn = [this](const std::string& text) { Warn(text); };
  writer_ = std::make_unique<RecordsWriter>(std::move(options));
}

StationRecords::~StationRecords() { writer_->Close(); }

void StationRecords::Warn(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Warnings beyond 100 since the last TakeWarnings are dropped.
  if (warnings_.size() < 100) warnings_.push_back(text);
}

std::vector<std::string> StationRecords::TakeWarnings() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.swap(warnings_);
  return out;
}

void StationRecords::Collect(StationModel& model) {
  std::vector<FinishedPrinter> finished = model.TakeFinishedPrinters();
  for (FinishedPrinter& printer : finished) pending_.push_back(std::move(printer));
  writer_->Offer(&pending_);
}

void StationRecords::Close(StationModel& model) {
  Collect(model);
  writer_->Close(std::move(pending_));
  pending_.clear();
}

}  // namespace velloquin
