#include "support/file_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/table_builder.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using testing_dbf::Bytes;

// The slot table is process-wide: every test closes what it opens, and the
// fixture checks that the counter is back at the predefined streams.
class FileSlotTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fs_open_count(), kPredefinedSlots); }
  void TearDown() override {
    for (int16_t slot : open_slots_) fs_close(slot);
    EXPECT_EQ(fs_open_count(), kPredefinedSlots);
  }

  std::string make_file(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    testing_dbf::write_file(path, Bytes(content.begin(), content.end()));
    return path.string();
  }

  // Opens and remembers the slot so that TearDown closes it.
  int16_t open(const std::string& path, int16_t mode) {
    const int16_t slot = fs_open(path.c_str(), mode);
    if (slot >= 0) open_slots_.push_back(slot);
    return slot;
  }

  int16_t close(int16_t slot) {
    const int16_t result = fs_close(slot);
    if (result == 0) std::erase(open_slots_, slot);
    return result;
  }

  testing_dbf::TempDir dir_;
  std::vector<int16_t> open_slots_;
};

constexpr int16_t kReadBinary = FS_READ | FS_BINARY;

TEST_F(FileSlotTest, FirstOpenGetsSlotFiveAndReusesItAfterClose) {
  const std::string path = make_file("a.dbf", "abc");
  EXPECT_EQ(open(path, kReadBinary), 5);
  EXPECT_EQ(fs_open_count(), 6);
  EXPECT_EQ(open(path, kReadBinary), 6);
  EXPECT_EQ(close(5), 0);
  EXPECT_EQ(fs_open_count(), 6);
  EXPECT_EQ(open(path, kReadBinary), 5);
  EXPECT_EQ(close(5), 0);
  EXPECT_EQ(close(6), 0);
  EXPECT_EQ(open(path, kReadBinary), 5);
}

TEST_F(FileSlotTest, AtMostFifteenFilesAreOpenAtOnce) {
  const std::string path = make_file("a.dbf", "abc");
  for (int16_t i = 0; i < kMaxOpenStreams - kPredefinedSlots; ++i) {
    ASSERT_EQ(open(path, kReadBinary), kPredefinedSlots + i);
  }
  EXPECT_EQ(fs_open_count(), kMaxOpenStreams);
  EXPECT_EQ(open(path, kReadBinary), -1);
  EXPECT_EQ(fs_exists(path.c_str()), 0);
  EXPECT_EQ(fs_try_open(path.c_str(), FS_READ), -1);
  EXPECT_EQ(fs_open_count(), kMaxOpenStreams);

  ASSERT_EQ(close(12), 0);
  EXPECT_EQ(fs_exists(path.c_str()), 1);
  EXPECT_EQ(fs_open_count(), kMaxOpenStreams - 1);
  EXPECT_EQ(open(path, kReadBinary), 12);
}

// Tables checked at once each open their own files: one thread's streams
// never use up another's share. A stream counts for the thread that opened
// it, wherever it is closed.
TEST_F(FileSlotTest, TheLimitOfOpenStreamsIsEachThreadsOwn) {
  const std::string path = make_file("a.dbf", "abc");
  constexpr int16_t kShare = kMaxOpenStreams - kPredefinedSlots;
  std::vector<int16_t> mine;
  for (int16_t i = 0; i < kShare; ++i) mine.push_back(open(path, kReadBinary));
  ASSERT_EQ(std::count(mine.begin(), mine.end(), int16_t{-1}), 0);
  std::vector<int16_t> theirs;
  int16_t their_count = 0;
  int16_t one_too_many = 0;
  std::thread other([&] {
    for (int16_t i = 0; i < kShare; ++i) theirs.push_back(fs_open(path.c_str(), kReadBinary));
    their_count = fs_open_count();
    one_too_many = fs_open(path.c_str(), kReadBinary);
  });
  other.join();
  EXPECT_EQ(std::count(theirs.begin(), theirs.end(), int16_t{-1}), 0);
  EXPECT_EQ(their_count, kMaxOpenStreams);
  EXPECT_EQ(one_too_many, -1);
  EXPECT_EQ(fs_open_count(), kMaxOpenStreams);
  EXPECT_EQ(open(path, kReadBinary), -1);
  // Closed here, the other thread's streams leave this thread's count alone.
  for (const int16_t slot : theirs) EXPECT_EQ(fs_close(slot), 0);
  EXPECT_EQ(fs_open_count(), kMaxOpenStreams);
  for (const int16_t slot : mine) EXPECT_EQ(close(slot), 0);
  EXPECT_EQ(fs_open_count(), kPredefinedSlots);
  std::thread again([&] { their_count = fs_open_count(); });
  again.join();
  EXPECT_EQ(their_count, kPredefinedSlots);
}

TEST_F(FileSlotTest, MissingFileLeavesCounterAndSlotFree) {
  const std::string missing = (dir_ / "missing.dbf").string();
  EXPECT_EQ(open(missing, kReadBinary), -1);
  EXPECT_EQ(open(missing, FS_UPDATE | FS_BINARY), -1);
  EXPECT_EQ(fs_open_count(), kPredefinedSlots);
  EXPECT_EQ(fs_exists(missing.c_str()), 0);
  EXPECT_EQ(open(make_file("a.dbf", "x"), kReadBinary), 5);
}

TEST_F(FileSlotTest, ReadAtEndOfFileGivesShortCountNotFailure) {
  const int16_t slot = open(make_file("a.dbf", "0123456789"), kReadBinary);
  ASSERT_GE(slot, 0);
  std::array<char, 6> buffer{};
  EXPECT_EQ(fs_read(slot, buffer.data(), 6), 6);
  EXPECT_EQ(std::string(buffer.data(), 6), "012345");
  EXPECT_EQ(fs_tell(slot), 6);
  EXPECT_EQ(fs_read(slot, buffer.data(), 6), 4);
  EXPECT_EQ(std::string(buffer.data(), 4), "6789");
  EXPECT_EQ(fs_tell(slot), 10);
  EXPECT_EQ(fs_read(slot, buffer.data(), 6), 0);
  EXPECT_EQ(fs_tell(slot), 10);
}

TEST_F(FileSlotTest, SeekTellAndSizeAgree) {
  const int16_t slot = open(make_file("a.dbf", "0123456789ABCDEF"), kReadBinary);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(fs_seek(slot, 3, 0), 3);
  EXPECT_EQ(fs_size(slot), 16);
  EXPECT_EQ(fs_tell(slot), 3);
  char c = 0;
  ASSERT_EQ(fs_read(slot, &c, 1), 1);
  EXPECT_EQ(c, '3');  // the stream stood where it was, too

  EXPECT_EQ(fs_seek(slot, 0, 2), 16);
  EXPECT_EQ(fs_tell(slot), 16);
  EXPECT_EQ(fs_size(slot), 16);
  EXPECT_EQ(fs_seek(slot, -6, 1), 10);
  ASSERT_EQ(fs_read(slot, &c, 1), 1);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(fs_tell(slot), 11);

  // Refused moves keep the kept position and the stream usable.
  EXPECT_EQ(fs_seek(slot, -1, 0), -1);
  EXPECT_EQ(fs_seek(slot, 0, 3), -1);
  EXPECT_EQ(fs_tell(slot), 11);
  ASSERT_EQ(fs_read(slot, &c, 1), 1);
  EXPECT_EQ(c, 'B');
}

// 3 GiB reads as a negative 32-bit position; 4 GiB + 1000 as 1000 where a
// position is cut to 32 bits (a long on Windows). Both are kept whole, and a
// byte written past 4 GiB lands there and nowhere else.
TEST_F(FileSlotTest, SizesAndPositionsPastTwoAndFourGibibytesAreWhole) {
  for (const std::uintmax_t size : {std::uintmax_t{3} << 30, (std::uintmax_t{1} << 32) + 1000}) {
    SCOPED_TRACE(size);
    const std::string path = make_file("big.dbf", "head");
    std::error_code error;
    std::filesystem::resize_file(path, size, error);
    if (error) GTEST_SKIP() << "cannot make a sparse file of " << size << " bytes here";
    const auto end = static_cast<int64_t>(size);
    const int16_t slot = open(path, FS_UPDATE | FS_BINARY);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(fs_size(slot), end);
    EXPECT_EQ(fs_tell(slot), 0);
    std::array<char, 4> buffer{};
    ASSERT_EQ(fs_read(slot, buffer.data(), 4), 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "head");

    ASSERT_EQ(fs_seek(slot, end - 6, 0), end - 6);
    ASSERT_EQ(fs_write(slot, "tail", 4), 4);
    EXPECT_EQ(fs_tell(slot), end - 2);
    EXPECT_EQ(fs_seek(slot, -4, 1), end - 6);
    buffer.fill('\0');
    ASSERT_EQ(fs_read(slot, buffer.data(), 4), 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "tail");
    EXPECT_EQ(fs_seek(slot, 0, 2), end);
    EXPECT_EQ(fs_size(slot), end);
    EXPECT_EQ(fs_tell(slot), end);
    EXPECT_EQ(fs_seek(slot, 2, 0), 2);
    EXPECT_EQ(fs_tell(slot), 2);
    EXPECT_EQ(close(slot), 0);

    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(end - 7));
    std::array<char, 7> around{};
    ASSERT_TRUE(in.read(around.data(), around.size()));
    EXPECT_EQ(std::string(around.data(), around.size()), std::string("\0tail\0\0", 7));
    in.close();
    std::filesystem::remove(path);
  }
}

TEST_F(FileSlotTest, GetsStopsAtBufferSizeOrNewline) {
  struct Row {
    uint16_t size;
    std::vector<std::string> lines;  // what successive calls store
  };
  const Row rows[] = {
      {1, {"", ""}},
      {3, {"ab", "\n", ""}},
      {10, {"ab\n", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    const int16_t slot = open(make_file("line.txt", "ab\n"), FS_READ);
    ASSERT_GE(slot, 0);
    int32_t position = 0;
    for (const std::string& line : row.lines) {
      std::array<char, 16> buffer;
      buffer.fill('#');
      const int32_t stored = fs_gets(slot, buffer.data(), row.size);
      EXPECT_EQ(stored, static_cast<int32_t>(line.size()));
      EXPECT_STREQ(buffer.data(), line.c_str());
      position += stored;
      EXPECT_EQ(fs_tell(slot), position);
    }
    EXPECT_EQ(close(slot), 0);
  }
}

TEST_F(FileSlotTest, WriteAndUpdateRoundTrip) {
  const std::string path = (dir_ / "new.dbf").string();
  int16_t slot = open(path, FS_WRITE | FS_BINARY);
  ASSERT_GE(slot, 0);
  // More than one stream buffer's worth, in the largest transfers allowed.
  std::vector<uint8_t> data(3 * kStreamBufferSize / 2);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::size_t done = 0;
  while (done < data.size()) {
    const auto n = static_cast<uint16_t>(std::min<std::size_t>(UINT16_MAX, data.size() - done));
    ASSERT_EQ(fs_write(slot, data.data() + done, n), n);
    done += n;
  }
  EXPECT_EQ(fs_tell(slot), static_cast<int32_t>(data.size()));
  ASSERT_EQ(close(slot), 0);
  EXPECT_EQ(testing_dbf::read_file(path), data);

  slot = open(path, FS_UPDATE | FS_BINARY);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(fs_seek(slot, 100000, 0), 100000);
  ASSERT_EQ(fs_write(slot, "XYZ", 3), 3);
  EXPECT_EQ(fs_tell(slot), 100003);
  ASSERT_EQ(fs_seek(slot, 99999, 0), 99999);
  std::array<char, 5> back{};
  ASSERT_EQ(fs_read(slot, back.data(), 5), 5);
  EXPECT_EQ(back[1], 'X');
  EXPECT_EQ(back[3], 'Z');
  ASSERT_EQ(close(slot), 0);
  data[100000] = 'X';
  data[100001] = 'Y';
  data[100002] = 'Z';
  EXPECT_EQ(testing_dbf::read_file(path), data);
}

void set_variable(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());  // an empty value removes it
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

// A fatal error ends the run with tables still open; their buffered bytes must
// reach the file, written from a buffer that is still alive. On Windows the
// death test's child runs the test afresh, with a directory of its own: the
// parent's file name reaches it through the environment.
TEST_F(FileSlotTest, StreamLeftOpenIsWrittenOutAtExit) {
  constexpr char kVariable[] = "HDRMEDIC_TEST_LEFT_OPEN";
  std::string path = (dir_ / "open.dbf").string();
  if (const char* parents = std::getenv(kVariable); parents != nullptr) path = parents;
  set_variable(kVariable, path);
  EXPECT_EXIT(
      {
        const int16_t slot = fs_open(path.c_str(), FS_WRITE | FS_BINARY);
        if (slot < 0 || fs_write(slot, "pending", 7) != 7) std::exit(1);
        std::exit(2);
      },
      ::testing::ExitedWithCode(2), "");
  set_variable(kVariable, "");
  const Bytes written = testing_dbf::read_file(path);
  EXPECT_EQ(std::string(written.begin(), written.end()), "pending");
}

#if !defined(_WIN32)
// The first file of a pair, committed held, is removed by a signal that ends
// the process before the second has its name; once released, it stays, and
// a plain commit was never held. (Windows has no signal to send.)
TEST_F(FileSlotTest, AFileCommittedHeldGoesWithASignalUntilReleased) {
  struct Case {
    const char* name;
    bool held;
    bool released;
    bool stays;
  };
  for (const Case c : {Case{"held.dbt", true, false, false}, Case{"released.dbt", true, true, true},
                       Case{"plain.dbt", false, false, true}}) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / c.name).string();
    EXPECT_EXIT(
        {
          const int16_t slot = fs_create_temporary(path.c_str());
          if (slot < 0 || fs_write(slot, "memo", 4) != 4) std::exit(1);
          if ((c.held ? fs_commit_held(slot) : fs_commit(slot)) != 0) std::exit(1);
          if (c.released) fs_release_held(path.c_str());
          std::raise(SIGTERM);
          std::exit(3);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(std::filesystem::exists(path), c.stays);
  }
}

// A held commit never goes over a file that is there, nor removes it.
TEST_F(FileSlotTest, ACommitHeldRefusesATakenName) {
  const std::string path = make_file("taken.dbt", "theirs");
  const int16_t slot = fs_create_temporary(path.c_str());
  ASSERT_GE(slot, 0);
  EXPECT_EQ(fs_commit_held(slot), -1);
  EXPECT_EQ(fs_last_refusal(), OsRefusal::kExists);
  const Bytes kept = testing_dbf::read_file(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "theirs");
  EXPECT_EQ(testing_dbf::dir_entries(dir_.path()), std::vector<std::string>{"taken.dbt"});
}
#endif

TEST_F(FileSlotTest, StreamErrorGivesMinusOneAndIsCleared) {
  const std::string path = make_file("a.dbf", "0123456789");
  const int16_t reading = open(path, kReadBinary);
  ASSERT_GE(reading, 0);
  EXPECT_EQ(fs_write(reading, "xx", 2), -1);
  EXPECT_EQ(fs_tell(reading), 0);
  std::array<char, 4> buffer{};
  EXPECT_EQ(fs_read(reading, buffer.data(), 4), 4);  // the error did not stick
  EXPECT_EQ(fs_tell(reading), 4);

  const int16_t writing = open((dir_ / "w.dbf").string(), FS_WRITE | FS_BINARY);
  ASSERT_GE(writing, 0);
  EXPECT_EQ(fs_read(writing, buffer.data(), 4), -1);
  EXPECT_EQ(fs_gets(writing, buffer.data(), 4), -1);
  EXPECT_EQ(fs_tell(writing), 0);
  EXPECT_EQ(fs_write(writing, "ok", 2), 2);
  EXPECT_EQ(fs_tell(writing), 2);
}

TEST(FileSlotModes, OpenModeTextFollowsTheBits) {
  struct Row {
    int16_t mode;
    const char* text;  // nullptr: refused
  };
  const Row rows[] = {
      {FS_READ | FS_BINARY, "rb"},
      {FS_UPDATE | FS_BINARY, "r+b"},
      {FS_WRITE | FS_BINARY, "wb"},
      {FS_READ, "rt"},
      {FS_UPDATE, "r+t"},
      {FS_WRITE | 0x08, "wt"},
      {FS_READ | FS_BINARY | 0x20 | 0x08, "rb"},
      {0, nullptr},
      {FS_BINARY, nullptr},
      {FS_READ | FS_WRITE, nullptr},
      {FS_READ | FS_UPDATE | FS_BINARY, nullptr},
      {FS_WRITE | FS_UPDATE, nullptr},
      {0x07, nullptr},
      {-1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    std::array<char, 4> out;
    out.fill('#');
    const bool built = fs_mode_text(row.mode, out);
    EXPECT_EQ(built, row.text != nullptr);
    EXPECT_STREQ(out.data(), row.text != nullptr ? row.text : "");
  }
}

TEST_F(FileSlotTest, OpenRefusesModesWithoutOneAccessBit) {
  const std::string path = make_file("a.dbf", "abc");
  const int16_t refused[] = {0, FS_BINARY, FS_READ | FS_WRITE, FS_READ | FS_UPDATE, 0x07};
  for (const int16_t mode : refused) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(open(path, mode), -1);
    EXPECT_EQ(fs_try_open(path.c_str(), mode), -1);
  }
  EXPECT_EQ(fs_open_count(), kPredefinedSlots);
  EXPECT_EQ(open(path, kReadBinary), 5);
}

TEST_F(FileSlotTest, RefusesSlotNumbersNotInUse) {
  const std::string path = make_file("a.dbf", "abc");
  const int16_t closed = open(path, kReadBinary);
  ASSERT_GE(closed, 0);
  ASSERT_EQ(close(closed), 0);
  // 3 and 4 are reserved without a stream; 0 to 4 are never closed.
  for (const int16_t slot :
       {int16_t{-1}, kSlotCount, int16_t{1000}, closed, int16_t{39}, int16_t{3}, int16_t{4}}) {
    SCOPED_TRACE(slot);
    std::array<char, 4> buffer{};
    EXPECT_EQ(fs_read(slot, buffer.data(), 4), -1);
    EXPECT_EQ(fs_write(slot, "ab", 2), -1);
    EXPECT_EQ(fs_gets(slot, buffer.data(), 4), -1);
    EXPECT_EQ(fs_seek(slot, 0, 0), -1);
    EXPECT_EQ(fs_size(slot), -1);
    EXPECT_EQ(fs_close(slot), -1);
    if (slot != 3 && slot != 4) {
      EXPECT_EQ(fs_tell(slot), -1);
    }
  }
  for (int16_t slot = 0; slot < kPredefinedSlots; ++slot) EXPECT_EQ(fs_close(slot), -1);
  EXPECT_EQ(fs_open_count(), kPredefinedSlots);
  EXPECT_EQ(close(closed), -1);
}

TEST_F(FileSlotTest, DeleteAndRenameReportFailure) {
  const std::string path = make_file("a.dbf", "abc");
  const std::string renamed = (dir_ / "b.dbf").string();
  EXPECT_EQ(fs_rename(path.c_str(), renamed.c_str()), 0);
  EXPECT_EQ(fs_exists(path.c_str()), 0);
  EXPECT_EQ(fs_exists(renamed.c_str()), 1);
  EXPECT_EQ(fs_rename(path.c_str(), renamed.c_str()), -1);
  EXPECT_EQ(fs_delete(renamed.c_str()), 0);
  EXPECT_EQ(fs_exists(renamed.c_str()), 0);
  EXPECT_EQ(fs_delete(renamed.c_str()), -1);
}


// ---- New files ----

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  return testing_dbf::dir_entries(dir);
}

std::string process_number() {
#if defined(_WIN32)
  return std::to_string(_getpid());
#else
  return std::to_string(getpid());
#endif
}

TEST_F(FileSlotTest, CreateNewRefusesWhateverIsUnderTheName) {
  const std::string file = make_file("file.dbf", "keep");
  std::vector<std::string> taken_names{file, dir_.path().string()};
#if !defined(_WIN32)  // Windows has no FIFOs, and links need privileges there
  const std::string dangling = (dir_ / "dangling.dbf").string();
  std::filesystem::create_symlink("gone.dbf", dangling);
  const std::string fifo = (dir_ / "fifo.dbf").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  taken_names.insert(taken_names.end(), {dangling, fifo});
#endif
  for (const std::string& taken : taken_names) {
    SCOPED_TRACE(taken);
    EXPECT_TRUE(fs_name_taken(taken.c_str()));
    EXPECT_EQ(fs_create_new(taken.c_str()), -1);
    EXPECT_EQ(fs_last_refusal(), OsRefusal::kExists);
  }
  EXPECT_EQ(testing_dbf::read_file(file), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gone.dbf"));
  EXPECT_EQ(fs_open_count(), kPredefinedSlots);

  const std::string fresh = (dir_ / "new.dbf").string();
  EXPECT_FALSE(fs_name_taken(fresh.c_str()));
  const int16_t slot = fs_create_new(fresh.c_str());
  ASSERT_GE(slot, kPredefinedSlots);
  open_slots_.push_back(slot);
  EXPECT_EQ(fs_last_refusal(), OsRefusal::kNone);
  EXPECT_EQ(fs_write(slot, "ab", 2), 2);
  EXPECT_EQ(fs_seek(slot, 0, 0), 0);
  char c = 0;
  EXPECT_EQ(fs_read(slot, &c, 1), 1) << "open for reading too";
  EXPECT_EQ(c, 'a');
}

#if defined(_WIN32)
// Windows has neither FIFOs nor devices to read without end under a file
// name; its null device opens as it always did, and a directory is no file.
TEST_F(FileSlotTest, OpenTakesTheNullDeviceAndRefusesADirectory) {
  EXPECT_GE(open("NUL", kReadBinary), kPredefinedSlots);
  EXPECT_EQ(fs_last_refusal(), OsRefusal::kNone);
  EXPECT_EQ(fs_open(dir_.path().string().c_str(), kReadBinary), -1);
  EXPECT_EQ(fs_open((dir_ / "missing.dbf").string().c_str(), kReadBinary), -1);
  EXPECT_EQ(fs_last_refusal(), OsRefusal::kFailed);
}
#else
TEST_F(FileSlotTest, OpenRefusesSpecialFilesWithoutWaiting) {
  const std::string fifo = (dir_ / "fifo.dbf").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const int16_t mode : {kReadBinary, int16_t{FS_UPDATE | FS_BINARY}, int16_t{FS_READ}}) {
    EXPECT_EQ(fs_open(fifo.c_str(), mode), -1);
    EXPECT_EQ(fs_last_refusal(), OsRefusal::kNotRegular);
  }
  EXPECT_EQ(fs_open("/dev/zero", kReadBinary), -1);
  EXPECT_EQ(fs_last_refusal(), OsRefusal::kNotRegular);
  // The null device and directories open as they always did.
  const int16_t null_slot = open("/dev/null", kReadBinary);
  EXPECT_GE(null_slot, kPredefinedSlots);
  EXPECT_EQ(fs_last_refusal(), OsRefusal::kNone);
  EXPECT_GE(open(dir_.path().string(), kReadBinary), kPredefinedSlots);
  EXPECT_EQ(fs_open((dir_ / "missing.dbf").c_str(), kReadBinary), -1);
  EXPECT_EQ(fs_last_refusal(), OsRefusal::kFailed);
}
#endif

TEST_F(FileSlotTest, TemporaryFileGetsItsNameOnlyAtCommit) {
  const std::string final_name = (dir_ / "out.dbf").string();
  const int16_t slot = fs_create_temporary(final_name.c_str());
  ASSERT_GE(slot, kPredefinedSlots);
  const std::string temp = "out.dbf." + process_number() + ".tmp";
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{temp});
  EXPECT_EQ(fs_write(slot, "table", 5), 5);

  EXPECT_EQ(fs_commit(slot), 0);
  EXPECT_EQ(fs_open_count(), kPredefinedSlots);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"out.dbf"});
  EXPECT_EQ(testing_dbf::read_file(final_name), (Bytes{'t', 'a', 'b', 'l', 'e'}));
  EXPECT_EQ(fs_commit(slot), -1) << "the slot is free after its commit";
}

TEST_F(FileSlotTest, TemporaryFileClosedOrBeatenToItsNameIsRemoved) {
  const std::string final_name = (dir_ / "out.dbf").string();
  int16_t slot = fs_create_temporary(final_name.c_str());
  ASSERT_GE(slot, kPredefinedSlots);
  EXPECT_EQ(fs_close(slot), 0);
  EXPECT_TRUE(names_in(dir_.path()).empty());

  // A name left by an earlier run with this process number is stepped over.
  const std::string left = "out.dbf." + process_number() + ".tmp";
  make_file(left, "old");
  slot = fs_create_temporary(final_name.c_str());
  ASSERT_GE(slot, kPredefinedSlots);
  make_file("out.dbf", "theirs");
  EXPECT_EQ(fs_commit(slot), -1);
  EXPECT_EQ(fs_last_refusal(), OsRefusal::kExists);
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"out.dbf", left}));
  EXPECT_EQ(testing_dbf::read_file(final_name), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_EQ(fs_open_count(), kPredefinedSlots);
}

// Parts of one new table: each complete part waits closed under its
// temporary name, the slot free for the next; the names come only when the
// set is whole, never over what appeared meanwhile, and a released set
// stays named.
TEST_F(FileSlotTest, ParkedFilesWaitUnderTheirTemporaryNamesUntilNamed) {
  const std::string final_name = (dir_ / "out.dbf").string();
  std::vector<int> parked;
  for (const char* text : {"one", "two", "six"}) {
    const int16_t slot = fs_create_temporary(final_name.c_str());
    ASSERT_GE(slot, kPredefinedSlots);
    ASSERT_EQ(fs_write(slot, text, 3), 3);
    parked.push_back(fs_park(slot));
    ASSERT_GE(parked.back(), 0);
    EXPECT_EQ(fs_open_count(), kPredefinedSlots);
    EXPECT_EQ(fs_close(slot), -1) << "the slot is free once parked";
  }
  EXPECT_EQ(names_in(dir_.path()).size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(final_name));

  make_file("out-3.dbf", "theirs");
  EXPECT_EQ(fs_commit_parked(parked[0], (dir_ / "out-1.dbf").string().c_str()), 0);
  EXPECT_EQ(fs_commit_parked(parked[1], (dir_ / "out-2.dbf").string().c_str()), 0);
  EXPECT_EQ(fs_commit_parked(parked[1], (dir_ / "out-9.dbf").string().c_str()), -1)
      << "a named file is named once";
  EXPECT_EQ(fs_commit_parked(parked[2], (dir_ / "out-3.dbf").string().c_str()), -1);
  EXPECT_EQ(fs_last_refusal(), OsRefusal::kExists);
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{"out-1.dbf", "out-2.dbf", "out-3.dbf"}));
  EXPECT_EQ(testing_dbf::read_file(dir_ / "out-3.dbf"), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));

  // The set failed: what was named goes too.
  fs_discard_parked(parked[0]);
  fs_release_parked(parked[1]);
  fs_discard_parked(parked[1]);
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"out-2.dbf", "out-3.dbf"}));
  EXPECT_EQ(testing_dbf::read_file(dir_ / "out-2.dbf"), (Bytes{'t', 'w', 'o'}));
  EXPECT_EQ(fs_commit_parked(-1, final_name.c_str()), -1);
  EXPECT_EQ(fs_commit_parked(1000, final_name.c_str()), -1);
}

// A run that ends before its set of parts is released (a fatal error ends
// it with exit) leaves none of them, named or not. On Windows the death
// test's child runs the test afresh: the parent's folder reaches it through
// the environment.
TEST_F(FileSlotTest, ParkedFilesNotReleasedAreRemovedAtExit) {
  constexpr char kVariable[] = "HDRMEDIC_TEST_PARKED_DIR";
  std::string folder = dir_.path().string();
  if (const char* parents = std::getenv(kVariable); parents != nullptr) folder = parents;
  set_variable(kVariable, folder);
  const std::string final_name = (std::filesystem::path(folder) / "out.dbf").string();
  const std::string named = (std::filesystem::path(folder) / "out-1.dbf").string();
  EXPECT_EXIT(
      {
        const int16_t first = fs_create_temporary(final_name.c_str());
        const int parked = fs_park(first);
        if (parked < 0 || fs_commit_parked(parked, named.c_str()) != 0) std::exit(1);
        const int16_t second = fs_create_temporary(final_name.c_str());
        if (fs_park(second) < 0) std::exit(1);
        std::exit(2);
      },
      ::testing::ExitedWithCode(2), "");
  set_variable(kVariable, "");
  EXPECT_TRUE(names_in(folder).empty());
}

// An asked name as long as the directory allows still gets a temporary name
// beside it: its base is cut before the suffix, never inside a character,
// and a second temporary of the same name fits with its counter too.
TEST_F(FileSlotTest, TemporaryNameOfALongNameFitsTheDirectory) {
#if defined(_WIN32)
  const std::size_t limit = 255;
#else
  const long name_max = pathconf(dir_.path().string().c_str(), _PC_NAME_MAX);
  if (name_max < 255) GTEST_SKIP() << "names of 255 bytes do not fit here";
  const auto limit = static_cast<std::size_t>(name_max);
#endif
  struct Case {
    std::string base;
    std::size_t unit;  // the bytes of one character of `base`
  };
  std::vector<Case> cases{{std::string(246, 'n') + ".dbf", 1},
                          {std::string(limit - 4, 'n') + ".dbt", 1}};
#if !defined(_WIN32)
  std::string accented;
  while (accented.size() + 2 <= 250) accented += "\xC3\xA9";
  cases.push_back({accented + ".dbf", 2});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base.size());
    const std::string final_name = (dir_ / c.base).string();
    // A path past the limit may be made, but not renamed to (Windows).
    if (final_name.size() >= FILENAME_MAX || !std::ofstream(final_name)) {
      GTEST_SKIP() << "a path this long does not fit here";
    }
    std::filesystem::remove(final_name);
    const int16_t first = fs_create_temporary(final_name.c_str());
    ASSERT_GE(first, kPredefinedSlots);
    const int16_t second = fs_create_temporary(final_name.c_str());
    ASSERT_GE(second, kPredefinedSlots);

    const std::vector<std::string> names = names_in(dir_.path());
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& suffix :
         {"." + process_number() + ".tmp", "." + process_number() + ".1.tmp"}) {
      // Where the directory's path is long (Windows), the path limit cuts
      // further: the whole is no longer than the asked name then.
      const std::size_t directory_length = final_name.size() - c.base.size();
      const std::size_t path_limit = std::max<std::size_t>(FILENAME_MAX - 1, final_name.size());
      const std::size_t room =
          std::min(limit, path_limit - directory_length) - suffix.size();
      const std::string expected = c.base.substr(0, room - room % c.unit) + suffix;
      EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << suffix;
      EXPECT_LE(expected.size(), limit);
    }

    EXPECT_EQ(fs_commit(first), 0);
    EXPECT_EQ(fs_close(second), 0);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{c.base});
    std::filesystem::remove(final_name);
  }
}

// What is still buffered when the file is closed cannot be written (a file
// size limit below it): the close fails, and the file does not get its name.
TEST_F(FileSlotTest, TemporaryFileWhoseCloseFailsIsRemoved) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no file size limit to make a close fail";
#else
  const std::string final_name = (dir_ / "out.dbf").string();
  const int16_t slot = fs_create_temporary(final_name.c_str());
  ASSERT_GE(slot, kPredefinedSlots);
  ASSERT_EQ(fs_write(slot, "0123456789", 10), 10);

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight{4, before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const int16_t result = fs_commit(slot);
  const OsRefusal refusal = fs_last_refusal();
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(result, -1);
  EXPECT_EQ(refusal, OsRefusal::kCloseFailed);
  EXPECT_TRUE(names_in(dir_.path()).empty());
  EXPECT_EQ(fs_open_count(), kPredefinedSlots);
#endif
}

// Several tables checked at once open, use and close their files from
// several threads: each thread must get slots of its own, read back exactly
// what it wrote, and learn why its own open failed, whatever the others do
// meanwhile.
TEST_F(FileSlotTest, ThreadsOpeningAndClosingAtOnceKeepTheirOwnSlots) {
  // Each thread holds at most two slots at a time: all of them together stay
  // below the limit of open streams, so no open may fail for want of one.
  constexpr int kThreads = 6;
  constexpr int kRounds = 150;
  static_assert(kPredefinedSlots + 2 * kThreads <= kMaxOpenStreams);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string& failure = failures[static_cast<std::size_t>(t)];
      const std::string own = make_file("own" + std::to_string(t) + ".dbf",
                                        std::string(64, static_cast<char>('a' + t)));
      const std::string missing = (dir_ / ("missing" + std::to_string(t) + ".dbf")).string();
      for (int round = 0; round < kRounds && failure.empty(); ++round) {
        const int16_t reading = fs_open(own.c_str(), kReadBinary);
        const std::string made_name =
            (dir_ / ("made" + std::to_string(t) + "_" + std::to_string(round) + ".dbf")).string();
        const int16_t made = fs_create_new(made_name.c_str());
        if (reading < kPredefinedSlots || made < kPredefinedSlots || reading == made) {
          failure = "round " + std::to_string(round) + ": slots " + std::to_string(reading) +
                    " and " + std::to_string(made);
          if (reading >= kPredefinedSlots) fs_close(reading);
          if (made >= kPredefinedSlots && made != reading) fs_close(made);
          break;
        }
        const std::string payload = made_name + " of thread " + std::to_string(t);
        std::array<char, 64> buffer{};
        const bool wrote = fs_write(made, payload.data(), static_cast<uint16_t>(payload.size())) ==
                           static_cast<int32_t>(payload.size());
        const bool read = fs_read(reading, buffer.data(), 64) == 64 &&
                          std::string(buffer.data(), 64) == std::string(64, static_cast<char>('a' + t));
        const bool closed = fs_close(made) == 0 && fs_close(reading) == 0;
        if (!wrote || !read || !closed) {
          failure = "round " + std::to_string(round) + ": wrote " + std::to_string(wrote) +
                    " read " + std::to_string(read) + " closed " + std::to_string(closed);
          break;
        }
        const int16_t again = fs_open(made_name.c_str(), kReadBinary);
        std::array<char, 128> back{};
        const int32_t got = again >= 0 ? fs_read(again, back.data(), 128) : -1;
        if (again >= 0) fs_close(again);
        if (std::string(back.data(), static_cast<std::size_t>(std::max(got, 0))) != payload) {
          failure = "round " + std::to_string(round) + ": read back " +
                    std::string(back.data(), static_cast<std::size_t>(std::max(got, 0)));
          break;
        }
        if (fs_open(missing.c_str(), kReadBinary) != -1 || fs_last_refusal() != OsRefusal::kFailed) {
          failure = "round " + std::to_string(round) + ": the refusal of a missing file was lost";
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], "") << t;
  EXPECT_EQ(fs_open_count(), kPredefinedSlots);
}

}  // namespace
