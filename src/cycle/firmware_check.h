// The interlock of a row: a printer is touched only when the station can
// program it. Forcing boot-load mode deletes the printer's main program, so a
// row that would find out only at the download that its image is missing
// would leave the printer with nothing; the check runs before anything is
// sent instead.
#pragma once

#include <string>

namespace velloquin {

// Empty when the firmware file at `path` opens and holds at least one byte;
// otherwise the download's own error text for what is wrong with it
// ("Firmware File Error !  Could not open file." for a file that does not
// open or is a folder, "Zero length file error !" for an empty one).
std::string FirmwareFileProblem(const std::string& path);

}  // namespace velloquin
