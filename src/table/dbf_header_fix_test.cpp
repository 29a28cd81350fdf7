#include "table/dbf_header_fix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/table_builder.h"

namespace {

using testing_dbf::Bytes;
using testing_dbf::TableSpec;

TableSpec two_fields(uint8_t version = 0x03) {
  TableSpec spec;
  spec.version = version;
  spec.fields = {{"NAME", 'C', 10, 0, 0}, {"NOTE", 'M', 10, 0, 0}};
  spec.records = {testing_dbf::make_record(spec, {"ALICE"}),
                  testing_dbf::make_record(spec, {"BOB"}),
                  testing_dbf::make_record(spec, {"CAROL"})};
  return spec;
}

DbfHeaderFix plan(const Bytes& file, DbfFixContext context = {}) {
  const DbfByteReader read = [&file](int64_t offset, uint8_t* out, std::size_t count) {
    if (offset < 0 || static_cast<uint64_t>(offset) >= file.size()) return std::size_t{0};
    const std::size_t n = std::min(count, file.size() - static_cast<std::size_t>(offset));
    std::copy_n(file.begin() + offset, n, out);
    return n;
  };
  const auto size = static_cast<int64_t>(file.size());
  const DbfGeometry g = dbf_judge_geometry(file, 0, size, read);
  const DbfRecordSpan span =
      dbf_count_records(g.records_start, g.record_length, g.stated_record_count, size, read);
  if (context.today == std::array<uint8_t, 3>{}) context.today = {126, 12, 22};
  return dbf_plan_header_fix(g, span, file, context);
}

TEST(HeaderFix, HealthyHeaderChangesNothing) {
  const DbfHeaderFix fix = plan(testing_dbf::build_table(two_fields()));
  EXPECT_FALSE(dbf_header_fix_changes(fix));
  EXPECT_TRUE(dbf_header_fix_lines(fix).empty());
  EXPECT_EQ(dbf_partial_record(fix), -1);
}

TEST(HeaderFix, EachChangeIsOneLine) {
  Bytes file = testing_dbf::build_table(two_fields());
  file[0] = 0x07;                   // unknown version
  file[2] = 13;                     // month 13
  testing_dbf::put32(file, 4, 10);  // count
  testing_dbf::put16(file, 8, 98);  // header length one too large
  file[28] = 1;                     // production index flag
  file[96] = 0x0A;                  // text-mode terminator
  file.pop_back();                  // no end-of-file byte
  file.resize(file.size() - 5);     // and the last record cut
  const DbfHeaderFix fix = plan(file, {.memo_fields = true, .dbt_found = true});
  EXPECT_TRUE(dbf_header_fix_changes(fix));
  EXPECT_EQ(dbf_header_fix_lines(fix),
            (std::vector<std::string>{
                "version byte 0x07 -> 0x83",
                "header length 98 -> 97",
                "record count 10 -> 3",
                "last update 2024-13-17 -> 2026-12-22",
                "header terminator at offset 96 0x0A -> 0x0D",
                "partial last record 3 (16 of 21 bytes) -> blank-filled",
                "end-of-file byte 0x1A -> added at offset 160",
                "production index flag YES -> NO: no index file beside the table",
            }));
  EXPECT_EQ(dbf_partial_record(fix), 2);

  // The same changes as data: the lines' texts, each with its code and,
  // where they are numbers, what it was and what it becomes.
  const std::vector<Finding> found = dbf_header_fix_findings(fix);
  std::vector<std::string> codes;
  std::vector<std::string> texts;
  for (const Finding& f : found) {
    codes.push_back(f.code);
    texts.push_back(f.text);
  }
  EXPECT_EQ(texts, dbf_header_fix_lines(fix));
  EXPECT_EQ(codes, (std::vector<std::string>{
                       "header_fix.version", "header_fix.header_length", "header_fix.record_count",
                       "header_fix.date", "header_fix.terminator", "header_fix.partial_record",
                       "header_fix.eof", "header_fix.index_flag"}));
  ASSERT_EQ(found.size(), 8U);
  EXPECT_EQ(found[2].found, 10);
  EXPECT_EQ(found[2].expected, 3);
  EXPECT_EQ(found[4].offset, 96);
  EXPECT_EQ(found[5].record, 3);
  EXPECT_EQ(found[6].offset, 160);
}

TEST(HeaderFix, GivenCountStandsAndAnIndexBesideKeepsTheFlag) {
  Bytes file = testing_dbf::build_table(two_fields());
  file[28] = 1;
  const DbfHeaderFix fix = plan(file, {.index_found = true, .given_count = 2});
  EXPECT_EQ(fix.new_record_count, 2u);
  EXPECT_FALSE(fix.index_flag_cleared);
  EXPECT_EQ(dbf_header_fix_lines(fix), std::vector<std::string>{"record count 3 -> 2"});
}

// Asked to, the flag is cleared for an index beside the table that is
// damaged beyond reading, with a line that says so; a table without the
// flag keeps its byte 28 whatever is asked.
TEST(HeaderFix, AnIndexBeyondReadingClearsTheFlagOnlyWhenAsked) {
  Bytes file = testing_dbf::build_table(two_fields());
  file[28] = 1;
  const DbfHeaderFix cleared = plan(file, {.index_found = true, .index_unusable = true});
  EXPECT_TRUE(cleared.index_flag_cleared);
  EXPECT_TRUE(cleared.index_unusable);
  EXPECT_TRUE(dbf_header_fix_changes(cleared));
  EXPECT_EQ(dbf_header_fix_lines(cleared),
            std::vector<std::string>{
                "production index flag YES -> NO: its index file is damaged beyond reading"});
  // A missing index is cleared as ever, and says so.
  const DbfHeaderFix missing = plan(file, {.index_found = false, .index_unusable = true});
  EXPECT_TRUE(missing.index_flag_cleared);
  EXPECT_FALSE(missing.index_unusable);
  file[28] = 0;
  const DbfHeaderFix unflagged = plan(file, {.index_found = true, .index_unusable = true});
  EXPECT_FALSE(unflagged.index_flag_cleared);
  EXPECT_FALSE(dbf_header_fix_changes(unflagged));
}

TEST(HeaderFix, DbaseTwoWorksOutOnlyTheRecords) {
  TableSpec spec = two_fields(0x02);
  spec.record_count = 7;
  spec.date = {124, 0, 0};
  spec.end_of_file = false;
  const DbfHeaderFix fix = plan(testing_dbf::build_table(spec));
  EXPECT_EQ(dbf_header_fix_lines(fix),
            (std::vector<std::string>{"record count 7 -> 3",
                                      "end-of-file byte 0x1A -> added at offset 584"}));
}

// The memo file the worked-out version needs, when no memo file of either
// kind lies beside the table: created empty where the user chose so (/M),
// else only told, the pointers kept; with one of the other kind, nothing.
TEST(HeaderFix, MissingMemoFileIsCreatedOnlyByChoice) {
  struct Case {
    uint8_t version;
    DbfFixContext context;
    MemoKind missing;
  };
  const Case cases[] = {
      {0x83, {.memo_fields = true}, MemoKind::dbt3},
      {0x8B, {.memo_fields = true}, MemoKind::dbt4},
      {0xF5, {.memo_fields = true}, MemoKind::fpt},
      {0x30, {.memo_fields = true}, MemoKind::fpt},
      {0x07, {.memo_fields = true}, MemoKind::dbt3},  // unknown: 0x83 with a new .dbt
      {0x83, {.memo_fields = true, .dbt_found = true}, MemoKind::none},
      {0x83, {.memo_fields = true, .fpt_found = true}, MemoKind::none},
      {0xF5, {.memo_fields = true, .dbt_found = true}, MemoKind::none},
      {0x03, {.memo_fields = true}, MemoKind::none},  // no memo file of its own kind to make
      {0x83, {}, MemoKind::none},
  };
  for (const bool chosen : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << int{c.version} << " chosen " << chosen);
      Bytes file = testing_dbf::build_table(two_fields());
      file[0] = c.version;
      DbfFixContext context = c.context;
      context.clear_lost_memo = chosen;
      const DbfHeaderFix fix = plan(file, context);
      EXPECT_EQ(fix.memo_lost, chosen ? c.missing : MemoKind::none);
      EXPECT_EQ(fix.memo_missing, chosen ? MemoKind::none : c.missing);
      const std::vector<std::string> lines = dbf_header_fix_lines(fix);
      const bool told = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                          return line.starts_with("memo file none -> an empty ");
                        }) != lines.end();
      EXPECT_EQ(told, chosen && c.missing != MemoKind::none);
      // Kept, the pointers are no change: a note says so.
      EXPECT_EQ(dbf_header_fix_changes(fix),
                (chosen && c.missing != MemoKind::none) || fix.new_version != fix.version);
      EXPECT_EQ(dbf_header_fix_notes(fix).size(), !chosen && c.missing != MemoKind::none ? 1u : 0u);
    }
  }
  Bytes file = testing_dbf::build_table(two_fields(0xF5));
  DbfHeaderFix fix = plan(file, {.memo_fields = true, .clear_lost_memo = true});
  EXPECT_EQ(dbf_header_fix_lines(fix),
            std::vector<std::string>{"memo file none -> an empty .fpt, memo pointers cleared"});
  fix.memo_pointers = 3;
  EXPECT_EQ(dbf_header_fix_lines(fix),
            std::vector<std::string>{"memo file none -> an empty .fpt, 3 memo pointers cleared"});
  fix = plan(file, {.memo_fields = true});
  fix.memo_pointers = 1;
  EXPECT_EQ(dbf_header_fix_notes(fix),
            std::vector<std::string>{"memo file none -> none: 1 memo pointer kept (with /M: an "
                                     "empty .fpt, the pointers cleared)"});
}

TEST(HeaderFix, RepairedVersion) {
  struct Case {
    uint8_t version;
    DbfVersionFacts facts;
    uint8_t expected;
  };
  using enum MemoKind;
  const Case cases[] = {
      {0x8B, {.memo_fields = true}, 0x8B},
      {0x00, {.dbt_found = true, .fpt_found = true}, 0x03},
      // Memo fields and no memo file: the run creates an empty .dbt.
      {0x07, {.memo_fields = true}, 0x83},
      {0x07, {.memo_fields = true, .dbt_found = true, .fpt_found = true}, 0x83},
      {0x07, {.memo_fields = true, .dbt_found = true}, 0x83},
      {0x07, {.memo_fields = true, .fpt_found = true}, 0xF5},
      // The memo file's own bytes decide its layout, and so the version.
      {0x00, {.memo_fields = true, .dbt_found = true, .dbt_content = dbt4}, 0x8B},
      {0x00, {.memo_fields = true, .dbt_found = true, .dbt_content = dbt3}, 0x83},
      {0x00, {.memo_fields = true, .fpt_found = true, .fpt_content = fpt}, 0xF5},
      {0x00, {.memo_fields = true, .dbt_found = true, .fpt_found = true, .fpt_content = fpt}, 0xF5},
      // Visual FoxPro's marks, whatever lies beside the table.
      {0x00, {.memo_fields = true, .binary_pointers = true, .fpt_found = true}, 0x30},
      {0x00, {.foxpro_types = true}, 0x30},
      {0x00, {.backlink = true}, 0x30},
      {0x00, {.foxpro_types = true, .autoincrement = true}, 0x31},
      {0x00, {.foxpro_types = true, .varying_types = true, .autoincrement = true}, 0x32},
      // A known byte that went wrong: its kind of memo file is not there, or
      // is a .dbt of the other dBASE layout, and a memo of the file beside
      // shows the layout.
      {0xF5,
       {.memo_fields = true, .dbt_found = true, .dbt_content = dbt3,
        .dbt_content_from_a_memo = true},
       0x83},
      {0x8B,
       {.memo_fields = true, .dbt_found = true, .dbt_content = dbt3,
        .dbt_content_from_a_memo = true},
       0x83},
      {0x83,
       {.memo_fields = true, .dbt_found = true, .dbt_content = dbt4,
        .dbt_content_from_a_memo = true},
       0x8B},
      {0x83,
       {.memo_fields = true, .fpt_found = true, .fpt_content = fpt,
        .fpt_content_from_a_memo = true},
       0xF5},
      {0x03,
       {.memo_fields = true, .dbt_found = true, .dbt_content = dbt3,
        .dbt_content_from_a_memo = true},
       0x83},
      // ... but not on the header of an empty memo file alone, nor where the
      // version's own memo file is there, nor without memo fields, nor for
      // Visual FoxPro's versions or marks.
      {0x83, {.memo_fields = true, .dbt_found = true, .dbt_content = dbt4}, 0x83},
      {0xF5,
       {.memo_fields = true, .dbt_found = true, .fpt_found = true, .dbt_content = dbt3,
        .dbt_content_from_a_memo = true},
       0xF5},
      {0x83,
       {.memo_fields = true, .dbt_found = true, .dbt_content = dbt3,
        .dbt_content_from_a_memo = true},
       0x83},
      {0xF5, {.dbt_found = true, .dbt_content = dbt3, .dbt_content_from_a_memo = true}, 0xF5},
      {0x30,
       {.memo_fields = true, .dbt_found = true, .dbt_content = dbt3,
        .dbt_content_from_a_memo = true},
       0x30},
      {0xF5,
       {.memo_fields = true, .binary_pointers = true, .dbt_found = true, .dbt_content = dbt3,
        .dbt_content_from_a_memo = true},
       0xF5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dbf_repaired_version(c.version, c.facts), c.expected)
        << unsigned{c.version} << " -> " << unsigned{c.expected};
  }
}

}  // namespace
