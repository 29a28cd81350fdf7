/*
 * Computes a 64-bit hash either over one buffer or over bytes that come in pieces. Both ways share
 * the same steps: four lanes start from the seed, whole 32-byte stripes are mixed into them, and a
 * last step folds in the lanes, the total length and the bytes left over. The streaming class
 * holds back an unfinished stripe, so stripes fall at the same offsets of the input however it is
 * cut.
 */
#include "undo/undo_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// These constants, the rotation counts and the order of the steps all define XXH64. A change to
// any of them changes the values, and undo files already written would no longer match their
// checksums.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;
constexpr std::size_t kStripe = 32;

// Little-endian reads from any alignment; the hash is defined on
// little-endian words whatever the processor. Where the processor is
// little-endian a copy is the one load the hot loop needs.
uint64_t read64(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t value = 0;
    std::memcpy(&value, p, sizeof value);
    return value;
  } else {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
    return value;
  }
}

uint32_t read32(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t value = 0;
    std::memcpy(&value, p, sizeof value);
    return value;
  } else {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
}

// Unsigned arithmetic wraps modulo 2^64 here and throughout, and the hash counts on it.
uint64_t round(uint64_t lane, uint64_t input) {
  lane += input * kPrime2;
  lane = std::rotl(lane, 31);
  return lane * kPrime1;
}

uint64_t merge_round(uint64_t hash, uint64_t lane) {
  hash ^= round(0, lane);
  return hash * kPrime1 + kPrime4;
}

std::array<uint64_t, 4> start_lanes(uint64_t seed) {
  return {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
}

// Whole stripes of `p`, as many as `n` holds; gives the bytes consumed.
std::size_t consume_stripes(std::array<uint64_t, 4>& lanes, const unsigned char* p,
                            std::size_t n) {
  uint64_t v1 = lanes[0];
  uint64_t v2 = lanes[1];
  uint64_t v3 = lanes[2];
  uint64_t v4 = lanes[3];
  std::size_t done = 0;
  // `done` never passes `n`, so the subtraction cannot wrap. 70 bytes give two stripes and a
  // return of 64, leaving 6 to the caller.
  for (; n - done >= kStripe; done += kStripe) {
    v1 = round(v1, read64(p + done));
    v2 = round(v2, read64(p + done + 8));
    v3 = round(v3, read64(p + done + 16));
    v4 = round(v4, read64(p + done + 24));
  }
  lanes = {v1, v2, v3, v4};
  return done;
}

// The hash from the lanes (when a stripe was consumed), the total length and
// the last bytes, fewer than one stripe.
uint64_t finish(const std::array<uint64_t, 4>& lanes, uint64_t seed, uint64_t total,
                const unsigned char* tail, std::size_t n) {
  uint64_t hash = 0;
  // The total decides, not `n`: a stream of 64 bytes ends with no tail, yet its lanes hold two
  // stripes.
  if (total >= kStripe) {
    hash = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) +
           std::rotl(lanes[3], 18);
    for (const uint64_t lane : lanes) hash = merge_round(hash, lane);
  } else {
    hash = seed + kPrime5;
  }
  hash += total;
  std::size_t at = 0;
  // A tail of 31 bytes goes as three 8-byte words, one 4-byte word and three single bytes.
  for (; n - at >= 8; at += 8) {
    hash ^= round(0, read64(tail + at));
    hash = std::rotl(hash, 27) * kPrime1 + kPrime4;
  }
  if (n - at >= 4) {
    hash ^= static_cast<uint64_t>(read32(tail + at)) * kPrime1;
    hash = std::rotl(hash, 23) * kPrime2 + kPrime3;
    at += 4;
  }
  for (; at < n; ++at) {
    hash ^= tail[at] * kPrime5;
    hash = std::rotl(hash, 11) * kPrime1;
  }
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace

uint64_t hash64(const void* data, std::size_t n, uint64_t seed) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::array<uint64_t, 4> lanes = start_lanes(seed);
  // With `n` 0 nothing is read, so `data` may be null.
  const std::size_t done = n == 0 ? 0 : consume_stripes(lanes, p, n);
  return finish(lanes, seed, n, p + done, n - done);
}

Hash64::Hash64(uint64_t seed) : lanes_(start_lanes(seed)), seed_(seed) {}

void Hash64::update(const void* data, std::size_t n) {
  // An empty piece may come with a null pointer, which memcpy must not be given even for a size of
  // 0.
  if (n == 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  total_ += n;
  if (pending_size_ > 0) {
    // With 20 bytes pending and 50 coming, 12 fill the stripe; of the 38 left, 32 are consumed
    // directly and 6 become pending.
    const std::size_t take = std::min(n, kStripe - pending_size_);
    std::memcpy(pending_.data() + pending_size_, p, take);
    pending_size_ += take;
    p += take;
    n -= take;
    if (pending_size_ < kStripe) return;
    consume_stripes(lanes_, pending_.data(), kStripe);
    pending_size_ = 0;
  }
  const std::size_t done = consume_stripes(lanes_, p, n);
  // Nothing is pending at this point, so the leftover goes to the front. Fewer than 32 bytes stay
  // pending between calls, as finish() needs of its tail.
  if (done < n) {
    std::memcpy(pending_.data(), p + done, n - done);
    pending_size_ = n - done;
  }
}

uint64_t Hash64::digest() const {
  return finish(lanes_, seed_, total_, pending_.data(), pending_size_);
}
