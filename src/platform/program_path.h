// Where the running program lies, so that an installation can find its data
// relative to itself wherever it was unpacked (/usr, /opt/velloquin, a
// package unpacked into a scratch folder).
#pragma once

#include <string>

namespace velloquin {

// The absolute path of the running program's file; empty when the system
// cannot tell.
std::string ProgramPath();

// True when `path` names a folder (following symbolic links).
bool IsFolder(const std::string& path);

}  // namespace velloquin
