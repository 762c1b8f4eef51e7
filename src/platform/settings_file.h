// The settings store's file, as the operating system keeps it. The store
// (platform/settings_store.h) owns what the file means; this seam owns how
// one text file is shared safely by several running stations: reading it
// whole, an advisory lock around each read-modify-write, and replacing it so
// that a reader sees the old or the new text, never a part.
//
// Every result is a value. A failure carries a one-line text that names the
// operation and the system's error number, ready for the activity log.
#pragma once

#include <memory>
#include <string>

namespace velloquin {

struct FileResult {
  enum Outcome {
    kOk,
    kMissing,   // there is no file (yet): an empty store
    kTooLarge,  // far larger than any settings file: not one
    kFailed,    // the operation failed; `problem` says which and why
  };
  Outcome outcome = kOk;
  std::string problem;  // e.g. "read failed, error 13 (Permission denied)"

  bool ok() const { return outcome == kOk; }
};

// Held while a read-modify-write of the file is under way; destroying it
// releases the lock.
class SettingsFileLock {
 public:
  virtual ~SettingsFileLock() = default;
};

class SettingsFile {
 public:
  virtual ~SettingsFile() = default;

  // The file's path, for reports.
  virtual const std::string& Path() const = 0;

  // Reads the whole file into *text (cleared first).
  virtual FileResult Read(std::string* text) = 0;

  // A short text that changes whenever the file's content may have changed
  // (which file it is, its size and change times), so that a reader may keep
  // what it parsed while the stamp stays the same. Empty when it cannot be
  // told, and for a file changed so recently that another change could still
  // leave the times as they are: the file must then be read.
  virtual std::string Stamp() { return {}; }

  // Whether the file (when it is there) and its folder (when it is there)
  // may be rewritten. A file or folder that is read-only by intent counts as
  // not writable even where the caller's rights would allow it.
  virtual bool MayWrite() = 0;

  // Creates the missing folders above the file and takes the lock that every
  // copy of the station takes before it rewrites the file. Null on failure,
  // with the reason in *result.
  virtual std::unique_ptr<SettingsFileLock> Lock(FileResult* result) = 0;

  // Replaces the file's content with `text` at once: written beside it,
  // flushed to the disk and put in its place. A file reached through a link
  // stays linked. Call it while holding the lock.
  virtual FileResult Replace(const std::string& text) = 0;
};

// The settings file at `path`, as this operating system keeps files.
std::unique_ptr<SettingsFile> OpenSettingsFile(const std::string& path);

// Where this operating system keeps a user's settings file when nothing
// overrides it.
std::string SystemSettingsPath();

}  // namespace velloquin
