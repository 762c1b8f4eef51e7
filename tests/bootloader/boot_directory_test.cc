/*
 * Tests how the boot-file folder is chosen. A set, non-empty environment value wins over both the
 * installed folder and the built-in one. An installed folder is used only when it exists, and the
 * result always ends in a slash. The installed folder is worked out from the program's own path.
 */
#include "bootloader/boot_directory.h"

#include <gtest/gtest.h>

#include "platform/program_path.h"

namespace velloquin {
namespace {

// Unset and empty environment values both fall back to the built-in folder, and a missing trailing
// slash is added whichever source wins, so "/tmp/boot" becomes "/tmp/boot/".
TEST(BootDirectory, EnvironmentOverridesTheBuiltInFolderAndASlashIsAdded) {
  struct Case {
    const char* environment;
    const char* built_in;
    const char* expected;
  } cases[] = {
      {nullptr, "/usr/share/velloquin/", "/usr/share/velloquin/"},
      {"", "/usr/share/velloquin/", "/usr/share/velloquin/"},
      {"/tmp/boot", "/usr/share/velloquin/", "/tmp/boot/"},
      {"/tmp/boot/", "/usr/share/velloquin", "/tmp/boot/"},
      {nullptr, "/opt/velloquin", "/opt/velloquin/"},
  };
  for (const Case& c : cases) {
    // A null environment is printed as "(unset)", because streaming a null char pointer is
    // undefined.
    EXPECT_EQ(BootDirectoryFrom(c.environment, c.built_in), c.expected)
        << (c.environment ? c.environment : "(unset)");
  }
}

// An installation finds its data beside its program, wherever it was
// unpacked; the environment still wins, and a program without an
// installation around it (the build tree) keeps the build-time folder.
TEST(BootDirectory, InstallationFolderBesideTheProgram) {
  // The installed folder is the parent of the program's folder plus share/velloquin/, so
  // "/tmp/root/usr/bin/velloquin" gives "/tmp/root/usr/share/velloquin/". A doubled separator
  // still reaches "/opt/velloquin". A bare program name or an empty path has no folder and gives
  // an empty result.
  const std::pair<const char*, const char*> paths[] = {
      {"/usr/bin/velloquin-cli", "/usr/share/velloquin/"},
      {"/tmp/root/usr/bin/velloquin", "/tmp/root/usr/share/velloquin/"},
      {"/opt/velloquin//bin/velloquin-sim", "/opt/velloquin/share/velloquin/"},
      {"/velloquin-cli", "/share/velloquin/"},
      {"C:\\Velloquin\\bin\\velloquin.exe", "C:\\Velloquin/share/velloquin/"},
      {"velloquin-cli", ""},
      {"", ""},
  };
  for (auto [program, installed] : paths) {
    EXPECT_EQ(InstalledBootDirectory(program), installed) << program;
  }
  // In the four-argument form the installed folder is taken only when it exists, and the
  // build-time folder otherwise. A non-empty environment value beats both.
  struct Case {
    const char* environment;
    bool installed_exists;
    const char* expected;
  } cases[] = {
      {nullptr, true, "/opt/v/share/velloquin/"},
      {"", true, "/opt/v/share/velloquin/"},
      {nullptr, false, "/usr/local/share/velloquin/"},
      {"/srv/boot", true, "/srv/boot/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BootDirectoryFrom(c.environment, "/opt/v/share/velloquin/", c.installed_exists,
                                "/usr/local/share/velloquin/"),
              c.expected);
  }
}

TEST(BootDirectory, TheBuildTreeKeepsTheBuildTimeFolder) {
  // Skipped when the variable is set, since it would override both folders the expectation
  // compares.
  if (std::getenv(kBootDirEnvironment) != nullptr) GTEST_SKIP() << "VELLOQUIN_BOOT_DIR is set";
  std::string dir = BootDirectory();
  std::string installed = InstalledBootDirectory(ProgramPath());
  EXPECT_FALSE(installed.empty());
  // Repeats BootDirectory's choice: the installed folder if it is a folder, else the built-in
  // default with its slash added.
  EXPECT_EQ(dir, IsFolder(installed) ? installed
                                     : BootDirectoryFrom(nullptr, VELLOQUIN_DEFAULT_BOOT_DIR));
  EXPECT_EQ(dir.back(), '/');
}

}  // namespace
}  // namespace velloquin
