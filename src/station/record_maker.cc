/*
 * Fills a PrinterRecord from a finished printer, the station facts and two caches keyed by file
 * path. For the firmware and verification files it compares a size-and-time stamp with the cached
 * one and hashes or parses the file again only when the stamp changed. A file that cannot be
 * stated resets its entry to unknown values. The other fields are copied from the PrinterResult or
 * derived from it.
 */
#include "station/record_maker.h"

#include <filesystem>

#include "bootloader/verification_file.h"
#include "bootloader/worker_operations.h"
#include "platform/usb_serial.h"
#include "station/sha256.h"
#include "station/wall_time_text.h"

namespace velloquin {

RecordMaker::FileStamp RecordMaker::StampOf(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  FileStamp stamp;
  auto size = fs::file_size(path, error);
  // On any failure the size stays -1, which Make reads as a file it cannot read.
  if (error) return stamp;
  auto time = fs::last_write_time(path, error);
  if (error) return stamp;
  stamp.size = static_cast<int64_t>(size);
  // The raw tick count is compared only for equality, never read as a time.
  stamp.mtime = static_cast<int64_t>(time.time_since_epoch().count());
  return stamp;
}

PrinterRecord RecordMaker::Make(const FinishedPrinter& printer) {
  const PrinterResult& result = printer.result;
  PrinterRecord r;
  r.printer_id = printer.printer_id;
  // A zero time is taken as unknown and gives an empty text.
  r.started = printer.started_unix_ms ? IsoUtc(printer.started_unix_ms) : std::string();
  r.ended = printer.ended_unix_ms ? IsoUtc(printer.ended_unix_ms) : std::string();
  r.station_host = facts_.host;
  r.row = printer.row;
  r.port = printer.port;
  r.device = facts_.resolve_device ? facts_.resolve_device(printer.port) : printer.port;
  r.usb_serial = UsbSerialNumber(r.device);

  r.firmware_path = printer.firmware_path;
  if (!r.firmware_path.empty()) {
    FileStamp stamp = StampOf(r.firmware_path);
    Firmware& known = firmware_[r.firmware_path];
    if (stamp.size < 0) {
      known = Firmware{};
    } else if (!(known.stamp == stamp)) {
      // The new stamp is stored even if hashing fails, leaving size -1; the file is not hashed
      // again until its stamp changes.
      known = Firmware{stamp, -1, {}};
      uint64_t size = 0;
      if (HashFile(r.firmware_path, &size, &known.sha256)) known.size = static_cast<int64_t>(size);
    }
    r.firmware_size = known.size;
    r.firmware_sha256 = known.sha256;
  }

  // NoVerificationMessage means no verification file: verify_file stays empty and expected_sums
  // unknown.
  if (!printer.verify_line.empty() && printer.verify_line != NoVerificationMessage) {
    r.verify_file = printer.verify_line;
    FileStamp stamp = StampOf(r.verify_file);
    Verification& known = verification_[r.verify_file];
    if (stamp.size < 0) {
      known = Verification{};
    } else if (!(known.stamp == stamp)) {
      known = Verification{stamp, std::nullopt};
      std::string text;
      FirmwareSums sums{};
      if (ReadVerificationText(r.verify_file, &text) && ReportedSums(text, &sums)) {
        known.sums = sums;
      }
    }
    r.expected_sums = known.sums;
  }
  if (result.has_reported_sums) r.reported_sums = result.reported_sums;

  r.outcome = OutcomeWord(result.outcome);
  r.error = result.error;
  r.attempts = result.attempts;
  r.bytes_sent = static_cast<int64_t>(result.bytes_sent);
  // Measured to the decision rather than to the printer's leaving, the same span BusyMs sums.
  r.duration_ms = result.decided_ms - result.started_ms;
  r.looking_ms = result.phases.looking_ms;
  r.forcing_ms = result.phases.forcing_ms;
  r.download_ms = result.phases.download_ms;
  r.flash_wait_ms = result.phases.flash_wait_ms;
  r.verify_ms = result.phases.verify_ms;
  r.station_version = facts_.version;
  return r;
}

}  // namespace velloquin
