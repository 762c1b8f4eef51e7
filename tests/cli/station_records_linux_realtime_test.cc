// The headless station keeps its record: four rows on simulated printers in
// boot-load mode, one printer each, then the record read back with
// `velloquin-cli records --json` and `health --json`.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "station/sha256.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

// The demo folder in the source tree serves as the boot folder and also supplies the firmware
// image and its verification file.
const std::string kDemo = std::string(VELLOQUIN_SOURCE_DIR) + "/demo/";

// Gives the shell's exit code, or -1 when the shell did not exit normally, so a run ended by a
// signal never counts as a pass.
int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that does not open gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StationRecords, EveryPrinterOfAStationRunIsInTheRecord) {
  testing_support::TempDir dir;
  // COM1 to COM4: printers already in boot-load mode that flash at once.
  std::string settings =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix\\Ports]\n";
  // Each row's simulated printer gets its own seed, and the record check below accepts any seed
  // after the common device prefix.
  for (int row = 1; row <= 4; ++row) {
    settings += "\"COM" + std::to_string(row) + "\"=\"sim:flash_ms=0,seed=" + std::to_string(row) +
                "\"\n";
  }
  dir.Write("settings.reg", settings);
  // Every command starts in the temporary folder with the same registry, boot folder and records
  // database, so the station run and the two readers below share one record.
  const std::string env = "cd '" + dir.Path() + "' && VELLOQUIN_REGISTRY='" +
                          dir.File("settings.reg") + "' VELLOQUIN_BOOT_DIR='" + kDemo +
                          "' VELLOQUIN_RECORDS='" + dir.File("records.sqlite") + "' '" +
                          VELLOQUIN_CLI_PATH + "' ";
  ASSERT_EQ(Shell(env + "ports:4 --firmware '" + kDemo + "firmware.bot' --printers 1" +
                  " > out.txt 2> err.txt"),
            0)
      << Slurp(dir.File("err.txt"));
  EXPECT_NE(Slurp(dir.File("out.txt"))
                .find("Record: 4 printer(s) added to " + dir.File("records.sqlite")),
            std::string::npos)
      << Slurp(dir.File("out.txt"));

  ASSERT_EQ(Shell(env + "records --json > records.txt"), 0);
  std::ifstream lines(dir.File("records.txt"));
  std::ifstream image(kDemo + "firmware.bot", std::ios::binary);
  // The image's SHA-256 is computed here from the bytes on disk, so the record's firmware_sha256
  // is checked independently of the station.
  const std::string sha = Sha256Hex(std::string(std::istreambuf_iterator<char>(image), {}));
  // records --json writes one JSON object per line, so each line counts as one printer: four rows
  // with one printer each give four.
  int records = 0;
  for (std::string line; std::getline(lines, line);) {
    ++records;
    EXPECT_NE(line.find("\"outcome\":\"programmed\""), std::string::npos) << line;
    EXPECT_NE(line.find("\",\"device\":\"sim:flash_ms=0,seed="), std::string::npos) << line;
    EXPECT_NE(line.find("\"firmware_size\":20000,\"firmware_sha256\":\"" + sha + "\""),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"bytes_sent\":20000"), std::string::npos) << line;
    // The sums the printer reported are those the verification file expects.
    EXPECT_NE(line.find("\"expected_system_crc\":\"0x0000debf\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"reported_system_crc\":\"0x0000debf\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"reported_total_crc\":\"0x0026f4a7\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"verify_file\":\"" + kDemo + "firmware.ver\""), std::string::npos);
    EXPECT_NE(line.find("\"station_version\":\"" VELLOQUIN_VERSION "\""), std::string::npos);
  }
  EXPECT_EQ(records, 4);

  ASSERT_EQ(Shell(env + "health --json > health.txt"), 0);
  std::string health = Slurp(dir.File("health.txt"));
  // health --json must write exactly four lines, and one of them must report a single printer that
  // was programmed.
  EXPECT_EQ(std::count(health.begin(), health.end(), '\n'), 4) << health;
  EXPECT_NE(health.find("\"printers\":1,\"programmed\":1,"), std::string::npos) << health;
}

}  // namespace
}  // namespace velloquin
