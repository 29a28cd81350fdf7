#include "support/os_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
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
  EXPECT_EQ(testing_dbf::dir_entries(dir_.path()), std::vector<std::string>{"old"});
  EXPECT_EQ(testing_dbf::read_file(dir_ / "old"), text("new bytes"));
  // Where nothing was, it is a plain rename; a missing source fails.
  ASSERT_TRUE(os_rename_replace(path("old").c_str(), path("other").c_str(), why));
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
  EXPECT_TRUE(os_truncate(stream, 12));
  EXPECT_EQ(os_file_size(stream), 12);
  EXPECT_TRUE(os_sync_file(stream));
  EXPECT_TRUE(os_truncate(stream, 4));
  EXPECT_EQ(os_file_size(stream), 4);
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
  const std::vector<std::string> leftovers{"t.undo.1.tmp", "t.undo.4242.17.tmp"};
  const std::vector<std::string> others{"t.undo",           "t.undo.tmp",       "t.undo..tmp",
                                        "t.undo.1.2.3.tmp", "t.undo.1a.tmp",    "t.undo.1.tmp.x",
                                        "xt.undo.1.tmp",    "t.undo.1.TMP.bak", "t.und.1.tmp"};
  for (const auto& name : leftovers) testing_dbf::write_file(dir_ / name, text("x"));
  for (const auto& name : others) testing_dbf::write_file(dir_ / name, text("x"));
  std::filesystem::create_directory(dir_ / "t.undo.9.tmp");
  std::string held;
  OsRefusal why = OsRefusal::kNone;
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
  EXPECT_EQ(os_remove_leftover_temporaries(path("t.undo").c_str()), 1);
  EXPECT_EQ(os_remove_leftover_temporaries(path("nowhere/t.undo").c_str()), -1);
}

}  // namespace
