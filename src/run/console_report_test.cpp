/*
 * Checks the console report by capturing standard output and comparing it with literal text, so a
 * changed blank or label shows up as a failure. The summary tests fill a DbfTable by hand or open
 * one from a built file, then go through table_summary and the report. The undo tests build an
 * UndoPlan in memory, and the last group feeds made-up findings and totals to the report. What
 * goes to standard error, such as the progress, is not captured here.
 */
#include "run/console_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/table_builder.h"
#include "table/dbf_table.h"
#include "table/table_test_support.h"

namespace {

using namespace table_test;

// The summary of `table` as the console report prints it on standard output.
std::string summary_of(const DbfTable* table) {
  // GoogleTest allows one capture of standard output at a time, so this helper must not be called
  // while a test has its own capture open.
  testing::internal::CaptureStdout();
  ConsoleReport report;
  report.summary(table_summary(table));
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(Summary, TypeTextFromTheVersionByte) {
  struct Case {
    uint8_t version;
    const char* text;
  };
  // 0x03 and 0x83, like 0x43 and 0xC3, differ only in the high bit and share a text. 0x02 is the
  // one value here that gives dBASE II, and 0x00 falls in with dBASE III/IV.
  const Case cases[] = {
      {0x02, "dBASE II"},         {0x03, "dBASE III/IV"},     {0x83, "dBASE III/IV"},
      {0x8B, "dBASE III/IV"},     {0xF5, "dBASE III/IV"},     {0x00, "dBASE III/IV"},
      {0x43, "SQL Table"},        {0x63, "SQL System Table"}, {0xE5, "SQL System Table"},
      {0x30, "dBASE III/IV"},     {0x40, "SQL Table"},        {0xC3, "SQL Table"},
  };
  for (const Case& c : cases) {
    // Braced to int so that the trace shows a number: a uint8_t would be streamed as a character.
    SCOPED_TRACE(int{c.version});
    EXPECT_STREQ(dbf_type_text(c.version), c.text);
    DbfTable table{};
    table.version = c.version;
    // The leading tab and the closing newline are part of the search, so a type text with anything
    // added after it would not match.
    const std::string second_line = std::string("\t       DBF type: ") + c.text + "\n";
    EXPECT_NE(summary_of(&table).find(second_line), std::string::npos);
  }
}

// Compares the whole output, so an additional line fails as surely as a changed one.
TEST(Summary, EightLinesExactly) {
  struct Case {
    const char* label;
    uint8_t version;
    int64_t file_size;
    uint16_t record_length, header_length;
    int64_t record_count;
    int16_t field_count;
    uint8_t mdx;
    const char* expected;
  };
  // The plain case adds up: a header of 129 bytes, 3 records of 20 and one more byte make 190. The
  // extremes show which values are printed signed: the size and the number of fields stay -1,
  // while the record count of -1 becomes 4294967295. INT32_MIN likewise shows as 2147483648.
  const Case cases[] = {
      {"plain", 0x03, 190, 20, 129, 3, 3, 0,
       "\t       DBF name: dir/t.dbf\n"
       "\t       DBF type: dBASE III/IV\n"
       "\t       DBF size: 190 bytes\n"
       "\t    record size: 20 bytes\n"
       "\t    header size: 129 bytes\n"
       "\t   # of records: 3\n"
       "\t    # of fields: 3\n"
       "\t production MDX: NO \n"},
      {"extremes", 0x8B, -1, 65535, 65535, -1, -1, 1,
       "\t       DBF name: dir/t.dbf\n"
       "\t       DBF type: dBASE III/IV\n"
       "\t       DBF size: -1 bytes\n"
       "\t    record size: 65535 bytes\n"
       "\t    header size: 65535 bytes\n"
       "\t   # of records: 4294967295\n"
       "\t    # of fields: -1\n"
       "\t production MDX: YES\n"},
      {"count_with_high_bit", 0x02, 2147483647, 1, 521, INT32_MIN, 32, 0,
       "\t       DBF name: dir/t.dbf\n"
       "\t       DBF type: dBASE II\n"
       "\t       DBF size: 2147483647 bytes\n"
       "\t    record size: 1 bytes\n"
       "\t    header size: 521 bytes\n"
       "\t   # of records: 2147483648\n"
       "\t    # of fields: 32\n"
       "\t production MDX: NO \n"},
      // Past 2 GiB: the size and the count whole, and a count /R? worked out
      // beyond what a header's 32 bits hold.
      {"past_four_gib", 0x03, int64_t{5} << 30, 2, 65, int64_t{UINT32_MAX}, 1, 0,
       "\t       DBF name: dir/t.dbf\n"
       "\t       DBF type: dBASE III/IV\n"
       "\t       DBF size: 5368709120 bytes\n"
       "\t    record size: 2 bytes\n"
       "\t    header size: 65 bytes\n"
       "\t   # of records: 4294967295\n"
       "\t    # of fields: 1\n"
       "\t production MDX: NO \n"},
      {"count_beyond_32_bits", 0x03, int64_t{9} << 30, 1, 33, int64_t{9} << 30, 0, 0,
       "\t       DBF name: dir/t.dbf\n"
       "\t       DBF type: dBASE III/IV\n"
       "\t       DBF size: 9663676416 bytes\n"
       "\t    record size: 1 bytes\n"
       "\t    header size: 33 bytes\n"
       "\t   # of records: 9663676416\n"
       "\t    # of fields: 0\n"
       "\t production MDX: NO \n"},
  };
  // The two large cases, 5 GiB and 9 GiB, expect no note either: the note hangs on
  // past_classic_limit, which table_summary does not derive from the size.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Nothing is opened: a fresh, zeroed table for each case gets just the values the summary
    // reads, so no case inherits from the one before.
    DbfTable table{};
    dbf_set_name(&table, "dir/t.dbf");
    table.version = c.version;
    table.file_size = c.file_size;
    table.record_length = c.record_length;
    table.header_length = c.header_length;
    table.record_count = c.record_count;
    table.field_count = c.field_count;
    table.production_mdx = c.mdx;
    EXPECT_EQ(summary_of(&table), c.expected);
  }
}

// Apart from the name and the count the table stays zeroed, which pins what unset values print:
// version 0 reads as dBASE III/IV and the index flag as NO.
TEST(Summary, PrintsToStandardOutput) {
  DbfTable table{};
  dbf_set_name(&table, "x.dbf");
  table.record_count = 7;
  EXPECT_EQ(summary_of(&table),
            "\t       DBF name: x.dbf\n"
            "\t       DBF type: dBASE III/IV\n"
            "\t       DBF size: 0 bytes\n"
            "\t    record size: 0 bytes\n"
            "\t    header size: 0 bytes\n"
            "\t   # of records: 7\n"
            "\t    # of fields: 0\n"
            "\t production MDX: NO \n");
}

// A table that dBASE and FoxPro do not open says so once, under its summary,
// and names the split that gives parts they open.
TEST(Summary, NoteOfATableLargerThanTheClassicProgramsOpen) {
  DbfTable table{};
  dbf_set_name(&table, "x.dbf");
  table.file_size = int64_t{3} << 30;
  TableSummary summary = table_summary(&table);
  // Set by hand, as the caller of table_summary has to do. The size of 3 GiB alone brings no note,
  // which the last check of this test confirms.
  summary.past_classic_limit = true;
  testing::internal::CaptureStdout();
  ConsoleReport report;
  report.summary(summary);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // Compares from the MDX line to the end of the output, so the note must come directly after it
  // and nothing may follow.
  EXPECT_EQ(out.substr(out.find("\t production MDX")),
            "\t production MDX: NO \n"
            "\t           note: 2 GiB or more, which dBASE and FoxPro do not open (parts they open: "
            "/C with /O and /S)\n");
  // Runs after the first capture has been fetched, since summary_of opens one of its own.
  EXPECT_EQ(summary_of(&table).find("note"), std::string::npos);
}

using SummaryTest = TableTest;

TEST_F(SummaryTest, ShowsTheOpenedTable) {
  const std::string path = put("DATA.dbf", testing_dbf::build_table(three_field_spec()));
  OpenTable t;
  // Opens by the path without its four characters ".dbf", while the summary is expected to show
  // the full path: the name printed is that of the file found.
  ASSERT_EQ(t.open(path.substr(0, path.size() - 4)), 0);
  // The file's size leaves room for 3 records of 20 bytes after the header. The expected 12 shows
  // that the summary takes the count the table holds and does not work it out from the size.
  dbf_set_record_count(t.get(), 12);  // what the run may set after the open
  EXPECT_EQ(summary_of(t.get()), "\t       DBF name: " + path +
                                     "\n"
                                     "\t       DBF type: dBASE III/IV\n"
                                     "\t       DBF size: 190 bytes\n"
                                     "\t    record size: 20 bytes\n"
                                     "\t    header size: 129 bytes\n"
                                     "\t   # of records: 12\n"
                                     "\t    # of fields: 3\n"
                                     "\t production MDX: NO \n");
}

}  // namespace

// ---- The undo file's lines ----

namespace {

std::string entry_of(const UndoPlan& plan, bool restoring) {
  testing::internal::CaptureStdout();
  ConsoleReport report;
  report.undo_entry(plan, "dir/t.dbf.undo", restoring);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// A negative `now` stands for a file that is not there: exists becomes false, and undo_entry then
// prints "not there" in place of the size.
UndoFilePlan file_of(const char* name, bool created, int64_t now, int64_t before) {
  UndoFilePlan file;
  file.name = name;
  file.created = created;
  file.exists = now >= 0;
  file.size_now = now;
  file.size_before = before;
  return file;
}

// Each file: where it goes back to, then its regions, the first ten of them
// and a count of the rest; a file the repair made is removed.
TEST(UndoEntryLines, FilesRegionsAndWhatIsLeftOut) {
  UndoPlan plan;
  plan.entries = 3;
  plan.written_at = 1700000000;  // 2023-11-14 22:13:20 UTC
  // The four files cover both values of created, each with the file present and absent. The
  // regions below refer to them by position, from 0.
  plan.files = {file_of("dir/t.dbf", false, 5001, 5000), file_of("dir/t.dbt", true, 512, 0),
                file_of("dir/u.dbt", true, -1, 0), file_of("dir/v.fpt", false, -1, 64)};
  // Twelve regions for the first file, 1 byte and then eleven times 10, make the 111 bytes in its
  // heading. The first, of a single byte, also checks the singular "1 byte"; the last two, at
  // offsets 1000 and 1100, are the ones merely counted.
  for (int64_t r = 0; r < 12; ++r) plan.regions.push_back({0, r * 100, r == 0 ? 1 : 10});
  // Belongs to the fourth file, dir/v.fpt, and checks that regions are sorted out by their file
  // index and that "1 region" has no plural s.
  plan.regions.push_back({3, 0, 4});

  const std::string told =
      "\t      undo file: dir/t.dbf.undo\n"
      "\t   undo entries: 3, the newest written 2023-11-14 22:13:20 UTC\n"
      "\t   undo restore: dir/t.dbf: back to 5000 bytes (now 5001), 12 regions of 111 bytes\n"
      "\t   undo restore: dir/t.dbf: 1 byte at offset 0\n"
      "\t   undo restore: dir/t.dbf: 10 bytes at offset 100\n"
      "\t   undo restore: dir/t.dbf: 10 bytes at offset 200\n"
      "\t   undo restore: dir/t.dbf: 10 bytes at offset 300\n"
      "\t   undo restore: dir/t.dbf: 10 bytes at offset 400\n"
      "\t   undo restore: dir/t.dbf: 10 bytes at offset 500\n"
      "\t   undo restore: dir/t.dbf: 10 bytes at offset 600\n"
      "\t   undo restore: dir/t.dbf: 10 bytes at offset 700\n"
      "\t   undo restore: dir/t.dbf: 10 bytes at offset 800\n"
      "\t   undo restore: dir/t.dbf: 10 bytes at offset 900\n"
      "\t   undo restore: dir/t.dbf: 2 more regions\n"
      "\t   undo restore: dir/t.dbt: created by the repair, removed\n"
      "\t   undo restore: dir/u.dbt: created by the repair, not there\n"
      "\t   undo restore: dir/v.fpt: back to 64 bytes (not there), 1 region of 4 bytes\n"
      "\t   undo restore: dir/v.fpt: 4 bytes at offset 0\n";
  // Without the restore the text is the same plus one closing line, so both modes are checked
  // against one expected string.
  EXPECT_EQ(entry_of(plan, false), told + "\t   undo restore: nothing written without /C\n");
  EXPECT_EQ(entry_of(plan, true), told);
}

TEST(UndoEntryLines, TheRestoreTellsWhatIsLeft) {
  // The number is that of the entries before the restore: 1 leaves none, so the file goes; 2
  // leaves one, for the singular "entry"; 4 leaves three, for the plural.
  for (const auto& [entries, line] : std::vector<std::pair<uint32_t, std::string>>{
           {1, "done, the undo file removed with its last entry"},
           {2, "done, 1 older entry left in the undo file"},
           {4, "done, 3 older entries left in the undo file"}}) {
    UndoPlan plan;
    plan.entries = entries;
    testing::internal::CaptureStdout();
    ConsoleReport report;
    report.undo_restored(plan);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\t   undo restore: " + line + "\n");
  }
}

// The time of an entry comes from a file: one the platform cannot show is a
// question mark, never a failure.
TEST(UndoEntryLines, ATimeBeyondTheCalendarIsAQuestionMark) {
  UndoPlan plan;
  plan.entries = 1;
  // So many seconds lead to a year that std::tm cannot hold, so the conversion fails and utc_text
  // gives its fallback.
  plan.written_at = INT64_MAX;
  // The newline in the search makes sure that the question mark ends the line, with no half-made
  // date after it.
  EXPECT_NE(entry_of(plan, true).find("the newest written ?\n"), std::string::npos);
}

}  // namespace

namespace {

// The lines after a repair: each index left behind with its hint, each one
// not carried to a new table; nothing for none.
TEST(IndexLines, RebuildsAndIndexesNotCarriedEachOnALineOfTheirOwn) {
  const std::vector<Finding> rebuilds{
      make_finding("index.rebuild", "index t.ndx: record count 5 -> 4", Repair::kRebuildIndex),
      make_finding("index.rebuild", "production index t.mdx, tag NAME: field NAME changed",
                   Repair::kRebuildIndex)};
  // Repair::kNone adds no hint, and the severity does not show in the line either.
  const std::vector<Finding> carried{make_finding("index.not_carried", "index t.ndx not carried",
                                                  Repair::kNone, Severity::kNote)};
  testing::internal::CaptureStdout();
  ConsoleReport report;
  // The calls with empty lists share the capture with the real ones, so a heading or blank line
  // printed for them would stand before the first expected line and fail the comparison.
  report.index_rebuilds({});
  report.indexes_not_carried({});
  report.index_rebuilds(rebuilds);
  report.indexes_not_carried(carried);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\t  index rebuild: index t.ndx: record count 5 -> 4 (rebuild the index)\n"
            "\t  index rebuild: production index t.mdx, tag NAME: field NAME changed (rebuild "
            "the index)\n"
            "\t      new table: index t.ndx not carried\n");
}

// Checks finding_line directly, without a capture: the hint must name both switches, /F and /P.
TEST(IndexLines, AProductionIndexBeyondReadingNamesFAndP) {
  EXPECT_EQ(finding_line(make_finding("index.header_short", "production index t.mdx: cut",
                                      Repair::kHeaderFixClearIndex)),
            "production index t.mdx: cut (repair: /F /P)");
}

// The totals say whether they have anything to tell: where they do not,
// the lines about indexes follow the scan's.
TEST(Totals, HaveSomethingToTellOnlyWithErrorsOrMemoRepairs) {
  // Either errors or memo repairs is enough by itself for any() to hold.
  EXPECT_FALSE((RunTotals{0, 0, 0}).any());
  EXPECT_TRUE((RunTotals{2, 0, 0}).any());
  EXPECT_TRUE((RunTotals{0, 0, 1}).any());
  testing::internal::CaptureStdout();
  ConsoleReport report;
  // The empty capture shows that the blank line before the totals is held back too, not just the
  // totals themselves.
  report.totals({0, 0, 0});
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
