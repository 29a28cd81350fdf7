// What a clean run keeps of the header it rewrites, so that the programs a
// table belongs to can still open it and read it as before: the code page
// and table flags, the Visual FoxPro backlink, the descriptors' own bytes
// (field flags, autoincrement counters), and the year convention. On
// copies of real tables where one shows the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/memo_reader.h"
#include "support/table_builder.h"
#include "support/table_layout.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;

constexpr char kChinese[] = "NetTopologySuite_NetTopologySuite.IO.ShapeFile/chinese_encoding.dbf";
constexpr char kFoxProFlags[] = "infused_dbf/dbase_30.dbf";
constexpr char kVfp3[] = "SheetJS_test_files/vfp3.dbf";

constexpr std::size_t kCodePageAt = 29;
constexpr std::size_t kBacklinkSize = 263;

uint32_t header_length(const Bytes& file) {
  return testing_dbf::get16(file, testing_dbf::kHeaderLengthAt);
}

ToolResult run_in(const TempDir& dir, const std::vector<std::string>& args) {
  return run_tool(args, dir.path());
}

// In place, the prefix bytes the rewrite does not set stay as they were:
// the code page (byte 29), the reserved bytes and Visual FoxPro's flags in
// byte 28. Only the date may differ.
TEST(KeptHeader, InPlaceKeepsCodePageFlagsAndReservedBytes) {
  SKIP_WITHOUT_CORPUS();
  for (const char* table : {kChinese, kFoxProFlags}) {
    SCOPED_TRACE(table);
    TempDir dir;
    const fs::path copy = testing_dbf::copy_corpus_table(table, dir.path());
    const Bytes before = read_file(copy);

    const ToolResult r = run_in(dir, {copy.filename().string(), "/C"});

    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes after = read_file(copy);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin() + 4, before.begin() + 32, after.begin() + 4));
  }
}

// A new table copies the code page and the flags of byte 28 but the index
// bit (no index file is made beside it), and keeps no reserved byte.
TEST(KeptHeader, NewTableKeepsCodePageAndFlagsButTheIndexBit) {
  SKIP_WITHOUT_CORPUS();
  struct Case {
    const char* table;
    uint8_t flags;
    uint8_t code_page;
  };
  for (const Case& c : {Case{kChinese, 0x00, 0x4D}, Case{kFoxProFlags, 0x02, 0x03}}) {
    SCOPED_TRACE(c.table);
    TempDir dir;
    const fs::path copy = testing_dbf::copy_corpus_table(c.table, dir.path());

    const ToolResult r = run_in(dir, {copy.filename().string(), "/C", "/Oout.dbf"});

    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes out = read_file(dir / "out.dbf");
    ASSERT_GE(out.size(), 32u);
    EXPECT_EQ(out[testing_dbf::kMdxAt], c.flags);
    EXPECT_EQ(out[kCodePageAt], c.code_page);
  }
}

// Every Visual FoxPro table keeps its 263-byte backlink area in a new file,
// with the input's header length, and the header check finds nothing amiss.
TEST(KeptHeader, VisualFoxProCopyKeepsItsBacklink) {
  SKIP_WITHOUT_CORPUS();
  for (const char* table : {kVfp3, "infused_dbf/dbase_31.dbf", "infused_dbf/dbase_32.dbf"}) {
    SCOPED_TRACE(table);
    TempDir dir;
    const fs::path copy = testing_dbf::copy_corpus_table(table, dir.path());
    const Bytes input = read_file(copy);

    const ToolResult r = run_in(dir, {copy.filename().string(), "/C", "/Oout.dbf"});

    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes out = read_file(dir / "out.dbf");
    const uint32_t header = header_length(input);
    ASSERT_EQ(header_length(out), header);
    ASSERT_GE(out.size(), header);
    const std::size_t terminator = header - kBacklinkSize - 1;
    EXPECT_EQ(out[terminator], testing_dbf::kTerminator);
    EXPECT_TRUE(std::equal(input.begin() + static_cast<std::ptrdiff_t>(terminator),
                           input.begin() + header,
                           out.begin() + static_cast<std::ptrdiff_t>(terminator)));
    // These tables come without their memo files, so the new one has none:
    // the check says so about the memo file, and finds nothing else amiss.
    const ToolResult check = run_in(dir, {"out.dbf", "/D"});
    std::istringstream lines(check.out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("header check: ");
      if (at == std::string::npos) continue;
      const std::string finding = line.substr(at + 14);
      EXPECT_TRUE(finding.starts_with("memo") || finding == "header consistent with the file")
          << finding;
    }
  }
  // The first of them by its known size.
  TempDir dir;
  const fs::path copy = testing_dbf::copy_corpus_table(kVfp3, dir.path());
  ASSERT_EQ(run_in(dir, {copy.filename().string(), "/C", "/Oout.dbf"}).status, 0);
  EXPECT_EQ(header_length(read_file(dir / "out.dbf")), 744u);
}

// The descriptors keep the bytes that no value of a field stands for:
// Visual FoxPro's field offset (12 to 15), field flags (18: system column,
// nullable, binary, autoincrement) and autoincrement counter (19 to 23),
// and what other writers keep there. In place, in a new file and in a new
// dBASE III file every descriptor stays byte for byte; a dBASE II file has
// no room for them and holds zeros in its descriptors' unused bytes. A table
// with memo fields goes into neither: their FoxPro memo file is of no kind
// that dBASE III keeps, and dBASE II keeps none.
struct DescriptorCase {
  const char* label;
  const char* table;
};

class KeptDescriptors : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(KeptDescriptors, EveryDescriptorStaysByteForByte) {
  SKIP_WITHOUT_CORPUS();
  const Bytes original = read_file(testing_dbf::corpus_file(GetParam().table));
  const std::optional<testing_dbf::Layout> layout = testing_dbf::parse_layout(original);
  ASSERT_TRUE(layout.has_value());
  const std::size_t fields = layout->fields.size();
  ASSERT_GT(fields, 0u);
  const auto descriptors = [&](const Bytes& file) {
    const std::size_t end = testing_dbf::header_form(file.at(0)).descriptor_at(fields);
    if (file.size() < end) return Bytes{};
    return Bytes(file.begin() + testing_dbf::kPrefixV3,
                 file.begin() + static_cast<std::ptrdiff_t>(end));
  };
  const std::vector<std::vector<std::string>> runs{
      {"/C"}, {"/C", "/Oout.dbf"}, {"/C", "/3", "/Oout.dbf"}};
  const bool memo_fields = !testing_dbf::memo_fields(original).empty();
  const auto expect_memo_refusal = [](const ToolResult& r) {
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("memo fields, but the new layout keeps"), std::string::npos) << r.err;
  };
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(testing::PrintToString(run));
    TempDir dir;
    const fs::path copy = testing_dbf::copy_corpus_table(GetParam().table, dir.path());
    std::vector<std::string> args{copy.filename().string()};
    args.insert(args.end(), run.begin(), run.end());

    const ToolResult r = run_in(dir, args);

    if (memo_fields && run.size() > 1 && run[1] == "/3") {
      expect_memo_refusal(r);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes written = read_file(run.size() == 1 ? copy : dir / "out.dbf");
    EXPECT_EQ(descriptors(written), descriptors(original));
  }

  TempDir dir;
  const fs::path copy = testing_dbf::copy_corpus_table(GetParam().table, dir.path());
  const ToolResult r = run_in(dir, {copy.filename().string(), "/C", "/2", "/Oout.dbf"});
  if (memo_fields) {
    expect_memo_refusal(r);
    return;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes v2 = read_file(dir / "out.dbf");
  const testing_dbf::HeaderForm form = testing_dbf::header_form(2);
  ASSERT_GE(v2.size(), form.descriptor_at(fields));
  for (std::size_t f = 0; f < fields; ++f) {
    EXPECT_EQ(v2[form.descriptor_at(f) + 13], 0) << f;
    EXPECT_EQ(v2[form.descriptor_at(f) + 14], 0) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, KeptDescriptors,
    ::testing::Values(
        DescriptorCase{"AutoincrementAndItsCounter", "infused_dbf/dbase_31.dbf"},
        DescriptorCase{"NullFlagsSystemColumn", "infused_dbf/dbase_32.dbf"},
        DescriptorCase{"NullableColumns", kVfp3},
        DescriptorCase{"BinaryAndNullableColumns", "luads_php-xbase/vfp.dbf"},
        DescriptorCase{"NullableWithMemo", "yortus_DBFFile/vfp_gb2312_memo.dbf"},
        DescriptorCase{"OffsetsCountedFromZero", "infused_dbf/mazovia.dbf"},
        DescriptorCase{"DbaseThreeWithFlagBytes", "albfernandez_javadbf/a3.dbf"}),
    [](const auto& p) { return std::string(p.param.label); });

// The year byte keeps the convention of the header rewritten: two digits
// below 100 (the programs that refuse a year byte of 100 or more can still
// open the table), the years since 1900 from 100 on. A new table follows its
// input's header.
struct YearCase {
  uint8_t stored;
  bool two_digits;
};

class KeptYear : public ::testing::TestWithParam<YearCase> {};

TEST_P(KeptYear, FollowsTheStoredConvention) {
  TableSpec spec;
  spec.version = 0x03;
  spec.fields = {{"NAME", 'C', 8}};
  spec.records = {testing_dbf::make_record(spec, {"Ann"})};
  spec.date = {GetParam().stored, 2, 3};
  for (const bool new_file : {false, true}) {
    SCOPED_TRACE(new_file ? "new file" : "in place");
    TempDir dir;
    testing_dbf::write_file(dir / "t.dbf", testing_dbf::build_table(spec));
    std::vector<std::string> args{"t.dbf", "/C"};
    if (new_file) args.push_back("/Oout.dbf");

    const testing_dbf::Date before = testing_dbf::today();
    const ToolResult r = run_in(dir, args);
    const testing_dbf::Date after = testing_dbf::today();

    ASSERT_EQ(r.status, 0) << r.err;
    const std::optional<testing_dbf::Layout> written =
        testing_dbf::parse_prefix(read_file(dir / (new_file ? "out.dbf" : "t.dbf")));
    ASSERT_TRUE(written.has_value());
    const uint8_t year = written->date[0];
    const auto expected = [&](const testing_dbf::Date& d) {
      return GetParam().two_digits ? d[0] % 100 : d[0];
    };
    EXPECT_TRUE(year == expected(before) || year == expected(after)) << int{year};
  }
}

INSTANTIATE_TEST_SUITE_P(Years, KeptYear,
                         ::testing::Values(YearCase{0, true}, YearCase{99, true},
                                           YearCase{100, false}, YearCase{124, false}),
                         [](const auto& p) { return "stored_" + std::to_string(p.param.stored); });

}  // namespace
