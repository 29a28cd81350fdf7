#include "support/large_file.h"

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

}  // namespace testing_dbf
