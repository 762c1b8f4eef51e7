/*
 * Makes a new folder under the system temporary folder named from the prefix, a per-process random
 * tag, "-" and a counter; gives an empty path on failure.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <random>

namespace velloquin::testing_support {

std::filesystem::path MakeUniqueTempDir(const std::string& prefix) {
  static std::atomic<uint32_t> counter{0};
  static const uint64_t process_tag = std::random_device{}();
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  // A taken name just advances the counter, for up to 100 tries.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        base / (prefix + std::to_string(process_tag) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(candidate, error)) return candidate;
  }
  return {};
}

}  // namespace velloquin::testing_support
