// How the Windows sides of the seams tell a file from a device by its name,
// before anything is opened: opening a COM port raises its control lines,
// and a read of a pipe or the console waits for ever.
#pragma once

#include <string>

namespace velloquin {

// True when `path` names a device rather than a file: a name in the device
// namespace ("\\.\COM1", "\\.\pipe\x", "\\?\usb#...") or one of the names
// the system reserves for devices in every folder ("NUL", "CON", "COM1",
// "LPT1:", ...). A drive or share reached through the namespace
// ("\\?\C:\x", "\\?\UNC\server\share\x") is a file path.
bool NamesDevice(const std::wstring& path);

}  // namespace velloquin
