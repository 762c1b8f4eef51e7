// Records for the tests of the record: a full one with every field set, and
// small ones for a port's story.
#pragma once

#include <string>

#include "station/printer_record.h"

namespace velloquin::testing_support {

// Varies with n: row is 1 + n % 4 and the port follows it; odd n fails with the error " Verify
// Failed " (spaces kept), and even n is programmed. For example, n = 3 gives row 4, "COM4:",
// failed, 1 attempt, and a started time ending ":13.250Z".
inline PrinterRecord FullRecord(int n) {
  PrinterRecord r;
  r.printer_id = "20261212T150509Z-01-" + std::to_string(n);
  r.started = "2026-12-12T15:05:" + std::to_string(10 + n) + ".250Z";
  r.ended = "2026-12-12T15:06:" + std::to_string(10 + n) + ".000Z";
  r.station_host = "bench-3";
  r.row = 1 + n % 4;
  r.port = "COM" + std::to_string(r.row) + ":";
  r.device = "/dev/serial/by-id/usb-FTDI_FT232R_A9" + std::to_string(n) + "-if00-port0";
  r.usb_serial = "A9" + std::to_string(n);
  // Holds a comma and double quotes, characters that need quoting in comma-separated text.
  r.firmware_path = "/srv/fw/main, \"v2\".bot";
  r.firmware_size = 3000 + n;
  r.firmware_sha256 = std::string(64, 'a');
  r.verify_file = "/srv/fw/main.ver";
  // Covers a negative value and both ends of int32_t; the reported sums differ from these only in
  // the last one.
  r.expected_sums = FirmwareSums{0x12, -2, 0x7fffffff, static_cast<int32_t>(0x80000000u)};
  r.reported_sums = FirmwareSums{0x12, -2, 0x7fffffff, 5};
  r.outcome = n % 2 ? "failed" : "programmed";
  r.error = n % 2 ? " Verify Failed " : "";
  r.attempts = 1 + n % 3;
  r.bytes_sent = 3000 + n;
  r.duration_ms = 40000 + n;
  r.looking_ms = 1;
  r.forcing_ms = 2;
  r.download_ms = 3;
  r.flash_wait_ms = 4;
  r.verify_ms = 5;
  r.station_version = "1.20";
  return r;
}

// A printer on `port` that ended `outcome` after `duration_ms`.
inline PrinterRecord PortRecord(const std::string& port, const std::string& outcome,
                                int64_t duration_ms, const std::string& error = "",
                                const std::string& started = "2026-12-12T10:00:00.000Z") {
  PrinterRecord r;
  // The id joins port and duration, as in "COM2:-1500", so two records differ in id only if one of
  // those differs; ended equals started.
  r.printer_id = port + "-" + std::to_string(duration_ms);
  r.started = started;
  r.ended = started;
  r.station_host = "bench-3";
  r.port = port;
  r.outcome = outcome;
  r.error = error;
  r.duration_ms = duration_ms;
  return r;
}

}  // namespace velloquin::testing_support
