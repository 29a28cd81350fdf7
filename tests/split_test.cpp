// /S: a new table written as parts, each a complete table below the size
// given, its memo file with it. Every part is held against the same run
// without /S: its records, in order, are the new table's, and its header is
// the new table's with its own count.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/corpus.h"
#include "support/expected_output.h"
#include "support/memo_reader.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::build_table;
using testing_dbf::Bytes;
using testing_dbf::dir_entries;
using testing_dbf::error_line;
using testing_dbf::make_record;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;
using testing_dbf::write_file;
using Names = std::vector<std::string>;

uint32_t le32(const Bytes& b, std::size_t at) {
  return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
         uint32_t{b.at(at + 3)} << 24;
}
uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// A dBASE III/IV table file as its header lays it out.
struct TableFile {
  Bytes header;  // the header, its count field zeroed
  uint32_t count = 0;
  std::vector<Bytes> records;
  bool ends_with_eof = false;
};

TableFile table_file(const Bytes& bytes) {
  TableFile t;
  const bool v2 = bytes.at(0) == 0x02;
  t.count = v2 ? le16(bytes, 1) : le32(bytes, 4);
  const std::size_t header = v2 ? 521 : le16(bytes, 8);
  const std::size_t length = v2 ? le16(bytes, 6) : le16(bytes, 10);
  t.header.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header));
  std::fill_n(t.header.begin() + (v2 ? 1 : 4), v2 ? 2 : 4, uint8_t{0});
  for (std::size_t i = 0; i < t.count; ++i) {
    const auto at = static_cast<std::ptrdiff_t>(header + i * length);
    t.records.emplace_back(bytes.begin() + at, bytes.begin() + at + static_cast<std::ptrdiff_t>(length));
  }
  t.ends_with_eof = bytes.size() == header + t.count * length + 1 && bytes.back() == 0x1A;
  return t;
}

// The parts "new-1.dbf", "new-2.dbf", ... in `dir`, in order.
std::vector<fs::path> parts_in(const fs::path& dir, const std::string& extension = ".dbf") {
  std::vector<fs::path> parts;
  for (int i = 1; fs::exists(dir / ("new-" + std::to_string(i) + extension)); ++i) {
    parts.push_back(dir / ("new-" + std::to_string(i) + extension));
  }
  return parts;
}

// The first record where `got` and `want` differ, told as one failure.
void expect_same_records(const std::vector<Bytes>& got, const std::vector<Bytes>& want) {
  EXPECT_EQ(got.size(), want.size());
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (g != got.end() && w != want.end()) {
    ADD_FAILURE() << "record " << (g - got.begin()) + 1 << " differs";
  }
}

// `records` with the bytes of their memo pointers (as the table `bytes`
// lays them out) blanked: a part's memo file numbers its blocks afresh.
std::vector<Bytes> without_pointers(std::vector<Bytes> records, const Bytes& bytes) {
  for (const testing_dbf::MemoField& f : testing_dbf::memo_fields(bytes)) {
    for (Bytes& record : records) {
      std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(f.offset), f.length, uint8_t{' '});
    }
  }
  return records;
}

// Each part a complete table no larger than `limit`, together the records
// of `whole` (the same run's new table without /S) in order, each header
// `whole`'s with its own count.
void expect_parts_of(const std::vector<fs::path>& parts, const fs::path& whole, uintmax_t limit) {
  const Bytes whole_bytes = read_file(whole);
  const TableFile reference = table_file(whole_bytes);
  std::vector<Bytes> records;
  for (const fs::path& part : parts) {
    SCOPED_TRACE(part.filename().string());
    EXPECT_LE(fs::file_size(part), limit);
    const TableFile t = table_file(read_file(part));
    EXPECT_TRUE(t.ends_with_eof);
    EXPECT_GT(t.count, 0u);
    EXPECT_EQ(t.header, reference.header);
    records.insert(records.end(), t.records.begin(), t.records.end());
  }
  expect_same_records(without_pointers(records, whole_bytes),
                      without_pointers(reference.records, whole_bytes));
}

// Records of one 19-byte text field; every seventh has a tab for the run to repair.
TableSpec table_of(std::size_t records, uint8_t version = 0x03) {
  TableSpec spec;
  spec.version = version;
  spec.fields = {{"NAME", 'C', 19}};
  for (std::size_t i = 0; i < records; ++i) {
    std::string record = make_record(spec, {"R" + std::to_string(i)});
    if (i % 7 == 3) record[5] = '\t';
    spec.records.push_back(record);
  }
  return spec;
}

struct PartCase {
  const char* label;
  TableSpec spec;
  std::vector<std::string> switches;  // beside /C /Onew.dbf
  uintmax_t limit;
  std::size_t parts;
};

// A header of 65 bytes and records of 20: a part of 126 bytes holds three
// records and the end-of-file byte, one of 125 two.
const PartCase kPartCases[] = {
    {"three_a_part", table_of(10), {"/S126"}, 126, 4},
    {"one_byte_less_two_a_part", table_of(10), {"/S125"}, 125, 5},
    {"kibibytes", table_of(100), {"/S1K"}, 1024, 3},
    {"exactly_full_parts", table_of(94), {"/S1k"}, 1024, 2},
    {"from_a_later_record", table_of(100), {"/S1K", "/J31"}, 1024, 2},
    {"into_dbase4", table_of(100), {"/S1K", "/4"}, 1024, 3},
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.label; }

class SplitParts : public ::testing::TestWithParam<PartCase> {};

TEST_P(SplitParts, HoldTheRecordsInOrderEachBelowTheSize) {
  const PartCase& c = GetParam();
  TempDir dir;
  TempDir whole_dir;
  const Bytes input = build_table(c.spec);
  write_file(dir / "t.dbf", input);
  write_file(whole_dir / "t.dbf", input);
  std::vector<std::string> args = {"t.dbf", "/C", "/Onew.dbf"};
  const std::vector<std::string> plain = args;
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  std::vector<std::string> whole_args = plain;
  for (const std::string& s : c.switches) {
    if (!s.starts_with("/S")) whole_args.push_back(s);
  }

  const ToolResult whole = run_tool(whole_args, whole_dir.path());
  const ToolResult r = run_tool(args, dir.path());

  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, whole.err);
  const std::vector<fs::path> parts = parts_in(dir.path());
  EXPECT_EQ(parts.size(), c.parts);
  expect_parts_of(parts, whole_dir / "new.dbf", c.limit);
  Names expected{"t.dbf"};
  for (const fs::path& part : parts) expected.push_back(part.filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir_entries(dir.path()), expected);
  EXPECT_EQ(read_file(dir / "t.dbf"), input);

  // The report is the run's without /S up to the summary of what was
  // written; then one summary for each part, under its name.
  const std::size_t tail = whole.out.find("\t       DBF name: new.dbf\n");
  ASSERT_NE(tail, std::string::npos);
  EXPECT_EQ(r.out.substr(0, tail), whole.out.substr(0, tail));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const TableFile t = table_file(read_file(parts[i]));
    testing_dbf::Summary s;
    s.name = parts[i].filename().string();
    s.type = testing_dbf::type_text(read_file(parts[i]).at(0));
    s.size = static_cast<long long>(fs::file_size(parts[i]));
    s.record_size = static_cast<unsigned>(t.records.front().size());
    s.header_size = static_cast<unsigned>(t.header.size());
    s.records = t.count;
    s.fields = 1;
    EXPECT_NE(r.out.find(testing_dbf::summary_text(s)), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitParts, ::testing::ValuesIn(kPartCases),
                         [](const auto& p) { return std::string(p.param.label); });

// A dBASE II header counts 65535 records at most: parts below 2 GiB are cut
// by the count, where a new table in one file is refused.
TEST(Split, DbaseTwoPartsAreCutByTheirCount) {
  TempDir dir;
  TempDir whole_dir;
  const Bytes input = build_table(table_of(70000));
  write_file(dir / "t.dbf", input);
  write_file(whole_dir / "t.dbf", input);
  const ToolResult refused = run_tool({"t.dbf", "/C", "/Onew.dbf", "/2"}, whole_dir.path());
  EXPECT_TRUE(refused.err.ends_with(
      error_line(testing_dbf::kParamError, "", "too many records for dBASE II")));
  const ToolResult whole = run_tool({"t.dbf", "/C", "/Onew.dbf"}, whole_dir.path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  const ToolResult r = run_tool({"t.dbf", "/C", "/Onew.dbf", "/2", "/S"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<fs::path> parts = parts_in(dir.path());
  ASSERT_EQ(parts.size(), 2u);
  std::vector<Bytes> records;
  for (const fs::path& part : parts) {
    const Bytes bytes = read_file(part);
    EXPECT_EQ(bytes.at(0), 0x02);
    const TableFile t = table_file(bytes);
    EXPECT_TRUE(t.ends_with_eof);
    EXPECT_EQ(t.header, table_file(read_file(parts[0])).header);
    records.insert(records.end(), t.records.begin(), t.records.end());
  }
  EXPECT_EQ(table_file(read_file(parts[0])).count, 65535u);
  EXPECT_EQ(records, table_file(read_file(whole_dir / "new.dbf")).records);
}

// A table that fits in one part is the new table itself, under the /O name:
// the same bytes and the same report as without /S.
TEST(Split, TableThatFitsInOnePartIsTheNewTable) {
  for (const char* size : {"/S", "/S126000", "/S2G"}) {
    SCOPED_TRACE(size);
    TempDir dir;
    TempDir whole_dir;
    const Bytes input = build_table(table_of(300));
    write_file(dir / "t.dbf", input);
    write_file(whole_dir / "t.dbf", input);
    const ToolResult whole = run_tool({"t.dbf", "/C", "/Onew.dbf"}, whole_dir.path());
    const ToolResult r = run_tool({"t.dbf", "/C", "/Onew.dbf", size}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, whole.out);
    EXPECT_EQ(r.err, whole.err);
    EXPECT_EQ(dir_entries(dir.path()), (Names{"new.dbf", "t.dbf"}));
    EXPECT_EQ(read_file(dir / "new.dbf"), read_file(whole_dir / "new.dbf"));
  }
}

// The memo each record of `table` shows, in the order of the records;
// empty memos left out, the blocks they were found at left out too.
std::vector<std::pair<std::string, std::optional<Bytes>>> memos_in_order(const fs::path& table,
                                                                         const fs::path& memo) {
  std::vector<std::pair<std::string, std::optional<Bytes>>> values;
  for (const testing_dbf::MemoValue& v :
       testing_dbf::memo_values(read_file(table), read_file(memo))) {
    if (v.block != 0) values.emplace_back(v.field, v.bytes);
  }
  return values;
}

// Each part's memo file holds its own records' memos, its pointers
// renumbered; memos no larger than the part size push a part's end forward
// so that no memo file grows past the size either.
void expect_memo_parts(const fs::path& dir, const fs::path& whole_dir,
                       const std::string& memo_extension, uintmax_t limit) {
  const std::vector<fs::path> parts = parts_in(dir);
  const std::vector<fs::path> memos = parts_in(dir, memo_extension);
  ASSERT_EQ(memos.size(), parts.size());
  std::vector<std::pair<std::string, std::optional<Bytes>>> memo_values;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_LE(fs::file_size(memos[i]), limit) << memos[i];
    const auto in_part = memos_in_order(parts[i], memos[i]);
    memo_values.insert(memo_values.end(), in_part.begin(), in_part.end());
  }
  const auto want = memos_in_order(whole_dir / "new.dbf", whole_dir / ("new" + memo_extension));
  EXPECT_EQ(memo_values.size(), want.size());
  EXPECT_TRUE(memo_values == want) << "the parts' memos are not the new pair's";
}

// notes.dbt holds three memos of a block each after a block of header: a
// memo file of 1200 bytes holds one of them.
TEST(Split, MemoFilesSplitWithTheirParts) {
  TempDir dir;
  TempDir whole_dir;
  for (const fs::path& d : {dir.path(), whole_dir.path()}) {
    fs::copy_file(fs::path(HDRMEDIC_SOURCE_DIR) / "examples/notes.dbf", d / "notes.dbf");
    fs::copy_file(fs::path(HDRMEDIC_SOURCE_DIR) / "examples/notes.dbt", d / "notes.dbt");
  }
  const ToolResult whole = run_tool({"notes.dbf", "/C", "/Onew.dbf"}, whole_dir.path());
  const ToolResult r = run_tool({"notes.dbf", "/C", "/Onew.dbf", "/S1200"}, dir.path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parts_in(dir.path()).size(), 2u);
  expect_parts_of(parts_in(dir.path()), whole_dir / "new.dbf", 1200);
  expect_memo_parts(dir.path(), whole_dir.path(), ".dbt", 1200);
  EXPECT_EQ(dir_entries(dir.path()),
            (Names{"new-1.dbf", "new-1.dbt", "new-2.dbf", "new-2.dbt", "notes.dbf", "notes.dbt"}));
}

// Every real table with its memo file, split in three by its records (or
// more, where memos fill a part's memo file first): each part's memo file
// holds its records' memos as the new pair without /S holds them. A table
// with a memo larger than a part is refused, and left out.
TEST(Split, RealPairsSplitMemoForMemo) {
  SKIP_WITHOUT_CORPUS();
  int split = 0;
  for (const fs::path& table : testing_dbf::corpus_tables()) {
    const std::optional<fs::path> memo = testing_dbf::memo_file_beside(table);
    if (!memo) continue;
    const Bytes bytes = read_file(table);
    if (testing_dbf::memo_layout_of(bytes.at(0)) == testing_dbf::MemoLayout::kNone) continue;
    const TableFile t = table_file(bytes);
    if (t.count < 3 || t.records.size() != t.count) continue;
    const std::string relative = fs::relative(table, testing_dbf::corpus_dir()).string();
    SCOPED_TRACE(relative);
    TempDir dir;
    TempDir whole_dir;
    const fs::path copy = testing_dbf::copy_corpus_table(relative, dir.path());
    testing_dbf::copy_corpus_table(relative, whole_dir.path());
    const std::string name = copy.filename().string();
    const ToolResult whole = run_tool({name, "/C", "/Onew.dbf"}, whole_dir.path());
    if (whole.status != 0) continue;  // refused without /S as well
    const uintmax_t per_part = (t.count + 2) / 3;
    const uintmax_t limit = t.header.size() + per_part * t.records.front().size() + 1;
    const ToolResult r = run_tool({name, "/C", "/Onew.dbf", "/S" + std::to_string(limit)},
                                  dir.path());
    if (r.status == 2 && r.err.find("larger than a part") != std::string::npos) {
      EXPECT_EQ(dir_entries(dir.path()).size(), 2u) << "a refused run leaves no part";
      continue;
    }
    if (r.status == 2 && r.err.find("below a memo file's header") != std::string::npos) continue;
    ASSERT_EQ(r.status, 0) << r.err;
    // The input's header may be longer than the new table's.
    EXPECT_GE(parts_in(dir.path()).size(), 2u);
    expect_parts_of(parts_in(dir.path()), whole_dir / "new.dbf", limit);
    expect_memo_parts(dir.path(), whole_dir.path(), memo->extension().string(), limit);
    ++split;
  }
  EXPECT_GE(split, 10);
}

struct SplitRefusal {
  const char* label;
  std::vector<std::string> args;
  std::string error;
};

const SplitRefusal kSplitRefusals[] = {
    {"below_a_record", {"t.dbf", "/C", "/Onew.dbf", "/S85"},
     error_line(testing_dbf::kParamError, "",
                "/S size below a part's header, one record and its end-of-file byte (at least 86 "
                "bytes)")},
    {"too_many_parts", {"t.dbf", "/C", "/Onew.dbf", "/S86"},
     error_line(testing_dbf::kParamError, "", "/S size gives more than 64 parts (at least 106 bytes)")},
    {"not_a_size", {"t.dbf", "/C", "/Onew.dbf", "/S2T"},
     error_line(testing_dbf::kParamError, "", "/S2T")},
};

void PrintTo(const SplitRefusal& c, std::ostream* os) { *os << c.label; }

class SplitRefused : public ::testing::TestWithParam<SplitRefusal> {};

// Refused before any file is made, with one line that names the way on.
TEST_P(SplitRefused, BeforeAnythingIsWritten) {
  TempDir dir;
  const Bytes input = build_table(table_of(100));
  write_file(dir / "t.dbf", input);
  const ToolResult r = run_tool(GetParam().args, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.ends_with(GetParam().error)) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\a'), 1);
  EXPECT_EQ(dir_entries(dir.path()), Names{"t.dbf"});
  EXPECT_EQ(read_file(dir / "t.dbf"), input);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitRefused, ::testing::ValuesIn(kSplitRefusals),
                         [](const auto& p) { return std::string(p.param.label); });

// Without a new table (/C and /O) /S has no effect, as the layout switches
// have none: the run is the one without it.
TEST(Split, WithoutANewTableHasNoEffect) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"t.dbf"}, {"t.dbf", "/C"}, {"t.dbf", "/Onew.dbf"}}) {
    SCOPED_TRACE(args.back());
    TempDir dir;
    TempDir plain_dir;
    const Bytes input = build_table(table_of(100));
    write_file(dir / "t.dbf", input);
    write_file(plain_dir / "t.dbf", input);
    std::vector<std::string> split = args;
    split.push_back("/S1K");
    const ToolResult plain = run_tool(args, plain_dir.path());
    const ToolResult r = run_tool(split, dir.path());
    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(dir_entries(dir.path()), dir_entries(plain_dir.path()));
    EXPECT_EQ(read_file(dir / "t.dbf"), read_file(plain_dir / "t.dbf"));
  }
}

// A part's name already taken stops the run before it writes, and the file
// under that name is left as it was; so is one that appears while it writes.
TEST(Split, TakenPartNameIsRefusedAndLeftAlone) {
  TempDir dir;
  const Bytes input = build_table(table_of(10));
  write_file(dir / "t.dbf", input);
  const Bytes kept{'k', 'e', 'p', 't'};
  write_file(dir / "new-3.dbf", kept);
  const ToolResult r = run_tool({"t.dbf", "/C", "/Onew.dbf", "/S126"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.ends_with(error_line(testing_dbf::kExistsError, "new-3.dbf", "create"))) << r.err;
  EXPECT_EQ(r.out.find("Record"), std::string::npos) << "refused before the scan";
  EXPECT_EQ(dir_entries(dir.path()), (Names{"new-3.dbf", "t.dbf"}));
  EXPECT_EQ(read_file(dir / "new-3.dbf"), kept);
}

// A dBASE III table and its memo file, one memo of `texts` for each record.
std::pair<Bytes, Bytes> dbase3_pair(const std::vector<std::string>& texts) {
  TableSpec spec;
  spec.version = 0x83;
  spec.fields = {{"NAME", 'C', 10}, {"NOTES", 'M', 10}};
  Bytes memo(512, 0);
  uint32_t block = 1;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string pointer = std::to_string(block);
    spec.records.push_back(make_record(spec, {"N" + std::to_string(i),
                                              std::string(10 - pointer.size(), ' ') + pointer}));
    memo.insert(memo.end(), texts[i].begin(), texts[i].end());
    memo.push_back(0x1A);
    memo.push_back(0x1A);
    memo.resize((memo.size() + 511) / 512 * 512, 0);
    block = static_cast<uint32_t>(memo.size() / 512);
  }
  for (int b = 0; b < 4; ++b) memo[static_cast<std::size_t>(b)] = static_cast<uint8_t>(block >> (8 * b));
  return {build_table(spec), memo};
}

// A memo larger than a part, which no part can hold, stops the run, and no
// part is left, named or not: neither one set aside before it nor the one
// it was to go in.
TEST(Split, MemoLargerThanAPartLeavesNoPart) {
  for (const std::size_t first : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(first);
    TempDir dir;
    std::vector<std::string> texts(4, "short");
    texts[first] = std::string(1500, 'm');
    const auto [table, memo] = dbase3_pair(texts);
    write_file(dir / "t.dbf", table);
    write_file(dir / "t.dbt", memo);
    const ToolResult r = run_tool({"t.dbf", "/C", "/Onew.dbf", "/S1024"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.ends_with(error_line(testing_dbf::kParamError, "",
                                           "memos of record " + std::to_string(first + 1) +
                                               " larger than a part of 1024 bytes (give /S a "
                                               "larger size)")))
        << r.err;
    EXPECT_EQ(dir_entries(dir.path()), (Names{"t.dbf", "t.dbt"}));
    EXPECT_EQ(read_file(dir / "t.dbf"), table);
    EXPECT_EQ(read_file(dir / "t.dbt"), memo);
  }
}

// A part's name that appears while the run writes is not replaced: the
// parts named before it are removed again, and so is every later one.
TEST(Split, PartNameAppearingWhileTheRunWritesUndoesTheNames) {
  TempDir dir;
  TableSpec spec = table_of(30000);
  for (std::size_t i = 0; i < spec.records.size(); ++i) spec.records[i][4] = '\t';
  const Bytes input = build_table(spec);
  write_file(dir / "t.dbf", input);
  testing_dbf::ToolSetup setup;
  setup.args = {"t.dbf", "/C", "/Onew.dbf", "/S100K"};
  setup.workdir = dir.path();
  setup.time_limit_seconds = 120;
  testing_dbf::RunningTool run(setup);
  ASSERT_TRUE(run.wait_until_held());
  const Bytes kept{'k', 'e', 'p', 't'};
  write_file(dir / "new-3.dbf", kept);
  const ToolResult r = run.finish();
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.ends_with(error_line(testing_dbf::kExistsError, "new-3.dbf", "create"))) << r.err;
  EXPECT_EQ(dir_entries(dir.path()), (Names{"new-3.dbf", "t.dbf"}));
  EXPECT_EQ(read_file(dir / "new-3.dbf"), kept);
  EXPECT_EQ(read_file(dir / "t.dbf"), input);
}

#if !defined(_WIN32)  // Windows has no signals to send another process
// A signal while the parts are written removes every part, those set aside
// complete and the one being written, and ends the run as the signal does.
TEST(Split, SignalWhileThePartsAreWrittenLeavesNoPart) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    TableSpec spec = table_of(20000);
    for (std::string& record : spec.records) record[4] = '\t';
    const Bytes input = build_table(spec);
    write_file(dir / "t.dbf", input);
    testing_dbf::ToolSetup setup;
    setup.args = {"t.dbf", "/C", "/Onew.dbf", "/S10K"};
    setup.workdir = dir.path();
    setup.time_limit_seconds = 120;
    testing_dbf::RunningTool run(setup);
    ASSERT_TRUE(run.wait_until_held());
    // Parts of 496 records: more than one is set aside by the time the
    // report fills the pipe.
    EXPECT_GE(dir_entries(dir.path()).size(), 3u);
    run.send(signal);
    run.close_pipe();
    const ToolResult r = run.finish();
    EXPECT_EQ(r.signal, signal);
    EXPECT_EQ(dir_entries(dir.path()), Names{"t.dbf"});
    EXPECT_EQ(read_file(dir / "t.dbf"), input);
  }
}
#endif

// A write that fails (a file size limit, here below the part size) leaves
// no part.
TEST(Split, FailedWriteLeavesNoPart) {
  if (!testing_dbf::file_size_limit_available()) GTEST_SKIP() << "no file size limit here";
  TempDir dir;
  const Bytes input = build_table(table_of(3000));
  write_file(dir / "t.dbf", input);
  const ToolResult r = run_tool({"t.dbf", "/C", "/Onew.dbf", "/S20000"}, dir.path(), 15000);
  EXPECT_EQ(r.status, 2);
  // The failed write shows where the stream next moves, as in a new table
  // without /S: one error line that names the new table.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\a'), 1) << r.err;
  EXPECT_NE(r.err.find(": new.dbf record"), std::string::npos) << r.err;
  EXPECT_EQ(dir_entries(dir.path()), Names{"t.dbf"});
  EXPECT_EQ(read_file(dir / "t.dbf"), input);
}

// ---- Readers nobody here wrote ----

#if !defined(_WIN32)  // the readers are looked for on POSIX systems

// Runs `command` through the shell with its output into `out`; its status.
int shell(const std::string& command, const fs::path& out) {
  const std::string line = command + " > \"" + out.string() + "\" 2>&1";
  return std::system(line.c_str());
}

std::string text_of_file(const fs::path& path) {
  const Bytes bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

// A Python that has `module`, or nothing.
std::optional<std::string> python_with(const std::string& module, const fs::path& scratch) {
  for (const char* python : {"/usr/bin/python3", "python3", "python"}) {
    if (shell(std::string(python) + " -c \"import " + module + "\"", scratch) == 0) return python;
  }
  return std::nullopt;
}

// What python's dbfread and dbf modules, and GDAL's ogr2ogr, show of each table.
const char kDbfreadScript[] =
    "import sys, dbfread\n"
    "for name in sys.argv[1:]:\n"
    "    for record in dbfread.DBF(name, char_decode_errors='replace'):\n"
    "        print(repr(list(record.values())))\n";
const char kDbfScript[] =
    "import sys, dbf\n"
    "for name in sys.argv[1:]:\n"
    "    table = dbf.Table(name)\n"
    "    table.open(dbf.READ_ONLY)\n"
    "    for record in table:\n"
    "        print(repr([record[i] for i in range(len(record))]), dbf.is_deleted(record))\n"
    "    table.close()\n";

// Records of four kinds of fields, one in nine deleted, and in the pair
// case a memo for each.
TableSpec typed_table(std::size_t records) {
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 12}, {"AMOUNT", 'N', 8, 2}, {"JOINED", 'D', 8}, {"PAID", 'L', 1}};
  for (std::size_t i = 0; i < records; ++i) {
    const std::string amount = std::to_string(i % 997) + "." + std::to_string(10 + i % 90);
    spec.records.push_back(make_record(
        spec, {"N" + std::to_string(i), std::string(8 - amount.size(), ' ') + amount,
               "2024" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "15",
               i % 2 == 0 ? "T" : "F"},
        i % 9 == 4 ? '*' : ' '));
  }
  return spec;
}

#endif

struct ReaderCase {
  const char* label;
  bool memo;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.label; }

class SplitReadByOthers : public ::testing::TestWithParam<ReaderCase> {};

// The parts, read in order by readers nobody here wrote, show the records
// the original shows, in its order.
TEST_P(SplitReadByOthers, AsTheOriginalsRecordsInOrder) {
#if defined(_WIN32)
  GTEST_SKIP() << "the readers are looked for on POSIX systems";
#else
  TempDir dir;
  const fs::path scratch = dir / "scratch.txt";
  std::vector<std::string> tables = {"t.dbf"};
  if (GetParam().memo) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 40; ++i) texts.push_back("memo " + std::to_string(i) + std::string(i * 40, 'x'));
    const auto [table, memo] = dbase3_pair(texts);
    write_file(dir / "t.dbf", table);
    write_file(dir / "t.dbt", memo);
  } else {
    write_file(dir / "t.dbf", build_table(typed_table(3000)));
  }
  const ToolResult r = run_tool({"t.dbf", "/C", "/Onew.dbf", GetParam().memo ? "/S4K" : "/S40K"},
                                dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<fs::path> parts = parts_in(dir.path());
  ASSERT_GE(parts.size(), 3u);
  std::string part_list;
  for (const fs::path& part : parts) part_list += " \"" + part.string() + "\"";
  const std::string original = " \"" + (dir / "t.dbf").string() + "\"";

  int readers = 0;
  for (const auto& [module, script] : {std::pair{"dbfread", kDbfreadScript}, std::pair{"dbf", kDbfScript}}) {
    const std::optional<std::string> python = python_with(module, scratch);
    if (!python) continue;
    SCOPED_TRACE(module);
    write_file(dir / "read.py", Bytes(script, script + std::strlen(script)));
    const std::string run_script = *python + " \"" + (dir / "read.py").string() + "\"";
    ASSERT_EQ(shell(run_script + original, dir / "original.txt"), 0) << text_of_file(dir / "original.txt");
    ASSERT_EQ(shell(run_script + part_list, dir / "parts.txt"), 0) << text_of_file(dir / "parts.txt");
    EXPECT_FALSE(text_of_file(dir / "original.txt").empty());
    EXPECT_TRUE(text_of_file(dir / "parts.txt") == text_of_file(dir / "original.txt"));
    ++readers;
  }
  if (shell("ogr2ogr --version", scratch) == 0) {
    SCOPED_TRACE("ogr2ogr");
    // CSV of each table, its heading line once. GDAL reads no memo file: a
    // memo field shows the pointer, which a part numbers afresh.
    const std::string select = GetParam().memo ? " -select NAME" : "";
    std::string shown;
    for (const fs::path& part : parts) {
      ASSERT_EQ(shell("ogr2ogr -f CSV /vsistdout/ \"" + part.string() + "\"" + select, scratch), 0);
      const std::string csv = text_of_file(scratch);
      shown += shown.empty() ? csv : csv.substr(csv.find('\n') + 1);
    }
    ASSERT_EQ(shell("ogr2ogr -f CSV /vsistdout/" + original + select, scratch), 0);
    EXPECT_GT(std::count(shown.begin(), shown.end(), '\n'), 40);
    EXPECT_TRUE(shown == text_of_file(scratch));
    ++readers;
  }
  if (readers == 0) GTEST_SKIP() << "neither python3 with dbfread or dbf nor ogr2ogr is here";
#endif
}

INSTANTIATE_TEST_SUITE_P(Tables, SplitReadByOthers,
                         ::testing::Values(ReaderCase{"typed_fields", false},
                                           ReaderCase{"memo_pair", true}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
