#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/linux/sys_retry.h"

namespace velloquin {

bool OpenedFileSize(std::FILE* file, uint64_t* size) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

std::FILE* OpenRegularFile(const std::string& path, int* error) {
  // O_NONBLOCK: opening a FIFO without a writer or a serial device without
  // carrier would otherwise wait; the mode is dropped again once the file is
  // known to be a regular one, where it changes nothing anyway.
  const int fd = RetryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) {
    *error = errno != 0 ? errno : EIO;
    return nullptr;
  }
  struct stat info {};
  int failure = 0;
  if (::fstat(fd, &info) != 0) {
    failure = errno;
  } else if (S_ISDIR(info.st_mode)) {
    failure = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    failure = EINVAL;
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    failure = errno;
  }
  std::FILE* file = failure == 0 ? ::fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    if (failure == 0) failure = errno != 0 ? errno : EIO;
    ::close(fd);  // read-only and never written: nothing to lose
    *error = failure;
    return nullptr;
  }
  *error = 0;
  return file;
}

}  // namespace velloquin
