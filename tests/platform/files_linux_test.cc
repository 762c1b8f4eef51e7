// Input files that are not files: a FIFO, a device or a folder given where a
// firmware, verification, boot or settings file belongs is refused at once
// instead of blocking the station or its row.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/settings_file.h"
#include "platform/settings_store_fixture.h"
#include "support/linux/fifo_file.h"

namespace velloquin {
namespace {

using testing_support::FifoFile;
using testing_support::MakeTempFolder;

// One refused path, with the errno that OpenRegularFile must report for it.
struct NotAFileCase {
  const char* what;
  std::string path;  // empty: the test's FIFO
  int error;
};

// A FIFO with no writer would block an ordinary open for reading, so the unblocked check
// afterwards shows the open returned without waiting. Devices give EINVAL, a folder EISDIR and a
// missing path ENOENT.
TEST(OpenRegularFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  const std::filesystem::path dir = MakeTempFolder("files_");
  FifoFile fifo((dir / "image.bot").string());
  ASSERT_TRUE(fifo.made());
  const NotAFileCase cases[] = {
      {"a FIFO without a writer", fifo.path(), EINVAL},
      {"a character device", "/dev/null", EINVAL},
      {"a device that never ends", "/dev/zero", EINVAL},
      {"a folder", dir.string(), EISDIR},
      {"nothing at all", (dir / "missing.bot").string(), ENOENT},
  };
  for (const auto& c : cases) {
    // Starting at -1 shows that the call wrote an error code.
    int error = -1;
    EXPECT_EQ(OpenRegularFile(c.path, &error), nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  EXPECT_FALSE(fifo.unblocked()) << "the open waited for a writer";
  std::filesystem::remove_all(dir);
}

// A regular file opens with error 0, and OpenedFileSize and fread both see all 10 bytes.
TEST(OpenRegularFile, OpensARegularFileForBlockingReads) {
  const std::filesystem::path dir = MakeTempFolder("files_");
  const std::string path = (dir / "image.bot").string();
  std::ofstream(path, std::ios::binary) << "0123456789";
  int error = -1;
  std::FILE* file = OpenRegularFile(path, &error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(error, 0);
  uint64_t size = 0;
  EXPECT_TRUE(OpenedFileSize(file, &size));
  EXPECT_EQ(size, 10u);
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 10u);
  std::fclose(file);
  std::filesystem::remove_all(dir);
}

// The settings reader refuses the same way. A FIFO at the settings path makes Read fail at once
// with EINVAL's message instead of waiting for a writer.
TEST(SettingsFile, AFifoInItsPlaceIsAFileThatCannotBeRead) {
  const std::filesystem::path dir = MakeTempFolder("settings_fifo_");
  FifoFile fifo((dir / "settings.reg").string());
  ASSERT_TRUE(fifo.made());
  std::string text;
  FileResult result = OpenSettingsFile(fifo.path())->Read(&text);
  EXPECT_EQ(result.outcome, FileResult::kFailed);
  EXPECT_EQ(result.problem, "read failed, error 22 (Invalid argument)");
  EXPECT_FALSE(fifo.unblocked()) << "the read waited for a writer";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velloquin
