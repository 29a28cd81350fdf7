#include "support/file_blocks.h"

#include <cerrno>
#include <cstdio>

#include "support/file_slots.h"
#include "support/os_files.h"
#include "support/stream_position.h"

// POSIX systems transfer at an offset without moving the file; elsewhere
// (Windows) the stream moves there and back.
#if !defined(_WIN32) && __has_include(<unistd.h>)
#include <unistd.h>
#define HDRMEDIC_POSITIONED_IO 1
#endif

namespace {

bool empty_stream_buffer(std::FILE* stream) {
#if defined(__GLIBC__)
  const int result = fflush_unlocked(stream);
#else
  const int result = std::fflush(stream);
#endif
  if (result == 0) return true;
  std::clearerr(stream);
  return false;
}

// The bytes moved before a failure count; a failure with none is -1.
int64_t transferred(std::size_t done, bool failed) {
  if (failed && done == 0) return -1;
  return static_cast<int64_t>(done);
}

#if defined(HDRMEDIC_POSITIONED_IO)

template <typename Transfer>
int64_t positioned(int fd, std::size_t n, int64_t offset, bool stop_at_zero, Transfer transfer) {
  std::size_t done = 0;
  bool failed = false;
  while (done < n) {
    const ssize_t count = transfer(fd, done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (count < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (count == 0 && stop_at_zero) break;
    if (count == 0) {
      failed = true;
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  return transferred(done, failed);
}

#else

// Without positioned calls the stream itself moves to the offset and back to
// the position the layer keeps, in 64 bits (a long has 32 on Windows).
template <typename Transfer>
int64_t through_stream(int16_t slot, std::FILE* stream, int64_t offset, Transfer transfer) {
  const int64_t kept = fs_tell(slot);
  if (kept < 0 || offset < 0) return -1;
  if (stream_seek(stream, offset, SEEK_SET) != 0) {
    std::clearerr(stream);
    return -1;
  }
  const std::size_t done = transfer(stream);
  const bool failed = std::ferror(stream) != 0;
  std::clearerr(stream);
  if (stream_seek(stream, kept, SEEK_SET) != 0) {
    std::clearerr(stream);
    return -1;
  }
  return transferred(done, failed);
}

#endif

std::FILE* ready_stream(int16_t slot, const void* buffer, std::size_t n, int64_t offset) {
  if ((buffer == nullptr && n > 0) || offset < 0) return nullptr;
  std::FILE* stream = fs_stream(slot);
  if (stream == nullptr || !empty_stream_buffer(stream)) return nullptr;
  return stream;
}

}  // namespace

int64_t fs_read_at(int16_t slot, void* buffer, std::size_t n, int64_t offset) {
  std::FILE* stream = ready_stream(slot, buffer, n, offset);
  if (stream == nullptr) return -1;
  auto* bytes = static_cast<char*>(buffer);
#if defined(HDRMEDIC_POSITIONED_IO)
  return positioned(fileno(stream), n, offset, true, [&](int fd, std::size_t done, off_t at) {
    return pread(fd, bytes + done, n - done, at);
  });
#else
  return through_stream(slot, stream, offset,
                        [&](std::FILE* s) { return std::fread(bytes, 1, n, s); });
#endif
}

int64_t fs_write_at(int16_t slot, const void* buffer, std::size_t n, int64_t offset) {
  std::FILE* stream = ready_stream(slot, buffer, n, offset);
  if (stream == nullptr) return -1;
  // A write that would start past the file's end would leave a hole of
  // whatever size before it: refused. The stream's writes are out already.
  const int64_t size = os_file_size(stream);
  if (size < 0 || offset > size) return -1;
  const auto* bytes = static_cast<const char*>(buffer);
#if defined(HDRMEDIC_POSITIONED_IO)
  return positioned(fileno(stream), n, offset, false, [&](int fd, std::size_t done, off_t at) {
    return pwrite(fd, bytes + done, n - done, at);
  });
#else
  return through_stream(slot, stream, offset, [&](std::FILE* s) {
    const std::size_t done = std::fwrite(bytes, 1, n, s);
    return std::fflush(s) == 0 ? done : 0;
  });
#endif
}

int64_t fs_read_at_shared(int16_t slot, void* buffer, std::size_t n, int64_t offset) {
  std::FILE* stream = fs_stream(slot);
  if (stream == nullptr) return -1;
  return os_read_at(stream, buffer, n, offset);
}
