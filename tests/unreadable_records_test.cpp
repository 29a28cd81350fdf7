// Records the record check cannot judge or a repair would hide: enciphered
// records, records of no length, and records that hold nothing but zero
// bytes. What a run refuses, what it stops on, and what /D names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/table_layout.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::error_line;
using testing_dbf::make_record;
using testing_dbf::read_file;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;

constexpr char kRecordLabel[] = "\t   record check: ";
constexpr std::size_t kEncryptedAt = 15;  // dBASE IV's mark, 0x01 for enciphered records
constexpr char kHeaderLabel[] = "\t   header check: ";

class Unreadable : public ::testing::Test {
 protected:
  Bytes put(const Bytes& bytes, const std::string& name = "t.dbf") const {
    testing_dbf::write_file(dir_ / name, bytes);
    return bytes;
  }
  Bytes get(const std::string& name = "t.dbf") const { return read_file(dir_ / name); }
  ToolResult run(const std::vector<std::string>& args) const {
    return testing_dbf::run_tool(args, dir_.path());
  }
  TempDir dir_;
};

std::vector<std::string> lines_with(const std::string& text, const std::string& label) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(label)) found.push_back(line.substr(label.size()));
  }
  return found;
}

bool has_line(const std::string& text, const std::string& label, const std::string& start) {
  const std::vector<std::string> lines = lines_with(text, label);
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.starts_with(start); });
}

TableSpec people(std::size_t records = 3) {
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 10}, {"CITY", 'C', 8}};
  for (std::size_t i = 0; i < records; ++i) {
    spec.records.push_back(make_record(spec, {"Ada" + std::to_string(i), "Leeds"}));
  }
  return spec;
}

// ---- Encrypted tables ----

Bytes encrypted(uint8_t version) {
  TableSpec spec = people();
  spec.version = version;
  // Ciphertext: bytes the record check would "repair".
  spec.records[1] = std::string("\x01\x9c\x02\x11garbled\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d", 19);
  Bytes b = testing_dbf::build_table(spec);
  b[kEncryptedAt] = 0x01;
  return b;
}

TEST_F(Unreadable, EncryptedDbaseTableIsRefusedBeforeAnythingIsWritten) {
  for (const uint8_t version : {uint8_t{0x03}, uint8_t{0x8B}}) {
    SCOPED_TRACE(int{version});
    const Bytes input = put(encrypted(version));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"t.dbf", "/C"}, {"t.dbf", "/C", "/Oout.dbf"}}) {
      const ToolResult r = run(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, error_line(testing_dbf::kParamError, "", "encrypted table"));
      EXPECT_EQ(get(), input);
      EXPECT_FALSE(fs::exists(dir_ / "out.dbf"));
    }
  }
}

// A check run goes on over the ciphertext, and /D names the mark.
TEST_F(Unreadable, EncryptedTableIsCheckedAndNamedByTheHeaderCheck) {
  const Bytes input = put(encrypted(0x03));
  const ToolResult plain = run({"t.dbf"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("total errors"), std::string::npos);
  const ToolResult checked = run({"t.dbf", "/D"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_TRUE(has_line(checked.out, kHeaderLabel, "prefix byte 15 marks the table encrypted"))
      << checked.out;
  EXPECT_EQ(get(), input);
}

// The byte means nothing to FoxPro, Visual FoxPro or dBASE II.
TEST_F(Unreadable, ByteFifteenOfOtherFormatsIsNoRefusal) {
  for (const uint8_t version : {uint8_t{0x30}, uint8_t{0xF5}, uint8_t{0x02}}) {
    SCOPED_TRACE(int{version});
    TableSpec spec = people();
    spec.version = version;
    Bytes b = testing_dbf::build_table(spec);
    b[kEncryptedAt] = 0x01;  // in dBASE II, inside the first descriptor's unused bytes
    put(b);
    const ToolResult r = run({"t.dbf", "/C"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has_line(run({"t.dbf", "/D"}).out, kHeaderLabel, "prefix byte 15"));
  }
}

TEST_F(Unreadable, FoxProTableWithByteFifteenSetIsRepairedInPlace) {
  SKIP_WITHOUT_CORPUS();
  const fs::path copy =
      testing_dbf::copy_corpus_table("yellowfeather_DbfDataReader/FolderRoot.dbf", dir_.path());
  ASSERT_EQ(read_file(copy)[kEncryptedAt], 0x01);
  const ToolResult r = run({copy.filename().string(), "/C"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// ---- Records of no length ----

// A header with record length 0 and no records is an empty table.
TEST_F(Unreadable, RecordLengthZeroWithoutRecordsIsAnEmptyTable) {
  SKIP_WITHOUT_CORPUS();
  const fs::path copy = testing_dbf::copy_corpus_table(
      "NetTopologySuite_NetTopologySuite.IO.ShapeFile/__emptyShapefile.dbf", dir_.path());
  const std::string name = copy.filename().string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{name}, {name, "/C", "/Oout.dbf"}, {name, "/C"}}) {
    const ToolResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(testing_dbf::kMemoryError), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("total errors"), std::string::npos);
  }
  EXPECT_EQ(get("out.dbf").size(), 33u);
}

Bytes with_record_length_zero(TableSpec spec) {
  Bytes b = testing_dbf::build_table(spec);
  testing_dbf::put16(b, testing_dbf::kRecordLengthAt, 0);
  return b;
}

// With records it is a header fault: one error line about the header, after
// the summary (and the header check's findings), and nothing written.
TEST_F(Unreadable, RecordLengthZeroWithRecordsIsAHeaderFault) {
  const Bytes input = put(with_record_length_zero(people()));
  const std::string fault = error_line(testing_dbf::kReadError, "t.dbf",
                                       "dbf header info: record length 0");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"t.dbf"}, {"t.dbf", "/C"}, {"t.dbf", "/C", "/Oout.dbf"},
        {"t.dbf", "/R?"}}) {
    const ToolResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fault);
    EXPECT_NE(r.out.find("\t    record size: 0 bytes\n"), std::string::npos);
    EXPECT_EQ(get(), input);
    EXPECT_FALSE(fs::exists(dir_ / "out.dbf"));
  }
  const ToolResult checked = run({"t.dbf", "/D"});
  EXPECT_EQ(checked.status, 2);
  EXPECT_TRUE(has_line(checked.out, kHeaderLabel, "record length 0, but the header counts 3 records"))
      << checked.out;
}

// A zeroed twin through /H gives the same fault: the count is to be worked
// out from a file that holds records, with records of no length.
TEST_F(Unreadable, ZeroedTwinHeaderIsAHeaderFault) {
  const Bytes input = put(testing_dbf::build_table(people()));
  put(Bytes(64, 0), "zero.dbf");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"t.dbf", "/Hzero.dbf"}, {"t.dbf", "/C", "/Hzero.dbf"}}) {
    const ToolResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, error_line(testing_dbf::kReadError, "t.dbf",
                                "dbf header info: record length 0"));
    EXPECT_EQ(get(), input);
  }
}

// ---- Records of nothing but zero bytes ----

// A table of `count` 64-byte records, with records `first` to `last` (from
// 1) zeroed, deletion flag included.
Bytes with_zeroed(std::size_t count, const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
  TableSpec spec;
  spec.fields = {{"TEXT", 'C', 63}};
  for (std::size_t i = 0; i < count; ++i) {
    spec.records.push_back(make_record(spec, {"row " + std::to_string(i + 1)}));
  }
  for (const auto& [first, last] : runs) {
    for (std::size_t i = first; i <= last; ++i) spec.records[i - 1] = std::string(64, '\0');
  }
  return testing_dbf::build_table(spec);
}

// A zeroed 4 KiB block in the middle of a table: 64 records of 64 bytes.
TEST_F(Unreadable, HeaderCheckNamesAZeroedBlock) {
  const Bytes input = put(with_zeroed(200, {{70, 133}}));

  const ToolResult r = run({"t.dbf", "/D"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_with(r.out, kRecordLabel),
            std::vector<std::string>{"records 70 to 133 hold nothing but zero bytes"});
  // Right after the record lines, before the empty line that ends the scan.
  EXPECT_NE(r.out.find(testing_dbf::record_line({133, 64}) +
                       "\t   record check: records 70 to 133 hold nothing but zero bytes\n\n"),
            std::string::npos)
      << r.out;
  // Without /D, no such line; with /C, the same line and the Part's repair.
  EXPECT_TRUE(lines_with(run({"t.dbf"}).out, kRecordLabel).empty());
  const ToolResult cleaned = run({"t.dbf", "/C", "/D", "/Oout.dbf"});
  EXPECT_EQ(lines_with(cleaned.out, kRecordLabel),
            std::vector<std::string>{"records 70 to 133 hold nothing but zero bytes"});
  EXPECT_EQ(get(), input);
}

// At most eight runs are named, then one line counts the rest; a record
// that is zero but for one byte is no such record.
TEST_F(Unreadable, ZeroRunsBeyondEightAreCounted) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t k = 0; k < 11; ++k) runs.push_back({3 + 4 * k, 3 + 4 * k + (k % 2)});
  Bytes input = with_zeroed(60, runs);
  // Record 59: zeros but for its deletion flag.
  const std::size_t record_59 = testing_dbf::layout_header_length(0x03, 1) + 58 * 64;
  std::fill_n(input.begin() + static_cast<std::ptrdiff_t>(record_59) + 1, 63, uint8_t{0});
  put(input);

  const ToolResult r = run({"t.dbf", "/D"});

  const std::vector<std::string> expected{
      "record 3 holds nothing but zero bytes",   "records 7 to 8 hold nothing but zero bytes",
      "record 11 holds nothing but zero bytes",  "records 15 to 16 hold nothing but zero bytes",
      "record 19 holds nothing but zero bytes",  "records 23 to 24 hold nothing but zero bytes",
      "record 27 holds nothing but zero bytes",  "records 31 to 32 hold nothing but zero bytes",
      "3 more runs of zero-byte records not shown"};
  EXPECT_EQ(lines_with(r.out, kRecordLabel), expected);
}

TEST_F(Unreadable, CleanTableHasNoRecordFinding) {
  put(with_zeroed(10, {}));
  const ToolResult r = run({"t.dbf", "/D"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(lines_with(r.out, kRecordLabel).empty());
}

// A real table whose one record is all zeros.
TEST_F(Unreadable, CorpusTableWithAZeroedRecord) {
  SKIP_WITHOUT_CORPUS();
  const fs::path copy = testing_dbf::copy_corpus_table(
      "albfernandez_javadbf/myfileafter-corrupted.dbf", dir_.path());
  const ToolResult r = run({copy.filename().string(), "/D"});
  EXPECT_EQ(lines_with(r.out, kRecordLabel),
            std::vector<std::string>{"record 1 holds nothing but zero bytes"});
}

}  // namespace
