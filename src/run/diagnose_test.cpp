#include "run/diagnose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run/console_report.h"
#include "run/options.h"
#include "support/table_builder.h"
#include "table/dbf_format.h"

namespace {

using testing_dbf::Bytes;
using testing_dbf::TableSpec;
using testing_dbf::TestField;
using Findings = std::vector<std::string>;

// The findings as the console shows them.
Findings lines(const std::vector<Finding>& findings) {
  Findings shown;
  for (const Finding& f : findings) shown.push_back(finding_line(f));
  return shown;
}

constexpr char kTwinRepair[] = " (repair: /H with a healthy twin table)";

// NAME C 10, CITY C 8: records of 19 bytes after a 97-byte header.
TableSpec people(std::size_t records = 2) {
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 10}, {"CITY", 'C', 8}};
  for (std::size_t i = 0; i < records; ++i) {
    spec.records.push_back(testing_dbf::make_record(spec, {"Ada", "Leeds"}));
  }
  return spec;
}

// Opens each table it writes and checks it as the run does.
// A memo file with its header only, in the layout its extension says (either
// case): next free block 1, blocks of 512 bytes.
Bytes empty_memo(const std::string& name) {
  Bytes memo(512, 0);
  const std::string ext = name.substr(name.size() - 3);
  if (ext == "fpt" || ext == "FPT") {
    memo[3] = 1;
    memo[6] = 2;
  } else {
    memo[0] = 1;
    memo[21] = 2;
  }
  return memo;
}

class Diagnose : public ::testing::Test {
 protected:
  void TearDown() override { release(); }

  void release() {
    if (table_ == nullptr) return;
    dbf_close(table_);
    dbf_free(table_);
    table_ = nullptr;
  }

  const DbfTable* open(const std::filesystem::path& path) {
    release();
    table_ = dbf_new();
    EXPECT_NE(table_, nullptr);
    EXPECT_EQ(dbf_open(table_, path.string().c_str(), 0), 0) << path;
    return table_;
  }

  const DbfTable* open(const Bytes& bytes, const std::string& name = "t.dbf") {
    testing_dbf::write_file(dir_ / name, bytes);
    return open(dir_ / name);
  }

  Findings check(const Bytes& bytes, const std::string& name = "t.dbf") {
    return lines(diagnose_table(open(bytes, name), nullptr));
  }

  Findings check(const TableSpec& spec) { return check(testing_dbf::build_table(spec)); }

  // The facts of the table just opened, to be altered before judging.
  HeaderFacts facts() const {
    return diagnose_read_facts(table_, dbf_name(table_), dbf_name(table_));
  }

  void touch(const std::string& name) const { testing_dbf::write_file(dir_ / name, empty_memo(name)); }

  testing_dbf::TempDir dir_;
  DbfTable* table_ = nullptr;
};

TEST_F(Diagnose, HealthyTablesOfBothLayoutsHaveNoFinding) {
  EXPECT_EQ(check(people()), Findings{});
  TableSpec v2 = people();
  v2.version = 2;
  EXPECT_EQ(check(v2), Findings{});
  EXPECT_EQ(check(people(0)), Findings{});
}

struct DateCase {
  std::array<uint8_t, 3> date;  // year since 1900, month, day
  bool calendar;
};

TEST_F(Diagnose, DateBytesMustMakeACalendarDate) {
  const DateCase cases[] = {
      {{124, 2, 29}, true},   // 2024 is a leap year
      {{123, 2, 29}, false},  // 2023 is not
      {{100, 2, 29}, true},   // 2000 is
      {{200, 2, 29}, false},  // 2100 is not
      {{0, 2, 29}, true},     // 1900 is not, but a two-digit year 00 is 2000
      {{1, 2, 29}, false},   {{124, 4, 31}, false}, {{124, 12, 31}, true},
      {{124, 1, 1}, true},   {{124, 0, 5}, false},  {{124, 13, 5}, false},
      {{124, 5, 0}, false},  {{0, 0, 0}, false},    {{255, 12, 31}, true},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.date[0]) + "-" + std::to_string(c.date[1]) + "-" +
                 std::to_string(c.date[2]));
    TableSpec spec = people();
    spec.date = c.date;
    const Findings found = check(spec);
    if (c.calendar) {
      EXPECT_EQ(found, Findings{});
    } else {
      char expected[96];
      std::snprintf(expected, sizeof expected,
                    "last update %d-%02u-%02u is not a calendar date (repair: /C)",
                    1900 + c.date[0], unsigned{c.date[1]}, unsigned{c.date[2]});
      EXPECT_EQ(found, Findings{expected});
    }
  }
}

TEST_F(Diagnose, VersionBytesKnownUnknownAndReadInPart) {
  for (const int known : {0x03, 0x83, 0x8B, 0xF5, 0x30, 0x31, 0x32, 0x43, 0x63, 0xCB}) {
    SCOPED_TRACE(known);
    const auto version = static_cast<uint8_t>(known);
    TableSpec spec = people();
    spec.version = version;
    Findings expected;
    // Visual FoxPro headers carry a 263-byte backlink the plain layout has not.
    if (version >= 0x30 && version <= 0x32) {
      expected.push_back(
          "header length 97 leaves no room for the 263-byte backlink after offset 96" +
          std::string(kTwinRepair));
    }
    EXPECT_EQ(check(spec), expected);
  }
  for (const int unknown : {0x00, 0x01, 0x05, 0x7B, 0xFF}) {
    SCOPED_TRACE(unknown);
    const auto version = static_cast<uint8_t>(unknown);
    TableSpec spec = people();
    spec.version = version;
    char expected[128];
    std::snprintf(
        expected, sizeof expected,
        "unknown version byte 0x%02X (repair: /V3 or /V4 with /C, or /C with /O and /3 or /4)",
        unsigned{version});
    EXPECT_EQ(check(spec), Findings{expected});
  }
}

TEST_F(Diagnose, VisualFoxProBacklinkAfterTheTerminatorIsExpected) {
  TableSpec spec = people();
  spec.version = 0x30;
  spec.header_length = 97 + 263;
  EXPECT_EQ(check(spec), Findings{});
}

// A dBASE 7 header read in the III/IV layout yields no real descriptors: only
// what does not depend on them is judged.
TEST_F(Diagnose, Dbase7HeadersSkipTheFieldChecks) {
  for (const int dbase7 : {0x04, 0x8C}) {
    SCOPED_TRACE(dbase7);
    const auto version = static_cast<uint8_t>(dbase7);
    TableSpec spec = people();
    spec.version = version;
    spec.fields[0].type = 'X';
    spec.terminator = false;
    spec.record_length = 30;
    spec.end_of_file = false;
    char expected[128];
    std::snprintf(
        expected, sizeof expected,
        "version byte 0x%02X is dBASE 7, whose layout is read only in part: fields not checked",
        unsigned{version});
    EXPECT_EQ(check(spec), (Findings{expected,
                                     "end-of-file byte 0x1A missing: the file ends at offset 157 "
                                     "(repair: /C with /O)"}));
  }
}

TEST_F(Diagnose, FieldDescriptorFindings) {
  TableSpec spec;
  spec.fields = {{"OK", 'C', 3},    {"  ", 'N', 2},     {"TA\tB", 'C', 2},
                 {"ODD", 'X', 2},   {"NUL", '\x07', 2}, {"EMPTY", 'C', 0},
                 {"lower", 'c', 1}, {"PLUS", '+', 4},   {"NAT\xc3\xa9", 'D', 8}};
  spec.records = {testing_dbf::make_record(spec, {})};
  EXPECT_EQ(check(spec),
            (Findings{
                "field 2: empty name" + std::string(kTwinRepair),
                "field 3: non-printable byte 0x09 in the name" + std::string(kTwinRepair),
                "field 4 ODD: unknown type 'X'" + std::string(kTwinRepair),
                "field 5 NUL: unknown type 0x07" + std::string(kTwinRepair),
                "field 6 EMPTY: length 0" + std::string(kTwinRepair),
                "field 7 lower: unknown type 'c'" + std::string(kTwinRepair),
            }));
}

TEST_F(Diagnose, ManyFieldFindingsAreCountedBeyondEight) {
  TableSpec spec;
  for (int i = 0; i < 12; ++i) spec.fields.push_back({"F" + std::to_string(i + 1), 'X', 1});
  spec.records = {testing_dbf::make_record(spec, {})};
  const Findings found = check(spec);
  ASSERT_EQ(found.size(), 9u);
  EXPECT_EQ(found[0], "field 1 F1: unknown type 'X'" + std::string(kTwinRepair));
  EXPECT_EQ(found[7], "field 8 F8: unknown type 'X'" + std::string(kTwinRepair));
  EXPECT_EQ(found[8], "4 more field findings not shown");
}

TEST_F(Diagnose, RecordLengthMayCountCharacterDecimalsAsTheLengthsHighByte) {
  TableSpec spec;
  spec.fields = {{"LONG", 'C', 44, 1}, {"N", 'N', 5, 2}};  // 44 + 256 = 300 characters
  spec.record_length = 1 + 300 + 5;
  spec.records = {" x"};
  EXPECT_EQ(check(spec), Findings{});
  spec.record_length = 1 + 300 + 4;
  EXPECT_EQ(check(spec), Findings{"record length 305, but 1 + the field lengths = 50 "
                                  "(repair: /H with a healthy twin table, or /C with /O)"});
  // The decimal count of a number field is a decimal count only.
  spec.fields = {{"LONG", 'C', 44, 0}, {"N", 'N', 5, 1}};
  spec.record_length = 1 + 44 + 5 + 256;
  EXPECT_EQ(check(spec), Findings{"record length 306, but 1 + the field lengths = 50 "
                                  "(repair: /H with a healthy twin table, or /C with /O)"});
}

// Whether the header check takes a field of this type and length for one
// that points into a memo file: its kind in the format library.
bool diagnose_is_memo_field(char type, uint16_t length) {
  return dbf_is_memo_kind(dbf_field_kind(type, length, 0));
}

TEST(DiagnoseMemo, FieldsWhoseValuesLiveInAMemoFile) {
  for (const char type : {'M', 'G', 'P', 'W'}) {
    EXPECT_TRUE(diagnose_is_memo_field(type, 10)) << type;
    EXPECT_TRUE(diagnose_is_memo_field(type, 4)) << type;
  }
  EXPECT_TRUE(diagnose_is_memo_field('B', 10));
  EXPECT_FALSE(diagnose_is_memo_field('B', 8));  // a Visual FoxPro double
  for (const char type : {'C', 'N', 'D', 'L', 'I', 'm'})
    EXPECT_FALSE(diagnose_is_memo_field(type, 10));
}

struct MemoCase {
  const char* label;
  uint8_t version;
  std::vector<std::string> beside;  // files next to t.dbf
  const char* missing;              // the name the finding gives, or nullptr when found
};

TEST_F(Diagnose, MemoFileBesideTheTableInAnyLetterCase) {
  // Each memo file found is a sound one with no memo yet: its own check finds nothing.
  const MemoCase cases[] = {
      {"dbt", 0x83, {"t.dbt"}, nullptr},
      {"DBT", 0x8B, {"T.DBT"}, nullptr},
      {"mixed", 0x83, {"T.dBt"}, nullptr},
      {"none", 0x83, {}, "t.dbt"},
      {"fpt beside dBASE", 0x83, {"t.fpt"}, "t.dbt"},
      {"other stem", 0x83, {"tt.dbt", "t.dbt.bak"}, "t.dbt"},
      {"FoxPro fpt", 0xF5, {"t.FPT"}, nullptr},
      {"FoxPro dbt", 0xF5, {"t.dbt"}, "t.fpt"},
      {"Visual FoxPro", 0x31, {"t.fpt"}, nullptr},
      {"Visual FoxPro none", 0x32, {}, "t.fpt"},
  };
  for (const MemoCase& c : cases) {
    SCOPED_TRACE(c.label);
    const testing_dbf::TempDir folder;
    TableSpec spec;
    spec.version = c.version;
    const bool visual = c.version >= 0x30 && c.version <= 0x32;
    spec.fields = {{"NAME", 'C', 4}, {"NOTES", 'M', static_cast<uint8_t>(visual ? 4 : 10)}};
    if (visual) spec.header_length = static_cast<uint16_t>(32 * 3 + 1 + 263);
    spec.records = {" Ada"};
    testing_dbf::write_file(folder / "t.dbf", testing_dbf::build_table(spec));
    for (const std::string& name : c.beside) {
      testing_dbf::write_file(folder / name, empty_memo(name));
    }
    const Findings found = lines(diagnose_table(open(folder / "t.dbf"), nullptr));
    if (c.missing == nullptr) {
      EXPECT_EQ(found, Findings{});
    } else {
      // The way on is to put it back, unless one of the other kind lies beside.
      const bool memo_beside = std::any_of(c.beside.begin(), c.beside.end(), [](std::string n) {
        for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return n == "t.dbt" || n == "t.fpt";
      });
      const std::string repair =
          memo_beside ? "" : " (repair: put the memo file back beside the table)";
      EXPECT_EQ(found, Findings{"memo fields, but no memo file " + std::string(c.missing) +
                                " beside the table" + repair});
    }
    release();
  }
}

TEST_F(Diagnose, MemoFileIsLookedForInTheTablesOwnFolder) {
  TableSpec spec;
  spec.version = 0x83;
  spec.fields = {{"NOTES", 'M', 10}};
  spec.records = {" "};
  std::filesystem::create_directory(dir_ / "sub");
  touch("t.dbt");  // beside the working folder's table name, not the table
  EXPECT_EQ(check(testing_dbf::build_table(spec), "sub/t.dbf"),
            Findings{"memo fields, but no memo file t.dbt beside the table (repair: put the "
                     "memo file back beside the table)"});
  touch("sub/T.Dbt");
  EXPECT_EQ(check(testing_dbf::build_table(spec), "sub/t.dbf"), Findings{});
}

// ---- Record count and the end of the file ----

struct EndCase {
  const char* label;
  TableSpec spec;
  std::string tail;     // appended after the built bytes
  std::size_t cut = 0;  // bytes cut from the end first
  Findings expected;
};

TableSpec counted(uint32_t count, std::size_t records = 2, bool end_of_file = true) {
  TableSpec spec = people(records);
  spec.record_count = count;
  spec.end_of_file = end_of_file;
  return spec;
}

TEST_F(Diagnose, RecordCountAgainstTheFileAndWhatFollowsTheRecords) {
  // The records of people() end at 97 + 19 n.
  const EndCase cases[] = {
      {"the end-of-file byte lost",
       counted(2, 2, false),
       "",
       0,
       {"end-of-file byte 0x1A missing: the file ends at offset 135 (repair: /C with /O)"}},
      {"no record and no end-of-file byte: a copy writes none either",
       counted(0, 0, false),
       "",
       0,
       {"end-of-file byte 0x1A missing: the file ends at offset 97"}},
      {"junk instead of the end-of-file byte",
       counted(2, 2, false),
       "12345",
       0,
       {"end-of-file byte 0x1A missing: 5 bytes of other data from offset 135 (repair: /C with "
        "/O)"}},
      {"junk after the end-of-file byte",
       counted(2),
       "\n",
       0,
       {"1 byte after the end-of-file byte 0x1A at offset 135 (repair: /C with /O)"}},
      // Stale records after the end-of-file byte do not count: the header's count stands.
      {"old records after the end-of-file byte",
       counted(2),
       std::string(19 * 3, 'x') + "\x1a\x1a",
       0,
       {"59 bytes after the end-of-file byte 0x1A at offset 135 (repair: /C with /O)"}},
      {"count too low",
       counted(1, 3),
       "",
       0,
       {"record count 1, but the file holds 3 whole records (repair: /R? with /C)"}},
      {"count too low, no end-of-file byte",
       counted(1, 3, false),
       "",
       0,
       {"record count 1, but the file holds 3 whole records (repair: /R? with /C)",
        "end-of-file byte 0x1A missing: the file ends at offset 154 (repair: /C with /O)"}},
      {"count too high",
       counted(5, 2),
       "",
       0,
       {"record count 5, but the file holds 2 whole records (repair: /R? with /C)"}},
      {"count of 2^32 - 1",
       counted(0xFFFFFFFF, 2),
       "",
       0,
       {"record count 4294967295, but the file holds 2 whole records (repair: /R? with /C)"}},
      {"one whole record and a part",
       counted(2, 2),
       "",
       10,
       {"record count 2, but the file holds 1 whole record (repair: /R? with /C)",
        "end-of-file byte 0x1A missing: 10 bytes of other data from offset 116 (repair: /C with "
        "/O)"}},
      {"count 0 over records",
       counted(0, 2),
       "",
       0,
       {"record count 0, but the file holds 2 whole records (repair: /R? with /C)"}},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = testing_dbf::build_table(c.spec);
    bytes.resize(bytes.size() - c.cut);
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(check(bytes), c.expected);
  }
}

TEST_F(Diagnose, FactsHoldWhatTheChecksNeedAndNoMore) {
  Bytes bytes = testing_dbf::build_table(counted(2));
  bytes.insert(bytes.end(), 100, 'z');
  open(bytes);
  const HeaderFacts f = facts();
  EXPECT_TRUE(f.readable);
  EXPECT_EQ(f.file_size, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(f.header, Bytes(bytes.begin(), bytes.begin() + 97));
  EXPECT_EQ(f.byte_at_records_end, 0x1A);
  EXPECT_EQ(f.tail_offset, static_cast<int64_t>(bytes.size()) - 20);
  EXPECT_EQ(f.tail, Bytes(bytes.end() - 20, bytes.end()));
  EXPECT_FALSE(f.dbt_found || f.fpt_found);  // no memo field: not looked for
}

TEST_F(Diagnose, RecordsEndingAtTheFileEndHaveNoByteThere) {
  open(testing_dbf::build_table(counted(2, 2, false)));
  EXPECT_EQ(facts().byte_at_records_end, -1);
}

TEST_F(Diagnose, JudgesOnlyWhatTheFactsHold) {
  open(testing_dbf::build_table(people()));
  HeaderFacts f = facts();
  f.readable = false;
  EXPECT_EQ(lines(diagnose_header(table_, f)),
            Findings{"the table file cannot be read again for the check"});

  f = facts();
  f.file_size = 60;
  f.tail.clear();
  EXPECT_EQ(lines(diagnose_header(table_, f)), Findings{"header length 97 exceeds the file size 60"});

  // Without its header bytes the terminator is not judged, and the handle's version stands in.
  f = facts();
  f.header.clear();
  EXPECT_EQ(lines(diagnose_header(table_, f)), Findings{});
}

TEST_F(Diagnose, TerminatorFindings) {
  TableSpec spec = people();
  Bytes bytes = testing_dbf::build_table(spec);
  bytes[96] = 0x0A;
  EXPECT_EQ(check(bytes),
            Findings{"header terminator at offset 96 is 0x0A, not 0x0D (repair: /C)"});

  // Padding after the terminator is no finding.
  spec.header_length = 98;
  EXPECT_EQ(check(spec), Findings{});

  // The header length of 96 has no byte left for the terminator: the records start there.
  spec.header_length = 96;
  spec.terminator = false;
  EXPECT_EQ(check(spec), Findings{"header terminator missing: header length 96 leaves no room at "
                                  "offset 96 (repair: /C with /O)"});

  // A dBASE II list that ends in an empty slot instead of the terminator.
  TableSpec v2 = people();
  v2.version = 2;
  bytes = testing_dbf::build_table(v2);
  bytes[8 + 16 * 2] = 0x00;
  EXPECT_EQ(check(bytes),
            Findings{"header terminator at offset 40 is 0x00, not 0x0D (repair: /C)"});
}

// A finding is damage when a reader fails on it or loses data, a note when
// writers commonly leave it and readers accept it: the exit status of the
// subcommands counts only damage.
TEST_F(Diagnose, EachFindingHasTheSeverityOfWhatItDoesToAReader) {
  struct Case {
    const char* label;
    std::size_t at;  // the byte changed, or 0 for none
    uint8_t value;
    std::string tail;  // appended after the end-of-file byte is cut
    const char* code;
    Severity severity;
  };
  const Case cases[] = {
      {"terminator a line feed", 96, 0x0A, "\x1a", "header.terminator", Severity::kNote},
      {"terminator a zero byte", 96, 0x00, "\x1a", "header.terminator", Severity::kDamage},
      {"no end-of-file byte", 0, 0, "", "records.eof.missing", Severity::kNote},
      {"bytes after it", 0, 0, "\x1a\x1a\x1a", "records.after_eof", Severity::kNote},
      {"other data in its place", 0, 0, "12345", "records.eof.buried", Severity::kNote},
      {"a month of 13", 2, 13, "\x1a", "header.date", Severity::kNote},
      {"a count too high", 4, 9, "\x1a", "header.record_count", Severity::kDamage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = testing_dbf::build_table(people());
    bytes.pop_back();  // the end-of-file byte
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    if (c.at != 0) bytes[c.at] = c.value;
    const std::vector<Finding> found = diagnose_table(open(bytes), nullptr);
    ASSERT_EQ(found.size(), 1U) << (found.empty() ? "" : found.front().code);
    EXPECT_EQ(found.front().code, c.code);
    EXPECT_EQ(found.front().severity, c.severity);
  }
}

// With /H the header in effect is the twin's: its bytes are judged, against
// the records of the table.
TEST_F(Diagnose, HeaderBytesComeFromTheFileTheHeaderWasReadFrom) {
  Bytes damaged = testing_dbf::build_table(people());
  damaged[96] = 0x0A;
  testing_dbf::write_file(dir_ / "t.dbf", damaged);
  testing_dbf::write_file(dir_ / "twin.dbf", testing_dbf::build_table(people(0)));
  const DbfTable* table = open(dir_ / "t.dbf");
  const std::string twin = (dir_ / "twin.dbf").string();
  EXPECT_EQ(lines(diagnose_table(table, twin.c_str())), Findings{});
  EXPECT_EQ(lines(diagnose_table(table, nullptr)),
            Findings{"header terminator at offset 96 is 0x0A, not 0x0D (repair: /C)"});
}

// /D is the switch table's last row: it takes exactly "/D" or "-D", in either
// case, and nothing after it.
TEST(DiagnoseSwitch, OneKeyCharacterAndNoValue) {
  struct SwitchCase {
    std::string arg;
    int16_t result;
    int16_t diagnose;
  };
  const SwitchCase cases[] = {{"/D", -1, 1}, {"-d", -1, 1}, {"/dx", 0, 0}, {"/D1", 0, 0}};
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.arg);
    SwitchValues got;
    std::string arg = c.arg;
    char* args[] = {arg.data()};
    EXPECT_EQ(parse_options(option_table, 1, args, got), c.result);
    EXPECT_EQ(got.diagnose, c.diagnose);
    EXPECT_EQ(got.clean, 0);
    EXPECT_EQ(got.record_count, -1);
  }
}

std::string printed(const Findings& findings) {
  std::FILE* out = std::tmpfile();
  diagnose_print(out, findings);
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text += static_cast<char>(c);
  std::fclose(out);
  return text;
}

TEST(DiagnosePrint, OneLinePerFindingOrTheConsistentLine) {
  EXPECT_EQ(printed({}), "\t   header check: header consistent with the file\n");
  EXPECT_EQ(printed({"a 100%s", "b"}), "\t   header check: a 100%s\n\t   header check: b\n");
}

}  // namespace
