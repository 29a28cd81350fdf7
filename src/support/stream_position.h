// Byte positions of C streams in 64 bits on every platform.
//
// fseek and ftell take and give a long, which has 32 bits on Windows: there a
// file of 4 GiB + 1000 bytes would seem to end at 1000. These forms never cut
// a position.
#pragma once

#include <cstdint>
#include <cstdio>

// 0 when the stream moved to `offset` from `whence` (SEEK_SET, SEEK_CUR, SEEK_END).
inline int stream_seek(std::FILE* stream, int64_t offset, int whence) {
#if defined(_WIN32)
  return _fseeki64(stream, offset, whence);
#else
  return fseeko(stream, static_cast<off_t>(offset), whence);
#endif
}

// The stream's position, or -1.
inline int64_t stream_tell(std::FILE* stream) {
#if defined(_WIN32)
  return _ftelli64(stream);
#else
  return static_cast<int64_t>(ftello(stream));
#endif
}
