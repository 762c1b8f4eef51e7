// A temporary folder for one test, removed with everything in it afterwards.
// Portable: the name comes from a random number and a counter, and the folder
// is created with std::filesystem (which refuses a name that already exists,
// so two test programs running at once never share one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velloquin::testing_support {

// A new, empty folder under the system's temporary folder whose name begins
// with `prefix`. Empty path when none could be made.
std::filesystem::path MakeUniqueTempDir(const std::string& prefix);

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "velloquin_test_")
      : path_(MakeUniqueTempDir(prefix)) {}
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder with a trailing separator, as the boot directory is given.
  std::string Path() const { return path_.string() + "/"; }
  const std::filesystem::path& Dir() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return File(name);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace velloquin::testing_support
