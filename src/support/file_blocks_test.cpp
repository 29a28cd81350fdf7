/*
 * Checks that positioned transfers and a slot's stream can be mixed on one file. The tests write a
 * small file, open it in a slot, move bytes both ways round, and compare the kept position, the
 * bytes served and the file on disk. The last one has a child process run into a file size limit.
 */
#include "support/file_blocks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/file_slots.h"
#include "support/table_builder.h"

namespace {

using testing_dbf::Bytes;

class FileBlocksTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (slot_ >= 0) fs_close(slot_);
    // The predefined slots count as open, so a higher number means a stream left behind.
    EXPECT_EQ(fs_open_count(), kPredefinedSlots);
  }

  int16_t open_file(const std::string& content, int16_t mode) {
    testing_dbf::write_file(path(), Bytes(content.begin(), content.end()));
    slot_ = fs_open(path().c_str(), mode);
    return slot_;
  }

  std::string path() const { return (dir_ / "t.dbf").string(); }

  // Reads the file by its path, not through the slot, so bytes still in the stream's buffer do not
  // show.
  std::string file_text() const {
    const Bytes bytes = testing_dbf::read_file(dir_ / "t.dbf");
    return {bytes.begin(), bytes.end()};
  }

  std::string read_through_stream(uint16_t n) const {
    std::string text(n, '\0');
    const int32_t got = fs_read(slot_, text.data(), n);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
  }

  testing_dbf::TempDir dir_;
  int16_t slot_ = -1;
};

TEST_F(FileBlocksTest, ReadAtLeavesTheStreamWhereItStood) {
  ASSERT_GE(open_file("0123456789ABCDEF", FS_READ | FS_BINARY), 0);
  EXPECT_EQ(read_through_stream(2), "01");  // the stream has buffered the rest

  std::array<char, 8> buffer{};
  EXPECT_EQ(fs_read_at(slot_, buffer.data(), 4, 8), 4);
  EXPECT_EQ(std::string(buffer.data(), 4), "89AB");
  EXPECT_EQ(fs_tell(slot_), 2);
  EXPECT_EQ(read_through_stream(2), "23");

  // Short at the end of the file, nothing beyond it.
  EXPECT_EQ(fs_read_at(slot_, buffer.data(), 8, 12), 4);
  EXPECT_EQ(std::string(buffer.data(), 4), "CDEF");
  // Starting at or past the end is no failure: 0 bytes, not -1.
  EXPECT_EQ(fs_read_at(slot_, buffer.data(), 8, 16), 0);
  EXPECT_EQ(fs_read_at(slot_, buffer.data(), 8, 1000), 0);
  EXPECT_EQ(read_through_stream(3), "456");
}

TEST_F(FileBlocksTest, StreamNeverServesBytesAPositionedWriteReplaced) {
  ASSERT_GE(open_file("0123456789", FS_UPDATE | FS_BINARY), 0);
  EXPECT_EQ(read_through_stream(2), "01");
  EXPECT_EQ(fs_write_at(slot_, "xy", 2, 4), 2);
  EXPECT_EQ(fs_tell(slot_), 2);
  // The first read had buffered 2345 as well; had the write not dropped that buffer, the stream
  // would serve those bytes here.
  EXPECT_EQ(read_through_stream(4), "23xy");
  EXPECT_EQ(file_text(), "0123xy6789");
}

TEST_F(FileBlocksTest, PendingStreamWritesReachTheFileFirst) {
  ASSERT_GE(open_file("0123456789", FS_UPDATE | FS_BINARY), 0);
  ASSERT_EQ(fs_write(slot_, "ab", 2), 2);  // still in the stream's buffer
  // Were ab flushed after the Z instead of before, its b would overwrite the Z at offset 1.
  EXPECT_EQ(fs_write_at(slot_, "Z", 1, 1), 1);
  EXPECT_EQ(file_text(), "aZ23456789");
  // Appending at the end grows the file; a write past it, which would leave
  // a hole, is refused.
  EXPECT_EQ(fs_write_at(slot_, "END", 3, 10), 3);
  // The file has 13 bytes now, so 13 is the last offset accepted.
  EXPECT_EQ(fs_write_at(slot_, "far", 3, 14), -1);
  EXPECT_EQ(file_text(), "aZ23456789END");
  // After a write, an update stream may read only once flushed or moved: the positioned calls
  // flushed it and left it at 2.
  EXPECT_EQ(read_through_stream(2), "23");
}

TEST_F(FileBlocksTest, RefusesWhatIsNoOpenFile) {
  std::array<char, 4> buffer{};
  EXPECT_EQ(fs_read_at(7, buffer.data(), 4, 0), -1);
  EXPECT_EQ(fs_write_at(7, buffer.data(), 4, 0), -1);
  EXPECT_EQ(fs_read_at(0, buffer.data(), 4, 0), -1);  // standard input is no table file
  ASSERT_GE(open_file("0123", FS_READ | FS_BINARY), 0);
  EXPECT_EQ(fs_read_at(slot_, buffer.data(), 4, -1), -1);
  EXPECT_EQ(fs_read_at(slot_, nullptr, 4, 0), -1);
  // A stream opened for reading refuses to write.
  EXPECT_EQ(fs_write_at(slot_, "x", 1, 0), -1);
  EXPECT_EQ(file_text(), "0123");
}

// A write that crosses a file size limit stops there and says how far it got.
TEST_F(FileBlocksTest, WriteStoppedByAFileSizeLimitCountsWhatWasWritten) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no file size limit to stop a write part way";
#else
  ASSERT_GE(open_file(std::string(10, '.'), FS_UPDATE | FS_BINARY), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default the signal ends the process; ignored, it lets the write return an error instead.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string bytes(20, 'w');
    // From offset 4 to the limit of 16 there is room for 12 of the 20 bytes. The second write
    // starts at 16, the file's end, so it is no hole, but it fails with nothing moved.
    const int64_t first = fs_write_at(slot_, bytes.data(), bytes.size(), 4);
    const int64_t second = fs_write_at(slot_, bytes.data(), 4, 16);
    // The verdict goes by exit status, as the parent cannot see the child's variables. _exit skips
    // the static destructors and exit handlers copied from the parent.
    _exit(first == 12 && second == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(file_text(), "....wwwwwwwwwwww");
#endif
}

}  // namespace
