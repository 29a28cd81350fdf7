// The index check of /D, driven through the built executable: the indexes
// beside a table judged, one line per finding after the record check, exit
// status 1 for damage and 0 for notes alone, and no index file ever written
// by any run.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "index/index_layout.h"
#include "support/corpus.h"
#include "support/index_builder.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::TempDir;
using Lines = std::vector<std::string>;

constexpr char kIndexLabel[] = "\t   index check: ";
constexpr char kRecordLabel[] = "\t   record check: ";
constexpr char kHeaderLabel[] = "\t   header check: ";

Lines lines_of(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Lines index_lines(const std::string& out) {
  Lines found;
  for (const std::string& line : lines_of(out)) {
    if (line.starts_with(kIndexLabel)) found.push_back(line.substr(sizeof kIndexLabel - 1));
  }
  return found;
}

// A table of `records` records, version 0x03, byte 28 as given.
Bytes table_bytes(std::size_t records, uint8_t flags) {
  testing_dbf::TableSpec shape = testing_dbf::customers_spec(records);
  shape.production_mdx = flags;
  return testing_dbf::build_table(shape);
}

testing_index::TagShape tag_of(uint32_t records) {
  testing_index::TagShape tag;
  tag.records = testing_index::records_up_to(records);
  tag.per_page = 20;
  return tag;
}

// The issue's own three findings, each on a table beside an index damaged
// just so.
TEST(IndexCheck, NamesEachFindingInItsOwnLineAfterTheRecordCheck) {
  struct Case {
    const char* index;
    uint8_t flags;
    std::function<Bytes()> bytes;
    std::size_t records;
    const char* line;
  };
  const Case cases[] = {
      {"t.ndx", 0x00,
       [] {
         testing_index::BuiltIndex b = testing_index::build_ndx(tag_of(201));
         // The first entry of the last leaf: its record number.
         testing_index::put_le32_at(b.bytes, b.tags[0].leaves.back() + 8, 250);
         return b.bytes;
       },
       201, "index t.ndx: record 250 beyond the table's 201 records (rebuild the index)"},
      {"t.cdx", 0x00,
       [] {
         testing_index::BuiltIndex b = testing_index::build_cdx({tag_of(3)});
         testing_index::put_le32_at(b.bytes, index_layout::foxpro::kRoot, 4096);
         return b.bytes;
       },
       3, "index t.cdx: page at offset 4096 beyond the file (rebuild the index)"},
      {"t.mdx", 0x01, [] { return testing_index::build_mdx({tag_of(198)}).bytes; }, 201,
       "production index t.mdx: 198 keys for 201 records (rebuild the index)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TempDir dir;
    testing_dbf::write_file(dir / "t.dbf", table_bytes(c.records, c.flags));
    testing_dbf::write_file(dir / c.index, c.bytes());
    const testing_dbf::ToolResult r = testing_dbf::run_tool({"t.dbf", "/D"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(index_lines(r.out), Lines{c.line}) << r.out;
    // After the header check and the record scan, before the totals.
    const Lines lines = lines_of(r.out);
    std::size_t header = lines.size(), index = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with(kHeaderLabel)) header = i;
      if (lines[i].starts_with(kIndexLabel)) index = i;
    }
    ASSERT_LT(index, lines.size());
    EXPECT_LT(header, index);
    EXPECT_TRUE(lines[index - 1].find("Record  Error-Count") != std::string::npos ||
                lines[index - 1].starts_with(kRecordLabel))
        << r.out;
  }
}

TEST(IndexCheck, NotesAloneLeaveTheExitStatusAtZeroAndASoundIndexSaysNothing) {
  TempDir dir;
  testing_dbf::write_file(dir / "t.dbf", table_bytes(5, 0x00));
  testing_index::TagShape unique = tag_of(3);
  unique.unique = true;
  testing_dbf::write_file(dir / "t.ntx", testing_index::build_ntx(unique).bytes);
  testing_dbf::write_file(dir / "t.ndx", testing_index::build_ndx(tag_of(5)).bytes);
  const testing_dbf::ToolResult r = testing_dbf::run_tool({"t.dbf", "/D"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(index_lines(r.out),
            Lines{"index t.ntx: 3 keys for 5 records, as a unique tag may hold"});
}

TEST(IndexCheck, TheMissingProductionIndexStaysTheHeaderChecksLine) {
  TempDir dir;
  testing_dbf::write_file(dir / "t.dbf", table_bytes(5, 0x01));
  testing_dbf::write_file(dir / "t.ndx", testing_index::build_ndx(tag_of(5)).bytes);
  const testing_dbf::ToolResult r = testing_dbf::run_tool({"t.dbf", "/D"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(
                std::string(kHeaderLabel) +
                "production index flag set, but no index file t.mdx beside the table (repair: /F)"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(index_lines(r.out).empty()) << r.out;
}

// Without /D a damaged index beside the table changes nothing in the report.
TEST(IndexCheck, WithoutSlashDTheReportIsAsWithoutTheIndex) {
  TempDir dir;
  testing_dbf::write_file(dir / "t.dbf", table_bytes(5, 0x00));
  const testing_dbf::ToolResult alone = testing_dbf::run_tool({"t.dbf"}, dir.path());
  testing_dbf::write_file(dir / "t.ndx", Bytes(700, 0xFF));
  const testing_dbf::ToolResult beside = testing_dbf::run_tool({"t.dbf"}, dir.path());
  EXPECT_EQ(beside.status, alone.status);
  EXPECT_EQ(beside.out, alone.out);
  EXPECT_EQ(beside.err, alone.err);
}

// Every kind of run, each beside every kind of index, sound and damaged
// (the production index is cut in its header), and one of another name
// that /I names: not one index byte changes and no index file is made; of
// the table, /F /P clears the flag and /F alone keeps it.
TEST(IndexCheck, NoRunWritesAnIndexFile) {
  TempDir dir;
  std::map<std::string, Bytes> indexes;
  indexes["t.ndx"] = testing_index::build_ndx(tag_of(5)).bytes;
  indexes["T.NTX"] = testing_index::build_ntx(tag_of(4)).bytes;
  indexes["t.mdx"] = Bytes(300, 0x00);
  indexes["t.cdx"] = testing_index::build_cdx({tag_of(7)}).bytes;
  indexes["t.idx"] = Bytes(1500, 0xFF);
  indexes["other.ndx"] = testing_index::build_ndx(tag_of(6)).bytes;
  for (const char* switches :
       {"/D", "/C /D", "/C /Onew.dbf", "/C /Onew.dbf /J2 /Iother.ndx", "/R3 /C /Iother.ndx", "/R?",
        "/F", "/F /P", "/F /P /C /Iother.ndx", "/F /C", "/D /Iother.ndx", "/C /Hcopy.dbf"}) {
    SCOPED_TRACE(switches);
    Bytes table = table_bytes(5, 0x01);
    table.at(table.size() - 5) = 0x01;  // a byte of the last field of the last record
    testing_dbf::write_file(dir / "t.dbf", table);
    testing_dbf::write_file(dir / "copy.dbf", table_bytes(5, 0x01));
    for (const auto& [name, bytes] : indexes) testing_dbf::write_file(dir / name, bytes);
    std::vector<std::string> args{"t.dbf"};
    std::istringstream words(switches);
    for (std::string w; words >> w;) args.push_back(w);
    const testing_dbf::ToolResult r = testing_dbf::run_tool(args, dir.path());
    EXPECT_NE(r.status, 2) << r.out << r.err;
    for (const auto& [name, bytes] : indexes)
      EXPECT_EQ(testing_dbf::read_file(dir / name), bytes) << name;
    const std::string asked = switches;
    const uint8_t flags = testing_dbf::read_file(dir / "t.dbf").at(28);
    if (asked.starts_with("/F /P /C")) {
      EXPECT_EQ(flags, 0);
    } else if (asked == "/F /C") {
      EXPECT_EQ(flags, 1);
    }
    for (const std::string& entry : testing_dbf::dir_entries(dir.path())) {
      const std::string stem = fs::path(entry).stem().string();
      // The table, a copy /I names an index with, a new one of /O, and the
      // undo file of a repair in place.
      EXPECT_TRUE(indexes.count(entry) != 0 || entry == "t.dbf" || entry == "copy.dbf" ||
                  entry == "t.dbf.undo" || stem == "new")
          << entry;
    }
    std::error_code ignored;
    fs::remove(dir / "new.dbf", ignored);
    fs::remove(dir / "t.dbf.undo", ignored);  // the next run's table is another
  }
}

TEST(IndexCheck, JudgesARealStaleIndexBesideItsTable) {
  const fs::path corpus = testing_dbf::index_corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "index corpus not found";
  TempDir dir;
  for (const char* name : {"INVENT.DBF", "INVENT.CDX"}) {
    fs::copy_file(corpus / "MPSystemsServices_CodeBase-for-DBF" / name, dir / name);
  }
  const testing_dbf::ToolResult r = testing_dbf::run_tool({"INVENT.DBF", "/D"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(index_lines(r.out),
            (Lines{"index INVENT.CDX: record 5 beyond the table's 4 records (rebuild the index)",
                   "index INVENT.CDX: record 6 beyond the table's 4 records (rebuild the index)",
                   "index INVENT.CDX: 6 keys for 4 records (rebuild the index)"}));
}

}  // namespace
