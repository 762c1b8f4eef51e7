// Files on Windows: what OpenRegularFile refuses without opening it, and the
// bytes of what it opens read unchanged.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/program_path.h"
#include "support/temp_dir.h"

namespace velloquin {
namespace {

TEST(OpenRegularFileWindows, RefusesFoldersDevicesAndMissingFiles) {
  testing_support::TempDir dir;
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir.Dir().string(), EISDIR},
      {"NUL", EINVAL},
      {"nul:", EINVAL},
      {dir.File("CON"), EINVAL},  // reserved in every folder
      {"\\\\.\\COM1", EINVAL},    // never opened: that would raise its lines
      {"\\\\.\\pipe\\velloquin-no-such-pipe", EINVAL},
      {dir.File("missing.bin"), ENOENT},
      {dir.File("no-folder\\missing.bin"), ENOENT},
  };
  for (const auto& c : cases) {
    int error = 0;
    EXPECT_EQ(OpenRegularFile(c.path, &error), nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

TEST(OpenRegularFileWindows, ReadsEveryByteAsItIsAndTellsTheSize) {
  testing_support::TempDir dir;
  // Line ends and a Ctrl-Z that a text-mode descriptor would fold or stop at.
  const std::vector<uint8_t> bytes = {'a', '\r', '\n', 'b', 0x1A, '\n', 0x00, 0xFF};
  const std::string path = dir.Write("image.bin", bytes);
  int error = -1;
  std::FILE* file = OpenRegularFile(path, &error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(error, 0);
  uint64_t size = 0;
  EXPECT_TRUE(OpenedFileSize(file, &size));
  EXPECT_EQ(size, bytes.size());
  std::vector<uint8_t> read(64);
  read.resize(std::fread(read.data(), 1, read.size(), file));
  EXPECT_EQ(read, bytes);
  // Another program may replace the file while it is open here.
  EXPECT_TRUE(::DeleteFileA(path.c_str())) << ::GetLastError();
  std::fclose(file);
}

TEST(ProgramPathWindows, NamesThisProgramWithForwardSlashes) {
  const std::string path = ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.find('\\'), std::string::npos) << path;
  EXPECT_NE(path.find("platform_windows_tests"), std::string::npos) << path;
  const std::string folder = path.substr(0, path.rfind('/'));
  EXPECT_TRUE(IsFolder(folder)) << folder;
  EXPECT_TRUE(IsFolder(folder + "\\")) << folder;
  EXPECT_FALSE(IsFolder(path));
  EXPECT_FALSE(IsFolder(folder + "/no-such-folder"));
  EXPECT_FALSE(IsFolder(""));
}

}  // namespace
}  // namespace velloquin
