// Opened files on Windows. The C library's FILE sits on a CRT descriptor,
// which sits on a system handle: the handle tells what the file is. A path
// that names a device (a COM port, a pipe, the console) must not be read
// where a firmware or settings file is expected: opening a COM port raises
// its control lines, and a read of a pipe or the console waits for ever. Such
// a handle is refused before anything is read, as a folder is.
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/windows/win_error.h"
#include "platform/windows/win_paths.h"

namespace velloquin {

bool OpenedFileSize(std::FILE* file, uint64_t* size) {
  const intptr_t os_handle = ::_get_osfhandle(::_fileno(file));
  if (os_handle == -1) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

std::FILE* OpenRegularFile(const std::string& path, int* error) {
  const std::wstring wide = WideFromUtf8(path);
  // A folder cannot be opened as a file without backup semantics (it fails
  // with "access denied"); it is told apart first so it reads as one.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = EISDIR;
    return nullptr;
  }
  // A device is refused by its name, without being opened; the file type
  // below catches whatever still turns out not to be a file on a disk.
  if (NamesDevice(wide)) {
    *error = EINVAL;
    return nullptr;
  }
  // Others may keep writing or replacing the file meanwhile.
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = ErrnoFromWindowsError(::GetLastError());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  int failure = 0;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    failure = EINVAL;
  } else if (!::GetFileInformationByHandle(handle, &info)) {
    failure = ErrnoFromWindowsError(::GetLastError());
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    failure = EISDIR;
  }
  if (failure != 0) {
    ::CloseHandle(handle);
    *error = failure;
    return nullptr;
  }
  // Without _O_TEXT the descriptor reads bytes as they are: no "\r\n"
  // folding, and no end of file at a Ctrl-Z byte inside a firmware image.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
  if (fd < 0) {
    ::CloseHandle(handle);
    *error = EMFILE;
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "rb");
  if (file == nullptr) {
    *error = errno != 0 ? errno : EIO;
    ::_close(fd);  // closes the handle too
    return nullptr;
  }
  *error = 0;
  return file;
}

}  // namespace velloquin
