// The start checks: a station that cannot program a printer does not start.
#include "station/start_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "bootloader/worker_operations.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

using ::testing::HasSubstr;

// A boot directory and a firmware image that pass, for each case to spoil.
struct Installation {
  // Each Installation has its own temporary folder, so no case sees another case's changes.
  testing_support::TempDir dir;
  StartCheckInput input;

  // Writes the three boot programs, a 512-byte unlock key table, a firmware image and a
  // verification file, and points the input at them; every case starts from this passing state.
  Installation() {
    for (const char* name : {"Kernel.sy_", "Run.sy_", "RunBaud.sy_"}) dir.Write(name, "boot");
    dir.Write("UnlockKey.bin", std::string(512, 'k'));
    input.firmware_path = dir.Write("fw.bot", "image");
    input.verify_line = dir.Write("fw.ver", "sums");
    input.boot_directory = dir.Path();
  }
  // Removes a file of the installation by name.
  void Remove(const std::string& name) { std::filesystem::remove(dir.File(name)); }
  // A folder where the file should be: opens on some systems, never reads.
  void MakeFolder(const std::string& name) {
    // Removes first, since the folder cannot be created where the file still stands.
    Remove(name);
    std::filesystem::create_directory(dir.File(name));
  }
};

TEST(StartChecks, AWholeInstallationStarts) {
  Installation station;
  StartCheckResult result = CheckStart(station.input);
  EXPECT_TRUE(result.ok()) << result.Message();
  // With the verification file present, the start is not flagged as without verification.
  EXPECT_FALSE(result.without_verification);
}

// Each case spoils one piece of a passing installation; the start must be refused, and the message
// must contain the case's text, which names the file at fault.
TEST(StartChecks, EachMissingPieceRefusesTheStartAndSaysWhich) {
  struct Case {
    const char* what;
    void (*spoil)(Installation&);
    const char* says;
  };
  const Case cases[] = {
      {"firmware missing", [](Installation& s) { s.Remove("fw.bot"); }, "fw.bot\" does not open"},
      {"firmware empty", [](Installation& s) { s.dir.Write("fw.bot", ""); }, "fw.bot\" is empty"},
      {"firmware a folder", [](Installation& s) { s.MakeFolder("fw.bot"); },
       "fw.bot\" is not a readable file"},
      {"no firmware chosen", [](Installation& s) { s.input.firmware_path.clear(); },
       "No firmware file chosen."},
      {"kernel missing", [](Installation& s) { s.Remove("Kernel.sy_"); }, "Kernel.sy_\" does"},
      {"run program missing", [](Installation& s) { s.Remove("Run.sy_"); }, "Run.sy_\" does"},
      {"run program unreadable", [](Installation& s) { s.MakeFolder("Run.sy_"); },
       "Run.sy_\" is not a readable file"},
      {"reset-rate program missing while ticked",
       [](Installation& s) {
         s.Remove("RunBaud.sy_");
         // RunBaud.sy_ is needed only when reset_baud_rate is set, so this case sets it.
         s.input.reset_baud_rate = true;
       },
       "RunBaud.sy_\" does not open"},
      {"unlock key table missing", [](Installation& s) { s.Remove("UnlockKey.bin"); },
       "UnlockKey.bin\" does not open"},
      {"unlock key table cut short",
       [](Installation& s) { s.dir.Write("UnlockKey.bin", std::string(100, 'k')); },
       "holds 100 bytes, not 512"},
      {"named verification file missing",
       [](Installation& s) {
         s.Remove("fw.ver");
         // With verify_named set, a missing verification file refuses the start.
         s.input.verify_named = true;
       },
       "Verification file"},
  };
  for (const auto& c : cases) {
    // A fresh installation for each case.
    Installation station;
    c.spoil(station);
    StartCheckResult result = CheckStart(station.input);
    EXPECT_FALSE(result.ok()) << c.what;
    EXPECT_THAT(result.Message(), HasSubstr(c.says)) << c.what;
  }
}

TEST(StartChecks, TheResetRateProgramIsNeededOnlyWhenTicked) {
  Installation station;
  // Without reset_baud_rate set, a missing RunBaud.sy_ does not stop the start.
  station.Remove("RunBaud.sy_");
  EXPECT_TRUE(CheckStart(station.input).ok());
}

TEST(StartChecks, RunningWithoutVerificationStartsButIsToldLoudly) {
  Installation station;
  // The no-verification message as the verify line: the start goes ahead, with
  // without_verification set.
  station.input.verify_line = NoVerificationMessage;
  StartCheckResult result = CheckStart(station.input);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.without_verification);
}

// ChooseVerificationLine takes the named file or, given nullptr, one derived from the firmware
// path, here fw.ver beside fw.bot.
TEST(StartChecks, TheVerificationLineFollowsTheOperatorsChoice) {
  testing_support::TempDir dir;
  std::string firmware = dir.Write("fw.bot", "image");
  // Derived, when its file is there; otherwise no verification.
  EXPECT_EQ(ChooseVerificationLine(nullptr, firmware), NoVerificationMessage);
  std::string derived = dir.Write("fw.ver", "sums");
  // Once fw.ver exists beside fw.bot, it is the one chosen.
  EXPECT_EQ(ChooseVerificationLine(nullptr, firmware), derived);
  // A named file is kept even when it does not open: the start check says so
  // instead of switching verification off.
  std::string named = dir.File("other.ver");
  EXPECT_EQ(ChooseVerificationLine(&named, firmware), named);
}

}  // namespace
}  // namespace velloquin
