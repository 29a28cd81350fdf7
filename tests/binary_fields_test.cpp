// End-to-end tests of tables of later generations: the bytes of binary fields
// are neither reported nor changed, dBASE 7 headers are never rewritten, and
// the tables of dBASE II, III and IV are checked and repaired as ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/table_model.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::binary_bytes;
using testing_dbf::Bytes;
using testing_dbf::check_report;
using testing_dbf::clean_report;
using testing_dbf::kHeadings;
using testing_dbf::Layout;
using testing_dbf::parse_layout;
using testing_dbf::record_lines;
using testing_dbf::RecordLine;
using testing_dbf::same_range;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::TestField;
using testing_dbf::ToolResult;

// Counts the bytes below 0x20 that lie in binary fields, over all records. The mask is indexed by
// the offset in a record, and p starts at 1 because byte 0 is the record's flag and belongs to no
// field.
std::size_t control_bytes_in_binary_fields(const Bytes& file, const Layout& l) {
  const std::vector<bool> mask = binary_bytes(l);
  std::size_t found = 0;
  for (std::size_t i = 0; i < l.count; ++i) {
    for (std::size_t p = 1; p < l.record_length; ++p) {
      if (mask[p] && file[l.record_at(i) + p] < 0x20) ++found;
    }
  }
  return found;
}

// ---- The report ----

std::string summary_text(const std::string& name, const Layout& l, std::size_t size) {
  return testing_dbf::summary_text(testing_dbf::layout_summary(name, l, size));
}

// What the tool should find and write for a file, worked out by the test's own model of a repair
// and not by the tool.
struct Scan {
  std::string lines;  // the record lines, with the fix lines of a clean run
  long errors = 0;
  Bytes repaired;     // the file with every scanned record repaired
};

// The model repairs a copy, so `file` stays as it was. `clean` changes only the text of the lines:
// a check run gets the same error count and the same repaired bytes, which its test then leaves
// unused.
Scan expected_scan(const Bytes& file, const Layout& l, bool clean) {
  Scan scan;
  scan.repaired = file;
  const std::vector<RecordLine> lines = testing_dbf::repair_records(scan.repaired, l);
  scan.lines = record_lines(lines, clean);
  scan.errors = testing_dbf::total_errors(lines);
  return scan;
}

std::string check_output(const std::string& summary, const Scan& scan) {
  return check_report(summary, scan.lines, scan.errors);
}

// Takes two summaries, since the file written may differ from the input in record length and size.
std::string clean_output(const std::string& before, const Scan& scan, const std::string& after) {
  return clean_report(before, scan.lines, after, scan.errors);
}

// ---- Comparisons ----

// Record by record, the bytes of the binary fields in `after` (laid out as
// `out`) equal those in `before` (laid out as `in`).
::testing::AssertionResult same_binary_fields(const Bytes& before, const Layout& in,
                                              const Bytes& after, const Layout& out) {
  const std::vector<bool> mask = binary_bytes(in);
  // The record lengths may differ, so only the offsets that both layouts have are compared.
  const std::size_t width = std::min(in.record_length, out.record_length);
  for (std::size_t i = 0; i < in.count; ++i) {
    for (std::size_t p = 1; p < width; ++p) {
      if (!mask[p]) continue;
      const std::size_t from = in.record_at(i) + p;
      const std::size_t to = out.record_at(i) + p;
      // The bounds are tested first, so an output that is too short fails with a record number
      // instead of being read past its end.
      if (to >= after.size() || after[to] != before[from]) {
        return ::testing::AssertionFailure() << "record " << i + 1 << ", byte " << p;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The /O file's records: the repaired input records, cut or filled with
// blanks to the new record length.
::testing::AssertionResult same_records(const Bytes& repaired, const Layout& in,
                                        const Bytes& out_file, const Layout& out) {
  // The loop below goes by the input's count; without this check, surplus records in the output
  // would go unnoticed.
  if (out.count != in.count) {
    return ::testing::AssertionFailure() << "count " << out.count << " (expected " << in.count << ")";
  }
  for (std::size_t i = 0; i < in.count; ++i) {
    for (std::size_t p = 0; p < out.record_length; ++p) {
      // With an input record of 100 bytes and an output record of 102, bytes 100 and 101 must be
      // blanks. With an output record of 98, the input's last two bytes are simply not asked for.
      const uint8_t expected = p < in.record_length ? repaired[in.record_at(i) + p] : uint8_t{' '};
      const std::size_t at = out.record_at(i) + p;
      if (at >= out_file.size() || out_file[at] != expected) {
        return ::testing::AssertionFailure() << "record " << i + 1 << ", byte " << p;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- Real tables of later generations ----

fs::path corpus_table(const std::string& relative) {
  // An empty path stands for a missing corpus, and the tests skip on it instead of failing.
  const fs::path dir = testing_dbf::corpus_dir();
  return dir.empty() ? fs::path() : dir / relative;
}

std::string path_label(const ::testing::TestParamInfo<const char*>& p) {
  std::string label = p.param;
  for (char& ch : label) {
    // Test names may hold only letters, digits and underscores, so "infused_dbf/dbase_30.dbf"
    // becomes "infused_dbf_dbase_30_dbf". The cast is needed because isalnum() is undefined for
    // negative values, which a plain char can have.
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
  }
  return label;
}

// Works on a copy named in.dbf in a temporary folder, so the corpus is never written to. original_
// keeps the bytes from before the run as the yardstick for the checks.
class BinaryFieldsOnRealTable : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const fs::path source = corpus_table(GetParam());
    // A skip in SetUp() also keeps the test body from running, so the bodies can rely on original_
    // and layout_.
    if (source.empty() || !fs::exists(source)) GTEST_SKIP() << "no " << GetParam();
    original_ = testing_dbf::read_file(source);
    testing_dbf::write_file(dir_ / "in.dbf", original_);
    const std::optional<Layout> layout = parse_layout(original_);
    ASSERT_TRUE(layout.has_value());
    layout_ = *layout;
    // The model indexes every record the header declares, so a file that is cut short must be
    // stopped here.
    ASSERT_GE(original_.size(), layout_.records_end());
    // What makes the table worth the test: control bytes a blind check would blank.
    ASSERT_GT(control_bytes_in_binary_fields(original_, layout_), 0u);
  }

  // The tool runs inside the temporary folder, so the plain names in.dbf and out.dbf refer to
  // files there.
  ToolResult run(const std::vector<std::string>& args) const {
    return testing_dbf::run_tool(args, dir_.path());
  }
  Bytes get(const std::string& name) const { return testing_dbf::read_file(dir_ / name); }
  // Built from the bytes kept in memory, so it still describes the input after a clean run has
  // rewritten the file.
  std::string input_summary() const { return summary_text("in.dbf", layout_, original_.size()); }

  TempDir dir_;
  Bytes original_;
  Layout layout_;
};

TEST_P(BinaryFieldsOnRealTable, CheckRunReportsNoBadByteInBinaryFields) {
  const ToolResult r = run({"in.dbf"});

  EXPECT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so a single binary byte reported as bad would show in the lines
  // or in the total.
  EXPECT_EQ(r.out, check_output(input_summary(), expected_scan(original_, layout_, false)));
  EXPECT_TRUE(same_range(get("in.dbf"), original_, 0, original_.size()));
}

TEST_P(BinaryFieldsOnRealTable, CleanInPlaceKeepsBinaryFields) {
  const ToolResult r = run({"in.dbf", "/C"});

  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes after = get("in.dbf");
  const Scan scan = expected_scan(original_, layout_, true);
  EXPECT_EQ(after.size(), original_.size());
  // Measured against the original bytes and not the model's repair, so a mistake in the model
  // cannot hide a changed binary field.
  EXPECT_TRUE(same_binary_fields(original_, layout_, after, layout_));
  // The comparison starts behind the header, so this test makes no demand on the header's bytes.
  EXPECT_TRUE(same_range(after, scan.repaired, layout_.header_length, original_.size()));
  // The input's summary is expected both before and after, since a repair in place keeps the
  // layout and the size.
  EXPECT_EQ(r.out, testing_dbf::in_place_report(input_summary(), scan.lines, input_summary(),
                                                scan.errors, "in.dbf"));
}

TEST_P(BinaryFieldsOnRealTable, CleanIntoNewFileKeepsBinaryFields) {
  const ToolResult r = run({"in.dbf", "/C", "/Oout.dbf"});

  ASSERT_EQ(r.status, 0) << r.err;
  // With /O the input is only read, so it must stay the same to the last byte.
  EXPECT_TRUE(same_range(get("in.dbf"), original_, 0, original_.size()));
  const Bytes out = get("out.dbf");
  // The layout is read from the output itself, because its record length may differ from the
  // input's.
  const std::optional<Layout> out_layout = parse_layout(out);
  ASSERT_TRUE(out_layout.has_value());
  const Scan scan = expected_scan(original_, layout_, true);
  EXPECT_TRUE(same_binary_fields(original_, layout_, out, *out_layout));
  EXPECT_TRUE(same_records(scan.repaired, layout_, out, *out_layout));
  // One byte follows the last record, but only if there are records: with records_end() at 1000
  // the file has 1001 bytes, and an empty table ends at 1000.
  EXPECT_EQ(out.size(), out_layout->records_end() + (layout_.count > 0 ? 1 : 0));
  EXPECT_EQ(r.out, clean_output(input_summary(), scan,
                                summary_text("out.dbf", *out_layout, out.size())));
}

INSTANTIATE_TEST_SUITE_P(Corpus, BinaryFieldsOnRealTable,
                         ::testing::Values("yortus_DBFFile/vfp_gb2312_memo.dbf",
                                           "yortus_DBFFile/vfp9_30_memo.dbf",
                                           "infused_dbf/dbase_30.dbf",
                                           "Valentin-Kaiser_go-dbase/employees.dbf",
                                           "SebastiaanKlippert_go-foxpro-dbf/TEST.DBF",
                                           // Binary timestamps in a field of type '7'.
                                           "yellowfeather_DbfDataReader/FolderRoot.dbf"),
                         path_label);

class Dbase7OnRealTable : public ::testing::TestWithParam<const char*> {};

TEST_P(Dbase7OnRealTable, CleanIsRefusedAndTouchesNothing) {
  const fs::path source = corpus_table(GetParam());
  if (source.empty() || !fs::exists(source)) GTEST_SKIP() << "no " << GetParam();
  const Bytes original = testing_dbf::read_file(source);
  // Both ways of cleaning must be refused, the one that would rewrite the table and the one that
  // would leave it alone.
  const std::vector<std::vector<std::string>> runs = {{"in.dbf", "/C"},
                                                      {"in.dbf", "/C", "/Oout.dbf"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args.size() == 2 ? "in place" : "into a new file");
    // A new folder for each run, so that a missing out.dbf and an unchanged in.dbf speak for this
    // run alone.
    TempDir dir;
    testing_dbf::write_file(dir / "in.dbf", original);

    const ToolResult r = testing_dbf::run_tool(args, dir.path());

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "\aError in parameter passed:  dBASE 7 header\n");
    const std::optional<Layout> layout = parse_layout(original);
    ASSERT_TRUE(layout.has_value());
    // The banner and the summary come out before the refusal; nothing about records may follow
    // them.
    EXPECT_EQ(r.out, testing_dbf::banner() + summary_text("in.dbf", *layout, original.size()));
    EXPECT_TRUE(same_range(testing_dbf::read_file(dir / "in.dbf"), original, 0, original.size()));
    // The range above ends at the original size, so bytes appended to the file would show only
    // here.
    EXPECT_EQ(testing_dbf::read_file(dir / "in.dbf").size(), original.size());
    EXPECT_FALSE(fs::exists(dir / "out.dbf"));
  }
}

TEST_P(Dbase7OnRealTable, CheckRunStillScans) {
  const fs::path source = corpus_table(GetParam());
  if (source.empty() || !fs::exists(source)) GTEST_SKIP() << "no " << GetParam();
  TempDir dir;
  const Bytes original = testing_dbf::read_file(source);
  testing_dbf::write_file(dir / "in.dbf", original);

  const ToolResult r = testing_dbf::run_tool({"in.dbf"}, dir.path());

  EXPECT_EQ(r.err.find("dBASE 7 header"), std::string::npos);
  // The headings are taken as the sign that the scan was reached. The status and the lines are
  // left open, so this test does not say which bytes of a dBASE 7 table are judged.
  EXPECT_NE(r.out.find(kHeadings), std::string::npos);
  EXPECT_EQ(testing_dbf::read_file(dir / "in.dbf"), original);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Dbase7OnRealTable,
                         ::testing::Values("albfernandez_javadbf/dbase_7.dbf",
                                           "luads_php-xbase/dBaseVII.dbf"),
                         path_label);

// ---- Built tables ----

// One field's bytes in a damaged record and after its repair: a binary field
// is control bytes through and through and stays so; a judged field holds one
// control byte, which becomes a blank.
struct FieldValue {
  TestField field;
  std::string damaged;
  std::string repaired;
};

// The remainder keeps each byte below 0x20, where a judged field would be repaired. Type 'I' is
// 0x49, which leaves 9, so four bytes are 09 0A 0B 0C; after 0x1F the row starts again at 0.
std::string binary_bytes_of(std::size_t length, uint8_t seed) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>((seed + i) % 0x20);
  return bytes;
}

// The same bytes go in as damaged and repaired, so build() counts no error for the field.
FieldValue binary(const std::string& name, char type, uint8_t length) {
  const std::string bytes = binary_bytes_of(length, static_cast<uint8_t>(type));
  return {{name, type, length}, bytes, bytes};
}

// Length 6 puts the control byte at index 3: "aaa", 0x07, "aa" becomes "aaa aa". Length 1 leaves
// that byte alone in the field. The filler is 'a' for numbers and dates too, since only control
// bytes matter here.
FieldValue judged(const std::string& name, char type, uint8_t length) {
  std::string damaged(length, 'a');
  std::string repaired = damaged;
  damaged[length / 2] = '\x07';
  repaired[length / 2] = ' ';
  return {{name, type, length}, damaged, repaired};
}

// Every binary type of the later generations, the 10-byte B and M fields
// that stay judged, and a lock field between two binary fields.
std::vector<FieldValue> later_generation_fields() {
  // The type letter alone does not decide. B with 8 bytes and M with 4 are binary, while both are
  // judged at 10; _dbaselock has the type C, as NAME does, and yet its bytes must stay.
  return {judged("NAME", 'C', 6),       binary("ID", 'I', 4),
          {{"_dbaselock", 'C', 4}, "\x01\x02\x03\x04", "\x01\x02\x03\x04"},
          binary("PRICE", 'Y', 8),      binary("STAMP", 'T', 8),
          binary("RATIO", 'O', 8),      binary("WHEN", '@', 8),
          binary("SERIAL", '+', 4),     judged("QTY", 'N', 5),
          binary("BLOB", 'Q', 5),       binary("VAR", 'V', 6),
          binary("DBL", 'B', 8),        judged("BMEMO", 'B', 10),
          binary("MPTR", 'M', 4),       judged("MEMO", 'M', 10),
          binary("GEN", 'G', 4),        binary("BLOBMEMO", 'W', 4),
          binary("_NullFlags", '0', 1), binary("PIC", 'P', 4),
          // A type no generation known here writes: what it holds is kept.
          binary("TS", '7', 8)};
}

std::vector<FieldValue> dbase3_fields() {
  // No field here is binary, so each of the six adds one bad byte to a damaged record.
  return {judged("NAME", 'C', 10), judged("AMOUNT", 'N', 8), judged("RATE", 'F', 6),
          judged("BORN", 'D', 8),  judged("PAID", 'L', 1),   judged("NOTES", 'M', 10)};
}

struct BuiltTable {
  TableSpec spec;
  Bytes damaged;
  Bytes repaired;
  std::string lines;  // what the check run reports
  std::string fixed_lines;  // what the clean run reports
  long errors = 0;
};

// Three records: all fields damaged; clean; damaged with the flag 0x1A.
BuiltTable build(uint8_t version, const std::vector<FieldValue>& values) {
  BuiltTable t;
  t.spec.version = version;
  for (const FieldValue& v : values) t.spec.fields.push_back(v.field);
  // A record starts with its flag byte, a blank here, and the fields follow in the order of the
  // header.
  std::string damaged(1, ' ');
  std::string repaired(1, ' ');
  int per_record = 0;
  for (const FieldValue& v : values) {
    damaged += v.damaged;
    repaired += v.repaired;
    // A judged field holds exactly one bad byte, so counting the fields that differ counts the
    // bytes.
    if (v.damaged != v.repaired) ++per_record;
  }
  const std::string clean = repaired;
  // Record 3 is record 1 with its flag replaced, so it has one bad byte more. Record 2 must not
  // appear in the report at all.
  t.spec.records = {damaged, clean, "\x1a" + damaged.substr(1)};
  TableSpec fixed = t.spec;
  // The bad flag becomes a blank as well, so records 1 and 3 end up the same.
  fixed.records = {repaired, clean, repaired};
  t.damaged = testing_dbf::build_table(t.spec);
  t.repaired = testing_dbf::build_table(fixed);
  // The six dBASE III fields give 6 errors in record 1 and 7 in record 3, 13 in all; the later
  // list has four judged fields and gives 4, 5 and 9. Only the record with the bad flag is marked
  // 'Y'.
  const std::vector<RecordLine> lines = {{1, per_record, 'N'}, {3, per_record + 1, 'Y'}};
  t.lines = record_lines(lines);
  t.fixed_lines = record_lines(lines, true);
  t.errors = 2 * per_record + 1;
  return t;
}

struct BuiltCase {
  const char* label;
  uint8_t version;
  // A function and not a list, so the fields are built in SetUp(), not when the tests are
  // registered.
  std::vector<FieldValue> (*fields)();
};

class ChecksByFieldType : public ::testing::TestWithParam<BuiltCase> {
 protected:
  void SetUp() override {
    table_ = build(GetParam().version, GetParam().fields());
    testing_dbf::write_file(dir_ / "t.dbf", table_.damaged);
    layout_ = *parse_layout(table_.damaged);
  }
  std::string summary() const { return summary_text("t.dbf", layout_, table_.damaged.size()); }

  TempDir dir_;
  BuiltTable table_;
  Layout layout_;
};

TEST_P(ChecksByFieldType, CheckRunReportsOnlyJudgedBytes) {
  const ToolResult r = testing_dbf::run_tool({"t.dbf"}, dir_.path());

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, check_report(summary(), table_.lines, table_.errors));
}

TEST_P(ChecksByFieldType, CleanRunRepairsOnlyJudgedBytes) {
  const ToolResult r = testing_dbf::run_tool({"t.dbf", "/C"}, dir_.path());

  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes after = testing_dbf::read_file(dir_ / "t.dbf");
  EXPECT_EQ(after.size(), table_.damaged.size());
  // Both tables are built from the same fields and record lengths, so the offsets match byte for
  // byte.
  EXPECT_TRUE(same_range(after, table_.repaired, layout_.header_length, table_.repaired.size()));
  EXPECT_EQ(r.out, testing_dbf::in_place_report(summary(), table_.fixed_lines, summary(),
                                                table_.errors, "t.dbf"));
}

// Each field list runs under several version bytes with the same expectations, so within a group
// the version must make no difference to which bytes are judged.
INSTANTIATE_TEST_SUITE_P(
    Tables, ChecksByFieldType,
    ::testing::Values(BuiltCase{"VisualFoxPro", 0x30, later_generation_fields},
                      BuiltCase{"FoxPro", 0xF5, later_generation_fields},
                      BuiltCase{"Dbase3", 0x03, dbase3_fields},
                      BuiltCase{"Dbase3Memo", 0x83, dbase3_fields},
                      BuiltCase{"Dbase4Memo", 0x8B, dbase3_fields},
                      BuiltCase{"Dbase2", 0x02, dbase3_fields}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
