/*
 * Resizes, measures, flushes and reads back files named by path, with a Win32 and a POSIX branch
 * where the standard library offers no call. Nothing is kept between calls. Failures come back as
 * values (a message, -1 or a short vector), so that a test can decide to skip; sync_file alone
 * reports nothing.
 */
#include "support/large_file.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testing_dbf {

std::string make_sparse(const std::filesystem::path& path, std::uintmax_t size) {
  std::error_code error;
#if defined(_WIN32)
  // Room for the file and as much again for the test's own copies and the
  // rest of the machine.
  const std::filesystem::space_info room = std::filesystem::space(path.parent_path(), error);
  // error is tested first because a failed space() sets its figures to the largest value, which
  // would pass for ample room.
  if (error || room.available < 2 * size) {
    return "not enough free space for a file of " + std::to_string(size) +
           " bytes that this platform may write whole";
  }
#endif
  std::filesystem::resize_file(path, size, error);
  // The first test must read resize_file's outcome before file_size overwrites error with its own.
  if (error || std::filesystem::file_size(path, error) != size || error) {
    return "this file system cannot hold a file of " + std::to_string(size) + " bytes";
  }
  return "";
}

long long allocated_bytes(const std::filesystem::path& path) {
#if defined(_WIN32)
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  FILE_STANDARD_INFO info{};
  const bool known = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info));
  CloseHandle(file);
  return known ? info.AllocationSize.QuadPart : -1;
#else
  struct stat st {};
  // st_blocks counts units of 512 bytes, whatever the file system's own block size: 8 means 4096
  // bytes.
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
#endif
}

void sync_file(const std::filesystem::path& path) {
#if defined(_WIN32)
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(file);
  CloseHandle(file);
#else
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
#endif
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
  // A short read sets the fail state, and gcount tells how much arrived: 16 bytes asked at offset
  // 4 of a 10-byte file leave 6. A file that did not open leaves none.
  bytes.resize(in ? count : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace testing_dbf
