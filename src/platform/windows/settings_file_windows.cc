// The settings file on Windows. A rewrite goes to a temporary file in the
// same folder that is flushed to the disk (FlushFileBuffers) and moved over
// the file with MoveFileEx(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH):
// readers see the old or the new file, never a part. Every handle this
// station opens on the file lets others delete it (FILE_SHARE_DELETE), yet
// the move cannot replace a file that any handle holds open, so a rewrite
// that meets a reader (another station, a virus scanner) tries again for up
// to a second, and a read that meets the moment of the swap tries again too.
//
// The rewrites of every running copy (and of every thread, since each lock
// opens anew) are serialised by LockFileEx. As on Linux the folder carries
// the lock, so nothing is left beside the file: the lock is taken on a named
// stream of the folder, "<folder>:velloquin-settings.lock", which NTFS (and
// a share served from it) keeps with the folder and no listing shows. Where
// the folder cannot have streams (FAT, exFAT, some shares, Wine), a lock
// file beside the settings file, "<name>.lock", takes its place and stays
// there. The lock is released when its handle closes, and by the system
// when a station dies holding it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/settings_file.h"
#include "platform/windows/win_error.h"
#include "platform/windows/win_paths.h"

namespace velloquin {
namespace {

// A settings file is a few kilobytes; anything far larger is not one.
constexpr uint64_t kMaxFileSize = 16 << 20;
// How long a file must have been left alone before its stamp is trusted, in
// the file times' 100 ns steps.
constexpr int64_t kStillTicks = 2 * 10000000LL;
// A file that another handle holds open cannot be replaced, even where that
// handle lets it be deleted: another station reading it, a virus scanner, a
// backup. They hold it for moments; the move is tried again a few times
// before it counts as failed.
constexpr int kMoveAttempts = 50;
constexpr int64_t kMoveRetryMs = 20;
// A reader may likewise meet the file at the moment it is being replaced.
constexpr int kOpenAttempts = 10;
constexpr int64_t kOpenRetryMs = 10;

constexpr wchar_t kFolderLockStream[] = L":velloquin-settings.lock";

// "An operation is not supported on a directory."; older headers lack the name.
constexpr DWORD kNotForAFolder = 336;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Gives the handle up without closing it.
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  // Closes now and returns 0 or the system error of the close.
  DWORD Reset() {
    DWORD error = 0;
    if (valid() && !::CloseHandle(handle_)) error = ::GetLastError();
    handle_ = INVALID_HANDLE_VALUE;
    return error;
  }

 private:
  HANDLE handle_;
};

FileResult Failed(const char* operation, DWORD error) {
  return {FileResult::kFailed, std::string(operation) + " failed, " + WindowsErrorText(error)};
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

int64_t Ticks(const LARGE_INTEGER& time) { return time.QuadPart; }

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  // "C:\name" -> "C:\"; "\name" -> "\".
  if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates the folder and the folders above it that are missing; 0 or the
// system error.
DWORD MakeFolders(const std::wstring& folder) {
  if (IsFolder(folder)) return 0;
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return 0;
  DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return IsFolder(folder) ? 0 : ERROR_DIRECTORY;
  if (error != ERROR_PATH_NOT_FOUND) return error;
  const std::wstring parent = FolderOf(folder);
  if (parent == folder || parent.empty()) return error;
  if (DWORD parent_error = MakeFolders(parent)) return parent_error;
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return 0;
  error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS && IsFolder(folder) ? 0 : error;
}

DWORD WriteAll(HANDLE handle, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, data.data() + done, chunk, &written, nullptr)) {
      return ::GetLastError();
    }
    done += written;
  }
  return 0;
}

// Whether the calling user's rights allow `access` on `path`, as the system
// would decide when the path is opened (AccessCheck against the path's
// security descriptor). True when that cannot be told: the open itself will
// then report the failure.
bool RightsAllow(const std::wstring& path, DWORD access) {
  const SECURITY_INFORMATION asked =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  ::GetFileSecurityW(path.c_str(), asked, nullptr, 0, &needed);
  if (needed == 0) return true;
  std::string descriptor(needed, '\0');
  if (!::GetFileSecurityW(path.c_str(), asked, descriptor.data(), needed, &needed)) return true;
  HANDLE process_token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(),
                          TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_DUPLICATE | STANDARD_RIGHTS_READ,
                          &process_token)) {
    return true;
  }
  HANDLE token = nullptr;
  const bool duplicated = ::DuplicateToken(process_token, SecurityImpersonation, &token);
  ::CloseHandle(process_token);
  if (!duplicated) return true;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  DWORD wanted = access;
  ::MapGenericMask(&wanted, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  const bool checked =
      ::AccessCheck(descriptor.data(), token, wanted, &mapping, &privileges, &privileges_size,
                    &granted, &allowed);
  ::CloseHandle(token);
  return !checked || allowed;
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n + 1);
    n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return {};
  full.resize(n);
  return full;
}

// The lock stream of `folder`, opened; invalid where the folder cannot
// have one. A system that takes the name as a file beside the folder (Wine
// does) is caught by the stream not being the folder itself, and that file
// is removed again.
HANDLE OpenFolderLockStream(const std::wstring& folder) {
  std::wstring full = FullPath(folder);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  // A drive's root folder has no name to hang a stream on.
  if (full.size() <= 3) return INVALID_HANDLE_VALUE;
  const std::wstring stream = full + kFolderLockStream;
  HANDLE handle = ::CreateFileW(stream.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  const bool created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  HANDLE folder_handle = ::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool is_stream = folder_handle != INVALID_HANDLE_VALUE && SameFile(handle, folder_handle);
  if (folder_handle != INVALID_HANDLE_VALUE) ::CloseHandle(folder_handle);
  if (is_stream) return handle;
  ::CloseHandle(handle);
  if (created) ::DeleteFileW(stream.c_str());
  return INVALID_HANDLE_VALUE;
}

// LockFileEx's lock goes with the handle: closing it releases the lock.
class LockFileHold final : public SettingsFileLock {
 public:
  explicit LockFileHold(HANDLE handle) : handle_(handle) {}

 private:
  UniqueHandle handle_;
};

class WindowsSettingsFile final : public SettingsFile {
 public:
  explicit WindowsSettingsFile(std::string path)
      : path_(std::move(path)), wide_(WideFromUtf8(path_)), lock_path_(wide_ + L".lock") {}

  const std::string& Path() const override { return path_; }

  FileResult Read(std::string* text) override {
    text->clear();
    // A folder fails to open as a file with "access denied", which would
    // hide what is wrong; it is named as a folder instead.
    if (IsFolder(wide_)) return Failed("read", kNotForAFolder);
    // A device or a pipe put where the file belongs would hold the station
    // at start (and a COM port would see its control lines raised): refused
    // by its name, before it is opened.
    if (NamesDevice(wide_)) return Failed("read", ERROR_INVALID_PARAMETER);
    UniqueHandle file(OpenForReading());
    if (!file.valid()) {
      const DWORD error = ::GetLastError();
      return IsMissing(error) ? FileResult{FileResult::kMissing, ""} : Failed("read", error);
    }
    // Whatever else is not a file on a disk is refused before it is read.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
      return Failed("read", ERROR_INVALID_PARAMETER);
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return Failed("read", ::GetLastError());
    if (static_cast<uint64_t>(size.QuadPart) > kMaxFileSize) return TooLarge();
    char buffer[8192];
    while (true) {
      DWORD n = 0;
      if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
        return Failed("read", ::GetLastError());
      }
      if (n == 0) return {};
      text->append(buffer, n);
      if (text->size() > kMaxFileSize) return TooLarge();
    }
  }

  std::string Stamp() override {
    UniqueHandle file(::CreateFileW(wide_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (!::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &times, sizeof times)) {
      return {};
    }
    FILETIME now_time{};
    ::GetSystemTimeAsFileTime(&now_time);
    const int64_t now = (static_cast<int64_t>(now_time.dwHighDateTime) << 32) |
                        static_cast<int64_t>(now_time.dwLowDateTime);
    // File times move in steps of a clock tick: a file changed in the last
    // moments may change again without its times moving. Such a file is
    // read anew until it has been still for a while. The change time moves
    // with the attributes too; the write time is what an editor sets back.
    const int64_t changed = std::max(Ticks(times.ChangeTime), Ticks(times.LastWriteTime));
    if (now - changed < kStillTicks) return {};
    const uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index) + ":" +
           std::to_string(size) + ":" + std::to_string(Ticks(times.LastWriteTime)) + ":" +
           std::to_string(Ticks(times.ChangeTime));
  }

  // A file with the read-only attribute is read-only by intent, whatever
  // the user's rights. A folder's read-only attribute means nothing on
  // Windows (Explorer sets it on folders it customises), so a folder counts
  // by the user's rights alone.
  bool MayWrite() override {
    const DWORD attributes = ::GetFileAttributesW(wide_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return false;
      if (!RightsAllow(wide_, FILE_GENERIC_WRITE | DELETE)) return false;
    }
    const std::wstring folder = FolderOf(wide_);
    if (IsFolder(folder) && !RightsAllow(folder, FILE_ADD_FILE | FILE_DELETE_CHILD)) return false;
    return true;
  }

  std::unique_ptr<SettingsFileLock> Lock(FileResult* result) override {
    if (DWORD error = MakeFolders(FolderOf(wide_))) {
      *result = Failed("mkdir", error);
      return nullptr;
    }
    HANDLE opened = OpenFolderLockStream(FolderOf(wide_));
    if (opened == INVALID_HANDLE_VALUE) {
      opened = ::CreateFileW(lock_path_.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    UniqueHandle lock(opened);
    if (!lock.valid()) {
      *result = Failed("open of the lock file", ::GetLastError());
      return nullptr;
    }
    OVERLAPPED at{};  // the lock covers the file's first byte, whether it has one or not
    if (!::LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      *result = Failed("LockFileEx", ::GetLastError());
      return nullptr;
    }
    *result = {};
    return std::make_unique<LockFileHold>(lock.Release());
  }

  FileResult Replace(const std::string& text) override {
    if (DWORD error = WriteReplacing(text)) return Failed("save", error);
    return {};
  }

 private:
  // The file opened for reading. One that is being replaced that very
  // moment refuses to open (access denied, sharing violation) for an
  // instant; it is tried again a few times.
  HANDLE OpenForReading() const {
    for (int attempt = 1;; ++attempt) {
      HANDLE handle = ::CreateFileW(wide_.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) return handle;
      const DWORD error = ::GetLastError();
      if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
          attempt >= kOpenAttempts) {
        ::SetLastError(error);
        return handle;
      }
      SystemClock::Instance().SleepMs(kOpenRetryMs);
    }
  }

  FileResult TooLarge() const {
    return {FileResult::kTooLarge, Failed("read", ERROR_FILE_TOO_LARGE).problem};
  }

  // Writes the text into a temporary file in the same folder, flushes it to
  // the disk and moves it over the file. The new file keeps the old one's
  // attributes (hidden, say), less any read-only one.
  DWORD WriteReplacing(const std::string& text) const {
    const std::wstring target = ReplacedPath();
    const DWORD old_attributes = ::GetFileAttributesW(target.c_str());
    // Refused as the system refuses to replace a read-only file, before any
    // temporary file is made (the store asks MayWrite first anyway).
    if (old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & FILE_ATTRIBUTE_READONLY)) {
      return ERROR_ACCESS_DENIED;
    }
    static std::atomic<unsigned> sequence{0};
    const std::wstring temp = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(sequence.fetch_add(1)) + L".tmp";
    UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return ::GetLastError();
    DWORD error = WriteAll(file.get(), text);
    if (error == 0 && !::FlushFileBuffers(file.get())) error = ::GetLastError();
    if (DWORD close_error = file.Reset(); error == 0) error = close_error;
    if (error == 0 && old_attributes != INVALID_FILE_ATTRIBUTES) {
      const DWORD kept = old_attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
      if (kept != 0) ::SetFileAttributesW(temp.c_str(), kept);
    }
    for (int attempt = 1; error == 0; ++attempt) {
      if (::MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        break;
      }
      const DWORD move_error = ::GetLastError();
      const bool held = move_error == ERROR_ACCESS_DENIED ||
                        move_error == ERROR_SHARING_VIOLATION ||
                        move_error == ERROR_LOCK_VIOLATION;
      if (!held || attempt >= kMoveAttempts) {
        error = move_error;
        break;
      }
      SystemClock::Instance().SleepMs(kMoveRetryMs);
    }
    if (error != 0) ::DeleteFileW(temp.c_str());
    return error;
  }

  // The file that a save replaces: the target of a symbolic link, so that a
  // linked settings file stays linked.
  std::wstring ReplacedPath() const {
    const DWORD attributes = ::GetFileAttributesW(wide_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return wide_;
    }
    UniqueHandle file(::CreateFileW(wide_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return wide_;
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(file.get(), final_path.data(),
                                          static_cast<DWORD>(final_path.size()), 0);
    if (n >= final_path.size()) {
      final_path.resize(n + 1);
      n = ::GetFinalPathNameByHandleW(file.get(), final_path.data(),
                                      static_cast<DWORD>(final_path.size()), 0);
    }
    if (n == 0 || n >= final_path.size()) return wide_;
    final_path.resize(n);
    return final_path;
  }

  std::string path_;
  std::wstring wide_;
  std::wstring lock_path_;
};

std::wstring Environment(const wchar_t* name) {
  const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(name, value.data(), needed);
  if (n == 0 || n >= needed) return {};
  value.resize(n);
  return value;
}

}  // namespace

std::unique_ptr<SettingsFile> OpenSettingsFile(const std::string& path) {
  return std::make_unique<WindowsSettingsFile>(path);
}

// %APPDATA%\Velloquin\settings.reg: the user's roaming application data,
// where Windows programs keep a user's settings. Without APPDATA (a service
// account's bare environment) the profile's own AppData\Roaming is taken.
std::string SystemSettingsPath() {
  std::wstring base = Environment(L"APPDATA");
  if (base.empty()) {
    const std::wstring profile = Environment(L"USERPROFILE");
    base = profile.empty() ? L"." : profile + L"\\AppData\\Roaming";
  }
  return Utf8FromWide(base) + "\\Velloquin\\settings.reg";
}

}  // namespace velloquin
