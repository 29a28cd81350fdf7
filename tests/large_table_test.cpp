// Tables past 2 and 4 GiB under the built executable. The files are sparse:
// their records are zeros the file system keeps no blocks for, laid out so
// that the zeros are valid (255 binary fields, whose bytes are never judged,
// after deletion flags written where each record has one), and a run reads
// them from the page cache in moments. Every run's report is held against
// the report of the same damaged records in a small table: the same lines,
// the record numbers shifted.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/large_file.h"
#include "support/memo_reader.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::build_table;
using testing_dbf::Bytes;
using testing_dbf::kGiB;
using testing_dbf::RecordLine;
using testing_dbf::run_tool;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;
using testing_dbf::write_file;

// Visual FoxPro's varbinary fields: 255 of 254 bytes, records of 64771
// bytes after a header of 8456 (descriptors, terminator and the backlink),
// so that one record in sixteen pages has a byte to write, its flag.
constexpr uint16_t kFields = 255;
constexpr uint16_t kHeaderLength = 32 + 32 * kFields + 1 + 263;
constexpr uint16_t kRecordLength = 1 + kFields * 254;

TableSpec binary_spec(uint32_t count) {
  TableSpec spec;
  spec.version = 0x32;
  for (uint16_t i = 0; i < kFields; ++i) spec.fields.push_back({"F" + std::to_string(i), 'Q', 254});
  spec.header_length = kHeaderLength;
  spec.record_count = count;
  spec.end_of_file = false;
  return spec;
}

// Damage in a record's deletion flag: the end-of-file byte, or a control byte.
struct Damage {
  int64_t record;  // from 0
  uint8_t flag;
};

uint64_t record_at(int64_t record) {
  return kHeaderLength + static_cast<uint64_t>(record) * kRecordLength;
}

// The header with `count` records, each a blank flag and zeros but where
// `damage` says, and the end-of-file byte: sparse but for the flags.
std::string make_binary_table(const fs::path& path, int64_t count, const std::vector<Damage>& damage) {
  write_file(path, build_table(binary_spec(static_cast<uint32_t>(count))));
  const uint64_t size = record_at(count) + 1;
  if (std::string why = testing_dbf::make_sparse(path, size); !why.empty()) return why;
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (int64_t r = 0; r < count; ++r) {
    file.seekp(static_cast<std::streamoff>(record_at(r)));
    file.put(' ');
  }
  for (const Damage& d : damage) {
    file.seekp(static_cast<std::streamoff>(record_at(d.record)));
    file.put(static_cast<char>(d.flag));
  }
  file.seekp(static_cast<std::streamoff>(record_at(count)));
  file.put(0x1A);
  file.close();
  if (!file) return "the table could not be written";
  // Its blocks settled, so that the blocks after a run show what it wrote.
  testing_dbf::sync_file(path);
  return "";
}

// The small table of the same damaged records among healthy ones, as many
// of those as a table whose flags the judge finds sound: the damaged ones
// at kSmallPlaces.
constexpr int64_t kSmallRecords = 20;
constexpr int64_t kSmallPlaces[] = {7, 14};

Bytes small_twin(const std::vector<Damage>& damage) {
  TableSpec spec = binary_spec(static_cast<uint32_t>(kSmallRecords));
  spec.end_of_file = true;
  for (int64_t r = 0; r < kSmallRecords; ++r) {
    spec.records.push_back(" " + std::string(kRecordLength - 1, '\0'));
  }
  for (std::size_t i = 0; i < damage.size(); ++i) {
    spec.records[static_cast<std::size_t>(kSmallPlaces[i])][0] = static_cast<char>(damage[i].flag);
  }
  return build_table(spec);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The small table's report as the large one's: its size and count in each
// summary of the table, its record lines numbered as the large table's, the
// note after the first summary, and on standard error the progress lines of
// the records the large scan reaches (every fiftieth of [from, to)).
struct Expected {
  std::string out;
  std::string err;
};

Expected as_large(const ToolResult& small, std::size_t small_size, const std::vector<Damage>& damage,
                  int64_t count, uint64_t size, int64_t from = 0, int64_t to = -1) {
  Expected e;
  e.out = replaced(small.out, "DBF size: " + std::to_string(small_size) + " bytes\n\t    record",
                   "DBF size: " + std::to_string(size) + " bytes\n\t    record");
  e.out = replaced(e.out, "# of records: " + std::to_string(kSmallRecords) + "\n",
                   "# of records: " + std::to_string(count) + "\n");
  for (std::size_t i = 0; i < damage.size(); ++i) {
    for (const char eof : {'N', 'Y'}) {
      const auto small_line = testing_dbf::record_line({kSmallPlaces[i] + 1, 1, eof});
      e.out = replaced(e.out, small_line, testing_dbf::record_line({damage[i].record + 1, 1, eof}));
    }
  }
  const std::string mdx = "production MDX: NO \n";
  if (const std::size_t at = e.out.find(mdx); at != std::string::npos) {
    e.out.insert(at + mdx.size(), testing_dbf::kLargeFileNote);
  }
  std::vector<long long> progress;
  if (to < 0) to = count;
  for (int64_t r = from; r < to; ++r) {
    if ((r + 1) % 50 == 0) progress.push_back(r + 1);
  }
  e.err = small.err.find("Reading") == std::string::npos ? small.err
                                                         : testing_dbf::completed_err(progress);
  return e;
}

struct LargeCase {
  const char* label;
  int64_t count;
  std::vector<Damage> damage;  // past 2 GiB, and past 4 GiB in the larger table
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.label; }

// 3 GiB: records 40000 (at 2.41 GiB) and 49730; 5 GiB: records 40000 and
// 82880 (at 5.00 GiB, past 4 GiB).
const LargeCase kLargeCases[] = {
    {"three_gib", 49733, {{40000, 0x01}, {49730, 0x1A}}},
    {"five_gib", 82887, {{40000, 0x1A}, {82880, 0x01}}},
};

class LargeTable : public ::testing::TestWithParam<LargeCase> {
 protected:
  void SetUp() override {
    small_ = small_twin(GetParam().damage);
    size_ = record_at(GetParam().count) + 1;
  }

  // A fresh large table and small twin, each as t.dbf in its folder.
  std::string make(const TempDir& large, const TempDir& small) {
    write_file(small / "t.dbf", small_);
    return make_binary_table(large / "t.dbf", GetParam().count, GetParam().damage);
  }

  // Runs `args` on both tables and holds the large table's report against
  // the small one's.
  void expect_same_report(const std::vector<std::string>& args, const TempDir& large,
                          const TempDir& small, int64_t from = 0) {
    const ToolResult s = run_tool(args, small.path());
    const ToolResult r = run_tool(args, large.path());
    const Expected e = as_large(s, small_.size(), GetParam().damage, GetParam().count, size_, from);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.out, e.out);
    EXPECT_TRUE(r.err == e.err) << r.err.substr(0, 300);
  }

  // The flags of every record of the large table: blank, but where `repaired` is false
  // and the damage stands.
  void expect_flags(const fs::path& table, bool repaired) {
    // Unbuffered: each flag is one byte read, not a buffer of the zeros after it.
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(table, std::ios::binary);
    std::size_t damaged = 0;
    for (int64_t r = 0; r < GetParam().count; ++r) {
      in.seekg(static_cast<std::streamoff>(record_at(r)));
      const int flag = in.get();
      if (flag == ' ') continue;
      ++damaged;
      if (repaired) ADD_FAILURE() << "record " << r + 1 << " has flag " << flag;
    }
    EXPECT_EQ(damaged, repaired ? 0u : GetParam().damage.size());
    in.seekg(static_cast<std::streamoff>(record_at(GetParam().count)));
    EXPECT_EQ(in.get(), 0x1A);
  }

  Bytes small_;
  uint64_t size_ = 0;
};

// One table of each size, built once (its first read fills the page cache
// with its zeros, the runs after it read them from there):
//   a check, /D and /F read the whole table, past 4 GiB in the blocks of the
//     block scan (the check, /D) and record by record (/F), and write nothing;
//   in place, /C and /F /C repair the damaged flags past 2 and 4 GiB, the
//     header gets the small table's rewrite, and no other byte changes; /U /C
//     then gives back the damage past 4 GiB and the header from the undo file;
//   into a new table from a record just before the last damage, the records
//     from there on, past 4 GiB in the larger table, go repaired into a new file.
TEST_P(LargeTable, ChecksAndRepairsAsTheSameRecordsInASmallTable) {
  TempDir large;
  TempDir small;
  if (const std::string why = make(large, small); !why.empty()) GTEST_SKIP() << why;
  const fs::path table = large / "t.dbf";
  const Bytes header = testing_dbf::read_head(table, kHeaderLength);
  const long long allocated = testing_dbf::allocated_bytes(table);
  for (const char* mode : {"", "/D", "/F"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"t.dbf"};
    if (mode[0] != '\0') args.push_back(mode);
    expect_same_report(args, large, small);
  }
  EXPECT_EQ(fs::file_size(table), size_);
  testing_dbf::sync_file(table);
  EXPECT_EQ(testing_dbf::allocated_bytes(table), allocated);
  expect_flags(table, false);
  EXPECT_TRUE(testing_dbf::read_head(table, kHeaderLength) == header);

  for (const char* fix : {"", "/F"}) {
    SCOPED_TRACE(std::string("/C ") + fix);
    write_file(small / "t.dbf", small_);
    std::vector<std::string> args = {"t.dbf", "/C"};
    if (fix[0] != '\0') args.push_back(fix);
    expect_same_report(args, large, small);
    EXPECT_EQ(fs::file_size(table), size_);
    // A repaired record is written back whole: its zeros may take blocks.
    testing_dbf::sync_file(table);
    EXPECT_LE(testing_dbf::allocated_bytes(table),
              allocated + static_cast<long long>(GetParam().damage.size()) * (kRecordLength + 8192));
    expect_flags(table, true);
    // The header as the small table's repair leaves it, but for the count.
    Bytes repaired = testing_dbf::read_file(small / "t.dbf");
    repaired.resize(kHeaderLength);
    std::copy(header.begin() + 4, header.begin() + 8, repaired.begin() + 4);
    EXPECT_TRUE(testing_dbf::read_head(table, kHeaderLength) == repaired);
    // Undone on both, so that each next repair is the first of its undo file's entries.
    EXPECT_EQ(run_tool({"t.dbf", "/U", "/C"}, small.path()).status, 0);
    const ToolResult undone = run_tool({"t.dbf", "/U", "/C"}, large.path());
    ASSERT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(fs::file_size(table), size_);
    expect_flags(table, false);
    EXPECT_TRUE(testing_dbf::read_head(table, kHeaderLength) == header);
  }

  const int64_t last = GetParam().damage.back().record;
  const ToolResult r =
      run_tool({"t.dbf", "/C", "/Onew.dbf", "/J" + std::to_string(last - 8)}, large.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const char eof = GetParam().damage.back().flag == 0x1A ? 'Y' : 'N';
  EXPECT_NE(r.out.find(testing_dbf::record_line({last + 1, 1, eof})), std::string::npos);
  const Bytes written = testing_dbf::read_file(large / "new.dbf");
  const int64_t records = GetParam().count - (last - 9);
  ASSERT_EQ(written.size(), record_at(records) + 1);
  for (int64_t k = 0; k < records; ++k) {
    EXPECT_EQ(written[record_at(k)], ' ') << "record " << k + 1;
  }
  EXPECT_EQ(written.back(), 0x1A);
  expect_flags(table, false);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeTable, ::testing::ValuesIn(kLargeCases),
                         [](const auto& p) { return std::string(p.param.label); });

// ---- Memo files past 2 and 4 GiB ----

struct LargeMemoCase {
  const char* label;
  uint8_t version;       // 0x83: a dBASE III .dbt, 10-digit pointers; 0x30: a FoxPro .fpt, 4-byte ones
  const char* extension;
  uint32_t block_size;
};

void PrintTo(const LargeMemoCase& c, std::ostream* os) { *os << c.label; }

class LargeMemo : public ::testing::TestWithParam<LargeMemoCase> {};

// A table whose memos lie past 2 and 4 GiB in a sparse memo file: /D checks
// them as it checks the same memos near the start, a repair in place leaves
// the pair alone, and a new pair gets both memos in a memo file of a few
// blocks, its pointers renumbered.
TEST_P(LargeMemo, MemosPastFourGibibytesAreCheckedAndCarried) {
  const LargeMemoCase& c = GetParam();
  const bool foxpro = c.version == 0x30;
  const std::vector<std::string> texts = {"memo past two gibibytes", "memo past four gibibytes"};
  const std::vector<uint64_t> far = {(uint64_t{2} << 30) / c.block_size + 8,
                                     (uint64_t{4} << 30) / c.block_size + 8};
  // The same memos in a small memo file, one block each after the header.
  const uint64_t first = 512 / c.block_size;
  const std::vector<uint64_t> near = {first, first + 1};

  const auto table_with = [&](const std::vector<uint64_t>& blocks) {
    TableSpec spec;
    spec.version = c.version;
    spec.fields = {{"NAME", 'C', 10}, {"NOTES", 'M', static_cast<uint8_t>(foxpro ? 4 : 10)}};
    if (foxpro) spec.header_length = 32 + 64 + 1 + 263;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      std::string pointer;
      if (foxpro) {
        for (int b = 0; b < 4; ++b) pointer.push_back(static_cast<char>(blocks[i] >> (8 * b)));
      } else {
        const std::string digits = std::to_string(blocks[i]);
        pointer = std::string(10 - digits.size(), ' ') + digits;
      }
      spec.records.push_back(testing_dbf::make_record(spec, {"N" + std::to_string(i), ""}));
      spec.records.back().replace(11, pointer.size(), pointer);
    }
    return build_table(spec);
  };
  // A memo as the layout stores it at its block: FoxPro's type and length
  // first, dBASE III's text and two end markers.
  const auto memo_bytes = [&](const std::string& text) {
    std::string bytes;
    if (foxpro) {
      const auto length = static_cast<uint32_t>(text.size());
      bytes = std::string("\0\0\0\1", 4);
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(length >> shift));
    }
    bytes += text;
    if (!foxpro) bytes += "\x1A\x1A";
    return bytes;
  };
  const auto header_bytes = [&](uint64_t next_free) {
    Bytes head(512, 0);
    const auto next = static_cast<uint32_t>(next_free);
    for (int b = 0; b < 4; ++b) {
      head[static_cast<std::size_t>(foxpro ? 3 - b : b)] = static_cast<uint8_t>(next >> (8 * b));
    }
    if (foxpro) {
      head[6] = static_cast<uint8_t>(c.block_size >> 8);
      head[7] = static_cast<uint8_t>(c.block_size);
    }
    return head;
  };

  TempDir large;
  TempDir small;
  const std::string memo_name = std::string("t") + c.extension;
  write_file(large / "t.dbf", table_with(far));
  write_file(small / "t.dbf", table_with(near));
  write_file(large / memo_name, header_bytes(far[1] + 1));
  const uint64_t memo_size = (far[1] + 1) * c.block_size;
  if (const std::string why = testing_dbf::make_sparse(large / memo_name, memo_size); !why.empty()) {
    GTEST_SKIP() << why;
  }
  {
    std::fstream file(large / memo_name, std::ios::in | std::ios::out | std::ios::binary);
    for (std::size_t i = 0; i < far.size(); ++i) {
      const std::string bytes = memo_bytes(texts[i]);
      file.seekp(static_cast<std::streamoff>(far[i] * c.block_size));
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  Bytes small_memo = header_bytes(near[1] + 1);
  small_memo.resize(static_cast<std::size_t>((near[1] + 1) * c.block_size), 0);
  for (std::size_t i = 0; i < near.size(); ++i) {
    const std::string bytes = memo_bytes(texts[i]);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      small_memo[static_cast<std::size_t>(near[i] * c.block_size) + k] = static_cast<uint8_t>(bytes[k]);
    }
  }
  write_file(small / memo_name, small_memo);
  const Bytes table_before = testing_dbf::read_file(large / "t.dbf");

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"t.dbf", "/D"}, {"t.dbf", "/C"}}) {
    SCOPED_TRACE(args.back());
    const ToolResult s = run_tool(args, small.path());
    const ToolResult r = run_tool(args, large.path());
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(fs::file_size(large / memo_name), memo_size);
  }
  // The records as they were: only the header's date is new.
  const std::size_t records_at = foxpro ? 32 + 64 + 1 + 263 : 32 + 64 + 1;
  const Bytes table_after = testing_dbf::read_file(large / "t.dbf");
  EXPECT_TRUE(std::equal(table_after.begin() + static_cast<std::ptrdiff_t>(records_at), table_after.end(),
                         table_before.begin() + static_cast<std::ptrdiff_t>(records_at), table_before.end()));

  const ToolResult r = run_tool({"t.dbf", "/C", "/Onew.dbf"}, large.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path new_memo = large / (std::string("new") + c.extension);
  EXPECT_LE(fs::file_size(new_memo), 512 + 4 * uint64_t{c.block_size} + 512);
  std::vector<std::string> carried;
  for (const testing_dbf::MemoValue& v : testing_dbf::memo_values(
           testing_dbf::read_file(large / "new.dbf"), testing_dbf::read_file(new_memo))) {
    if (v.block != 0 && v.bytes) carried.emplace_back(v.bytes->begin(), v.bytes->end());
  }
  std::vector<std::string> expected;
  for (const std::string& text : texts) {
    // A FoxPro memo shows its type before its data.
    expected.push_back(foxpro ? std::string("\0\0\0\1", 4) + text : text);
  }
  EXPECT_EQ(carried, expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LargeMemo,
                         ::testing::Values(LargeMemoCase{"dbase3_dbt", 0x83, ".dbt", 512},
                                           LargeMemoCase{"foxpro_fpt", 0x30, ".fpt", 64}),
                         [](const auto& p) { return std::string(p.param.label); });

// Record numbers past 2^31 - 1: records of a flag and one binary byte, the
// scan started near the end of 2^31 + 2 of them, prints them as a 64-bit
// long prints them, its progress lines too.
TEST(LargeTableNumbers, RecordNumbersPastTwoToThe31) {
  TempDir dir;
  TableSpec spec;
  spec.version = 0x32;
  spec.fields = {{"B", 'Q', 1}};
  constexpr int64_t kCount = (int64_t{1} << 31) + 4;
  spec.record_count = static_cast<uint32_t>(kCount);
  spec.header_length = 32 + 32 + 1 + 263;
  spec.end_of_file = false;
  const fs::path table = dir / "t.dbf";
  write_file(table, build_table(spec));
  const uint64_t first = 32 + 32 + 1 + 263;
  const uint64_t size = first + static_cast<uint64_t>(kCount) * 2 + 1;
  if (const std::string why = testing_dbf::make_sparse(table, size); !why.empty()) GTEST_SKIP() << why;
  {
    std::fstream file(table, std::ios::in | std::ios::out | std::ios::binary);
    for (int64_t r = kCount - 6; r < kCount; ++r) {
      file.seekp(static_cast<std::streamoff>(first + static_cast<uint64_t>(r) * 2));
      file.put(r == kCount - 3 ? '\x01' : ' ');
    }
    file.put(0x1A);
  }
  const ToolResult r = run_tool({"t.dbf", "/J2147483647"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\t   # of records: 2147483652\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(testing_dbf::record_line({kCount - 2, 1, 'N'})), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(testing_dbf::record_line({kCount - 2, 1, 'N'})),
            r.out.find("2147483650            1      N"));
  EXPECT_EQ(r.err, testing_dbf::completed_err({2147483650}));
}

// A header's count has 32 bits: a file of more records than that (here of
// records of the deletion flag alone) is read, but a clean run that would
// write its count is refused before it writes anything.
TEST(LargeTableNumbers, CountBeyondThirtyTwoBitsIsRefusedForACleanRun) {
  TempDir dir;
  TableSpec spec;
  spec.record_count = 0;
  // No end-of-file byte: bytes after one would be no records, a refusal of its own.
  spec.end_of_file = false;
  const Bytes header = build_table(spec);
  const fs::path table = dir / "t.dbf";
  write_file(table, header);
  const std::uintmax_t size = 4 * kGiB + 100;
  if (const std::string why = testing_dbf::make_sparse(table, size); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"t.dbf", "/C", "/R?"}, {"t.dbf", "/C", "/R?", "/Oo.dbf"}}) {
    SCOPED_TRACE(args.back());
    const ToolResult r = run_tool(args, dir.path());
    EXPECT_EQ(r.status, 2);
    // Every byte after the 33-byte header is a record of one byte.
    EXPECT_NE(r.out.find("\t   # of records: " + std::to_string(size - 33) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, testing_dbf::error_line(testing_dbf::kParamError, "",
                                             "record count beyond 4294967295, the most a header "
                                             "holds"));
    EXPECT_EQ(testing_dbf::dir_entries(dir.path()), std::vector<std::string>{"t.dbf"});
    EXPECT_EQ(fs::file_size(table), size);
    EXPECT_EQ(testing_dbf::read_head(table, header.size()), header);
  }
}

}  // namespace
