#include "platform/settings_store.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/reg_file.h"
#include "platform/settings_file.h"
#include "platform/settings_snapshot.h"

namespace velloquin {
namespace {

std::shared_ptr<const SharedDocument> Share(RegDocument document) {
  return std::make_shared<const SharedDocument>(std::move(document));
}

}  // namespace

int SettingsKey::UpdateValue(const std::string& name, ValueType type, size_t max_size,
                             const std::function<bool(std::vector<uint8_t>*)>& change) {
  RegValue value;
  std::vector<uint8_t> data;
  if (QueryValue(name, max_size, &value) == kRegOk) data = std::move(value.data);
  return change(&data) ? SetValue(name, type, data) : kRegOk;
}

struct FileSettingsStore::Impl {
  std::unique_ptr<SettingsFile> file;
  SettingsProblemLog log;
  std::mutex mutex;          // guards last_problem, parsed and parsed_stamp
  std::string last_problem;  // the problem reported last, so that it is reported once
  // The file as parsed last, kept while its stamp stays the same.
  std::shared_ptr<const SharedDocument> parsed;
  std::string parsed_stamp;

  void Report(const std::string& problem) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (problem == last_problem) return;
      last_problem = problem;
    }
    if (log) log(problem);
  }

  void ReportFile(const std::string& problem) {
    Report("Settings file " + file->Path() + ": " + problem);
  }

  void ClearProblem() {
    std::lock_guard<std::mutex> lock(mutex);
    last_problem.clear();
  }

  // Reads and parses the file. A missing file is an empty document.
  int Load(RegDocument* document) {
    *document = {};
    std::string text;
    FileResult read = file->Read(&text);
    if (read.outcome == FileResult::kMissing) return kRegOk;
    if (!read.ok()) {
      ReportFile(read.problem + "; its values are ignored and it is not rewritten");
      return read.outcome == FileResult::kTooLarge ? kRegBadFile : kRegAccessDenied;
    }
    RegParseResult parsed = ParseRegFile(text);
    if (!parsed.ok) {
      ReportFile("line " + std::to_string(parsed.line) + ": " + parsed.error +
                 "; its values are ignored and it is not rewritten");
      return kRegBadFile;
    }
    ClearProblem();
    *document = std::move(parsed.document);
    return kRegOk;
  }

  // Load for readers: the document parsed last while the file's stamp has
  // not moved, else the file read and parsed anew. On failure *shared is an
  // empty document.
  int LoadShared(std::shared_ptr<const SharedDocument>* shared) {
    const std::string stamp = file->Stamp();
    if (!stamp.empty()) {
      std::lock_guard<std::mutex> lock(mutex);
      if (parsed && parsed_stamp == stamp) {
        *shared = parsed;
        return kRegOk;
      }
    }
    RegDocument document;
    const int rc = Load(&document);
    *shared = Share(rc == kRegOk ? std::move(document) : RegDocument{});
    if (rc == kRegOk && !stamp.empty()) {
      std::lock_guard<std::mutex> lock(mutex);
      parsed = *shared;
      parsed_stamp = stamp;
    }
    return rc;
  }

  // kRegOk when both the file (if there) and its folder (if there) may be
  // rewritten, else kRegAccessDenied.
  int CheckWritable() const { return file->MayWrite() ? kRegOk : kRegAccessDenied; }

  // The read-modify-write of the whole file: under the lock, re-read the file
  // (another copy may have saved in the meantime), apply the change and
  // replace the file. On success *document holds what was written.
  int Modify(const std::function<void(RegDocument*)>& change, RegDocument* document) {
    // Checked before the lock, so that a read-only place gets no lock file.
    if (int rc = CheckWritable(); rc != kRegOk) return rc;
    FileResult locked;
    std::unique_ptr<SettingsFileLock> lock = file->Lock(&locked);
    if (!lock) {
      ReportFile(locked.problem);
      return kRegAccessDenied;
    }
    if (int rc = Load(document); rc != kRegOk) return rc;  // a bad file is never rewritten
    if (int rc = CheckWritable(); rc != kRegOk) return rc;
    change(document);
    if (FileResult saved = file->Replace(FormatRegFile(*document)); !saved.ok()) {
      ReportFile(saved.problem);
      return kRegAccessDenied;
    }
    return kRegOk;
  }

  std::unique_ptr<SettingsKey> Open(const std::shared_ptr<Impl>& self, const std::string& key_path,
                                    KeyAccess access, int* error);
};

namespace {

// A key reads a snapshot of its values when it is opened and after each of
// its own writes; a channel reads its values once, so later edits of the file
// by others show in keys opened later.
class FileSettingsKey final : public SettingsKey {
 public:
  FileSettingsKey(std::shared_ptr<FileSettingsStore::Impl> store, std::string path, bool writable,
                  std::shared_ptr<const SharedDocument> document)
      : store_(std::move(store)),
        path_(std::move(path)),
        writable_(writable),
        snapshot_(std::move(document), path_) {}

  const std::string& Path() const override { return path_; }

  int QueryValue(const std::string& name, size_t max_size, RegValue* value) override {
    if (const RegItem* item = snapshot_.Find(name)) {
      if (item->value.data.size() > max_size) return kRegMoreData;
      if (value) *value = item->value;
      return kRegOk;
    }
    return kRegNotFound;
  }

  int SetValue(const std::string& name, ValueType type, const std::vector<uint8_t>& data) override {
    if (!writable_) return kRegAccessDenied;
    if (!IsWritableValueName(name)) return kRegInvalidParameter;
    RegDocument document;
    int rc = store_->Modify(
        [&](RegDocument* d) {
          RegSetValue(&RegEnsureSection(d, path_), name, RegValue{type, data});
        },
        &document);
    if (rc == kRegOk) snapshot_ = KeySnapshot(Share(std::move(document)), path_);
    return rc;
  }

  int UpdateValue(const std::string& name, ValueType type, size_t max_size,
                  const std::function<bool(std::vector<uint8_t>*)>& change) override {
    if (!writable_) return kRegAccessDenied;
    if (!IsWritableValueName(name)) return kRegInvalidParameter;
    // The current data is taken from the file as re-read under the lock, not
    // from this key's snapshot, which another writer may have overtaken.
    RegDocument document;
    int rc = store_->Modify(
        [&](RegDocument* d) {
          RegSection& section = RegEnsureSection(d, path_);
          std::vector<uint8_t> data;
          if (const RegItem* item = RegFindValue(&section, name);
              item && item->value.data.size() <= max_size) {
            data = item->value.data;
          }
          if (change(&data)) RegSetValue(&section, name, RegValue{type, std::move(data)});
        },
        &document);
    if (rc == kRegOk) snapshot_ = KeySnapshot(Share(std::move(document)), path_);
    return rc;
  }

  int EnumSubKey(uint32_t index, std::string* name) override {
    if (index >= snapshot_.index->subkeys.size()) return kRegNoMoreItems;
    if (name) *name = snapshot_.index->subkeys[index];
    return kRegOk;
  }

  std::vector<std::string> ValueNames() override {
    std::vector<std::string> names;
    if (const RegSection* section = RegFindSection(snapshot_.document->document(), path_)) {
      for (const RegItem& item : section->items) {
        // A repeated name is one value (the parser keeps the later one in place).
        if (item.is_value && snapshot_.Find(item.name) == &item) names.push_back(item.name);
      }
    }
    return names;
  }

  std::unique_ptr<SettingsKey> OpenSubKey(const std::string& name, KeyAccess access,
                                          int* error) override {
    return store_->Open(store_, name.empty() ? path_ : path_ + "\\" + name, access, error);
  }

 private:
  std::shared_ptr<FileSettingsStore::Impl> store_;
  std::string path_;
  bool writable_;
  KeySnapshot snapshot_;
};

}  // namespace

std::unique_ptr<SettingsKey> FileSettingsStore::Impl::Open(const std::shared_ptr<Impl>& self,
                                                           const std::string& key_path,
                                                           KeyAccess access, int* error) {
  int unused;
  if (!error) error = &unused;
  std::vector<std::string> parts;
  if (!SplitKeyPath(key_path, &parts)) {
    *error = access == KeyAccess::kCreate ? kRegInvalidParameter : kRegNotFound;
    return nullptr;
  }
  std::shared_ptr<const SharedDocument> shared;
  if (int rc = LoadShared(&shared); rc != kRegOk) {
    // A file that cannot be read or parsed still opens for reading, showing
    // no values, so that callers go on with their defaults.
    if (access != KeyAccess::kRead) {
      *error = rc;
      return nullptr;
    }
  } else if (!RegKeyExists(shared->document(), key_path)) {
    if (access != KeyAccess::kCreate) {
      *error = kRegNotFound;
      return nullptr;
    }
    RegDocument document;
    if (int rc = Modify([&](RegDocument* d) { RegEnsureSection(d, key_path); }, &document);
        rc != kRegOk) {
      *error = rc;
      return nullptr;
    }
    shared = Share(std::move(document));
  } else if (access != KeyAccess::kRead && CheckWritable() != kRegOk) {
    *error = kRegAccessDenied;
    return nullptr;
  }
  *error = kRegOk;
  const std::string canonical = RegCanonicalPath(shared->document(), key_path);
  return std::make_unique<FileSettingsKey>(self, canonical, access != KeyAccess::kRead,
                                           std::move(shared));
}

FileSettingsStore::FileSettingsStore(std::string path, SettingsProblemLog log)
    : FileSettingsStore(OpenSettingsFile(path), std::move(log)) {}

FileSettingsStore::FileSettingsStore(std::unique_ptr<SettingsFile> file, SettingsProblemLog log)
    : impl_(std::make_shared<Impl>()) {
  impl_->file = std::move(file);
  impl_->log = std::move(log);
}

FileSettingsStore::~FileSettingsStore() = default;

std::unique_ptr<SettingsKey> FileSettingsStore::OpenKey(const std::string& path, KeyAccess access,
                                                        int* error) {
  return impl_->Open(impl_, path, access, error);
}

const std::string& FileSettingsStore::FilePath() const { return impl_->file->Path(); }

std::string FileSettingsStore::CheckFile() {
  RegDocument document;
  if (impl_->Load(&document) == kRegOk) return {};
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->last_problem;
}

std::string FileSettingsStore::DefaultPath() {
  const char* registry = std::getenv("VELLOQUIN_REGISTRY");
  if (registry && *registry) return registry;
  return SystemSettingsPath();
}

}  // namespace velloquin
