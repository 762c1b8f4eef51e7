/*
 * Checks that RecordMaker turns a FinishedPrinter and the StationFacts into a PrinterRecord: times
 * as UTC text, the device and USB serial through the facts' port lookup, the firmware's size and
 * SHA-256 read from its file, expected sums read from the verification file, and the rest taken
 * from the printer's result. The second test covers running without verification, having no port
 * lookup, a firmware file whose size changes between calls, and files that are gone.
 */
#include "station/record_maker.h"

#include <gtest/gtest.h>

#include "bootloader/worker_operations.h"
#include "station/sha256.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

using testing_support::TempDir;

// A failed printer whose result fields all hold distinct values, so each record field can be
// traced to where it came from.
FinishedPrinter Printer(const std::string& firmware, const std::string& verify) {
  FinishedPrinter p;
  p.row = 2;
  p.port = "COM2:";
  p.printer_id = "20261212T150509Z-02-3";
  p.started_unix_ms = 1765551909250;  // 2025-12-12T15:05:09.250Z
  p.ended_unix_ms = 1765551969000;
  p.firmware_path = firmware;
  p.verify_line = verify;
  p.result.outcome = Outcome::kFailed;
  p.result.error = " Verify Failed ";
  p.result.attempts = 2;
  p.result.started_ms = 1000;
  p.result.decided_ms = 61000;
  p.result.bytes_sent = 6000;
  // The five phase times land in order in looking_ms, forcing_ms, download_ms, flash_wait_ms and
  // verify_ms.
  p.result.phases = PhaseTimes{100, 200, 300, 400, 500};
  p.result.has_reported_sums = true;
  p.result.reported_sums = {1, 2, 3, 4};
  return p;
}

TEST(RecordMaker, FillsEveryFieldFromThePrinterAndTheStation) {
  TempDir dir;
  std::string firmware = dir.Write("main.bot", std::string(3000, 'f'));
  std::string verify =
      dir.Write("main.ver", std::string("System CRC: 1A\nControl CRC Sum: 2b\nData CRC Sum: 3\n"
                                        "Total CRC Sum: ffffffff\n"));
  // The port lookup maps COM2: to a by-id serial device path and any other port to an empty
  // string.
  StationFacts facts{"bench-3", "1.20", [](const std::string& port) {
                       return port == "COM2:"
                                  ? std::string("/dev/serial/by-id/usb-F_M_SER9-if00-port0")
                                  : std::string();
                     }};
  RecordMaker maker(facts);
  PrinterRecord r = maker.Make(Printer(firmware, verify));
  EXPECT_EQ(r.printer_id, "20261212T150509Z-02-3");
  EXPECT_EQ(r.started, "2025-12-12T15:05:09.250Z");
  EXPECT_EQ(r.ended, "2025-12-12T15:06:09.000Z");
  EXPECT_EQ(r.station_host, "bench-3");
  EXPECT_EQ(r.row, 2);
  EXPECT_EQ(r.port, "COM2:");
  EXPECT_EQ(r.device, "/dev/serial/by-id/usb-F_M_SER9-if00-port0");
  // The USB serial is taken from the by-id device path the lookup returned.
  EXPECT_EQ(r.usb_serial, "SER9");
  EXPECT_EQ(r.firmware_path, firmware);
  EXPECT_EQ(r.firmware_size, 3000);
  EXPECT_EQ(r.firmware_sha256, Sha256Hex(std::string(3000, 'f')));
  EXPECT_EQ(r.verify_file, verify);
  ASSERT_TRUE(r.expected_sums.has_value());
  EXPECT_EQ(*r.expected_sums,
            (FirmwareSums{0x1a, 0x2b, 3, 0x7fffffff}));  // saturated as the cycle reads it
  EXPECT_EQ(r.reported_sums, (FirmwareSums{1, 2, 3, 4}));
  EXPECT_EQ(r.outcome, "failed");
  EXPECT_EQ(r.error, " Verify Failed ");
  EXPECT_EQ(r.attempts, 2);
  EXPECT_EQ(r.bytes_sent, 6000);
  // Derived from the result's own times, decided_ms - started_ms = 61000 - 1000, not from the two
  // wall-clock times.
  EXPECT_EQ(r.duration_ms, 60000);
  EXPECT_EQ(r.looking_ms, 100);
  EXPECT_EQ(r.forcing_ms, 200);
  EXPECT_EQ(r.download_ms, 300);
  EXPECT_EQ(r.flash_wait_ms, 400);
  EXPECT_EQ(r.verify_ms, 500);
  EXPECT_EQ(r.station_version, "1.20");
}

TEST(RecordMaker, NoVerificationAndFilesThatChangeOrVanish) {
  TempDir dir;
  std::string firmware = dir.Write("main.bot", std::string("one"));
  // The empty third member means no port lookup, so the device falls back to the port name.
  RecordMaker maker(StationFacts{"h", "v", {}});
  PrinterRecord r = maker.Make(Printer(firmware, NoVerificationMessage));
  // With the no-verification message as the verify line, no file is named and no sums are
  // expected.
  EXPECT_EQ(r.verify_file, "");
  EXPECT_FALSE(r.expected_sums.has_value());
  EXPECT_EQ(r.device, "COM2:");  // no port map: the name itself
  EXPECT_EQ(r.firmware_sha256, Sha256Hex("one"));

  dir.Write("main.bot", std::string("other image"));  // a new size: hashed again
  EXPECT_EQ(maker.Make(Printer(firmware, "")).firmware_sha256, Sha256Hex("other image"));
  // Once the firmware file is removed its size is -1 and its digest empty; a verification file
  // that does not exist keeps its path in the record but gives no expected sums.
  std::filesystem::remove(firmware);
  r = maker.Make(Printer(firmware, dir.File("gone.ver")));
  EXPECT_EQ(r.firmware_size, -1);
  EXPECT_EQ(r.firmware_sha256, "");
  EXPECT_EQ(r.verify_file, dir.File("gone.ver"));
  EXPECT_FALSE(r.expected_sums.has_value());
}

}  // namespace
}  // namespace velloquin
