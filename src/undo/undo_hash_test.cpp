#include "undo/undo_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<unsigned char> pattern(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
  return bytes;
}

struct Vector {
  std::size_t length;
  uint64_t seed;
  uint64_t hash;
};

// Values of the reference implementation (libxxhash 0.8) over pattern(n),
// across the lengths where the stripes, the 8-byte, 4-byte and single-byte
// tails take over.
constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ULL;
const Vector kVectors[] = {
    {0, 0, 0xef46db3751d8e999ULL},    {0, kSeed, 0xc4349fc93c010000ULL},
    {1, 0, 0xa96c7f0ce858bbb7ULL},    {1, kSeed, 0x585882422a6165e7ULL},
    {3, 0, 0xbed43740ee6332bbULL},    {4, 0, 0xfa212ae44b3bb23dULL},
    {4, kSeed, 0xa65107f22943365aULL}, {7, 0, 0x2744460dd675d2c0ULL},
    {8, 0, 0x994b676b71ce94ddULL},    {8, kSeed, 0xce592d5f53e192ecULL},
    {15, 0, 0x09e6451ed2ff8b1dULL},   {31, 0, 0x6711d55e306b5d8fULL},
    {31, kSeed, 0x24c4e99ab0404b5eULL}, {32, 0, 0x07f7b8e3bc5d6e25ULL},
    {32, kSeed, 0x046e99bbda1a814bULL}, {33, 0, 0x09f85eeb4e1cbe9fULL},
    {33, kSeed, 0xd7fe2bfee6e4cdedULL}, {63, 0, 0xb7c9968c066cb6a5ULL},
    {64, 0, 0x50d4159a0411632eULL},   {64, kSeed, 0xa768f350a8e4fcf6ULL},
    {100, 0, 0x9ddada11d3dc2d8fULL},  {100, kSeed, 0x35546bd9a4779ae4ULL},
    {1000, 0, 0x0bf0bdbcc82eb373ULL}, {1000, kSeed, 0x3ecb5d7b5e7c64cfULL},
};

TEST(Hash64Test, MatchesTheReferenceValues) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(testing::Message() << v.length << " bytes, seed " << v.seed);
    const auto bytes = pattern(v.length);
    EXPECT_EQ(hash64(bytes.data(), bytes.size(), v.seed), v.hash);
  }
  EXPECT_EQ(hash64("abc", 3, 0), 0x44bc2cf5ad770999ULL);
}

// Every split of the input into pieces gives the one-call value: pieces
// that fill the pending stripe, cross it, or come empty.
TEST(Hash64Test, StreamingGivesTheSameValueForEverySplit) {
  const auto bytes = pattern(1000);
  for (const std::size_t step : {1U, 3U, 7U, 31U, 32U, 33U, 100U, 999U}) {
    SCOPED_TRACE(step);
    Hash64 hash(kSeed);
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      hash.update(bytes.data() + at, std::min(step, bytes.size() - at));
      hash.update(bytes.data(), 0);
    }
    EXPECT_EQ(hash.digest(), 0x3ecb5d7b5e7c64cfULL);
    EXPECT_EQ(hash.length(), 1000U);
  }
  // A digest in between leaves the state as it was.
  Hash64 hash(0);
  hash.update(bytes.data(), 40);
  EXPECT_EQ(hash.digest(), hash64(bytes.data(), 40, 0));
  hash.update(bytes.data() + 40, 60);
  EXPECT_EQ(hash.digest(), 0x9ddada11d3dc2d8fULL);
}

}  // namespace
