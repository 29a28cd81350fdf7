/*
 * Runs the os_* file calls on real files inside a temporary folder owned by the fixture, and
 * checks both what they return and what the folder and the files then hold. A temporary name
 * passes through one cycle in these tests: os_create_temporary gives back a stream and, through
 * `held`, the name; the removal of leftovers passes it over while it is held; os_release_temporary
 * ends the hold, and the same file then counts as a leftover. The streams are closed before their
 * names are released. The last test ends a child process by a signal instead of releasing.
 */
#include "support/os_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/table_builder.h"

namespace {

using testing_dbf::Bytes;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class OsFilesTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  testing_dbf::TempDir dir_;
};

TEST_F(OsFilesTest, ReplacingRenameTakesThePlaceOfTheOldFile) {
  testing_dbf::write_file(dir_ / "new", text("new bytes"));
  testing_dbf::write_file(dir_ / "old", text("old"));
  OsRefusal why = OsRefusal::kNone;
  ASSERT_TRUE(os_rename_replace(path("new").c_str(), path("old").c_str(), why));
  // One entry left shows that the file was moved over the old one, not copied beside it.
  EXPECT_EQ(testing_dbf::dir_entries(dir_.path()), std::vector<std::string>{"old"});
  EXPECT_EQ(testing_dbf::read_file(dir_ / "old"), text("new bytes"));
  // Where nothing was, it is a plain rename; a missing source fails.
  ASSERT_TRUE(os_rename_replace(path("old").c_str(), path("other").c_str(), why));
  // The call before moved "old" away, so the same call now lacks its source. The target must
  // outlive the failure, which the last read of "other" checks.
  EXPECT_FALSE(os_rename_replace(path("old").c_str(), path("other").c_str(), why));
  EXPECT_EQ(why, OsRefusal::kFailed);
  EXPECT_EQ(testing_dbf::read_file(dir_ / "other"), text("new bytes"));
}

TEST_F(OsFilesTest, TruncationCutsWhatTheStreamStillBufferedToo) {
  testing_dbf::write_file(dir_ / "f", text("0123456789"));
  OsRefusal why = OsRefusal::kNone;
  std::FILE* stream = os_open_existing(path("f").c_str(), true, why);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(std::fseek(stream, 10, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite("ABC", 1, 3, stream), 3U);  // still buffered
  // Ten bytes on disk and three buffered make 13, so a cut at 12 keeps the "A" and "B" and drops
  // the "C". A size taken without the buffered bytes would be 10.
  EXPECT_TRUE(os_truncate(stream, 12));
  EXPECT_EQ(os_file_size(stream), 12);
  EXPECT_TRUE(os_sync_file(stream));
  // The file is read again after fclose: bytes still waiting in the buffer would be written by the
  // close and make it longer than 4.
  EXPECT_TRUE(os_truncate(stream, 4));
  EXPECT_EQ(os_file_size(stream), 4);
  // A negative length is refused and leaves the four bytes as they are.
  EXPECT_FALSE(os_truncate(stream, -1));
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(testing_dbf::read_file(dir_ / "f"), text("0123"));
  EXPECT_TRUE(os_sync_folder_of(path("f").c_str()));
#if !defined(_WIN32)
  // Windows has no folder to sync: its rename writes through.
  EXPECT_FALSE(os_sync_folder_of(path("missing/f").c_str()));
#endif
}

// Only the names an earlier process's temporary files for that one name
// can have are removed, and never one this process holds.
TEST_F(OsFilesTest, LeftoverTemporariesAreTheOnesOfThatNameOnly) {
  // Between the name and ".tmp" stand one or two groups of digits.
  const std::vector<std::string> leftovers{"t.undo.1.tmp", "t.undo.4242.17.tmp"};
  // Near misses: no number, an empty one, three groups, a letter among the digits, text after or
  // before the pattern, and another base name.
  const std::vector<std::string> others{"t.undo",           "t.undo.tmp",       "t.undo..tmp",
                                        "t.undo.1.2.3.tmp", "t.undo.1a.tmp",    "t.undo.1.tmp.x",
                                        "xt.undo.1.tmp",    "t.undo.1.TMP.bak", "t.und.1.tmp"};
  for (const auto& name : leftovers) testing_dbf::write_file(dir_ / name, text("x"));
  for (const auto& name : others) testing_dbf::write_file(dir_ / name, text("x"));
  std::filesystem::create_directory(dir_ / "t.undo.9.tmp");
  std::string held;
  OsRefusal why = OsRefusal::kNone;
  // This file is made for the same final name as the leftovers, so its name alone would not spare
  // it; the hold does.
  std::FILE* live = os_create_temporary(path("t.undo").c_str(), held, why);
  ASSERT_NE(live, nullptr);

  EXPECT_EQ(os_remove_leftover_temporaries(path("t.undo").c_str()), 2);
  std::vector<std::string> expected = others;
  expected.push_back("t.undo.9.tmp");  // a folder is no temporary file
  expected.push_back(std::filesystem::path(held).filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing_dbf::dir_entries(dir_.path()), expected);

  std::fclose(live);
  os_release_temporary(held.c_str());
  // The release leaves the file on disk and ends just the hold, so this pass finds one file to
  // remove.
  EXPECT_EQ(os_remove_leftover_temporaries(path("t.undo").c_str()), 1);
  // A folder that cannot be searched gives -1, which keeps it apart from 0, nothing to remove.
  EXPECT_EQ(os_remove_leftover_temporaries(path("nowhere/t.undo").c_str()), -1);
}

// Repairs into new files on several threads each hold the temporary names
// of a new table and its memo file: every thread's names are held at once,
// none taken by another thread's, and the removal of leftovers spares them
// all until they are given back.
TEST_F(OsFilesTest, ThreadsHoldSeveralTemporaryNamesEach) {
  constexpr int kThreads = 8;
  constexpr int kNamesEach = 3;
  // Both outer vectors have their full size before the threads start, and each thread appends to
  // its own element, so no lock is needed.
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::vector<std::FILE*>> streams(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      const auto at = static_cast<std::size_t>(t);
      for (int n = 0; n < kNamesEach; ++n) {
        std::string held;
        OsRefusal why = OsRefusal::kNone;
        const std::string final_name = path("t" + std::to_string(t) + "_" + std::to_string(n));
        // A null stream is stored as well, so streams and names keep the same index; the assertion
        // waits until the threads are joined.
        streams[at].push_back(os_create_temporary(final_name.c_str(), held, why));
        names[at].push_back(held);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kNamesEach; ++n) {
      const auto at = static_cast<std::size_t>(t);
      const auto k = static_cast<std::size_t>(n);
      ASSERT_NE(streams[at][k], nullptr) << t << " " << n;
      const std::string final_name = path("t" + std::to_string(t) + "_" + std::to_string(n));
      EXPECT_EQ(os_remove_leftover_temporaries(final_name.c_str()), 0) << names[at][k];
      std::fclose(streams[at][k]);
      os_release_temporary(names[at][k].c_str());
      EXPECT_EQ(os_remove_leftover_temporaries(final_name.c_str()), 1) << names[at][k];
    }
  }
  EXPECT_TRUE(testing_dbf::dir_entries(dir_.path()).empty());
}

#if !defined(_WIN32)
// A signal that ends the process removes what every thread held.
TEST_F(OsFilesTest, ASignalRemovesTheNamesEveryThreadHolds) {
  // The statement runs in a child process. Exit codes 3 (a creation failed) and 4 (not 4 * 3 = 12
  // files) differ from a death by SIGTERM, so a bad setup cannot pass for success.
  EXPECT_EXIT(
      {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
          threads.emplace_back([this, t] {
            for (int n = 0; n < 3; ++n) {
              std::string held;
              OsRefusal why = OsRefusal::kNone;
              const std::string final_name =
                  path("s" + std::to_string(t) + "_" + std::to_string(n));
              if (os_create_temporary(final_name.c_str(), held, why) == nullptr) std::_Exit(3);
            }
          });
        }
        for (std::thread& thread : threads) thread.join();
        if (testing_dbf::dir_entries(dir_.path()).size() != 12) std::_Exit(4);
        std::raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  // A process killed by a signal runs no destructors, so the files must have gone through the
  // handling of the signal itself.
  EXPECT_TRUE(testing_dbf::dir_entries(dir_.path()).empty());
}
#endif

}  // namespace
