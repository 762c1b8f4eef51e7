// The settings file on Linux: an flock on the file's folder serialises the
// rewrites of every running copy (and of every thread, since each lock opens
// the folder anew), and a rewrite goes to a temporary file in the same folder
// that is fsynced and renamed over the file. The file itself cannot carry the
// lock, as each rewrite puts a new file in its place; the folder stays, so
// nothing is left beside the file. Only where the folder cannot be locked
// (flock on a folder of some network file systems) a lock file beside the
// settings file, "<name>.lock", takes its place.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/settings_file.h"
#include "platform/linux/sys_retry.h"

namespace velloquin {
namespace {

// A settings file is a few kilobytes; anything far larger is not one.
constexpr off_t kMaxFileSize = 16 << 20;
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewFolderMode = 0755;
// How long a file must have been left alone before its stamp is trusted.
constexpr time_t kStillSeconds = 2;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and returns 0 or the OS error of close.
  int Reset() {
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
    fd_ = -1;
    return error;
  }

 private:
  int fd_;
};

FileResult Failed(const char* operation, int error) {
  return {FileResult::kFailed, std::string(operation) + " failed, error " + std::to_string(error) +
                                   " (" + std::strerror(error) + ")"};
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A file or folder without any write permission bit is read-only by intent,
// even for a user (root) whom the permissions would not stop.
bool IsWritable(const std::string& path, const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// Creates the folder and the folders above it that are missing.
int MakeFolders(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string parent = FolderOf(folder);
  if (parent != folder) {
    if (int error = MakeFolders(parent)) return error;
  }
  if (::mkdir(folder.c_str(), kNewFolderMode) != 0 && errno != EEXIST) return errno;
  return 0;
}

int WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n =
        RetryOnInterrupt([&] { return ::write(fd, data.data() + done, data.size() - done); });
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The flock is released when its descriptor closes.
class FlockHold final : public SettingsFileLock {
 public:
  explicit FlockHold(int fd) : fd_(fd) {}

 private:
  UniqueFd fd_;
};

class LinuxSettingsFile final : public SettingsFile {
 public:
  explicit LinuxSettingsFile(std::string path)
      : path_(std::move(path)), lock_path_(path_ + ".lock") {}

  const std::string& Path() const override { return path_; }

  FileResult Read(std::string* text) override {
    text->clear();
    // Without blocking: a FIFO or a device put where the file belongs must not
    // hold the station at start; it is refused as a file that cannot be read.
    UniqueFd fd(RetryOnInterrupt(
        [&] { return ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    if (!fd.valid()) {
      return errno == ENOENT ? FileResult{FileResult::kMissing, ""} : Failed("read", errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Failed("read", errno);
    if (S_ISDIR(st.st_mode)) return Failed("read", EISDIR);
    if (!S_ISREG(st.st_mode)) return Failed("read", EINVAL);
    if (st.st_size > kMaxFileSize) return TooLarge();
    char buffer[8192];
    while (true) {
      ssize_t n = RetryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
      if (n < 0) return Failed("read", errno);
      if (n == 0) return {};
      text->append(buffer, static_cast<size_t>(n));
      if (text->size() > static_cast<size_t>(kMaxFileSize)) return TooLarge();
    }
  }

  std::string Stamp() override {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // File times move in steps of a clock tick: a file changed in the last
    // moments may change again without its times moving. Such a file is
    // read anew until it has been still for a while.
    if (now.tv_sec - st.st_ctim.tv_sec < kStillSeconds) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
  }

  bool MayWrite() override {
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && !IsWritable(path_, st)) return false;
    std::string folder = FolderOf(path_);
    if (::stat(folder.c_str(), &st) == 0 && !IsWritable(folder, st)) return false;
    return true;
  }

  std::unique_ptr<SettingsFileLock> Lock(FileResult* result) override {
    if (int error = MakeFolders(FolderOf(path_))) {
      *result = Failed("mkdir", error);
      return nullptr;
    }
    UniqueFd folder(RetryOnInterrupt(
        [&] { return ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (folder.valid() && RetryOnInterrupt([&] { return ::flock(folder.get(), LOCK_EX); }) == 0) {
      *result = {};
      return std::make_unique<FlockHold>(folder.Release());
    }
    UniqueFd fd(RetryOnInterrupt(
        [&] { return ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode); }));
    if (!fd.valid()) {
      *result = Failed("open of the lock file", errno);
      return nullptr;
    }
    if (RetryOnInterrupt([&] { return ::flock(fd.get(), LOCK_EX); }) != 0) {
      *result = Failed("flock", errno);
      return nullptr;
    }
    *result = {};
    return std::make_unique<FlockHold>(fd.Release());
  }

  FileResult Replace(const std::string& text) override {
    if (int error = WriteReplacing(text)) return Failed("save", error);
    return {};
  }

 private:
  FileResult TooLarge() const { return {FileResult::kTooLarge, Failed("read", EFBIG).problem}; }

  // Writes the text into a temporary file in the same folder, flushes it to
  // the disk and renames it over the file: readers see the old or the new
  // file, never a part. The new file keeps the old one's mode and, where
  // permitted, its owner.
  int WriteReplacing(const std::string& text) const {
    std::string target = ReplacedPath();
    struct stat old;
    bool had_file = ::stat(target.c_str(), &old) == 0;
    std::string temp = target + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return errno;
    int error = WriteAll(fd.get(), text);
    if (error == 0 && ::fchmod(fd.get(), had_file ? old.st_mode & 07777 : kNewFileMode) != 0) {
      error = errno;
    }
    if (error == 0 && had_file && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
      (void)!::fchown(fd.get(), old.st_uid, old.st_gid);
    }
    if (error == 0 && RetryOnInterrupt([&] { return ::fsync(fd.get()); }) != 0) error = errno;
    if (int close_error = fd.Reset(); error == 0) error = close_error;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
      ::unlink(temp.c_str());
      return error;
    }
    UniqueFd folder(RetryOnInterrupt(
        [&] { return ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    // The rename itself reaches the disk with its folder.
    if (folder.valid()) RetryOnInterrupt([&] { return ::fsync(folder.get()); });
    return 0;
  }

  // The file that a save replaces: the target of a symbolic link, so that a
  // linked settings file stays linked.
  std::string ReplacedPath() const {
    struct stat st;
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path_;
    char* resolved = ::realpath(path_.c_str(), nullptr);
    if (!resolved) return path_;
    std::string target = resolved;
    std::free(resolved);
    return target;
  }

  std::string path_;
  std::string lock_path_;
};

}  // namespace

std::unique_ptr<SettingsFile> OpenSettingsFile(const std::string& path) {
  return std::make_unique<LinuxSettingsFile>(path);
}

// $XDG_CONFIG_HOME/velloquin/settings.reg, else ~/.config/velloquin/settings.reg:
// the desktop's place for a user's configuration. A relative XDG_CONFIG_HOME
// is invalid by that convention and is ignored.
std::string SystemSettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/velloquin/settings.reg";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/velloquin/settings.reg";
}

}  // namespace velloquin
