// The index files found beside a table, what a table tells the judge, and
// that judging writes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "support/corpus.h"
#include "support/file_slots.h"
#include "support/index_builder.h"
#include "support/table_builder.h"
#include "table/dbf_table.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::TempDir;

// A small sound index of each kind, of three keys.
testing_index::Bytes index_bytes(IndexKind kind) {
  // Every kind is built from the same one-tag shape. The .mdx and .cdx builders take a list of
  // tags, so there the shape goes in as a list of one.
  testing_index::TagShape tag;
  tag.records = testing_index::records_up_to(3);
  switch (kind) {
    case IndexKind::kNdx:
      return testing_index::build_ndx(tag).bytes;
    case IndexKind::kNtx:
      return testing_index::build_ntx(tag).bytes;
    case IndexKind::kMdx:
      return testing_index::build_mdx({tag}).bytes;
    case IndexKind::kCdx:
      return testing_index::build_cdx({tag}).bytes;
    case IndexKind::kIdx:
      return testing_index::build_idx(tag, true).bytes;
  }
  // Reached only when the value matches none of the cases above; the caller then gets an empty
  // vector, not a sound index.
  return {};
}

// Fills in the table's facts by hand, without opening a table, so a test can pair any version and
// flag byte with any file name. The record count of 3 matches the three keys of index_bytes():
// change one without the other and sound indexes start to report more or fewer keys than records.
IndexTable table_in(const TempDir& dir, const char* name, uint8_t version, uint8_t flags) {
  IndexTable table;
  table.file = (dir / name).string();
  table.version = version;
  table.flags = flags;
  table.record_count = 3;
  return table;
}

void place(const TempDir& dir, const char* name) {
  const auto kind = index_kind_of_name(name);
  ASSERT_TRUE(kind.has_value()) << name;
  testing_dbf::write_file(dir / name, index_bytes(*kind));
}

// The file names found, production first, each with "*" when production.
std::vector<std::string> found(const IndexSearch& search) {
  std::vector<std::string> names;
  for (const IndexFileRef& ref : search.files) {
    names.push_back(fs::path(ref.file).filename().string() + (ref.production ? "*" : ""));
  }
  return names;
}

// Turns each finding into "code file detail", with the folder stripped so that the text does not
// depend on the temporary path. A missing production index of Data.DBF reads
// "index.production_missing Data.mdx .mdx".
std::vector<std::string> problems(const IndexSearch& search) {
  std::vector<std::string> codes;
  for (const IndexFinding& f : search.findings) {
    codes.push_back(std::string(index_problem_code(f.problem)) + " " +
                    fs::path(f.index_file).filename().string() + " " + f.detail);
  }
  return codes;
}

using Names = std::vector<std::string>;

// The files here are empty, because finding goes by names and leaves the contents to the judge.
// The expected list is in byte order, where capitals sort before small letters: "T.NDX", "T.mdx",
// then "t.Ntx", "t.cdx", "t.idx".
TEST(IndexFindBeside, FindsEveryKindOfTheTablesNameInAnyLetterCase) {
  TempDir dir;
  testing_dbf::write_file(dir / "T.DBF", {});
  for (const char* name :
       {"T.NDX", "t.Ntx", "t.idx", "T.mdx", "t.cdx", "other.ndx", "tt.ndx", "t.txt", "t.dbt"}) {
    testing_dbf::write_file(dir / name, {});
  }
  // Folders with names close to an index file's. Their extensions are ".d" and ".IDX2", neither of
  // which is an index extension.
  fs::create_directory(dir / "t.ntx.d");
  fs::create_directory(dir / "T.IDX2");
  // Not flagged: the .mdx and .cdx are stand-alone indexes like the rest.
  const IndexSearch search = index_find_beside(table_in(dir, "T.DBF", 0x03, 0x00));
  EXPECT_EQ(found(search), (Names{"T.NDX", "T.mdx", "t.Ntx", "t.cdx", "t.idx"}));
  EXPECT_TRUE(search.findings.empty());
}

// One row of the table below: the facts given to the search and what it must answer. Rows are
// aggregates filled in by position, so a new field has to go into each row at the same place.
struct ProductionCase {
  const char* what;
  const char* table;
  uint8_t version;
  uint8_t flags;
  // Written by place(), so each name needs an index extension.
  std::vector<const char*> beside;
  Names files;     // found, "*" marking the production index
  Names findings;  // code and file
};

class IndexProduction : public ::testing::TestWithParam<ProductionCase> {};

// The table file itself is empty: version and flags reach the search through table_in(), not from
// the file. Files and findings are compared whole and in order, so an extra note fails a row as
// surely as a lacking one.
TEST_P(IndexProduction, FollowsByte28AndTheVersion) {
  const ProductionCase& c = GetParam();
  TempDir dir;
  testing_dbf::write_file(dir / c.table, {});
  for (const char* name : c.beside) place(dir, name);
  const IndexSearch search = index_find_beside(table_in(dir, c.table, c.version, c.flags));
  EXPECT_EQ(found(search), c.files);
  EXPECT_EQ(problems(search), c.findings);
}

// The lowest bit of the flags is what counts: with version 0x30, flags 0x03 make t.cdx the
// production index and 0x02 do not. The version then picks the extension looked for, .mdx for 0x03
// and 0x8B, .cdx for 0x30, 0x31 and 0xF5, while the .dbc table gets .dcx. The last argument turns
// the first field into the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexProduction,
    ::testing::Values(
        ProductionCase{
            "dBASE_mdx", "t.dbf", 0x03, 0x01, {"T.MDX", "t.ndx"}, {"T.MDX*", "t.ndx"}, {}},
        ProductionCase{"dBASE_IV_mdx", "t.dbf", 0x8B, 0x01, {"t.mdx"}, {"t.mdx*"}, {}},
        ProductionCase{"FoxPro_cdx", "t.dbf", 0xF5, 0x01, {"t.CDX"}, {"t.CDX*"}, {}},
        ProductionCase{"Visual_FoxPro_flags", "t.dbf", 0x30, 0x03, {"t.cdx"}, {"t.cdx*"}, {}},
        // Visual FoxPro's memo bit alone is no production index.
        ProductionCase{"Visual_FoxPro_memo_bit", "t.dbf", 0x30, 0x02, {"t.cdx"}, {"t.cdx"}, {}},
        ProductionCase{"database_container", "db.dbc", 0x30, 0x07, {"DB.DCX"}, {"DB.DCX*"}, {}},
        // The other kind beside a flagged table: judged stand-alone, with a note.
        ProductionCase{"FoxPro_index_beside_dBASE",
                       "t.dbf",
                       0x03,
                       0x01,
                       {"t.cdx"},
                       {"t.cdx"},
                       {"index.other_kind t.cdx .mdx"}},
        ProductionCase{"both_kinds",
                       "t.dbf",
                       0x30,
                       0x01,
                       {"t.cdx", "t.mdx"},
                       {"t.cdx*", "t.mdx"},
                       {"index.other_kind t.mdx .cdx"}},
        ProductionCase{"missing",
                       "Data.DBF",
                       0x03,
                       0x01,
                       {"data.ndx"},
                       {"data.ndx"},
                       {"index.production_missing Data.mdx .mdx"}},
        ProductionCase{
            "missing_FoxPro", "t.dbf", 0x31, 0x01, {}, {}, {"index.production_missing t.cdx .cdx"}},
        // dBASE II's byte 28 is no flag.
        ProductionCase{"dBASE_II", "t.dbf", 0x02, 0x01, {"t.ndx"}, {"t.ndx"}, {}},
        ProductionCase{"not_flagged", "t.dbf", 0x03, 0x00, {}, {}, {}}),
    [](const ::testing::TestParamInfo<ProductionCase>& p) { return std::string(p.param.what); });

// The table is flagged and its version wants an .mdx, but only a .cdx lies beside it. That gives
// one kOtherKind note, which must end up with the .cdx report and not with the table.
TEST(IndexJudgeTable, JudgesThoseBesideAndThoseNamedAndKeepsEachNoteWithItsFile) {
  TempDir dir;
  testing_dbf::write_file(dir / "t.dbf", {});
  place(dir, "t.cdx");
  place(dir, "t.ndx");
  place(dir, "byname.ntx");
  testing_dbf::write_file(dir / "notes.txt", {1, 2, 3});
  // Taken before judging and compared after it, so a slot left open by any of the four files, read
  // or refused, shows up as a difference.
  const int16_t streams = fs_open_count();
  const IndexTableReport report =
      index_judge_table(table_in(dir, "t.dbf", 0x03, 0x01),
                        {(dir / "byname.ntx").string(), (dir / "notes.txt").string()});
  EXPECT_EQ(fs_open_count(), streams);
  // Two found beside the table, two named. An ASSERT, because the lookups below need the reports
  // to be there.
  ASSERT_EQ(report.indexes.size(), 4u);
  EXPECT_TRUE(report.findings.empty());
  // The pointers lead into report.indexes, which is const and outlives the map, so they stay
  // valid.
  std::map<std::string, const IndexReport*> by_name;
  for (const IndexReport& r : report.indexes) by_name[fs::path(r.file).filename().string()] = &r;
  ASSERT_EQ(by_name.count("t.cdx"), 1u);
  const IndexReport& cdx = *by_name["t.cdx"];
  // The note is the sole finding, so the index was also judged in full and nothing else was held
  // against it.
  ASSERT_EQ(cdx.findings.size(), 1u);
  EXPECT_EQ(cdx.findings[0].problem, IndexProblem::kOtherKind);
  EXPECT_EQ(cdx.tags.size(), 1u);
  EXPECT_FALSE(by_name["t.ndx"]->damaged());
  EXPECT_EQ(by_name["byname.ntx"]->kind, IndexKind::kNtx);
  EXPECT_FALSE(by_name["byname.ntx"]->damaged());
  // Three keys against the three records of table_in(), which is why the count comparison stays
  // silent.
  EXPECT_EQ(by_name["byname.ntx"]->tags.front().key_count, 3);
  // A named file of no index kind is not read, which is no pass.
  EXPECT_TRUE(by_name["notes.txt"]->damaged());
  // The table has no finding of its own here; the damage comes up from the report on notes.txt.
  EXPECT_TRUE(report.damaged());
}

// A file named that is one found beside the table, under another spelling
// of its path, or named twice, is judged once.
TEST(IndexJudgeTable, JudgesAFileNamedAgainOnce) {
  TempDir dir;
  testing_dbf::write_file(dir / "t.dbf", {});
  place(dir, "t.ndx");
  place(dir, "other.ntx");
  // The folder has to exist, because the path below is resolved through it before the two files
  // can be compared.
  fs::create_directory(dir / "sub");
  // Differs as a string from the path the search gives for t.ndx, so only a look at the file
  // system can tell that both are one file.
  const std::string beside = (dir / "sub" / ".." / "t.ndx").string();
  const std::string other = (dir / "other.ntx").string();
  const IndexTableReport report = index_judge_table(
      table_in(dir, "t.dbf", 0x03, 0x00), {beside, other, (dir / "." / "other.ntx").string()});
  std::vector<std::string> files;
  for (const IndexReport& r : report.indexes) files.push_back(fs::path(r.file).filename().string());
  // Found files come first, then named ones in the order given. The first and third names drop out
  // as repeats of t.ndx and other.ntx.
  EXPECT_EQ(files, (std::vector<std::string>{"t.ndx", "other.ntx"}));
}

// There is no report on a file that is not there, so the finding has no index to go to and stays
// with the table. Its severity is damage, hence damaged() with an empty list of indexes.
TEST(IndexJudgeTable, AMissingProductionIndexIsTheTablesFinding) {
  TempDir dir;
  testing_dbf::write_file(dir / "t.dbf", {});
  const IndexTableReport report = index_judge_table(table_in(dir, "t.dbf", 0x8B, 0x01));
  EXPECT_TRUE(report.indexes.empty());
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].problem, IndexProblem::kProductionMissing);
  EXPECT_TRUE(report.damaged());
}

TEST(IndexTableOf, ReadsTheFilesOwnVersionAndFlagsAndCountsDeletedRecords) {
  TempDir dir;
  testing_dbf::TableSpec shape = testing_dbf::customers_spec(6, 0x30);
  // This byte of the header comes back as the flags, checked as 0x03 below.
  shape.production_mdx = 0x03;
  // The first byte of a record is its deletion mark, and '*' means deleted: two of the six
  // records.
  shape.records[1][0] = '*';
  shape.records[4][0] = '*';
  testing_dbf::write_file(dir / "c.dbf", testing_dbf::build_table(shape));
  DbfTable* table = dbf_new();
  ASSERT_EQ(dbf_open(table, (dir / "c.dbf").string().c_str(), 0), 0);
  // A /V switch changes only the handle's version.
  dbf_set_version(table, 0x03);
  // The second argument asks for the deleted records to be counted; without it the count stays -1,
  // meaning unknown.
  const IndexTable facts = index_table_of(table, true);
  const IndexTable uncounted = index_table_of(table, false);
  // The handle goes before the facts are checked, so they must not lean on it.
  dbf_close(table);
  dbf_free(table);
  EXPECT_EQ(facts.version, 0x30);
  EXPECT_EQ(facts.flags, 0x03);
  EXPECT_EQ(facts.record_count, 6);
  EXPECT_EQ(facts.deleted_count, 2);
  EXPECT_EQ(facts.fields, (Names{"NAME", "CITY", "AMOUNT", "JOINED"}));
  EXPECT_EQ(uncounted.deleted_count, -1);
}

// The header claims nine records where the shape holds four. The claimed count is kept as it is,
// but a count of deleted ones over part of the records would mislead, so it is -1. describe_tag()
// then treats a FOR condition on deletion as one whose key count it cannot foretell.
TEST(IndexTableOf, LeavesTheDeletedRecordsUnknownWhenTheFileEndsBeforeTheCount) {
  TempDir dir;
  testing_dbf::TableSpec shape = testing_dbf::customers_spec(4);
  shape.record_count = 9;
  testing_dbf::write_file(dir / "c.dbf", testing_dbf::build_table(shape));
  DbfTable* table = dbf_new();
  ASSERT_EQ(dbf_open(table, (dir / "c.dbf").string().c_str(), 0), 0);
  const IndexTable facts = index_table_of(table, true);
  dbf_close(table);
  dbf_free(table);
  EXPECT_EQ(facts.record_count, 9);
  EXPECT_EQ(facts.deleted_count, -1);
}

// Judging opens index files for reading only: every byte of every index file
// stays as it was, each file read-only, so that a write could not even begin.
TEST(IndexJudgeTable, LeavesEveryIndexFileOfAFolderByteForByteAsItWas) {
  TempDir dir;
  std::vector<fs::path> tables;
  const fs::path corpus = testing_dbf::index_corpus_dir();
  if (!corpus.empty()) {
    for (const char* folder : {"X-Sharp_XSharpPublic", "MPSystemsServices_CodeBase-for-DBF"}) {
      for (const auto& entry : fs::directory_iterator(corpus / folder)) {
        // The test works on copies, so the change of permissions below does not touch the corpus.
        fs::copy_file(entry.path(), dir.path() / entry.path().filename());
      }
    }
  } else {
    // Without the corpus, a table of the builder's with one index of each kind.
    testing_dbf::write_file(dir / "t.dbf",
                            testing_dbf::build_table(testing_dbf::customers_spec(3)));
    for (const char* name : {"t.ndx", "t.ntx", "t.mdx", "t.cdx", "t.idx"}) place(dir, name);
  }
  std::map<fs::path, testing_dbf::Bytes> before;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const fs::path& file = entry.path();
    if (index_kind_of_name(file.string()).has_value()) {
      before[file] = testing_dbf::read_file(file);
      // Without an option fs::permissions replaces the old bits, which takes the write permission
      // away.
      fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    std::string extension = file.extension().string();
    // The extension is lowered so that a table named .DBF is found too. The cast to unsigned char
    // matters: tolower() is undefined for negative values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".dbf") tables.push_back(file);
  }
  // With no index file the comparisons below would pass without having checked anything.
  ASSERT_FALSE(before.empty());
  const std::vector<std::string> entries = testing_dbf::dir_entries(dir.path());
  std::vector<std::string> all;
  // Each table is judged with the whole list of index files, its own or not, so files that do not
  // fit their table go through the judge as well.
  for (const auto& [file, bytes] : before) all.push_back(file.string());
  int judged = 0;
  for (const fs::path& file : tables) {
    DbfTable* table = dbf_new();
    ASSERT_EQ(dbf_open(table, file.string().c_str(), 0), 0) << file;
    const IndexTableReport report = index_judge_table(index_table_of(table, true), all);
    judged += static_cast<int>(report.indexes.size());
    dbf_close(table);
    dbf_free(table);
  }
  // One table alone reports on each index file at least once. The check therefore also fails when
  // no table was found, since the sum is then 0 and the map is not empty.
  EXPECT_GE(judged, static_cast<int>(before.size()));
  for (const auto& [file, bytes] : before) {
    EXPECT_EQ(testing_dbf::read_file(file), bytes) << file;
    // Windows refuses to delete a read-only file, so the owner's write permission is put back.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  }
  // Nothing was added beside them either.
  EXPECT_EQ(testing_dbf::dir_entries(dir.path()), entries);
}

}  // namespace
