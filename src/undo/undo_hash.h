// The 64-bit hash of the undo file: XXH64 (Yann Collet's xxHash, 64-bit
// variant), written out here because the standard library offers no hash
// whose value is stable across builds and platforms.
//
// Why this one: an in-place repair hashes every byte of the table that it
// does not rewrite, on every run, so the hash must keep up with a read from
// the page cache. XXH64 runs at several GB/s on plain 64-bit integer
// arithmetic (four independent lanes of multiply-rotate), needs no table or
// processor extension, and its output is fixed by a public reference with
// published vectors. It is no defence against someone who crafts a file on
// purpose; it tells a changed byte from an unchanged one, and a damaged undo
// file from an intact one, with a chance of 2^-64 of being fooled by chance.
//
// The undo file uses it with a different seed for each purpose (undo_format.h),
// so that no value of one kind can stand for another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The hash of `n` bytes at `data` in one call.
uint64_t hash64(const void* data, std::size_t n, uint64_t seed);

// The same hash over bytes that arrive in pieces: any split of the input
// into update() calls gives the value of one hash64() over all of it.
class Hash64 {
 public:
  explicit Hash64(uint64_t seed);

  void update(const void* data, std::size_t n);
  // The hash of everything given so far; the state is unchanged, so more
  // bytes may follow.
  uint64_t digest() const;
  uint64_t length() const { return total_; }

 private:
  std::array<uint64_t, 4> lanes_;
  uint64_t seed_;
  uint64_t total_ = 0;
  std::array<unsigned char, 32> pending_{};
  std::size_t pending_size_ = 0;
};
