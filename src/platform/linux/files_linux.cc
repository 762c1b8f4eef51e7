#include <sys/stat.h>

#include "platform/files.h"

namespace velloquin {

bool OpenedFileSize(std::FILE* file, uint64_t* size) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

}  // namespace velloquin
