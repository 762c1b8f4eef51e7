// Turns a printer that left its row into its record: the station's own facts
// (host, version, the device behind each port name), the firmware's size and
// fingerprint, the sums the verification file expects. Runs on the records
// writer's thread, so the reading and hashing of files never holds up a row;
// a file is read again only when its size or time changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "station/printer_record.h"
#include "station/station_model.h"

namespace velloquin {

struct StationFacts {
  std::string host;
  std::string version;
  // The device a port box text opens (the port map's entry, or the system's
  // default); empty function: the text itself.
  std::function<std::string(const std::string& port)> resolve_device;
};

class RecordMaker {
 public:
  explicit RecordMaker(StationFacts facts) : facts_(std::move(facts)) {}
  // Not thread-safe: one writer thread calls it.
  PrinterRecord Make(const FinishedPrinter& printer);

 private:
  struct FileStamp {
    int64_t size = -1;
    int64_t mtime = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Firmware {
    FileStamp stamp;
    int64_t size = -1;
    std::string sha256;
  };
  struct Verification {
    FileStamp stamp;
    std::optional<FirmwareSums> sums;
  };
  static FileStamp StampOf(const std::string& path);

  StationFacts facts_;
  std::map<std::string, Firmware> firmware_;
  std::map<std::string, Verification> verification_;
};

}  // namespace velloquin
