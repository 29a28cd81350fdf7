// Hostile tables through the built executable, each in a check run, a clean
// run into a new file and a clean run in place on a copy. Whatever the bytes,
// a run ends completed (exit status 0, no error line) or with exactly one
// error line (exit status 2) and no crash; a check run changes no byte; a
// clean run into a new file leaves its input as it was and, when it
// completes, writes a table that a check run reads through; a clean run in
// place keeps the table's size (a file that ends inside its header excepted)
// and, when it fails, its header.
//
// The asan preset runs these against the sanitizer-built executable, where a
// finding ends the process with another status.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::build_table;
using testing_dbf::Bytes;
using testing_dbf::kCountAt;
using testing_dbf::kHeaderLengthAt;
using testing_dbf::kPrefixV3;
using testing_dbf::kRecordLengthAt;
using testing_dbf::put16;
using testing_dbf::put32;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::TestField;
using testing_dbf::ToolResult;
using testing_dbf::write_file;

constexpr std::array<const char*, 16> kMessages = {
    "Error in creating file",
    "Error in opening file",
    "Error in closing file",
    "Error in deleting file",
    "Error in writing to file",
    "Error in reading from file",
    "Error in seeking in file",
    "Error in memory allocation of",
    "Error in parameter passed",
    "Error in finding size of file",
    "Error in renaming file",
    "Error must stop",
    "Error in value of parameter passed",
    "Error file exists",
    "Error in finding file",
    "Error no more",
};

constexpr std::size_t kLargestHeader = 65535;

// The last line of standard error, from the last line end or carriage return
// before its closing newline (progress lines end in a carriage return).
std::string last_line(const std::string& err) {
  if (err.empty() || err.back() != '\n') return {};
  const std::size_t before = err.find_last_of("\r\n", err.size() - 2);
  return err.substr(before == std::string::npos ? 0 : before + 1);
}

bool is_error_line(const std::string& line) {
  if (line.empty() || line[0] != '\a') return false;
  return std::any_of(kMessages.begin(), kMessages.end(), [&](const char* message) {
    return line.compare(1, std::string(message).size() + 2, std::string(message) + ": ") == 0;
  });
}

// Exit status 0 with no error line, or 2 with exactly one, the last thing on
// standard error, naming a message of the program's own.
void expect_completed_or_one_error(const ToolResult& r) {
  ASSERT_TRUE(r.status == 0 || r.status == 2) << "status " << r.status << "\n" << r.err;
  const auto alerts = std::count(r.err.begin(), r.err.end(), '\a');
  if (r.status == 0) {
    EXPECT_EQ(alerts, 0) << r.err;
    return;
  }
  EXPECT_EQ(alerts, 1) << r.err;
  EXPECT_TRUE(is_error_line(last_line(r.err))) << r.err;
}

void expect_message(const ToolResult& r, const char* message) {
  if (message == nullptr) return;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(last_line(r.err).rfind(std::string("\a") + message + ": ", 0), 0u) << r.err;
}

std::vector<std::string> args(std::vector<std::string> front,
                              const std::vector<std::string>& more) {
  front.insert(front.end(), more.begin(), more.end());
  return front;
}

struct RunOutcomes {
  ToolResult check;
  ToolResult to_new;
  ToolResult in_place;
};

// The three runs on `bytes`, with every invariant of the file's head comment.
RunOutcomes run_every_mode(const Bytes& bytes, const std::vector<std::string>& switches) {
  TempDir dir;
  RunOutcomes o;
  write_file(dir / "t.dbf", bytes);

  o.check = run_tool(args({"t.dbf"}, switches), dir.path());
  {
    SCOPED_TRACE("check run");
    expect_completed_or_one_error(o.check);
    EXPECT_EQ(read_file(dir / "t.dbf"), bytes);
  }

  o.to_new = run_tool(args({"t.dbf", "/C", "/Oo.dbf"}, switches), dir.path());
  {
    SCOPED_TRACE("clean run into a new file");
    expect_completed_or_one_error(o.to_new);
    EXPECT_EQ(read_file(dir / "t.dbf"), bytes);
    if (o.to_new.status == 0) {
      const ToolResult reread = run_tool({"o.dbf"}, dir.path());
      EXPECT_EQ(reread.status, 0) << reread.err;
    }
  }

  write_file(dir / "c.dbf", bytes);
  o.in_place = run_tool(args({"c.dbf", "/C"}, switches), dir.path());
  {
    SCOPED_TRACE("clean run in place");
    expect_completed_or_one_error(o.in_place);
    const Bytes after = read_file(dir / "c.dbf");
    // Records go back over themselves; only a file that ends inside its
    // header grows, to the header's end at most.
    EXPECT_TRUE(after.size() == bytes.size() ||
                (after.size() > bytes.size() && after.size() <= kLargestHeader))
        << bytes.size() << " bytes became " << after.size();
    if (o.in_place.status != 0) {
      const std::size_t head = std::min(bytes.size(), kPrefixV3);
      EXPECT_TRUE(after.size() >= head &&
                  std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head),
                             after.begin()))
          << "a failed clean run rewrote the header";
    }
  }
  return o;
}

// ---- Building hostile tables ----

// Two character fields, three records, the second with a control byte.
TableSpec people() {
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 10}, {"CITY", 'C', 8}};
  spec.records = {" Ada       Leeds   ", " Bob\x01      York    ", "*Cy        Hull    "};
  return spec;
}

std::vector<TestField> many_fields(int count, uint8_t length) {
  std::vector<TestField> fields;
  for (int i = 0; i < count; ++i) fields.push_back({"F" + std::to_string(i), 'C', length});
  return fields;
}

struct HostileCase {
  std::string label;
  Bytes bytes;
  std::vector<std::string> switches;
  const char* message = nullptr;  // when set, the error every mode must end with
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.label;
}

Bytes people_with(std::size_t at, uint32_t value, bool wide) {
  Bytes b = build_table(people());
  if (wide) {
    put32(b, at, value);
  } else {
    put16(b, at, value);
  }
  return b;
}

void add_header_lengths(std::vector<HostileCase>& cases) {
  for (uint32_t length = 0; length <= 70; ++length) {
    cases.push_back({"header_length_" + std::to_string(length),
                     people_with(kHeaderLengthAt, length, false),
                     {}});
  }
}

void add_record_lengths(std::vector<HostileCase>& cases) {
  cases.push_back({"record_length_0",
                   people_with(kRecordLengthAt, 0, false),
                   {},
                   "Error in reading from file"});
  cases.push_back({"record_length_1", people_with(kRecordLengthAt, 1, false), {}});
  cases.push_back({"record_length_65535", people_with(kRecordLengthAt, 65535, false), {}});
  cases.push_back(
      {"record_length_65535_guessed", people_with(kRecordLengthAt, 65535, false), {"/R?"}});

  TableSpec past = people();
  past.fields = {{"LONG", 'C', 200}, {"MORE", 'C', 200}, {"LAST", 'N', 55}};
  past.record_length = 50;
  cases.push_back({"fields_past_record_length", build_table(past), {}});
  past.fields.push_back({"_DBASELOCK", 'C', 8});
  past.fields.push_back({"COUNT", 'I', 4});
  cases.push_back({"lock_and_binary_fields_past_record_length", build_table(past), {"/X"}});

  TableSpec empty_fields = people();
  empty_fields.fields = {{"NONE", 'C', 0}, {"NAME", 'C', 10}, {"ZERO", 'C', 0}, {"CITY", 'C', 8}};
  cases.push_back({"zero_length_fields", build_table(empty_fields), {}});
}

void add_field_counts(std::vector<HostileCase>& cases) {
  TableSpec wide;
  wide.fields = many_fields(1024, 1);
  wide.records = {" " + std::string(1024, 'a'), "\x01" + std::string(1024, 'b')};
  cases.push_back({"fields_1024", build_table(wide), {}});
  cases.push_back({"fields_1024_into_dbase2", build_table(wide), {"/2"}});
  wide.fields = many_fields(1025, 1);
  cases.push_back({"fields_1025", build_table(wide), {}, "Error in parameter passed"});

  TableSpec v2;
  v2.version = 2;
  v2.fields = many_fields(32, 2);
  v2.records = {" " + std::string(64, 'x'), "\x1A" + std::string(64, 'y')};
  Bytes full = build_table(v2);
  full.at(520) = 'Z';  // where a terminator would be: the slots end at 520 anyway
  cases.push_back({"dbase2_32_fields_no_terminator", full, {}});
  cases.push_back({"dbase2_read_as_dbase3", full, {"/V3"}});

  Bytes people_bytes = build_table(people());
  cases.push_back({"dbase3_read_as_dbase2", people_bytes, {"/V2"}});
  cases.push_back({"dbase3_into_dbase2", people_bytes, {"/2"}});

  TableSpec five = people();
  five.fields = {{"A", 'C', 3}, {"B", 'C', 3}, {"C", 'C', 3}, {"D", 'C', 3}, {"E", 'C', 7}};
  for (const uint8_t name_start : {uint8_t{0x0D}, uint8_t{0x00}}) {
    Bytes b = build_table(five);
    b.at(testing_dbf::header_form(five.version).descriptor_at(2)) = name_start;
    cases.push_back({"descriptor_2_name_starts_" + std::to_string(name_start), b, {}});
  }
}

void add_counts(std::vector<HostileCase>& cases) {
  cases.push_back({"count_larger_than_file", people_with(kCountAt, 10, true), {}});
  cases.push_back({"count_smaller_than_file", people_with(kCountAt, 1, true), {}});
  cases.push_back({"count_0_with_records", people_with(kCountAt, 0, true), {}});
  Bytes cut = people_with(kCountAt, 0, true);
  cut.resize(kPrefixV3);
  put16(cut, kHeaderLengthAt, 33);
  cases.push_back({"file_ends_before_the_terminator", cut, {}});
  for (const uint32_t count : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    cases.push_back({"count_" + std::to_string(count), people_with(kCountAt, count, true), {}});
    cases.push_back({"count_" + std::to_string(count) + "_guessed",
                     people_with(kCountAt, count, true),
                     {"/R?"}});
  }
  // Record 32767 of 65535 bytes after a 32800-byte header starts below 2^31
  // and ends beyond it; record 32768 starts beyond it.
  Bytes far = people_with(kRecordLengthAt, 65535, false);
  put16(far, kHeaderLengthAt, 32800);
  put32(far, kCountAt, 32768);
  cases.push_back({"record_crossing_2_31", far, {"/J32768"}});
  cases.push_back({"record_beyond_2_31", far, {"/J32769"}});
  put32(far, kCountAt, 0x7FFFFFFF);
  cases.push_back({"count_2_31_less_1_far_start", far, {"/J2147483647"}});
}

void add_switches(std::vector<HostileCase>& cases) {
  const Bytes b = build_table(people());
  for (const int32_t jump : {0, -5, 4, 5, 2147483647}) {
    const std::string label = jump < 0 ? "minus_" + std::to_string(-jump) : std::to_string(jump);
    cases.push_back({"start_" + label, b, {"/J" + std::to_string(jump)}});
  }
  cases.push_back({"count_switch_0", b, {"/R0"}});
  cases.push_back({"count_switch_larger", b, {"/R9"}});
  for (const uint8_t version :
       {uint8_t{0x04}, uint8_t{0x8C}, uint8_t{0x30}, uint8_t{0xFF}, uint8_t{0x00}}) {
    Bytes v = b;
    v.at(0) = version;
    cases.push_back({"version_" + std::to_string(version), v, {"/X"}});
  }
}

std::vector<HostileCase> hostile_cases() {
  std::vector<HostileCase> cases;
  add_header_lengths(cases);
  add_record_lengths(cases);
  add_field_counts(cases);
  add_counts(cases);
  add_switches(cases);
  return cases;
}

class HostileTable : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileTable, EndsCompletedOrInOneErrorLineAndDamagesNothing) {
  const HostileCase& c = GetParam();
  const RunOutcomes o = run_every_mode(c.bytes, c.switches);
  expect_message(o.check, c.message);
  expect_message(o.to_new, c.message);
  expect_message(o.in_place, c.message);
}

INSTANTIATE_TEST_SUITE_P(Headers, HostileTable, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& param_info) { return param_info.param.label; });

// /F on the same tables: its dry run writes nothing, into a new file it
// leaves the input alone and writes a table a check run reads through, and
// every run ends completed or in one error line. In place it may add what it
// reports: a blank-filled last record and the end-of-file byte.
class HostileTableWithF : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileTableWithF, EndsCompletedOrInOneErrorLineAndDamagesNothing) {
  const HostileCase& c = GetParam();
  const std::vector<std::string> fix = args(c.switches, {"/F"});
  TempDir dir;
  write_file(dir / "t.dbf", c.bytes);
  const ToolResult dry = run_tool(args({"t.dbf"}, fix), dir.path());
  {
    SCOPED_TRACE("dry run");
    EXPECT_TRUE(dry.status == 0 || dry.status == 1 || dry.status == 2) << dry.status;
    if (dry.status != 1) expect_completed_or_one_error(dry);
    EXPECT_EQ(read_file(dir / "t.dbf"), c.bytes);
  }
  const ToolResult copy = run_tool(args({"t.dbf", "/C", "/Oo.dbf"}, fix), dir.path());
  {
    SCOPED_TRACE("into a new file");
    expect_completed_or_one_error(copy);
    EXPECT_EQ(read_file(dir / "t.dbf"), c.bytes);
    if (copy.status == 0) {
      const ToolResult reread = run_tool({"o.dbf"}, dir.path());
      EXPECT_EQ(reread.status, 0) << reread.err;
    }
  }
  const ToolResult in_place = run_tool(args({"t.dbf", "/C"}, fix), dir.path());
  {
    SCOPED_TRACE("in place");
    expect_completed_or_one_error(in_place);
    if (in_place.status != 0) {
      const Bytes after = read_file(dir / "t.dbf");
      const std::size_t head = std::min(c.bytes.size(), kPrefixV3);
      EXPECT_TRUE(after.size() >= head &&
                  std::equal(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(head),
                             after.begin()))
          << "a failed clean run rewrote the header";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, HostileTableWithF, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& param_info) { return param_info.param.label; });

// Record 65537 of 65535 bytes lies 2^32 - 1 bytes after record 0: cut to 32
// bits, its offset is the last byte of the header, and the one after it lands
// inside record 0. Positioning there must fail, not read those bytes as
// records and, in place, write them back "repaired". A clean run refuses
// first: its count runs past the file's end.
TEST(FarRecord, OffsetBeyond32BitsIsRefusedNotWrappedOntoTheHeader) {
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 255}};
  spec.header_length = 32800;
  spec.record_length = 65535;
  spec.record_count = 70000;
  spec.records = {" " + std::string(65534, 'a'), " " + std::string(65534, 'b')};
  const Bytes bytes = build_table(spec);
  TempDir dir;
  write_file(dir / "t.dbf", bytes);
  const std::string start = "/J65538";

  for (const std::vector<std::string>& mode :
       std::vector<std::vector<std::string>>{{}, {"/C"}, {"/C", "/Oo.dbf"}}) {
    SCOPED_TRACE(mode.empty() ? "check" : mode.back());
    const ToolResult r = run_tool(args(args({"t.dbf"}, mode), {start}), dir.path());
    EXPECT_EQ(r.status, 2);
    const std::string expected = mode.empty()
                                     ? "\aError in seeking in file: t.dbf record\n"
                                     : "\aError in parameter passed:  record count beyond the file "
                                       "(repair: /R?)\n";
    EXPECT_EQ(last_line(r.err), expected) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\a'), 1);
    EXPECT_EQ(r.out.find("65538  "), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "t.dbf"), bytes);
  }
}

}  // namespace
