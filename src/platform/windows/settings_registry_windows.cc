// The settings store on the registry (see settings_registry_windows.h for
// how the machine's keys and the user's copy of them are combined).
//
// Key names, value names and text values (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ) are UTF-8 on this side, as every path and name in the
// station is, and UTF-16 in the registry, so that a firmware path in a
// folder named with accents is the same path in the registry editor and in
// the file calls. For ASCII text the bytes are those of the registry's ANSI
// calls, terminating zero included. Numbers and binary values are their
// bytes. The 64-bit view of the registry is the one read and written: a key
// path means what it means in the registry editor.
#include "platform/windows/settings_registry_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/text_case.h"
#include "platform/windows/win_error.h"

namespace velloquin {
namespace {

// Longest key name and value name the registry allows, with the zero byte.
constexpr DWORD kMaxKeyName = 256;
constexpr DWORD kMaxValueName = 16384;
// Serialises UpdateValue across every running station of this session.
constexpr char kUpdateMutexName[] = "Local\\Velloquin.SettingsUpdate";

struct RootName {
  const char* name;
  const char* short_name;
  HKEY key;
};

const RootName* FindRoot(std::string_view name) {
  static const RootName kRoots[] = {
      {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
      {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
      {"HKEY_USERS", "HKU", HKEY_USERS},
      {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
      {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
  };
  for (const RootName& root : kRoots) {
    if (EqualsNoCase(name, root.name) || EqualsNoCase(name, root.short_name)) return &root;
  }
  return nullptr;
}

// A key path taken apart: its root's full name and the path below it.
struct KeyPath {
  std::string root;   // "HKEY_LOCAL_MACHINE"
  std::string below;  // "SOFTWARE\Quorvane", empty for the root itself
  std::string Full() const { return below.empty() ? root : root + "\\" + below; }
};

// False for an unknown root or an empty part ("A\\B", a trailing "\").
bool SplitPath(const std::string& path, KeyPath* out) {
  const size_t slash = path.find('\\');
  const RootName* root = FindRoot(std::string_view(path).substr(0, slash));
  if (!root) return false;
  out->root = root->name;
  out->below = slash == std::string::npos ? "" : path.substr(slash + 1);
  if (slash != std::string::npos) {
    for (size_t start = 0;;) {
      const size_t end = out->below.find('\\', start);
      if (end == start || start == out->below.size()) return false;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return true;
}

// `base` (a root, or a key standing in for one) with `below` appended.
std::string Under(const std::string& base, const std::string& below) {
  return below.empty() ? base : base + "\\" + below;
}

bool IsSoftwareKey(const std::string& below) {
  return EqualsNoCase(below, "SOFTWARE") || StartsWithNoCase(below, "SOFTWARE\\");
}

// An open key, closed with its owner.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HKEY key) : key_(key) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
  }
  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  void Reset() {
    if (key_) ::RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

enum class Mode { kRead, kWrite, kCreate };

enum class WriteTo { kNothing, kMachine, kUser };

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::wstring Wide(const std::string& text) { return WideFromUtf8(text); }

// The bytes that the registry keeps for a value as this side holds it.
std::vector<uint8_t> StoredBytes(DWORD type, const std::vector<uint8_t>& data) {
  if (!IsText(type)) return data;
  const std::wstring wide = Wide(std::string(data.begin(), data.end()));
  std::vector<uint8_t> bytes(wide.size() * sizeof(wchar_t));
  std::memcpy(bytes.data(), wide.data(), bytes.size());
  return bytes;
}

// Reads a value of at most max_size bytes (as this side holds it) from one key.
LONG ReadValue(HKEY key, const std::string& name, size_t max_size, RegValue* value) {
  const std::wstring wide_name = Wide(name);
  for (;;) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG rc = ::RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    // Each UTF-16 unit of a text gives at least one byte of UTF-8.
    if ((IsText(type) ? size / sizeof(wchar_t) : size) > max_size) return ERROR_MORE_DATA;
    std::vector<uint8_t> data(std::max<DWORD>(size, 1));
    rc = ::RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, data.data(), &size);
    if (rc == ERROR_MORE_DATA) continue;  // it grew in between
    if (rc != ERROR_SUCCESS) return rc;
    data.resize(size);
    if (IsText(type)) {
      std::wstring wide(size / sizeof(wchar_t), L'\0');
      std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
      const std::string text = Utf8FromWide(wide);
      data.assign(text.begin(), text.end());
      if (data.size() > max_size) return ERROR_MORE_DATA;
    }
    if (value) *value = RegValue{static_cast<ValueType>(type), std::move(data)};
    return ERROR_SUCCESS;
  }
}

std::vector<std::string> SubKeyNames(HKEY key) {
  std::vector<std::string> names;
  wchar_t name[kMaxKeyName];
  for (DWORD index = 0;; ++index) {
    DWORD length = kMaxKeyName;
    if (::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return names;
    }
    names.push_back(Utf8FromWide(std::wstring(name, length)));
  }
}

std::vector<std::string> ValueNamesOf(HKEY key) {
  std::vector<std::string> names;
  std::vector<wchar_t> name(kMaxValueName);
  for (DWORD index = 0;; ++index) {
    DWORD length = kMaxValueName;
    if (::RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return names;
    }
    names.push_back(Utf8FromWide(std::wstring(name.data(), length)));
  }
}

// `first`, then those of `second` that `first` does not name.
std::vector<std::string> Merged(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  const size_t own = first.size();
  for (const std::string& name : second) {
    if (std::none_of(first.begin(), first.begin() + own,
                     [&](const std::string& known) { return EqualsNoCase(known, name); })) {
      first.push_back(name);
    }
  }
  return first;
}

// Holds the named mutex (when it could be made) and the process's own.
class UpdateLock {
 public:
  UpdateLock() : local_(LocalMutex()) {
    mutex_ = ::CreateMutexA(nullptr, FALSE, kUpdateMutexName);
    if (mutex_) {
      const DWORD waited = ::WaitForSingleObject(mutex_, INFINITE);
      // An abandoned mutex is owned all the same; its former owner was
      // between a read and a write, which the registry left consistent.
      owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ~UpdateLock() {
    if (owned_) ::ReleaseMutex(mutex_);
    if (mutex_) ::CloseHandle(mutex_);
  }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  static std::mutex& LocalMutex() {
    static std::mutex mutex;
    return mutex;
  }
  std::lock_guard<std::mutex> local_;
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
};

}  // namespace

struct RegistrySettingsStore::Impl {
  SettingsProblemLog log;
  RegistryRoots roots;
  std::atomic<bool> told_user_copy{false};

  // Opens the key at a real path ("HKEY_CURRENT_USER\Software\...").
  LONG OpenReal(const std::string& real, Mode mode, Handle* out) const {
    KeyPath at;
    if (!SplitPath(real, &at)) return ERROR_FILE_NOT_FOUND;
    HKEY root = FindRoot(at.root)->key;
    if (mode != Mode::kRead && roots.refuse_write) {
      // As the registry does: a missing key is missing before it is refused.
      if (int refused = roots.refuse_write(real)) {
        if (mode == Mode::kCreate) return refused;
        Handle exists;
        const LONG rc = OpenReal(real, Mode::kRead, &exists);
        return rc == ERROR_SUCCESS ? refused : rc;
      }
    }
    HKEY key = nullptr;
    LONG rc;
    const std::wstring below = Wide(at.below);
    if (mode == Mode::kCreate) {
      rc = ::RegCreateKeyExW(root, below.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    } else {
      rc = ::RegOpenKeyExW(root, below.c_str(), 0,
                           mode == Mode::kRead ? KEY_READ : KEY_READ | KEY_WRITE, &key);
    }
    if (rc == ERROR_SUCCESS) *out = Handle(key);
    return rc;
  }

  // Tells once that settings go to the user's copy of a machine's key.
  void TellUserCopy(const std::string& machine, const std::string& user, LONG refused) {
    if (told_user_copy.exchange(true) || !log) return;
    log("Settings: " + machine + " cannot be written by this user, " +
        WindowsErrorText(static_cast<unsigned long>(refused)) +
        "; settings are saved for this user in " + user);
  }

  std::unique_ptr<SettingsKey> Open(const std::shared_ptr<Impl>& self, const std::string& path,
                                    KeyAccess access, int* error);
};

namespace {

class RegistryKey final : public SettingsKey {
 public:
  struct Parts {
    std::string path;  // as the caller named it, its root spelled out
    Handle machine;    // the key itself, or the machine's layer
    Handle user;       // the user's layer of a machine's SOFTWARE key
    WriteTo write_to = WriteTo::kNothing;
    bool user_writable = false;
    std::string machine_real;  // real paths, for creating the user's copy and
    std::string user_real;     // for telling the operator where writes go
    LONG machine_refused = ERROR_SUCCESS;
  };

  RegistryKey(std::shared_ptr<RegistrySettingsStore::Impl> store, Parts parts)
      : store_(std::move(store)), parts_(std::move(parts)) {}

  const std::string& Path() const override { return parts_.path; }

  int QueryValue(const std::string& name, size_t max_size, RegValue* value) override {
    LONG rc = ERROR_FILE_NOT_FOUND;
    if (parts_.user) rc = ReadValue(parts_.user.get(), name, max_size, value);
    if (rc == ERROR_FILE_NOT_FOUND && parts_.machine) {
      rc = ReadValue(parts_.machine.get(), name, max_size, value);
    }
    return static_cast<int>(rc);
  }

  int SetValue(const std::string& name, ValueType type, const std::vector<uint8_t>& data) override {
    HKEY target = nullptr;
    if (LONG rc = WriteTarget(&target); rc != ERROR_SUCCESS) return static_cast<int>(rc);
    static const uint8_t kNoBytes = 0;
    const std::wstring wide_name = Wide(name);
    const std::vector<uint8_t> stored = StoredBytes(static_cast<DWORD>(type), data);
    const LONG rc = ::RegSetValueExW(target, wide_name.c_str(), 0, static_cast<DWORD>(type),
                                     stored.empty() ? &kNoBytes : stored.data(),
                                     static_cast<DWORD>(stored.size()));
    // The user's own copy of a value written to the machine's key would hide
    // it from this user: what was written last is what is read.
    if (rc == ERROR_SUCCESS && parts_.write_to == WriteTo::kMachine && parts_.user_writable) {
      ::RegDeleteValueW(parts_.user.get(), wide_name.c_str());
    }
    return static_cast<int>(rc);
  }

  int UpdateValue(const std::string& name, ValueType type, size_t max_size,
                  const std::function<bool(std::vector<uint8_t>*)>& change) override {
    if (parts_.write_to == WriteTo::kNothing) return kRegAccessDenied;
    UpdateLock lock;
    return SettingsKey::UpdateValue(name, type, max_size, change);
  }

  int EnumSubKey(uint32_t index, std::string* name) override {
    if (!(parts_.user && parts_.machine)) {
      HKEY key = parts_.user ? parts_.user.get() : parts_.machine.get();
      wchar_t buffer[kMaxKeyName];
      DWORD length = kMaxKeyName;
      const LONG rc =
          ::RegEnumKeyExW(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_SUCCESS && name) *name = Utf8FromWide(std::wstring(buffer, length));
      return static_cast<int>(rc);
    }
    // Both layers: their names, the user's first, taken when the listing
    // starts so that the indexes stay put while it goes on.
    if (index == 0 || !subkeys_) {
      subkeys_ = Merged(SubKeyNames(parts_.user.get()), SubKeyNames(parts_.machine.get()));
    }
    if (index >= subkeys_->size()) return kRegNoMoreItems;
    if (name) *name = (*subkeys_)[index];
    return kRegOk;
  }

  std::vector<std::string> ValueNames() override {
    std::vector<std::string> names;
    if (parts_.user) names = ValueNamesOf(parts_.user.get());
    if (parts_.machine) names = Merged(std::move(names), ValueNamesOf(parts_.machine.get()));
    return names;
  }

  std::unique_ptr<SettingsKey> OpenSubKey(const std::string& name, KeyAccess access,
                                          int* error) override {
    return store_->Open(store_, name.empty() ? parts_.path : parts_.path + "\\" + name, access,
                        error);
  }

 private:
  // The key that writes go to; the user's copy is created at the first.
  LONG WriteTarget(HKEY* target) {
    switch (parts_.write_to) {
      case WriteTo::kNothing:
        return ERROR_ACCESS_DENIED;
      case WriteTo::kMachine:
        *target = parts_.machine.get();
        return ERROR_SUCCESS;
      case WriteTo::kUser:
        break;
    }
    if (!parts_.user_writable) {
      Handle created;
      if (LONG rc = store_->OpenReal(parts_.user_real, Mode::kCreate, &created);
          rc != ERROR_SUCCESS) {
        return rc;
      }
      parts_.user = std::move(created);
      parts_.user_writable = true;
      subkeys_.reset();
    }
    if (parts_.machine_refused != ERROR_SUCCESS) {
      store_->TellUserCopy(parts_.machine_real, parts_.user_real, parts_.machine_refused);
    }
    *target = parts_.user.get();
    return ERROR_SUCCESS;
  }

  std::shared_ptr<RegistrySettingsStore::Impl> store_;
  Parts parts_;
  std::optional<std::vector<std::string>> subkeys_;
};

}  // namespace

std::unique_ptr<SettingsKey> RegistrySettingsStore::Impl::Open(const std::shared_ptr<Impl>& self,
                                                               const std::string& path,
                                                               KeyAccess access, int* error) {
  int unused;
  if (!error) error = &unused;
  KeyPath named;
  if (!SplitPath(path, &named)) {
    *error = access == KeyAccess::kCreate ? kRegInvalidParameter : kRegNotFound;
    return nullptr;
  }
  const Mode mode = access == KeyAccess::kRead     ? Mode::kRead
                    : access == KeyAccess::kCreate ? Mode::kCreate
                                                   : Mode::kWrite;
  const bool machine_root = named.root == "HKEY_LOCAL_MACHINE";
  RegistryKey::Parts parts;
  parts.path = named.Full();
  parts.machine_real = Under(machine_root ? roots.machine : named.root, named.below);

  // Any key but a machine's SOFTWARE key: the registry's alone.
  if (!machine_root || !IsSoftwareKey(named.below)) {
    const LONG rc = OpenReal(parts.machine_real, mode, &parts.machine);
    *error = static_cast<int>(rc);
    if (rc != ERROR_SUCCESS) return nullptr;
    parts.write_to = mode == Mode::kRead ? WriteTo::kNothing : WriteTo::kMachine;
    return std::make_unique<RegistryKey>(self, std::move(parts));
  }

  parts.user_real = Under(roots.user, named.below);
  LONG machine_rc = OpenReal(parts.machine_real, mode, &parts.machine);
  LONG user_rc = ERROR_FILE_NOT_FOUND;
  if (mode == Mode::kRead || machine_rc == ERROR_SUCCESS) {
    parts.write_to = mode == Mode::kRead ? WriteTo::kNothing : WriteTo::kMachine;
    // A writer opens the user's layer for writing too, so that the values it
    // writes to the machine's key can be taken out of it; reading it is
    // enough where that fails.
    if (mode != Mode::kRead) {
      parts.user_writable = OpenReal(parts.user_real, Mode::kWrite, &parts.user) == ERROR_SUCCESS;
    }
    if (!parts.user_writable) user_rc = OpenReal(parts.user_real, Mode::kRead, &parts.user);
  } else {
    // The machine's key cannot be written (or is not there): it is read
    // where it can be, and the user's copy takes the writes.
    parts.write_to = WriteTo::kUser;
    if (machine_rc != ERROR_FILE_NOT_FOUND) {
      parts.machine_refused = machine_rc;
      OpenReal(parts.machine_real, Mode::kRead, &parts.machine);
    }
    user_rc = OpenReal(parts.user_real, mode, &parts.user);
    parts.user_writable = user_rc == ERROR_SUCCESS;
    if (mode == Mode::kCreate && !parts.user_writable) {
      *error = static_cast<int>(user_rc);
      return nullptr;
    }
    if (mode == Mode::kCreate && machine_rc != ERROR_FILE_NOT_FOUND) {
      TellUserCopy(parts.machine_real, parts.user_real, machine_rc);
    }
  }
  if (!parts.machine && !parts.user) {
    *error = static_cast<int>(machine_rc != ERROR_FILE_NOT_FOUND ? machine_rc : user_rc);
    return nullptr;
  }
  *error = kRegOk;
  return std::make_unique<RegistryKey>(self, std::move(parts));
}

RegistrySettingsStore::RegistrySettingsStore(SettingsProblemLog log, RegistryRoots roots)
    : impl_(std::make_shared<Impl>()) {
  impl_->log = std::move(log);
  impl_->roots = std::move(roots);
}

RegistrySettingsStore::~RegistrySettingsStore() = default;

std::unique_ptr<SettingsKey> RegistrySettingsStore::OpenKey(const std::string& path,
                                                            KeyAccess access, int* error) {
  return impl_->Open(impl_, path, access, error);
}

}  // namespace velloquin
