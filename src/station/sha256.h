// SHA-256, for the record's fingerprint of each firmware image. The core
// links no crypto library and needs nothing but this one hash of a local
// file, so it carries its own (checked against the published test vectors).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velloquin {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  // The digest; the object is spent afterwards.
  std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t total_bytes_ = 0;
};

// 64 lower-case hexadecimal digits.
std::string HexDigest(const std::array<uint8_t, 32>& digest);
std::string Sha256Hex(const std::string& bytes);

// The size and SHA-256 of a regular file; false when it cannot be read whole.
bool HashFile(const std::string& path, uint64_t* size, std::string* sha256_hex);

}  // namespace velloquin
