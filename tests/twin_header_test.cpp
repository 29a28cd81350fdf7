// /H with a healthy twin of a table that keeps a memo file: the twin lends
// its header, version byte included, and the memo file stays the one that
// version keeps. Only the /V switches choose another layout to read with.
// On copies of real pairs, each table's own copy as its twin.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/memo_reader.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;

struct TwinCase {
  const char* name;
  const char* table;  // in the corpus, with its memo file beside it
  uint8_t version;
};

const TwinCase kTwinCases[] = {
    {"dbase3", "incubus_DBD-XBase/test.dbf", 0x83},
    {"dbase4", "infused_dbf/dbase_8b.dbf", 0x8B},
    {"foxpro2", "luads_php-xbase/91.dbf", 0xF5},
    {"visual_foxpro", "yortus_DBFFile/vfp9_30_memo.dbf", 0x30},
};

class TwinWithMemo : public ::testing::TestWithParam<TwinCase> {
 protected:
  // The pair copied, and the table copied once more as its twin.
  void SetUp() override {
    if (!testing_dbf::corpus_present()) GTEST_SKIP() << "corpus not found";
    table_ = testing_dbf::copy_corpus_table(GetParam().table, dir_.path());
    const std::optional<fs::path> memo = testing_dbf::memo_file_beside(table_);
    ASSERT_TRUE(memo.has_value());
    memo_ = *memo;
    fs::copy_file(table_, dir_ / "twin.dbf");
    table_before_ = read_file(table_);
    memo_before_ = read_file(memo_);
    ASSERT_EQ(table_before_.at(0), GetParam().version);
  }

  ToolResult run(const std::vector<std::string>& switches) const {
    std::vector<std::string> args{table_.filename().string()};
    args.insert(args.end(), switches.begin(), switches.end());
    return run_tool(args, dir_.path());
  }

  TempDir dir_;
  fs::path table_;
  fs::path memo_;
  Bytes table_before_;
  Bytes memo_before_;
};

// In place: the version byte stays, the sound memo file is not touched and no
// memo is reported; besides the date only what the twin's header holds (the
// same bytes here) is written.
TEST_P(TwinWithMemo, InPlaceKeepsTheVersionAndTheMemoFile) {
  const ToolResult r = run({"/Htwin.dbf", "/C"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("\n\tmemo "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("memo repairs"), std::string::npos) << r.out;
  const Bytes after = read_file(table_);
  ASSERT_EQ(after.size(), table_before_.size());
  EXPECT_EQ(after.at(0), GetParam().version);
  Bytes undated = after;
  for (std::size_t i = 1; i <= 3; ++i) undated.at(i) = table_before_.at(i);
  EXPECT_EQ(undated, table_before_);
  EXPECT_EQ(read_file(memo_), memo_before_);

  const ToolResult check = run({"/D"});
  EXPECT_EQ(check.status, 0) << check.out;
}

// With /O: the new table has the twin's version and a memo file beside it
// that shows the same memos.
TEST_P(TwinWithMemo, NewTableKeepsTheVersionAndGetsItsMemoFile) {
  const ToolResult r = run({"/Htwin.dbf", "/C", "/Onew.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(table_), table_before_);
  EXPECT_EQ(read_file(memo_), memo_before_);
  const Bytes written = read_file(dir_ / "new.dbf");
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.at(0), GetParam().version);
  const std::optional<fs::path> new_memo = testing_dbf::memo_file_beside(dir_ / "new.dbf");
  ASSERT_TRUE(new_memo.has_value());
  const std::vector<testing_dbf::MemoValue> want =
      testing_dbf::memo_values(table_before_, memo_before_);
  const std::vector<testing_dbf::MemoValue> got =
      testing_dbf::memo_values(written, read_file(*new_memo));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].record, want[i].record);
    EXPECT_EQ(got[i].field, want[i].field);
    EXPECT_EQ(got[i].bytes, want[i].bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, TwinWithMemo, ::testing::ValuesIn(kTwinCases),
                         [](const ::testing::TestParamInfo<TwinCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
