// The headless station refuses to start, with exit code 2 and a message that
// names the file, when it could not program a printer: before any row runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace velloquin {
namespace {

const std::string kDemo = std::string(VELLOQUIN_SOURCE_DIR) + "/demo/";

struct Outcome {
  int code = -1;
  std::string errors;
};

// Runs velloquin-cli with `arguments` (already quoted for the shell) against
// the demo's settings and the given boot directory.
Outcome RunStation(const testing_support::TempDir& dir, const std::string& boot_dir,
                   const std::string& arguments) {
  std::filesystem::copy_file(kDemo + "settings.reg", dir.File("settings.reg"),
                             std::filesystem::copy_options::overwrite_existing);
  std::string command = "cd '" + dir.Path() + "' && VELLOQUIN_REGISTRY='" +
                        dir.File("settings.reg") + "' VELLOQUIN_BOOT_DIR='" + boot_dir + "' '" +
                        VELLOQUIN_CLI_PATH + "' " + arguments + " >/dev/null 2>'" +
                        dir.File("err.txt") + "'";
  int status = std::system(command.c_str());
  Outcome outcome;
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  std::ifstream in(dir.File("err.txt"));
  outcome.errors.assign(std::istreambuf_iterator<char>(in), {});
  return outcome;
}

TEST(StationStart, RefusesWithExitCodeTwoAndSaysWhy) {
  testing_support::TempDir dir;
  dir.Write("empty.bot", "");
  struct Case {
    const char* what;
    std::string boot_dir;
    std::string arguments;
    const char* says;
  };
  const Case cases[] = {
      {"firmware missing", kDemo, "--firmware /no/such.bot --printers 1",
       "/no/such.bot\" does not open"},
      {"firmware empty", kDemo, "--firmware '" + dir.File("empty.bot") + "' --printers 1",
       "empty.bot\" is empty"},
      {"named verification file missing", kDemo,
       "--firmware '" + kDemo + "firmware.bot' --verify /no/such.ver --printers 1",
       "Verification file \"/no/such.ver\" does not open"},
      {"boot directory empty", dir.Path(), "--firmware '" + kDemo + "firmware.bot' --printers 1",
       "Kernel.sy_\" does not open"},
  };
  for (const auto& c : cases) {
    Outcome outcome = RunStation(dir, c.boot_dir, c.arguments);
    EXPECT_EQ(outcome.code, 2) << c.what << ": " << outcome.errors;
    EXPECT_NE(outcome.errors.find(c.says), std::string::npos) << c.what << ": " << outcome.errors;
  }
}

}  // namespace
}  // namespace velloquin
