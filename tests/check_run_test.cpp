// The check run, driven through the built executable: every byte the tool
// prints on either stream is compared whole, and no check run may change a
// table or leave a new file behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

using testing_dbf::banner;
using testing_dbf::build_table;
using testing_dbf::Bytes;
using testing_dbf::completed_err;
using testing_dbf::error_line;
using testing_dbf::kClearing;
using testing_dbf::kMemoryError;
using testing_dbf::kOpenError;
using testing_dbf::kParamError;
using testing_dbf::kReadError;
using testing_dbf::kSeekError;
using testing_dbf::kSizeError;
using testing_dbf::kUsage;
using testing_dbf::kWriteError;
using testing_dbf::read_file;
using testing_dbf::RecordLine;
using testing_dbf::run_tool;
using testing_dbf::scan_err;
using testing_dbf::Summary;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::TestField;
using testing_dbf::ToolResult;
using testing_dbf::write_file;

// ---- Expected texts ----

constexpr char kTable[] = "t.dbf";
// The file that /H names in the twin tests. It is put() like the table, so TearDown also checks
// that the tool left it as it was.
constexpr char kTwin[] = "twin.dbf";
// Holds for the cases whose version is neither 2 nor overridden by a case's own type text; the
// whole stream is compared, so a change in the wording shows up in nearly every report test.
constexpr char kPlainType[] = "dBASE III/IV";

// Standard output of a run that stops inside the scan: the summary and the record lines found so
// far, with no closing total.
std::string scan_out(const Summary& s, const std::vector<RecordLine>& lines) {
  return testing_dbf::scan_report(testing_dbf::summary_text(s), testing_dbf::record_lines(lines));
}

// Standard output of a run that reaches the end. The closing total is worked out from the same
// lines that are printed, so a case lists its record lines once and the two cannot disagree.
std::string completed_out(const Summary& s, const std::vector<RecordLine>& lines) {
  return testing_dbf::check_report(testing_dbf::summary_text(s), testing_dbf::record_lines(lines),
                                   testing_dbf::total_errors(lines));
}

// ---- Tables ----

const std::vector<TestField> kPeople = {{"NAME", 'C', 10}, {"CITY", 'C', 8}};
// A record here is 1 + 10 + 10 = 21 bytes, and raw record strings for this layout have to be
// spelled out to that length. The M field is what makes the /H cases choose a memo version.
const std::vector<TestField> kPeopleWithNotes = {{"NAME", 'C', 10}, {"NOTES", 'M', 10}};

// Also cuts: text longer than the width loses its end, so a field never pushes the next one out of
// place.
std::string pad(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// A record of kPeople.
std::string row(const char* name, const char* city, char flag = ' ') {
  // Offsets that the cases rely on: the flag is byte 0, NAME bytes 1 to 10, CITY bytes 11 to 18,
  // 19 bytes in all.
  return std::string(1, flag) + pad(name, 10) + pad(city, 8);
}

// Offsets count from the deletion flag at 0, not from the first field. An offset past the record
// throws from at() instead of growing the record, and the caller's string is untouched because the
// record is taken by value.
std::string with_bytes(std::string record,
                       std::initializer_list<std::pair<std::size_t, uint8_t>> bytes) {
  for (const auto& [at, value] : bytes) record.at(at) = static_cast<char>(value);
  return record;
}

// One record that differs from a healthy one in the flag alone, so the flag accounts for the whole
// of its error count.
std::string flagged(uint8_t flag) { return with_bytes(row("Ada", "Leeds"), {{0, flag}}); }

// Counts as one bad byte with 'N' in the last column; a flag of 0x1A would give 'Y' instead.
std::string bad_row() { return flagged(0x00); }

// `count` healthy records, those numbered (1-based) in `bad` with a zeroed flag.
std::vector<std::string> rows(std::size_t count, std::initializer_list<std::size_t> bad) {
  std::vector<std::string> records(count, row("Ken", "Maynard"));
  // Numbers start at 1 to match the record lines a case expects. Zero wraps round to a huge index
  // and, like a number above `count`, throws from at().
  for (std::size_t number : bad) records.at(number - 1) = bad_row();
  return records;
}

// The summary of a table as the builder wrote it.
Summary summary_of(const TableSpec& spec, long size, const std::string& name = kTable) {
  Summary s;
  s.name = name;
  // Knows two texts only. Cases with versions such as 0x43 or 0x63 that should show another type
  // set it themselves after this call.
  s.type = spec.version == 2 ? "dBASE II" : kPlainType;
  // Passed in and not derived from the spec, because cases cut, extend or damage the bytes after
  // the table is built and the summary must show the size on disk.
  s.size = size;
  s.record_size = testing_dbf::stored_record_length(spec);
  s.header_size = testing_dbf::first_record_offset(spec);
  s.records = testing_dbf::stored_record_count(spec);
  s.fields = static_cast<int>(spec.fields.size());
  s.mdx = spec.production_mdx != 0;
  return s;
}

// The table bytes, cut to `cut_to` bytes (0: not cut) and followed by `tail`.
Bytes table_bytes(const TableSpec& spec, std::size_t cut_to = 0, const std::string& tail = {}) {
  Bytes bytes = build_table(spec);
  // The cut comes before the tail, so a case with both would have its tail right after the
  // shortened table. A cut beyond the table's end would lengthen it with zero bytes.
  if (cut_to != 0) bytes.resize(cut_to);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// ---- Fixture: no check run may write ----

class CheckRunTest : public ::testing::Test {
 protected:
  // The way for a test to place a file: it writes the bytes and remembers them for TearDown. A
  // file written past this function would be reported there as left behind by the tool.
  void put(const std::string& name, const Bytes& bytes) {
    write_file(dir_ / name, bytes);
    kept_[name] = bytes;
  }

  // The tool runs inside the test's own directory, so bare names such as t.dbf resolve there and a
  // stray output file lands where TearDown looks.
  ToolResult run(const std::vector<std::string>& args) const { return run_tool(args, dir_.path()); }

  // Runs after each test body, even one that a fatal assertion ended early. It compares the names
  // in the directory with those put() there, then the contents, so a created, removed or rewritten
  // file fails the test without the test asking for it.
  void TearDown() override {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      found.insert(entry.path().filename().string());
    }
    std::set<std::string> expected;
    // Contents are compared as a plain bool so that a mismatch prints the file name and not two
    // dumps of bytes.
    for (const auto& [name, bytes] : kept_) {
      expected.insert(name);
      EXPECT_TRUE(read_file(dir_ / name) == bytes) << name << " was changed by a check run";
    }
    EXPECT_EQ(found, expected) << "a check run left a file behind or removed one";
  }

  TempDir dir_;
  // File name to the bytes last put under it. A second put() of the same name replaces the
  // expectation along with the file.
  std::map<std::string, Bytes> kept_;
};

// Exact comparison of both streams. The checks are non-fatal, so one failure still shows the
// status and the other stream, which usually tells why.
void expect_result(const ToolResult& result, int status, const std::string& out,
                   const std::string& err) {
  EXPECT_EQ(result.status, status);
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, err);
}

// The label becomes the last part of the test's name, so within one table of cases labels have to
// be unique and made of letters, digits and underscores; GoogleTest rejects others.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.label;
}

// Failure messages name the case rather than dump its bytes.
template <typename Case>
void print_label(const Case& c, std::ostream* os) {
  *os << c.label;
}

// ---- Runs that complete ----

struct CompletedCase {
  // Serves as the test name and as the text shown for the parameter on failure.
  const char* label;
  TableSpec spec;
  std::vector<std::string> args = {};  // after the table name
  // Records expected to be reported, in scan order. Left empty for a table in which nothing is
  // found.
  std::vector<RecordLine> lines = {};
  // Record numbers at which progress is shown, the multiples of 50. They count from the table's
  // first record even after a jump: with /J51 on 120 records the one mark is 100, not 50 records
  // after the start.
  std::vector<long long> progress = {};
  std::optional<unsigned long> shown_records = {};  // the run's own count, when not the header's
  const char* type = nullptr;                        // when not the layout's plain type text
  // What the command line says, while the file on disk is t.dbf in each case. Passing "t" thus
  // tests that the extension is added.
  const char* invoked_as = kTable;
  // Length to cut the built table to; 0 leaves it whole.
  std::size_t cut_to = 0;
  // Bytes added after the table, such as a piece of a record.
  std::string tail = {};
};

TableSpec table_of(const std::vector<TestField>& fields, std::vector<std::string> records,
                   uint8_t version = 0x03) {
  TableSpec spec;
  spec.version = version;
  spec.fields = fields;
  spec.records = std::move(records);
  return spec;
}

TableSpec people(std::vector<std::string> records) { return table_of(kPeople, std::move(records)); }

// Makes the header's count disagree with the records really stored, in either direction: the
// guessing cases put 2 and 7 over three records.
TableSpec people_counted(std::vector<std::string> records, uint32_t count) {
  TableSpec spec = people(std::move(records));
  spec.record_count = count;
  return spec;
}

// Sets the header length alone; the field list stays as it was, so the header can claim room for
// descriptors the table does not have.
TableSpec with_header_length(TableSpec spec, uint16_t length) {
  spec.header_length = length;
  return spec;
}

// Used where a tail must follow the last record directly, with no end-of-file byte in between.
TableSpec without_end_of_file(TableSpec spec) {
  spec.end_of_file = false;
  return spec;
}

// NAME C 4, _DBASELOCK C 4, CITY C 4: the lock field is bytes 5 to 8.
TableSpec locked_table() {
  std::string record = " Ada ----York";
  // Bytes 4 and 9 touch the lock field on either side and byte 2 is a high byte, so under /X
  // exactly these three count. The bad values in bytes 5 to 8 must not, which gives {1, 3, 'N'};
  // an offset wrong by one would change the count.
  record = with_bytes(record, {{4, 0x01}, {5, 0x00}, {6, 0x01}, {7, 0xFF}, {8, 0x1A}, {9, 0x02},
                               {2, 0x80}});
  return table_of({{"NAME", 'C', 4}, {"_DBASELOCK", 'C', 4}, {"CITY", 'C', 4}},
                  {record, " Ken ....Bath"});
}

// Two lock fields: bytes 1 to 3 and bytes 8 to 10; only the later one guards.
TableSpec two_locks_table() {
  // Byte 2 in the first lock field and byte 5 in NAME count, bytes 9 and 10 in the second lock
  // field do not, hence 2 errors. The two spellings also show that the field name matches in any
  // case.
  std::string record = with_bytes(" abcNAMEdef", {{2, 0x01}, {5, 0x1F}, {9, 0x00}, {10, 0x09}});
  return table_of({{"_dbaseLock", 'C', 3}, {"NAME", 'C', 4}, {"_DbAsElOcK", 'C', 3}}, {record});
}

TableSpec high_bytes_table() {
  // Pins the limit that /X sets: 0xE9, 0x7F and 0xFF count while 0x7E passes, so the second record
  // has 3 errors with the switch and none without.
  return people({row("Ada", "Leeds"),
                 with_bytes(row("Zoe", "Rouen"), {{2, 0xE9}, {12, 0x7F}, {13, 0x7E}, {18, 0xFF}})});
}

// A record line is the record number from 1, its number of bad bytes, and 'Y' if its flag held
// 0x1A. In DamagedFlagsAndControlBytes, record 4 has a zero flag plus 0x00 and 0x1A in fields, so
// {4, 3, 'N'}; record 8 has a 0x1A flag and a 0x7F that passes without /X, so {8, 1, 'Y'}. The
// guesses divide what follows the header by the 19-byte record: 3 records and a 10-byte tail are
// 67 bytes, giving 3; with an end-of-file byte instead, 58 bytes also give 3.
const CompletedCase kCompletedCases[] = {
    {.label = "TableWithoutBadBytes",
     .spec = people({row("Ada", "Leeds"), row("Alan", "York"), row("Grace", "Bath")})},
    {.label = "NoRecords", .spec = people({})},
    {.label = "DamagedFlagsAndControlBytes",
     .spec = people({row("Ada", "Leeds"), flagged(0x1A),
                     with_bytes(row("Tab", "Inside", '*'), {{3, 0x09}}),
                     with_bytes(flagged(0x00), {{12, 0x00}, {15, 0x1A}}), flagged('A'),
                     std::string(19, '\0'), row("Gone", "Away", '*'),
                     with_bytes(flagged(0x1A), {{4, 0x7F}})}),
     .lines = {{2, 1, 'Y'}, {3, 1, 'N'}, {4, 3, 'N'}, {5, 1, 'N'}, {6, 19, 'N'}, {8, 1, 'Y'}}},
    {.label = "HighBytesPassWithoutX", .spec = high_bytes_table()},
    {.label = "HighBytesCountWithX", .spec = high_bytes_table(), .args = {"/X"},
     .lines = {{2, 3, 'N'}}},
    {.label = "HighBytesCountWithDashLowerX", .spec = high_bytes_table(), .args = {"-x"},
     .lines = {{2, 3, 'N'}}},
    {.label = "LockFieldBytesNotJudged", .spec = locked_table(), .args = {"/X"},
     .lines = {{1, 3, 'N'}}},
    {.label = "LaterOfTwoLockFieldsGuards", .spec = two_locks_table(), .lines = {{1, 2, 'N'}}},
    {.label = "ProgressAt50And100", .spec = people(rows(100, {49, 50, 100})),
     .lines = {{49, 1, 'N'}, {50, 1, 'N'}, {100, 1, 'N'}}, .progress = {50, 100}},
    {.label = "ProgressCountsFromJump", .spec = people(rows(120, {49, 120})), .args = {"/J51"},
     .lines = {{120, 1, 'N'}}, .progress = {100}},
    {.label = "JumpToCountPlusOneScansNothing", .spec = people(rows(3, {1, 2, 3})),
     .args = {"/J4"}},
    {.label = "JumpZeroIsFirstRecord", .spec = people(rows(3, {1, 3})), .args = {"/J0"},
     .lines = {{1, 1, 'N'}, {3, 1, 'N'}}},
    {.label = "JumpNegativeIsFirstRecord", .spec = people(rows(3, {1, 3})), .args = {"/J-7"},
     .lines = {{1, 1, 'N'}, {3, 1, 'N'}}},
    {.label = "JumpSkipsEarlierRecords", .spec = people(rows(3, {1, 3})), .args = {"/J2"},
     .lines = {{3, 1, 'N'}}},
    {.label = "SmallerCountScansThatMany", .spec = people(rows(5, {2, 4})), .args = {"/R3"},
     .lines = {{2, 1, 'N'}}, .shown_records = 3},
    {.label = "CountZeroScansNothing", .spec = people(rows(2, {1})), .args = {"/r0"},
     .shown_records = 0},
    {.label = "GuessDropsPartialLastRecord",
     .spec = without_end_of_file(people_counted(rows(3, {3}), 2)),
     .args = {"/R?"}, .lines = {{3, 1, 'N'}}, .shown_records = 3,
     .tail = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10)},
    {.label = "GuessIgnoresEndOfFileByte", .spec = people_counted(rows(3, {2}), 7),
     .args = {"/r?"}, .lines = {{2, 1, 'N'}}, .shown_records = 3},
    {.label = "CountMinusOneKeepsHeaderCount", .spec = people_counted(rows(3, {3}), 2),
     .args = {"/R-1"}},
    // (200 - 400) / 19 is far below -1: no guess, the header's 0 stays.
    {.label = "GuessBelowMinusOneKeepsHeaderCount",
     .spec = with_header_length(people({}), 400),
     .args = {"/R?"}, .cut_to = 200},
    {.label = "OutputAndFormatSwitchesIgnored", .spec = people(rows(2, {2})),
     .args = {"/Onew.dbf", "/2", "/3", "/4", "/7"}, .lines = {{2, 1, 'N'}}},
    {.label = "DefaultExtensionAppended", .spec = people(rows(2, {1})), .lines = {{1, 1, 'N'}},
     .invoked_as = "t"},
    {.label = "DbaseTwoTable",
     .spec = table_of(kPeople, rows(2, {2}), 2),
     .lines = {{2, 1, 'N'}}},
    {.label = "SqlSystemTableShown",
     .spec = table_of(kPeople, rows(1, {}), 0x63),
     .type = "SQL System Table"},
    {.label = "ForcedVersionReplacesFileVersion",
     .spec = table_of(kPeople, rows(1, {}), 0x43),
     .args = {"/V3"}},
    {.label = "ForcedReadWithMemoAndV7",
     .spec = table_of(kPeopleWithNotes, {" Ada                1"}, 0x63),
     .args = {"/V7"}},
};

// GoogleTest finds PrintTo by the type of its argument, so it has to stay in the namespace of the
// case struct; otherwise a failure falls back to a dump of the object's bytes.
void PrintTo(const CompletedCase& c, std::ostream* os) { print_label(c, os); }

// Deriving from CheckRunTest gives each case a fresh directory and the unchanged-files check in
// TearDown.
class CompletedRun : public CheckRunTest, public ::testing::WithParamInterface<CompletedCase> {};

TEST_P(CompletedRun, PrintsWholeReport) {
  const CompletedCase& c = GetParam();
  const Bytes bytes = table_bytes(c.spec, c.cut_to, c.tail);
  put(kTable, bytes);
  // Starts from what the spec implies, with the size of the cut or extended bytes. The overrides
  // below it cover what a switch or the version changes.
  Summary expected = summary_of(c.spec, static_cast<long>(bytes.size()));
  if (c.shown_records) expected.records = *c.shown_records;
  if (c.type != nullptr) expected.type = c.type;

  // The table name goes first because the tool takes its first argument as the table; a switch put
  // before it would be read as a file name.
  std::vector<std::string> args{c.invoked_as};
  args.insert(args.end(), c.args.begin(), c.args.end());
  expect_result(run(args), 0, completed_out(expected, c.lines), completed_err(c.progress));
}

INSTANTIATE_TEST_SUITE_P(CheckRun, CompletedRun, ::testing::ValuesIn(kCompletedCases),
                         case_name<CompletedCase>);

// ---- Runs that stop during the scan ----

struct FailedScanCase {
  const char* label;
  TableSpec spec;
  std::vector<std::string> args;  // after the table name
  // Record lines that must already be out when the error comes; a run that fails does not swallow
  // them.
  std::vector<RecordLine> lines;        // printed before the failure
  // With the table name and `object`, makes up the one error line expected after the progress
  // text.
  const char* message;
  const char* object;
  std::optional<unsigned long> shown_records = {};
  std::vector<long long> progress = {};
};

// Two ways to fail. Where the count exceeds the records, the scan works up to the last stored one
// and then fails to read: with 3 stored and 5 counted, record 2 is still reported. Where the start
// lies beyond the count plus one, nothing is scanned and the error concerns the eof marker: with 3
// records /J4 is accepted, in the completed cases, and /J5 is not.
const FailedScanCase kFailedScanCases[] = {
    {.label = "HeaderCountBeyondRecords", .spec = people_counted(rows(3, {2}), 5), .args = {},
     .lines = {{2, 1, 'N'}}, .message = kReadError, .object = "record"},
    {.label = "LargerCountReadsPastRecords", .spec = people(rows(3, {3})), .args = {"/R4"},
     .lines = {{3, 1, 'N'}}, .message = kReadError, .object = "record", .shown_records = 4},
    {.label = "ProgressBeforeMissingRecord", .spec = people_counted(rows(55, {1}), 60),
     .args = {}, .lines = {{1, 1, 'N'}}, .message = kReadError, .object = "record",
     .progress = {50}},
    {.label = "JumpBeyondCountPlusOne", .spec = people(rows(3, {1})), .args = {"/J5"},
     .lines = {}, .message = kWriteError, .object = "eof marker"},
    {.label = "JumpFarBeyondCount", .spec = people(rows(3, {1})), .args = {"/J100000"},
     .lines = {}, .message = kWriteError, .object = "eof marker"},
    {.label = "JumpToSecondOfNoRecords", .spec = people({}), .args = {"/J2"}, .lines = {},
     .message = kWriteError, .object = "eof marker"},
    // Opening never writes, so a count of 2^31 reads as negative and the first
    // positioning of the scan is what fails on the read-only table.
    {.label = "HeaderCountOfTwoToThe31", .spec = people_counted(rows(2, {1}), 0x80000000U),
     .args = {}, .lines = {}, .message = kWriteError, .object = "eof marker"},
};

void PrintTo(const FailedScanCase& c, std::ostream* os) { print_label(c, os); }

class FailedScan : public CheckRunTest, public ::testing::WithParamInterface<FailedScanCase> {};

TEST_P(FailedScan, StopsWithErrorAfterEarlierLines) {
  const FailedScanCase& c = GetParam();
  const Bytes bytes = table_bytes(c.spec);
  put(kTable, bytes);
  Summary expected = summary_of(c.spec, static_cast<long>(bytes.size()));
  if (c.shown_records) expected.records = *c.shown_records;

  std::vector<std::string> args{kTable};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The error follows the progress output on the same stream, with none of the clearing text that
  // ends a completed run.
  expect_result(run(args), 2, scan_out(expected, c.lines),
                scan_err(c.progress) + error_line(c.message, kTable, c.object));
}

INSTANTIATE_TEST_SUITE_P(CheckRun, FailedScan, ::testing::ValuesIn(kFailedScanCases),
                         case_name<FailedScanCase>);

// ---- Runs that stop before the summary ----

struct EarlyStopCase {
  const char* label;
  // Empty means that no file is written, and TearDown then expects an empty directory. That
  // differs from Bytes{}, which does write t.dbf, with no bytes in it.
  std::optional<Bytes> table;     // written as t.dbf
  std::vector<std::string> args;  // the whole command line
  std::string error;              // the whole of standard error
};

Bytes healthy_table() { return build_table(people(rows(2, {}))); }

// The cases also fix the order of the checks. Bad switches are refused before a file is opened:
// "/C" as table name does not exist, yet the error is about T.DBF. A header file is read before
// the input is opened: with a damaged one, the missing input goes unmentioned. The length 32 *
// 1025 + 33 = 32833 claims 1025 descriptors of 32 bytes and still fits the 16-bit header field.
const EarlyStopCase kEarlyStopCases[] = {
    {"MissingFileGetsDefaultExtension", {}, {"nosuch"}, error_line(kOpenError, "nosuch.dbf", "")},
    {"MissingFileWithOwnExtension", {}, {"nosuch.old"}, error_line(kOpenError, "nosuch.old", "")},
    {"EmptyFirstArgumentIsTableName", {}, {""}, error_line(kOpenError, ".dbf", "")},
    {"MissingInputWithHeaderFile", healthy_table(), {"nosuch", "/Ht.dbf"},
     error_line(kOpenError, "nosuch.dbf", "")},
    {"MissingHeaderFile", healthy_table(), {kTable, "/Hnone"},
     error_line(kOpenError, "none.dbf", "")},
    {"DamagedHeaderFile", build_table(with_header_length(people({}), 32 * 1025 + 33)),
     {"nosuch", "/Ht.dbf"}, error_line(kParamError, kTable, "too many fields")},
    {"RefusedSwitchUpperCased", healthy_table(), {kTable, "/X", "/qz"},
     error_line(kParamError, "", "/QZ")},
    {"UnknownVersionSwitch", healthy_table(), {kTable, "/v5"}, error_line(kParamError, "", "/V5")},
    {"JumpWithoutValue", healthy_table(), {kTable, "/J"}, error_line(kParamError, "", "/J")},
    {"OneCharacterKeyWithMore", healthy_table(), {kTable, "/cx"},
     error_line(kParamError, "", "/CX")},
    {"SecondFileName", healthy_table(), {kTable, "other.dbf"},
     error_line(kParamError, "", "other.dbf")},
    {"SwitchBeforeTableName", healthy_table(), {"/C", "T.DBF"},
     error_line(kParamError, "", "T.DBF")},
    {"QuestionMarkAmongSwitches", healthy_table(), {kTable, "/?"},
     error_line(kParamError, "", "/?")},
    {"SwitchCharacterAlone", healthy_table(), {kTable, "-"}, error_line(kParamError, "", "-")},
    {"ZeroLengthFile", Bytes{}, {kTable}, error_line(kReadError, kTable, "dbf header info")},
    {"TooManyFields", build_table(with_header_length(people({}), 32 * 1025 + 33)),
     {kTable}, error_line(kParamError, kTable, "too many fields")},
};

void PrintTo(const EarlyStopCase& c, std::ostream* os) { print_label(c, os); }

class EarlyStop : public CheckRunTest, public ::testing::WithParamInterface<EarlyStopCase> {};

TEST_P(EarlyStop, PrintsBannerAndOneErrorLine) {
  const EarlyStopCase& c = GetParam();
  if (c.table) put(kTable, *c.table);
  // The banner alone on standard output shows that the run ended before it printed a summary.
  expect_result(run(c.args), 2, banner(), c.error);
}

INSTANTIATE_TEST_SUITE_P(CheckRun, EarlyStop, ::testing::ValuesIn(kEarlyStopCases),
                         case_name<EarlyStopCase>);

// ---- Usage screen ----

struct UsageCase {
  const char* label;
  std::vector<std::string> args;
};

// The question mark counts in the first argument, as its first or second character, and whatever
// follows is ignored. The same "/?" after a table name is a refused switch, which the early-stop
// cases cover.
const UsageCase kUsageCases[] = {
    {"NoArgument", {}},
    {"QuestionMark", {"?"}},
    {"SlashQuestionMark", {"/?"}},
    {"DashQuestionMark", {"-?"}},
    {"AnyCharacterAndQuestionMark", {"x?"}},
    {"QuestionMarkFirstOfLonger", {"?help"}},
    {"QuestionMarkBeforeTable", {"/?", kTable, "/C"}},
};

void PrintTo(const UsageCase& c, std::ostream* os) { print_label(c, os); }

class Usage : public CheckRunTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, PrintsUsageAndOpensNothing) {
  put(kTable, healthy_table());  // there to be opened, which it must not be
  // Exits with 2 like an error, but standard error stays empty. --help prints the same text and
  // exits with 0.
  expect_result(run(GetParam().args), 2, banner() + kUsage, "");
}

INSTANTIATE_TEST_SUITE_P(CheckRun, Usage, ::testing::ValuesIn(kUsageCases), case_name<UsageCase>);

// --help, -h and --version as the first argument: what users of both
// platforms try first. Anywhere else they are switches like any other.
TEST_F(CheckRunTest, HelpAndVersionAnswerAsCompletedRuns) {
  put(kTable, healthy_table());
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    expect_result(run({help}), 0, banner() + kUsage, "");
    // Arguments after the help switch are ignored: the table is there, and still no summary may
    // appear.
    expect_result(run({help, kTable, "/C"}), 0, banner() + kUsage, "");
  }
  // Up to and including the first line end, since --version prints just that line of the banner
  // before its own.
  const std::string first_line = banner().substr(0, banner().find('\n') + 1);
  // The version macro has to expand to a string literal, as it is joined to its neighbours at
  // compile time.
  expect_result(run({"--version"}), 0, first_line + "hdrmedic " HDRMEDIC_PACKAGE_VERSION "\n", "");
  // The error text shows the second character after the switch character raised to a capital, as
  // in /QZ, which makes --help come out as --Help.
  expect_result(run({kTable, "--help"}), 2, banner(), error_line(kParamError, "", "--Help"));
  // The match is exact in spelling and case. These get the banner without the usage text; what
  // they print on standard error is not compared.
  for (const char* near_miss : {"-help", "--HELP", "-H"}) {
    SCOPED_TRACE(near_miss);
    const ToolResult r = run({near_miss});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, banner());
  }
}

// ---- Header taken from a healthy twin (/H) ----

struct TwinCase {
  const char* label;
  // Input and twin are built from the same fields and version, so offsets taken from the twin's
  // header fit the input's records.
  TableSpec spec;         // the shared layout; its records are the input's
  // Chosen to differ from the input's real count where the case must tell which of the two the
  // tool used.
  uint32_t twin_count;    // the twin's header count
  Bytes (*damage)(Bytes);  // turns the healthy input into the damaged one
  std::vector<std::string> args;  // after /Htwin.dbf
  // Expected type text, which depends on the twin's version, on memo fields and on /V; never on
  // the damaged input's own version byte.
  const char* type;
  unsigned long shown_records;
  std::vector<RecordLine> lines = {};
  // Set when the count kept from the twin is more than the input can supply; the expected output
  // then has no closing total and an error follows.
  bool read_fails = false;  // the scan runs past the input's records
};

// As a header overwritten with garbage: far too many fields.
Bytes garbage_header(Bytes bytes) {
  // Bytes 0 to 63 become 0xC0 to 0xFF, which wipes the 32-byte prefix and the first descriptor.
  // The header length at bytes 8 and 9 then reads 0xC9C8 = 51656, room for some 1600 descriptors.
  // Two-field tables have headers longer than 64 bytes, so the records stay intact.
  for (std::size_t i = 0; i < 64; ++i) bytes.at(i) = static_cast<uint8_t>(0xC0 + i);
  return bytes;
}

// Ends inside the 32-byte prefix, so neither the header nor a record is left whole.
Bytes cut_to_20(Bytes bytes) {
  bytes.resize(20);
  return bytes;
}

// The prefix is whole, the first descriptor is not.
Bytes cut_to_50(Bytes bytes) {
  bytes.resize(50);
  return bytes;
}

// The same count that stops a plain check run, where it reads as negative; with a twin's header
// the run has to complete.
Bytes count_of_two_to_the_31(Bytes bytes) {
  testing_dbf::put32(bytes, testing_dbf::kCountAt, 0x80000000u);
  return bytes;
}

Bytes zero_record_length(Bytes bytes) {
  testing_dbf::put16(bytes, testing_dbf::kRecordLengthAt, 0);
  return bytes;
}

// Each string is 21 bytes, the record length of kPeopleWithNotes, with the memo number at the
// right end or left blank. The 0x08 in the second is the one bad byte. Has to stay above the case
// table, which copies it during initialization in order of definition.
const std::vector<std::string> kNoteRecords = {" Ada                1", with_bytes(" Alan               2", {{3, 0x08}}),
                                              " Ken                 "};

// An input that still reaches past its header has its records counted from its length: three
// 19-byte records and an end-of-file byte are 58 bytes, 58 / 19 = 3, whatever the twin says. One
// cut inside the header keeps the twin's count: 0 completes without scanning, 2 fails at the first
// read. The version comes from the twin unless there are memo fields, which is why /V7 changes
// nothing in a table without them.
const TwinCase kTwinCases[] = {
    {.label = "GarbageHeaderCountGuessed",
     .spec = people({row("Ada", "Leeds"), flagged(0x1A), with_bytes(row("Ken", "Bath"), {{14, 0x00}})}),
     .twin_count = 1, .damage = garbage_header, .args = {}, .type = kPlainType,
     .shown_records = 3, .lines = {{2, 1, 'Y'}, {3, 1, 'N'}}},
    {.label = "TwinVersionKeptWithoutMemo", .spec = table_of(kPeople, rows(2, {1}), 0x43),
     .twin_count = 2, .damage = garbage_header, .args = {}, .type = "SQL Table",
     .shown_records = 2, .lines = {{1, 1, 'N'}}},
    {.label = "MemoFieldsGive0x83", .spec = table_of(kPeopleWithNotes, kNoteRecords, 0x43),
     .twin_count = 3, .damage = garbage_header, .args = {}, .type = kPlainType,
     .shown_records = 3, .lines = {{2, 1, 'N'}}},
    {.label = "MemoFieldsWithV4Give0x8B", .spec = table_of(kPeopleWithNotes, kNoteRecords, 0x63),
     .twin_count = 3, .damage = garbage_header, .args = {"/V4"}, .type = kPlainType,
     .shown_records = 3, .lines = {{2, 1, 'N'}}},
    {.label = "MemoFieldsWithV7Give0xF5", .spec = table_of(kPeopleWithNotes, kNoteRecords, 0x63),
     .twin_count = 3, .damage = garbage_header, .args = {"/v7"}, .type = kPlainType,
     .shown_records = 3, .lines = {{2, 1, 'N'}}},
    {.label = "V7WithoutMemoKeepsTwinVersion", .spec = table_of(kPeople, rows(2, {}), 0x63),
     .twin_count = 2, .damage = garbage_header, .args = {"/V7"}, .type = "SQL System Table",
     .shown_records = 2},
    {.label = "InputShorterThanHeaderKeepsTwinCount", .spec = people(rows(3, {1})),
     .twin_count = 0, .damage = cut_to_20, .args = {}, .type = kPlainType, .shown_records = 0},
    {.label = "InputDescriptorsCutKeepsTwinCount", .spec = people(rows(3, {1})), .twin_count = 0,
     .damage = cut_to_50, .args = {}, .type = kPlainType, .shown_records = 0},
    {.label = "InputCountOfTwoToThe31Passed", .spec = people(rows(3, {3})), .twin_count = 1,
     .damage = count_of_two_to_the_31, .args = {}, .type = kPlainType, .shown_records = 3,
     .lines = {{3, 1, 'N'}}},
    {.label = "InputRecordLengthZeroPassed", .spec = people(rows(3, {2})), .twin_count = 1,
     .damage = zero_record_length, .args = {}, .type = kPlainType, .shown_records = 3,
     .lines = {{2, 1, 'N'}}},
    {.label = "TwinCountReadsPastShortInput", .spec = people(rows(3, {1})), .twin_count = 2,
     .damage = cut_to_20, .args = {}, .type = kPlainType, .shown_records = 2,
     .read_fails = true},
};

void PrintTo(const TwinCase& c, std::ostream* os) { print_label(c, os); }

class TwinHeader : public CheckRunTest, public ::testing::WithParamInterface<TwinCase> {};

TEST_P(TwinHeader, ReadsInputThroughTwinsHeader) {
  const TwinCase& c = GetParam();
  TableSpec twin = c.spec;
  // Blank records, as many as the header count should be. They hold nothing to report, so a line
  // in the output can only come from the input.
  twin.records.assign(c.twin_count, testing_dbf::make_record(c.spec, {}));
  put(kTwin, build_table(twin));
  const Bytes input = c.damage(build_table(c.spec));
  put(kTable, input);

  // The size is that of the damaged input, not the twin's; type and count are then replaced, since
  // they depend on the header the tool puts together.
  Summary expected = summary_of(c.spec, static_cast<long>(input.size()));
  expected.type = c.type;
  expected.records = c.shown_records;
  // The file name is joined to /H with no space; as a separate argument it would be refused as a
  // second table name.
  std::vector<std::string> args{kTable, std::string("/H") + kTwin};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ToolResult result = run(args);
  if (c.read_fails) {
    expect_result(result, 2, scan_out(expected, c.lines),
                  scan_err({}) + error_line(kReadError, kTable, "record"));
  } else {
    expect_result(result, 0, completed_out(expected, c.lines), completed_err({}));
  }
}

INSTANTIATE_TEST_SUITE_P(CheckRun, TwinHeader, ::testing::ValuesIn(kTwinCases),
                         case_name<TwinCase>);

// ---- Real third-party tables ----

bool known_error_line(const std::string& line) {
  constexpr std::array kMessages = {kOpenError,   kReadError, kWriteError, kParamError,
                                    kMemoryError, kSeekError, kSizeError};
  return std::any_of(kMessages.begin(), kMessages.end(), [&](const char* message) {
    // rfind with position 0 tests for a prefix without searching the rest. An error line starts
    // with the bell character, then the message and a colon.
    return line.rfind(std::string("\a") + message + ": ", 0) == 0;
  });
}

// The text after the last line end or carriage return before the final one.
std::string last_line(const std::string& text) {
  if (text.empty()) return text;
  // Starting at size() - 2 steps over the final character, so the line's own end is not taken for
  // the one before it: "ab\rcd\n" gives "cd\n". Carriage returns count as ends because progress
  // text can share the last line with an error.
  const std::size_t before = text.find_last_of("\r\n", text.size() - 2);
  return before == std::string::npos ? text : text.substr(before + 1);
}

// The contents of these tables are not known, so this checks what holds for any table: one of two
// exit statuses, a banner, a proper ending on standard error and unchanged bytes. It does not use
// the CheckRunTest fixture, as each table needs its own directory within one test.
TEST(CheckRunCorpus, EveryTableEndsCleanlyAndStaysUnchanged) {
  const auto tables = testing_dbf::corpus_tables();
  if (tables.empty()) GTEST_SKIP() << "no corpus of third-party tables beside the project";
  for (const auto& source : tables) {
    SCOPED_TRACE(source.string());
    TempDir dir;
    const std::string name = source.filename().string();
    // The tool works on a copy, so even a failing run cannot alter the corpus.
    std::filesystem::copy_file(source, dir / name);
    const Bytes before = read_file(dir / name);

    const ToolResult result = run_tool({name}, dir.path());
    // Fatal, unlike the checks below: another status, as from a crash, ends the test at this table
    // and the remaining ones are not run.
    ASSERT_TRUE(result.status == 0 || result.status == 2) << "exit status " << result.status;
    EXPECT_EQ(result.out.rfind(banner(), 0), 0U);
    if (result.status == 0) {
      EXPECT_EQ(last_line(result.err), kClearing);
      // Error lines carry a bell, so a completed run must have none.
      EXPECT_EQ(result.err.find('\a'), std::string::npos);
    } else {
      const std::string line = last_line(result.err);
      EXPECT_TRUE(known_error_line(line)) << line;
      EXPECT_EQ(line.back(), '\n');
      // One bell means one error line: the run stops at its first error and does not report
      // further ones.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\a'), 1);
    }
    EXPECT_TRUE(read_file(dir / name) == before) << "the table was changed";
  }
}

}  // namespace
