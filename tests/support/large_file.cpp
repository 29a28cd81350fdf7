#include "support/large_file.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace testing_dbf {

std::string make_sparse(const std::filesystem::path& path, std::uintmax_t size) {
  std::error_code error;
#if defined(_WIN32)
  // Room for the file and as much again for the test's own copies and the
  // rest of the machine.
  const std::filesystem::space_info room = std::filesystem::space(path.parent_path(), error);
  if (error || room.available < 2 * size) {
    return "not enough free space for a file of " + std::to_string(size) +
           " bytes that this platform may write whole";
  }
#endif
  std::filesystem::resize_file(path, size, error);
  if (error || std::filesystem::file_size(path, error) != size || error) {
    return "this file system cannot hold a file of " + std::to_string(size) + " bytes";
  }
  return "";
}

std::vector<uint8_t> read_head(const std::filesystem::path& path, std::size_t count) {
  return read_at(path, 0, count);
}

std::vector<uint8_t> read_at(const std::filesystem::path& path, std::uintmax_t offset,
                             std::size_t count) {
  std::vector<uint8_t> bytes(count);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(in ? count : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace testing_dbf
