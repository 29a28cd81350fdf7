/*
 * Checks the table set from three sides: the counts and names against the files on disk, the bytes
 * of two sets made separately, and the program's verdict on chosen tables. Each test writes into
 * temporary folders of its own and first requires an empty error, since a failed write would leave
 * the set incomplete.
 */
#include "table_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

TEST(TableSet, WritesTheTablesItCountsInFoldersOfAHundred) {
  const testing_dbf::TempDir dir;
  // The last index is 229, so damage falls on 9, 19, ... 229 (23 tables) and upper case on 24, 49,
  // ... 224 (9 tables).
  const TableSet set = write_table_set(dir.path(), 230);
  ASSERT_EQ(set.error, "");
  EXPECT_EQ(set.tables, 230U);
  EXPECT_EQ(set.damaged, 23U);
  EXPECT_EQ(set.without_eof, 4U);  // 35, 85, 135 and 185
  EXPECT_EQ(set.upper_case, 9U);
  EXPECT_EQ(table_set_name(0), "set000/t00000.dbf");
  EXPECT_EQ(table_set_name(24), "set000/t00024.DBF");
  EXPECT_EQ(table_set_name(229), "set002/t00229.dbf");
  // Counted on disk because two indexes sharing a name would overwrite one file yet still count as
  // two tables.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) ++files;
  }
  EXPECT_EQ(files, 230U);
  EXPECT_EQ(testing_dbf::dir_entries(dir.path()),
            (std::vector<std::string>{"set000", "set001", "set002"}));
}

TEST(TableSet, TheSameCountGivesTheSameBytes) {
  const testing_dbf::TempDir first;
  const testing_dbf::TempDir second;
  ASSERT_EQ(write_table_set(first.path(), 60).error, "");
  ASSERT_EQ(write_table_set(second.path(), 60).error, "");
  for (std::size_t i = 0; i < 60; ++i) {
    const std::string name = table_set_name(i);
    EXPECT_EQ(testing_dbf::read_file(first / name), testing_dbf::read_file(second / name)) << name;
  }
}

// The program itself reads them as meant: healthy tables pass the header
// check, a damaged one has one bad byte, one without its end-of-file byte is
// told so.
TEST(TableSet, TheProgramFindsWhatEachTableWasMadeWith) {
  const testing_dbf::TempDir dir;
  ASSERT_EQ(write_table_set(dir.path(), 50).error, "");
  // 9, 19 and 49 are damaged, 35 lacks its end marker and the others are healthy; 24 and 49 also
  // have the upper-case extension.
  for (const std::size_t i : {0U, 1U, 9U, 19U, 24U, 33U, 35U, 49U}) {
    SCOPED_TRACE(i);
    const std::string name = table_set_name(i);
    const testing_dbf::ToolResult run = testing_dbf::run_tool({name, "/D"}, dir.path());
    const bool damaged = i % 10 == 9;
    const bool without_eof = i == 35;
    EXPECT_EQ(run.status, damaged || without_eof ? 1 : 0) << run.out << run.err;
    // The blank after the 1 keeps a total such as 10 from matching. Comparing with the flag also
    // requires the text to be absent from the other tables.
    EXPECT_EQ(run.out.find("total errors: 1 ") != std::string::npos, damaged) << run.out;
    EXPECT_EQ(run.out.find("end-of-file byte 0x1A missing") != std::string::npos, without_eof)
        << run.out;
  }
}

}  // namespace
