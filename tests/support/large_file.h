// Files past 2 and 4 GiB for the tests, made in moments: the bytes a test
// does not write are a hole that the file system keeps no blocks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_dbf {

constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;

// Gives the file at `path` the size `size`: the bytes past what it holds are
// zeros, a hole where the file system has them. Returns "" when done, else
// why not, for the test's skip. On Windows (and under Wine) the file may
// take all its bytes on the disk, so there it is made only where the disk
// has room for the whole of it and a little more.
std::string make_sparse(const std::filesystem::path& path, std::uintmax_t size);

// Bytes the file system has given the file at `path`, or -1. Only once the
// file's writes are on the disk (sync_file) is the figure settled: a file
// system may give blocks (for its extent tree, say) when it writes them out.
long long allocated_bytes(const std::filesystem::path& path);

// Has the platform put the file's writes on its device.
void sync_file(const std::filesystem::path& path);

// The first `count` bytes of the file at `path` (fewer where it ends).
std::vector<uint8_t> read_head(const std::filesystem::path& path, std::size_t count);

// The `count` bytes at `offset` of the file at `path` (fewer where it ends).
std::vector<uint8_t> read_at(const std::filesystem::path& path, std::uintmax_t offset,
                             std::size_t count);

}  // namespace testing_dbf
