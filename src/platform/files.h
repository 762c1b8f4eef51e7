// What the portable code needs to know about an opened file beyond what the
// C library tells.
#pragma once

#include <cstdint>
#include <cstdio>

namespace velloquin {

// The size of the opened `file` in *size. False when it is a folder (which
// some systems let fopen open for reading, each read then failing) or cannot
// be examined at all.
bool OpenedFileSize(std::FILE* file, uint64_t* size);

}  // namespace velloquin
