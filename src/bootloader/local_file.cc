/*
 * Reads a regular file's bytes through a stdio stream that OpenRegularFile opens. Read keeps the
 * errno of a failed fread, or EIO when errno is zero, and clears the stream's error flag.
 * ReadFully calls Read until the count is met or Read returns 0.
 */
#include "bootloader/local_file.h"

#include <cerrno>

#include "platform/files.h"

namespace velloquin {

LocalFile::~LocalFile() { Close(); }

bool LocalFile::Open(const std::string& path) {
  // Opening an open file closes the old stream first, so its handle is not leaked.
  Close();
  file_ = OpenRegularFile(path, &error_);
  return file_ != nullptr;
}

size_t LocalFile::Read(uint8_t* buffer, size_t size) {
  if (!file_ || size == 0) return 0;
  size_t count = std::fread(buffer, 1, size, file_);
  if (count < size && std::ferror(file_)) {
    error_ = errno != 0 ? errno : EIO;
    std::clearerr(file_);
  }
  return count;
}

size_t LocalFile::ReadFully(uint8_t* buffer, size_t size) {
  size_t total = 0;
  while (total < size) {
    const size_t count = Read(buffer + total, size - total);
    if (count == 0) break;
    total += count;
  }
  return total;
}

void LocalFile::Close() {
  // Closing a read-only stream loses nothing; its result is not needed.
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace velloquin
