// What differs between the platforms the tool runs on, driven through the
// built executable: names outside ASCII reach the file system whole, and the
// report's lines end as the platform's console tools end them (LF on POSIX
// systems, CRLF on Windows), the same text either way.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::run_tool;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;

// A path from UTF-8 text: on Windows a path made from a plain string takes
// it in the ANSI code page instead.
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

TableSpec table_with_one_bad_record() {
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 10}};
  spec.records = {" Ada", " B\x01o"};
  return spec;
}

Bytes repaired_bytes(const TableSpec& spec) {
  TableSpec repaired = spec;
  repaired.records[1] = " B o";
  return testing_dbf::build_table(repaired);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

struct NameCase {
  const char* label;
  const char* table;   // UTF-8
  const char* output;  // the /O name, UTF-8
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

class NameWhole : public ::testing::TestWithParam<NameCase> {};

// With narrow arguments in a Windows code page, a name outside it would
// reach the tool as question marks.
TEST_P(NameWhole, ReachesTheFileSystemAndTheReport) {
  const NameCase& c = GetParam();
  TempDir dir;
  const TableSpec spec = table_with_one_bad_record();
  const Bytes input = testing_dbf::build_table(spec);
  testing_dbf::write_file(dir.path() / utf8_path(c.table), input);

  const ToolResult check = run_tool({c.table}, dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find(std::string("DBF name: ") + c.table + "\n"), std::string::npos)
      << check.out;

  const ToolResult clean = run_tool({c.table, "/C", std::string("/O") + c.output}, dir.path());
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_EQ(testing_dbf::read_file(dir.path() / utf8_path(c.table)), input);
  Bytes written = testing_dbf::read_file(dir.path() / utf8_path(c.output));
  ASSERT_GT(written.size(), 4u);
  std::copy_n(input.begin() + 1, 3, written.begin() + 1);  // the date of the rewrite
  EXPECT_EQ(written, repaired_bytes(spec));

  const std::string missing = std::string("no ") + c.table;
  const ToolResult absent = run_tool({missing}, dir.path());
  EXPECT_EQ(absent.status, 2);
  EXPECT_TRUE(absent.err.ends_with(
      testing_dbf::error_line(testing_dbf::kOpenError, missing, "")))
      << absent.err;
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameWhole,
    ::testing::Values(
        // 表.dbf and 修.dbf: outside every Western code page.
        NameCase{"cjk", "\xE8\xA1\xA8.dbf", "\xE4\xBF\xAE.dbf"},
        // Müller.dbf and Ørsted.dbf: in the Western ones, as two bytes each in UTF-8.
        NameCase{"latin", "M\xC3\xBCller.dbf", "\xC3\x98rsted.dbf"},
        // Blanks and an empty-looking value make the Windows command line quote them.
        NameCase{"blanks", "two words.dbf", "new table.dbf"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The header check looks for the memo file beside the table by the table's
// own name, whatever its letters.
TEST(NameWhole, FindsTheMemoFileBesideTheTable) {
  TempDir dir;
  TableSpec spec;
  spec.version = 0x83;
  spec.fields = {{"NAME", 'C', 10}, {"NOTE", 'M', 10}};
  spec.records = {" Ada"};
  const std::string with_memo = "\xE8\xA1\xA8";  // 表
  const std::string alone = "\xE5\xAD\xA4";      // 孤
  for (const std::string& stem : {with_memo, alone}) {
    testing_dbf::write_file(dir.path() / utf8_path(stem + ".dbf"), testing_dbf::build_table(spec));
  }
  Bytes memo(512, 0);  // a sound memo file with no memo yet: next free block 1
  memo[0] = 1;
  testing_dbf::write_file(dir.path() / utf8_path(with_memo + ".dbt"), memo);

  const ToolResult found = run_tool({with_memo + ".dbf", "/D"}, dir.path());
  EXPECT_EQ(found.status, 0) << found.out;
  EXPECT_EQ(found.out.find("memo file"), std::string::npos) << found.out;
  const ToolResult missing = run_tool({alone + ".dbf", "/D"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("no memo file " + alone + ".dbt beside the table"), std::string::npos)
      << missing.out;
}

// Neither a shell nor the program's runtime expands wildcards here: "?" with
// a one-letter file beside it still asks for the usage screen, and a pattern
// is a name like any other.
TEST(Arguments, ReachTheToolAsWritten) {
  TempDir dir;
  testing_dbf::write_file(dir / "a", {});
  testing_dbf::write_file(dir / "t.dbf", testing_dbf::build_table(table_with_one_bad_record()));
  const ToolResult usage = run_tool({"?"}, dir.path());
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, testing_dbf::banner() + testing_dbf::kUsage);
  const ToolResult pattern = run_tool({"*.dbf"}, dir.path());
  EXPECT_EQ(pattern.status, 2);
  EXPECT_TRUE(pattern.err.ends_with(testing_dbf::error_line(testing_dbf::kOpenError, "*.dbf", "")))
      << pattern.err;
  const ToolResult guess = run_tool({"t.dbf", "/R?"}, dir.path());
  EXPECT_EQ(guess.status, 0) << guess.err;
}

// The text is the same on every platform; on Windows the standard streams
// are in text mode, so every line ends in CRLF, and nothing else changes.
TEST(LineEnds, FollowThePlatform) {
  TempDir dir;
  testing_dbf::write_file(dir / "t.dbf", testing_dbf::build_table(table_with_one_bad_record()));
  const ToolResult r = run_tool({"t.dbf"}, dir.path());
  ASSERT_EQ(r.status, 0);
  ASSERT_GT(count_of(r.out, "\n"), 10u);
  EXPECT_EQ(testing_dbf::lf_lines(r.raw_out), r.out);
  EXPECT_EQ(testing_dbf::lf_lines(r.raw_err), r.err);
#if defined(_WIN32)
  EXPECT_EQ(count_of(r.raw_out, "\r\n"), count_of(r.raw_out, "\n"));
  EXPECT_EQ(count_of(r.raw_err, "\r\n"), count_of(r.raw_err, "\n"));
#else
  EXPECT_EQ(r.raw_out, r.out);
  EXPECT_EQ(r.raw_err, r.err);
  EXPECT_EQ(count_of(r.raw_out, "\r"), 0u);
#endif
}

}  // namespace
