/*
 * Checks the SHA-256 code three ways: Sha256Hex against the published vectors, the incremental
 * Sha256 with Update and Finish against the one-shot digest, and HashFile, which gives a file's
 * size and hex digest and fails on a missing path or a folder.
 */
#include "station/sha256.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velloquin {
namespace {

// The published test vectors, and lengths around the padding boundary fed in
// pieces of odd sizes.
TEST(Sha256, PublishedVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input.size();
}

TEST(Sha256, PiecesGiveTheSameDigestAsTheWhole) {
  // The lengths sit around the padding limits: up to 55 bytes the length fits in the last 64-byte
  // block, from 56 it needs another, and likewise at 119 and 120.
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    std::string input(length, '\0');
    // Varied bytes, so a piece fed at the wrong place changes the digest.
    for (size_t i = 0; i < length; ++i) input[i] = static_cast<char>(i * 7 + 3);
    Sha256 hash;
    // Pieces of 13 bytes, the last one shorter, put the piece boundaries at varied offsets inside
    // the 64-byte blocks.
    for (size_t at = 0; at < length; at += 13) {
      hash.Update(input.data() + at, std::min<size_t>(13, length - at));
    }
    EXPECT_EQ(HexDigest(hash.Finish()), Sha256Hex(input)) << length;
  }
}

TEST(Sha256, HashFileGivesSizeAndDigestOrFails) {
  testing_support::TempDir dir;
  std::string path = dir.Write("image.bot", std::string("abc"));
  uint64_t size = 0;
  std::string digest;
  ASSERT_TRUE(HashFile(path, &size, &digest));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(digest, Sha256Hex("abc"));
  // On failure only the return value is checked, not the size and digest outputs.
  EXPECT_FALSE(HashFile(dir.File("missing.bot"), &size, &digest));
  EXPECT_FALSE(HashFile(dir.Path(), &size, &digest));  // a folder
}

}  // namespace
}  // namespace velloquin
