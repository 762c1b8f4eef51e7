// What the portable code needs to know about an opened file beyond what the
// C library tells.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace velloquin {

// The size of the opened `file` in *size. False when it is a folder (which
// some systems let fopen open for reading, each read then failing) or cannot
// be examined at all.
bool OpenedFileSize(std::FILE* file, uint64_t* size);

// Opens `path` for reading as bytes, but only when it is a regular file. A
// FIFO, a device or a socket given where a firmware, verification, boot or
// settings file is expected would block the open or every read for ever (a
// FIFO without a writer, a terminal without input); such a path is refused
// without waiting, as a folder is. Null on failure, with the OS error number
// in *error (EINVAL for a path that is there but is not a regular file).
std::FILE* OpenRegularFile(const std::string& path, int* error);

}  // namespace velloquin
