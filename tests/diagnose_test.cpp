// The header check of /D, driven through the built executable: each finding
// on a table damaged in just that way, the exit status that tells whether
// anything was found, and a report that without /D stays as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::build_table;
using testing_dbf::Bytes;
using testing_dbf::make_record;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::TestField;
using testing_dbf::ToolResult;
using testing_dbf::write_file;
using Findings = std::vector<std::string>;

constexpr char kLabel[] = "\t   header check: ";
constexpr char kConsistent[] = "header consistent with the file";
constexpr char kSummaryEnd[] = "\t production MDX: ";
constexpr char kTable[] = "t.dbf";

constexpr char kRecount[] = " (repair: /R? with /C)";
constexpr char kCopy[] = " (repair: /C with /O)";
// Where a copy of the header's count would leave whole records out.
constexpr char kRecountCopy[] = " (repair: /R? with /C and /O)";
// Where every run a repair names would harm the table.
constexpr char kNoSafeRun[] = " (repair: /H with a healthy twin table; no run without one is safe here)";
constexpr char kRewrite[] = " (repair: /C)";
constexpr char kTwin[] = " (repair: /H with a healthy twin table)";
constexpr char kFix[] = " (repair: /F)";
constexpr char kMemoBack[] = " (repair: put the memo file back beside the table)";

std::string with(const char* text, const char* repair) {
  return std::string(text) + repair;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr char kRecordLabel[] = "\t   record check: ";

// The block of a /D run: its findings, and the report without it.
struct Block {
  Findings findings;
  Findings record_findings;  // from the record scan, after the record lines
  std::string rest;
  bool after_summary = false;  // one run of lines, right after the summary's last line
  bool before_headings = false;
};

Block block_of(const std::string& out) {
  Block block;
  const std::vector<std::string> lines = lines_of(out);
  std::size_t first = lines.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(kRecordLabel)) {
      block.record_findings.push_back(lines[i].substr(sizeof kRecordLabel - 1));
      continue;
    }
    if (!lines[i].starts_with(kLabel)) {
      block.rest += lines[i] + "\n";
      continue;
    }
    block.findings.push_back(lines[i].substr(sizeof kLabel - 1));
    first = std::min(first, i);
    last = i;
  }
  if (block.findings.empty()) return block;
  const bool one_run = last - first + 1 == block.findings.size();
  block.after_summary = one_run && first > 0 && lines[first - 1].starts_with(kSummaryEnd);
  // The headings begin with an empty line, then the column titles.
  block.before_headings = one_run && last + 2 < lines.size() && lines[last + 1].empty() &&
                          lines[last + 2].find("Error-Count") != std::string::npos;
  return block;
}

// Runs `args` with and without /D (placed last) in `dir`: the block must sit
// between summary and headings, and without it the report must be the same,
// on both streams, as the run without /D; so must the exit status, save that
// what /D found turns 0 into 1.
ToolResult run_both_ways(const std::vector<std::string>& args, const fs::path& dir, Block& block) {
  std::vector<std::string> with_d = args;
  with_d.push_back("/D");
  const ToolResult checked = run_tool(with_d, dir);
  const ToolResult plain = run_tool(args, dir);
  block = block_of(checked.out);
  if (!block.findings.empty()) {
    EXPECT_TRUE(block.after_summary) << checked.out;
    if (checked.status != 2) {
      EXPECT_TRUE(block.before_headings) << checked.out;
    }
  }
  // Where the count goes beyond the file, the plain run ends on the record it
  // cannot read; /D, which names the count, reads the whole records there are.
  const bool past_the_file = plain.status == 2 && checked.status == 1 &&
                             plain.err.find("Error in reading from file") != std::string::npos;
  if (past_the_file) {
    EXPECT_TRUE(block.rest.starts_with(plain.out)) << block.rest;
    EXPECT_TRUE(checked.err.starts_with(plain.err.substr(0, plain.err.rfind('\a'))))
        << checked.err;
    return checked;
  }
  EXPECT_EQ(block.rest, plain.out);
  EXPECT_EQ(checked.err, plain.err);
  EXPECT_EQ(plain.status, checked.status == 2 ? 2 : 0);
  return checked;
}

// ---- Built tables, each damaged in one way ----

const std::vector<TestField> kPeople = {{"NAME", 'C', 10}, {"CITY", 'C', 8}};
// Where the terminator of people()'s header sits, after its two descriptors.
constexpr std::size_t kTerminatorAt = testing_dbf::header_form(0x03).descriptor_at(2);

TableSpec people(std::size_t records = 3) {
  TableSpec spec;
  spec.fields = kPeople;
  for (std::size_t i = 0; i < records; ++i)
    spec.records.push_back(make_record(spec, {"Ada", "Leeds"}));
  return spec;
}

TableSpec counted(uint32_t count, std::size_t records = 3) {
  TableSpec spec = people(records);
  spec.record_count = count;
  return spec;
}

TableSpec without_end_of_file(TableSpec spec) {
  spec.end_of_file = false;
  return spec;
}

TableSpec versioned(uint8_t version) {
  TableSpec spec = people();
  spec.version = version;
  return spec;
}

TableSpec dated(uint8_t year, uint8_t month, uint8_t day) {
  TableSpec spec = people();
  spec.date = {year, month, day};
  return spec;
}

TableSpec with_field(TestField field) {
  TableSpec spec;
  spec.fields = {kPeople[0], field};
  spec.records = {make_record(spec, {"Ada"}), make_record(spec, {"Alan"})};
  return spec;
}

TableSpec with_memo(uint8_t version) {
  TableSpec spec;
  spec.version = version;
  spec.fields = {{"NAME", 'C', 10}, {"NOTES", 'M', 10}};
  spec.records = {make_record(spec, {"Ada", "         1"})};
  return spec;
}

TableSpec visual_foxpro(uint16_t header_length) {
  TableSpec spec = versioned(0x30);
  spec.header_length = header_length;
  return spec;
}

TableSpec with_control_byte() {
  TableSpec spec = people();
  spec.records[1][3] = '\x01';
  return spec;
}

// The records start at 96, where the terminator belongs.
TableSpec without_room_for_terminator() {
  TableSpec spec = people();
  spec.header_length = 96;
  spec.terminator = false;
  return spec;
}

TableSpec with_record_length(uint16_t length) {
  TableSpec spec = people();
  spec.record_length = length;
  return spec;
}

// With the terminator byte 0x0A written over it, too.
TableSpec several_damages() {
  TableSpec spec = without_end_of_file(counted(2));
  spec.date = {124, 13, 1};
  spec.fields[1].type = '?';
  return spec;
}

struct Case {
  const char* label;
  TableSpec spec;
  Findings findings;  // empty: the consistent line
  int status = 1;
  std::size_t terminator_byte = 0;  // non-zero: written over the terminator (offset 96)
  std::string tail = {};            // appended to the table bytes
  std::vector<std::string> beside = {};
  std::vector<std::string> args = {};  // besides the table name
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

const Case kCases[] = {
    {.label = "Healthy", .spec = people(), .findings = {}, .status = 0},
    {.label = "HealthyWithoutRecords", .spec = people(0), .findings = {}, .status = 0},
    {.label = "BadBytesOnly", .spec = with_control_byte(), .findings = {}},
    {.label = "CountBelowTheRecords",
     .spec = counted(1),
     .findings = {with("record count 1, but the file holds 3 whole records", kRecount)}},
    // The scan then fails at the first missing record, as it does without /D.
    {.label = "CountAboveTheRecords",
     .spec = counted(9),
     // /D reads the three records there are, and tells.
     .findings = {with("record count 9, but the file holds 3 whole records", kRecount)},
     .status = 1},
    {.label = "EndOfFileByteMissing",
     .spec = without_end_of_file(people()),
     .findings = {with("end-of-file byte 0x1A missing: the file ends at offset 154", kCopy)}},
    {.label = "OtherBytesInsteadOfEndOfFile",
     .spec = without_end_of_file(people()),
     .findings = {with("end-of-file byte 0x1A missing: 3 bytes of other data from offset 154",
                       kCopy)},
     .tail = "abc"},
    {.label = "BytesAfterEndOfFile",
     .spec = people(),
     .findings = {with("2 bytes after the end-of-file byte 0x1A at offset 154", kCopy)},
     .tail = "\x1a\n"},
    {.label = "TerminatorLineFeed",
     .spec = people(),
     .findings = {with("header terminator at offset 96 is 0x0A, not 0x0D", kRewrite)},
     .terminator_byte = 0x0A},
    {.label = "TerminatorNoRoom",
     .spec = without_room_for_terminator(),
     .findings = {with("header terminator missing: header length 96 leaves no room at offset 96",
                       kCopy)}},
    {.label = "RecordLengthNotTheFields",
     .spec = with_record_length(21),
     // A copy laid out by the fields would cut two bytes off every record.
     .findings = {"record length 21, but 1 + the field lengths = 19 "
                  "(repair: /H with a healthy twin table)"}},
    {.label = "UnknownVersion",
     .spec = versioned(0x01),
     .findings =
         {"unknown version byte 0x01; its fields, header and memo file make it 0x03 (repair: /F)"}},
    {.label = "Dbase7Version",
     .spec = versioned(0x8C),
     .findings =
         {"version byte 0x8C is dBASE 7, whose layout is read only in part: fields not checked"}},
    {.label = "VisualFoxProWithBacklink",
     .spec = visual_foxpro(97 + 263),
     .findings = {},
     .status = 0},
    {.label = "VisualFoxProWithoutBacklink",
     .spec = visual_foxpro(97),
     .findings = {with("header length 97 leaves no room for the 263-byte backlink after offset 96",
                       kTwin)}},
    {.label = "DateNotOnTheCalendar",
     .spec = dated(123, 2, 29),
     .findings = {with("last update 2023-02-29 is not a calendar date", kRewrite)}},
    {.label = "DateOfALeapDay", .spec = dated(124, 2, 29), .findings = {}, .status = 0},
    {.label = "FieldNameEmpty",
     .spec = with_field({"   ", 'C', 4}),
     .findings = {with("field 2: empty name", kTwin)}},
    {.label = "FieldNameNotPrintable",
     .spec = with_field({"CI\x7fY", 'C', 4}),
     .findings = {with("field 2: non-printable byte 0x7F in the name", kTwin)}},
    {.label = "FieldTypeUnknown",
     .spec = with_field({"CITY", 'Z', 4}),
     .findings = {with("field 2 CITY: unknown type 'Z'", kTwin)}},
    {.label = "FieldLengthZero",
     .spec = with_field({"CITY", 'C', 0}),
     .findings = {with("field 2 CITY: length 0", kTwin)}},
    {.label = "MemoFileMissing",
     .spec = with_memo(0x83),
     .findings = {with("memo fields, but no memo file t.dbt beside the table", kMemoBack)}},
    {.label = "MemoFileInUpperCase",
     .spec = with_memo(0x8B),
     .findings = {},
     .status = 0,
     .beside = {"T.DBT"}},
    // No .fpt for the FoxPro version byte, and the memo file beside is a
    // dBASE IV one: the version byte went wrong, and /F gives it back.
    {.label = "FoxProMemoFileIsFpt",
     .spec = with_memo(0xF5),
     .findings = {with("version byte 0xF5 keeps its memos in a FoxPro .fpt file, but the memo "
                       "file beside the table, t.dbt, is a dBASE IV .dbt one; its fields, header "
                       "and memo file make it 0x8B",
                       kFix)},
     .beside = {"t.dbt"}},
    {.label = "SeveralAtOnce",
     .spec = several_damages(),
     .findings = {with("last update 2024-13-01 is not a calendar date", kRewrite),
                  with("header terminator at offset 96 is 0x0A, not 0x0D", kRewrite),
                  with("field 2 CITY: unknown type '?'", kTwin),
                  with("record count 2, but the file holds 3 whole records", kRecount),
                  with("end-of-file byte 0x1A missing: the file ends at offset 154", kRecountCopy)},
     .terminator_byte = 0x0A},
    // The check sits in front of the switches' changes: /R? mends the run's
    // count, not the finding about the header's.
    {.label = "FindingsComeBeforeTheGuessedCount",
     .spec = counted(1),
     .findings = {with("record count 1, but the file holds 3 whole records", kRecount)},
     .args = {"/R?"}},
};

class HeaderCheck : public ::testing::TestWithParam<Case> {};

TEST_P(HeaderCheck, ReportsJustTheDamageDone) {
  const Case& c = GetParam();
  const TempDir dir;
  Bytes bytes = build_table(c.spec);
  if (c.terminator_byte != 0) bytes.at(kTerminatorAt) = static_cast<uint8_t>(c.terminator_byte);
  bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
  write_file(dir / kTable, bytes);
  // A memo file beside is a sound dBASE IV one, holding the memo of record 1
  // in block 1: the header (next free block 2, blocks of 512), then the block.
  Bytes memo(1024, 0);
  memo[0] = 2;
  memo[21] = 2;
  const Bytes memo_block{0xFF, 0xFF, 0x08, 0x00, 12, 0, 0, 0, 'n', 'o', 't', 'e'};
  std::copy(memo_block.begin(), memo_block.end(), memo.begin() + 512);
  for (const std::string& name : c.beside) write_file(dir / name, memo);

  std::vector<std::string> args{kTable};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Block block;
  const ToolResult result = run_both_ways(args, dir.path(), block);
  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  EXPECT_EQ(block.findings, c.findings.empty() ? Findings{kConsistent} : c.findings);
  EXPECT_TRUE(read_file(dir / kTable) == bytes) << "the check changed the table";
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(HeaderCheck, HeaderCheck, ::testing::ValuesIn(kCases), case_name);

// ---- With other switches ----

// With /C the findings are those of the table as read; the repair then mends them.
TEST(HeaderCheckWithClean, FindsWhatTheRepairThenMends) {
  const TempDir dir;
  Bytes bytes = build_table(dated(124, 0, 0));
  bytes.at(kTerminatorAt) = 0x0A;
  write_file(dir / kTable, bytes);

  const ToolResult cleaned = run_tool({kTable, "/C", "/D"}, dir.path());
  EXPECT_EQ(cleaned.status, 1) << cleaned.err;
  EXPECT_EQ(block_of(cleaned.out).findings,
            (Findings{with("last update 2024-00-00 is not a calendar date", kRewrite),
                      with("header terminator at offset 96 is 0x0A, not 0x0D", kRewrite)}));

  const ToolResult after = run_tool({kTable, "/D"}, dir.path());
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(block_of(after.out).findings, Findings{kConsistent});
}

TEST(HeaderCheckWithClean, CopyRestoresTheEndOfFileByte) {
  const TempDir dir;
  Bytes bytes = build_table(without_end_of_file(people()));
  bytes.insert(bytes.end(), {'1', '2'});
  write_file(dir / kTable, bytes);
  const ToolResult copied = run_tool({kTable, "/C", "/Onew.dbf", "/D"}, dir.path());
  EXPECT_EQ(copied.status, 1);
  EXPECT_EQ(block_of(copied.out).findings,
            Findings{with("end-of-file byte 0x1A missing: 2 bytes of other data from offset 154",
                          kCopy)});
  EXPECT_EQ(block_of(run_tool({"new.dbf", "/D"}, dir.path()).out).findings, Findings{kConsistent});
}

// With /H the header in effect is the twin's: its bytes are judged, against
// the table's own file.
TEST(HeaderCheckWithTwin, JudgesTheTwinsHeaderOverTheTablesRecords) {
  const TempDir dir;
  Bytes damaged = build_table(people());
  std::fill(damaged.begin(), damaged.begin() + 40, uint8_t{0xFF});
  write_file(dir / kTable, damaged);
  Bytes twin = build_table(people(0));
  twin.at(kTerminatorAt) = 0x0A;
  write_file(dir / "twin.dbf", twin);

  Block block;
  const ToolResult result = run_both_ways({kTable, "/Htwin.dbf"}, dir.path(), block);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(block.findings,
            (Findings{with("header terminator at offset 96 is 0x0A, not 0x0D", kRewrite),
                      with("record count 0, but the file holds 3 whole records", kRecount)}));
}

// /R? counts the records by the same rule as the header check: on a table
// with no field (records of the deletion flag alone) the end-of-file byte is
// no record.
TEST(HeaderCheckWithRecount, AgreesWithTheRecountOnATableWithNoField) {
  const TempDir dir;
  TableSpec spec;
  spec.records = {" ", " ", "*"};
  write_file(dir / kTable, build_table(spec));

  const ToolResult result = run_tool({kTable, "/R?", "/D"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(block_of(result.out).findings, Findings{kConsistent});
  EXPECT_NE(result.out.find("\t   # of records: 3\n"), std::string::npos) << result.out;

  spec.record_count = 7;
  write_file(dir / kTable, build_table(spec));
  const ToolResult recounted = run_tool({kTable, "/R?", "/D"}, dir.path());
  EXPECT_EQ(block_of(recounted.out).findings,
            Findings{with("record count 7, but the file holds 3 whole records", kRecount)});
  EXPECT_NE(recounted.out.find("\t   # of records: 3\n"), std::string::npos) << recounted.out;
}

TEST(HeaderCheckSwitch, AcceptedInEitherCaseAmongOthers) {
  const TempDir dir;
  write_file(dir / kTable, build_table(people()));
  for (const char* spelling : {"/d", "-D", "-d"}) {
    SCOPED_TRACE(spelling);
    const ToolResult result = run_tool({kTable, "/X", spelling, "/J2"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(block_of(result.out).findings, Findings{kConsistent});
  }
}

TEST(HeaderCheckSwitch, TakesNothingAfterIt) {
  const TempDir dir;
  write_file(dir / kTable, build_table(people()));
  const ToolResult result = run_tool({kTable, "/dx"}, dir.path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, testing_dbf::banner());
  EXPECT_EQ(result.err, "\aError in parameter passed:  /DX\n");
}

// ---- Real tables ----

// Copies `table` and the files beside it with the same stem (its memo file)
// into `dir`; gives the table's name there.
std::string copy_with_companions(const fs::path& table, const fs::path& dir) {
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  const std::string stem = lower(table.stem().string());
  for (const auto& entry : fs::directory_iterator(table.parent_path())) {
    if (lower(entry.path().stem().string()) == stem) {
      fs::copy_file(entry.path(), dir / entry.path().filename());
    }
  }
  return table.filename().string();
}

TEST(HeaderCheckCorpus, EveryTableEndsWithAnExitStatusOfZeroOneOrTwo) {
  const std::vector<fs::path> tables = testing_dbf::corpus_tables();
  if (tables.empty()) GTEST_SKIP() << "no corpus beside the project";
  for (const fs::path& table : tables) {
    SCOPED_TRACE(table.string());
    const TempDir dir;
    const std::string name = copy_with_companions(table, dir.path());
    const Bytes before = read_file(dir / name);
    Block block;
    const ToolResult result = run_both_ways({name}, dir.path(), block);
    EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 2) << result.status;
    // Only a fatal error may come before the check; the check itself never ends a run.
    if (result.status != 2) {
      EXPECT_FALSE(block.findings.empty()) << result.out;
    }
    if (result.status == 0) {
      EXPECT_EQ(block.findings, Findings{kConsistent});
    }
    EXPECT_TRUE(read_file(dir / name) == before);
  }
}

struct NaturalCase {
  const char* file;  // under the corpus folder
  Findings findings;
  int status = 1;
};

void PrintTo(const NaturalCase& c, std::ostream* os) {
  *os << c.file;
}

const NaturalCase kNaturalCases[] = {
    {"OSGeo_shapelib/3dpoints.dbf",
     {with("header terminator at offset 64 is 0x0A, not 0x0D", kRewrite)}},
    {"OSGeo_shapelib/masspntz.dbf",
     {with("header terminator at offset 64 is 0x0A, not 0x0D", kRewrite)}},
    {"incubus_DBD-XBase/rooms.dbf",
     {with("header terminator at offset 96 is 0x0A, not 0x0D", kRewrite),
      with("production index flag set, but no index file rooms.mdx beside the table", kFix),
      with("1 byte after the end-of-file byte 0x1A at offset 979", kCopy)}},
    {"lais-huol_dbf_reader/dbase3_invalid_terminator.dbf",
     {with("header terminator at offset 224 is 0x2D, not 0x0D", kRewrite),
      with("1 byte after the end-of-file byte 0x1A at offset 379", kCopy)}},
    {"albfernandez_javadbf/continents_no_header_record_terminator.dbf",
     {with("header terminator missing: header length 64 leaves no room at offset 64", kCopy),
      with("end-of-file byte 0x1A missing: the file ends at offset 631", kCopy)}},
    {"LindsayBradford_go-dbf/lessThanActualRecords.dbf",
     {with("record count 1, but the file holds 3 whole records", kRecount)}},
    {"infused_dbf/dbase_8b_incorrect_record_count.dbf",
     {with("memo fields, but no memo file dbase_8b_incorrect_record_count.dbt beside the table",
           kMemoBack),
      with("record count 15, but the file holds 10 whole records", kRecount)}},
    {"lais-huol_dbf_reader/dbase3_invalid_last_update.dbf",
     {with("last update 2022-00-00 is not a calendar date", kRewrite),
      with("record count 0, but the file holds 2 whole records", kRecount),
      with("1 byte after the end-of-file byte 0x1A at offset 379", kRecountCopy)}},
    // Five stray bytes where the end-of-file byte belongs; the count is right.
    {"GeospatialPython_pyshp/corrupt_too_long.dbf",
     {with("end-of-file byte 0x1A missing: 5 bytes of other data from offset 575", kCopy)}},
    {"yellowfeather_DbfDataReader/client.dbf",
     {with("production index flag set, but no index file client.mdx beside the table", kFix),
      with("94 bytes after the end-of-file byte 0x1A at offset 1569", kCopy)}},
    // Stale records and padding after the end-of-file byte of a dBASE II table.
    {"infused_dbf/dbase_02.dbf",
     {with("last update 1900-00-00 is not a calendar date", kRewrite),
      with("383 bytes after the end-of-file byte 0x1A at offset 1664", kCopy)}},
    // A clean run refuses these two: the repairs go through /F.
    {"tmontaigu_dbase-rs/stations_with_deleted.dbf",
     {"record length 1016, but 1 + the field lengths = 1017 "
      "(repair: /F, or /H with a healthy twin table)",
      with("end-of-file byte 0x1A missing: 7 bytes of other data from offset 6257", kFix)}},
    {"lais-huol_dbf_reader/dbase3_invalid_fields.dbf",
     {with("field 4 N_DECIMAL: length 0", kTwin),
      "record length 77, but 1 + the field lengths = 58 "
      "(repair: /H with a healthy twin table)",
      with("1 byte after the end-of-file byte 0x1A at offset 379", kNoSafeRun)}},
    {"albfernandez_javadbf/myfileafter-corrupted.dbf",
     {with("the deletion flags fall on blank or '*' with the records from offset 967, not from "
           "the header length 705",
           kFix),
      with("header length 705 leaves no room for the 263-byte backlink after offset 704", kTwin),
      with("record count 1, but the file holds 2 whole records", kFix),
      with("end-of-file byte 0x1A missing: 101 bytes of other data from offset 1029", kFix)}},
    {"php_pecl-database-dbase/dbase_open_error1.dbf",
     {with("field 1 foo: unknown type 'X'", kTwin)}},
    {"luads_php-xbase/dBaseIII.dbf",
     {with("memo fields, but no memo file dBaseIII.dbt beside the table", kMemoBack)}},
    {"luads_php-xbase/dBaseVII.dbf",
     {"version byte 0x8C is dBASE 7, whose layout is read only in part: fields not checked"}},
    // AGENCIAS.DBT, in upper case, is its memo file; no record, so no copy to mend the end.
    {"albfernandez_javadbf/agencias.dbf",
     {"end-of-file byte 0x1A missing: the file ends at offset 3297"}},
    // Character fields longer than 255 through the decimal count, and the memo file.
    {"luads_php-xbase/pr90.dbf", {kConsistent}, 0},
    {"LindsayBradford_go-dbf/validFile.dbf", {kConsistent}, 0},
};

class HeaderCheckNatural : public ::testing::TestWithParam<NaturalCase> {};

TEST_P(HeaderCheckNatural, ReportsTheKnownDamage) {
  const NaturalCase& c = GetParam();
  const fs::path corpus = testing_dbf::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus beside the project";
  const TempDir dir;
  const std::string name = copy_with_companions(corpus / c.file, dir.path());
  Block block;
  const ToolResult result = run_both_ways({name}, dir.path(), block);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(block.findings, c.findings);
}

std::string natural_name(const ::testing::TestParamInfo<NaturalCase>& info) {
  std::string name = info.param.file;
  std::replace_if(
      name.begin(), name.end(),
      [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) == 0; }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(HeaderCheck, HeaderCheckNatural, ::testing::ValuesIn(kNaturalCases),
                         natural_name);

}  // namespace
