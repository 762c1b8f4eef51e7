// Where the record is kept: the file VELLOQUIN_RECORDS names, else the
// settings value "RecordsPath", else records.sqlite in the user's data
// folder (~/.local/share/velloquin/ on Linux, %LOCALAPPDATA%\Velloquin\ on
// Windows; made when it is missing). A local disk
// only: SQLite's locking is not safe on a network share.
#pragma once

#include <string>

#include "platform/settings_store.h"

namespace velloquin {

inline constexpr char kRecordsEnvironment[] = "VELLOQUIN_RECORDS";
inline constexpr char kRecordsPathValueName[] = "RecordsPath";

// records.sqlite in the user's data folder; empty when the system cannot
// tell where that is (*why then says why).
std::string DefaultRecordsPath(std::string* why);

// The records file to use. `store` may be null (no settings). Makes the
// default's folder when needed. *problem says what went wrong on the way
// (no user's data folder: a file in the working folder; a folder that cannot be made).
std::string ChooseRecordsPath(SettingsStore* store, std::string* problem);

}  // namespace velloquin
