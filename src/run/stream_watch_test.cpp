/*
 * Checks stream_unwatched on real files, the null device and a pipe, each held by an owner that
 * closes it. A stream that fails to open ends the test before any null pointer reaches the
 * function.
 */
#include "run/stream_watch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/table_builder.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, Closer>;

Stream open_stream(const std::string& name, const char* mode) {
  Stream stream(std::fopen(name.c_str(), mode));
  EXPECT_NE(stream, nullptr) << name;
  return stream;
}

#if defined(_WIN32)
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif

// The writing end of a fresh pipe; the reading end is closed.
Stream pipe_stream() {
  int ends[2] = {-1, -1};
#if defined(_WIN32)
  if (_pipe(ends, 4096, _O_BINARY) != 0) return nullptr;
  _close(ends[0]);
  return Stream(_fdopen(ends[1], "wb"));
#else
  if (pipe(ends) != 0) return nullptr;
  // Nothing is written to the pipe, so the missing reader raises no signal.
  close(ends[0]);
  return Stream(fdopen(ends[1], "wb"));
#endif
}

TEST(StreamWatch, OnlyTheNullDeviceAndUnsharedFilesAreUnwatched) {
  // Declared first, the directory outlives the streams, which are closed before it is destroyed.
  testing_dbf::TempDir dir;
  const std::string a_name = (dir / "a.txt").string();
  const Stream a = open_stream(a_name, "wb");
  const Stream b = open_stream((dir / "b.txt").string(), "wb");
  // Append mode keeps the file from being truncated, and the second open has its own descriptor,
  // so only file identity links the two.
  const Stream a_again = open_stream(a_name, "ab");
  const Stream null = open_stream(kNullDevice, "wb");
  const Stream pipe = pipe_stream();
  ASSERT_TRUE(a && b && a_again && null && pipe);

  EXPECT_TRUE(stream_unwatched(a.get(), b.get()));
  EXPECT_FALSE(stream_unwatched(a.get(), a_again.get()));  // one file, two streams
  EXPECT_FALSE(stream_unwatched(a.get(), a.get()));
  EXPECT_TRUE(stream_unwatched(a.get(), null.get()));
  EXPECT_TRUE(stream_unwatched(null.get(), a.get()));
  // Sharing does not matter here: the null device is recognised before the streams are compared.
  EXPECT_TRUE(stream_unwatched(null.get(), null.get()));
  EXPECT_FALSE(stream_unwatched(pipe.get(), a.get()));
  EXPECT_TRUE(stream_unwatched(a.get(), pipe.get()));
}

}  // namespace
