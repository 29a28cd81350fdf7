// Long fields and long records: character fields longer than 255 bytes (the
// high byte of their length in the decimal count, as FoxPro and Clipper write
// them) stay whole in a new file, and a count worked out from the file size
// is exact for every record length.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/table_layout.h"
#include "support/table_model.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;

using testing_dbf::get16;
using testing_dbf::get32;
using testing_dbf::kCountAt;
using testing_dbf::kRecordLengthAt;

// A header's descriptors as stored: type, length byte and decimal byte, in order.
std::vector<std::vector<uint8_t>> descriptors(const Bytes& file) {
  std::vector<std::vector<uint8_t>> list;
  const std::optional<testing_dbf::Layout> layout = testing_dbf::parse_layout(file);
  if (!layout) return list;
  for (const testing_dbf::Field& f : layout->fields) {
    list.push_back({static_cast<uint8_t>(f.type), f.length, f.decimals});
  }
  return list;
}

// The bytes of the header's records.
Bytes records_of(const Bytes& file) {
  const std::optional<testing_dbf::Layout> layout = testing_dbf::parse_prefix(file);
  if (!layout) return {};
  const auto begin = file.begin() + static_cast<std::ptrdiff_t>(layout->header_length);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(layout->records_end() -
                                                          layout->header_length));
}

struct LongFieldTable {
  const char* path;
  uint32_t record_length;
  bool foxpro_memo;  // memo fields with their .fpt beside the table
};

const LongFieldTable kLongFieldTables[] = {
    {"luads_php-xbase/pr90.dbf", 505, true},
    {"yellowfeather_DbfDataReader/FolderRoot.dbf", 3558, false},
};

// A new file in the input's format or another's keeps every field's bytes,
// as the repair in place does, and the input's record length. A table with a
// FoxPro memo file goes into no dBASE III or IV layout, whose memo files differ.
TEST(LongFields, StayWholeInANewFileOfEveryFormat) {
  SKIP_WITHOUT_CORPUS();
  for (const LongFieldTable& table : kLongFieldTables) {
    SCOPED_TRACE(table.path);
    TempDir reference;
    const fs::path repaired = testing_dbf::copy_corpus_table(table.path, reference.path());
    ASSERT_EQ(run_tool({repaired.filename().string(), "/C"}, reference.path()).status, 0);
    const Bytes in_place = read_file(repaired);
    ASSERT_EQ(get16(in_place, kRecordLengthAt), table.record_length);

    for (const std::vector<std::string>& format :
         {std::vector<std::string>{}, {"/3"}, {"/4"}, {"/7"}}) {
      SCOPED_TRACE(format.empty() ? "own format" : format[0]);
      TempDir dir;
      const fs::path input = testing_dbf::copy_corpus_table(table.path, dir.path());
      std::vector<std::string> args{input.filename().string(), "/C", "/Oout.dbf"};
      args.insert(args.end(), format.begin(), format.end());

      const ToolResult r = run_tool(args, dir.path());

      if (table.foxpro_memo && !format.empty() && format[0] != "/7") {
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("memo fields, but the new layout keeps another kind of memo file"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.dbf"));
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      const Bytes out = read_file(dir / "out.dbf");
      EXPECT_EQ(get16(out, kRecordLengthAt), table.record_length);
      EXPECT_EQ(descriptors(out), descriptors(in_place));
      EXPECT_EQ(get32(out, kCountAt), get32(in_place, kCountAt));
      EXPECT_TRUE(testing_dbf::same_bytes(records_of(out), records_of(in_place)));
    }
  }
}

// Fields after a long one lie where the whole lengths put them: the binary
// double and date-time at the end of each FolderRoot record are not judged
// as text, so the repair in place leaves their bytes as they are.
TEST(LongFields, PlaceTheFieldsAfterThemInPlace) {
  SKIP_WITHOUT_CORPUS();
  TempDir dir;
  const fs::path input =
      testing_dbf::copy_corpus_table("yellowfeather_DbfDataReader/FolderRoot.dbf", dir.path());
  const Bytes before = read_file(input);
  ASSERT_EQ(run_tool({input.filename().string(), "/C"}, dir.path()).status, 0);
  const Bytes after = read_file(input);

  const std::optional<testing_dbf::Layout> layout = testing_dbf::parse_layout(before);
  ASSERT_TRUE(layout.has_value());
  const testing_dbf::Field& id = layout->fields.at(8);
  ASSERT_EQ(id.name, "FOLD_RT_ID");
  ASSERT_EQ(id.offset, 3542u);
  for (std::size_t r = 0; r < layout->count; ++r) {
    const std::size_t at = layout->record_at(r) + id.offset;
    EXPECT_TRUE(testing_dbf::same_range(after, before, at, at + id.size)) << "record " << r + 1;
  }
}

// The dBASE II layout cannot hold them: refused before anything is written.
TEST(LongFields, AreRefusedForDbase2) {
  SKIP_WITHOUT_CORPUS();
  for (const LongFieldTable& table : kLongFieldTables) {
    SCOPED_TRACE(table.path);
    TempDir dir;
    const fs::path input = testing_dbf::copy_corpus_table(table.path, dir.path());
    const Bytes before = read_file(input);

    const ToolResult r =
        run_tool({input.filename().string(), "/C", "/Oout.dbf", "/2"}, dir.path());

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, testing_dbf::error_line(testing_dbf::kParamError, "",
                                             "field too long for dBASE II"));
    EXPECT_FALSE(fs::exists(dir / "out.dbf"));
    EXPECT_EQ(read_file(input), before);
  }
}

// 200 character fields of 200 bytes: a record of 40,001 bytes. The header
// counts 7 records, the file holds 3.
TEST(LongRecords, CountFromTheSizeIsExact) {
  TableSpec spec;
  for (int i = 0; i < 200; ++i) spec.fields.push_back({"F" + std::to_string(i), 'C', 200});
  for (int i = 0; i < 3; ++i) {
    spec.records.push_back(testing_dbf::make_record(spec, {"record " + std::to_string(i + 1)}));
  }
  spec.record_count = 7;
  TempDir dir;
  testing_dbf::write_file(dir / "t.dbf", testing_dbf::build_table(spec));

  const ToolResult checked = run_tool({"t.dbf", "/R?"}, dir.path());
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("\t   # of records: 3\n"), std::string::npos) << checked.out;

  const ToolResult cleaned = run_tool({"t.dbf", "/R?", "/C"}, dir.path());
  EXPECT_EQ(cleaned.status, 0) << cleaned.err;
  EXPECT_EQ(get32(read_file(dir / "t.dbf"), kCountAt), 3u);

  // A twin header through /H: its count is worked out from the table's size.
  spec.records.clear();
  spec.record_count = 0;
  testing_dbf::write_file(dir / "twin.dbf", testing_dbf::build_table(spec));
  const ToolResult twin = run_tool({"t.dbf", "/Htwin.dbf"}, dir.path());
  EXPECT_EQ(twin.status, 0) << twin.err;
  EXPECT_NE(twin.out.find("\t   # of records: 3\n"), std::string::npos) << twin.out;
}

}  // namespace
