// Texts and conversions that every Windows side of the platform seams shares:
// a system error code as a one-line text for the activity log, and the
// UTF-8 <-> UTF-16 conversions between the portable code's paths and names
// (UTF-8 std::string) and the system's wide-character calls.
#pragma once

#include <string>

namespace velloquin {

// "error 2 (The system cannot find the file specified.)": the code as a
// number and the system's own message for it, without its line end. Serves
// GetLastError() and WSAGetLastError() codes alike; a code the system has no
// message for reads "error N (unknown error)".
std::string WindowsErrorText(unsigned long code);

// UTF-16 -> UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf8FromWide(const std::wstring& text);
// UTF-8 -> UTF-16. Bytes that are not UTF-8 become U+FFFD.
std::wstring WideFromUtf8(const std::string& text);

// The <cerrno> name that portable code compares against for a system error
// code (ERROR_FILE_NOT_FOUND -> ENOENT, ERROR_ACCESS_DENIED -> EACCES, ...);
// EIO for a code with no closer name.
int ErrnoFromWindowsError(unsigned long code);

}  // namespace velloquin
