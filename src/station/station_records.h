// The record of a running station, as both front ends keep it: the file
// chosen at start, a writer thread with the station's facts, and the
// printers the station model hands out passed on at every look.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/settings_store.h"
#include "station/records_writer.h"
#include "station/station_model.h"

namespace velloquin {

class StationRecords {
 public:
  // `settings` (may be null) names the records file and maps ports to
  // devices; it must outlive this object. `path` empty: the file is chosen
  // (VELLOQUIN_RECORDS, the "RecordsPath" setting, the default).
  StationRecords(SettingsStore* settings, Clock* clock, std::string path = {});
  ~StationRecords();

  // Passes the printers the model finished on to the writer; never waits for
  // the disk (those that do not fit wait here for the next call).
  void Collect(StationModel& model);
  // The station has stopped: collects the last printers and writes
  // everything before returning.
  void Close(StationModel& model);

  const std::string& path() const { return path_; }
  // Problems with the record since the last call, one a line (thread-safe).
  std::vector<std::string> TakeWarnings();
  RecordsWriter::Counts counts() const { return writer_->counts(); }

 private:
  void Warn(const std::string& text);

  std::string path_;
  std::mutex mutex_;
  std::vector<std::string> warnings_;
  std::vector<FinishedPrinter> pending_;
  std::unique_ptr<RecordsWriter> writer_;
};

}  // namespace velloquin
