// Boot programs, the unlock key table and the verification file given as a
// FIFO or a device: refused at once, as a file that cannot be read.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "bootloader/local_file.h"
#include "bootloader/verification_file.h"
#include "support/linux/fifo_file.h"

namespace velloquin {
namespace {

using testing_support::FifoFile;

TEST(LocalFile, AFifoOrADeviceIsAFileThatCannotBeRead) {
  const std::string dir = ::testing::TempDir();
  FifoFile fifo(dir + "/local_file_fifo_" + std::to_string(::getpid()));
  ASSERT_TRUE(fifo.made());
  for (const std::string& path : {fifo.path(), std::string("/dev/zero")}) {
    LocalFile file;
    EXPECT_FALSE(file.Open(path)) << path;
    EXPECT_EQ(file.error(), EINVAL) << path;
    std::string text;
    EXPECT_FALSE(ReadVerificationText(path, &text)) << path;
  }
  EXPECT_FALSE(fifo.unblocked()) << "an open waited for a writer";
}

}  // namespace
}  // namespace velloquin
