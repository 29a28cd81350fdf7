// The run's index check: the findings of /D, their repairs, and the lines a
// repair gives for the indexes it leaves behind and those it does not carry.

#include "run/index_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/index_builder.h"
#include "support/table_builder.h"
#include "table/dbf_table.h"

namespace {

using Texts = std::vector<std::string>;

// Leaving out `for_expression` gives a tag without a filter, so only its key can tie it to a
// change. `judged` is set by hand because no index file is read here.
IndexTag tag(const char* name, const char* key, const char* for_expression = "") {
  IndexTag t;
  t.name = name;
  t.key_expression = key;
  t.for_expression = for_expression;
  t.judged = true;
  return t;
}

// The report is built as though the file had been opened and read, so the line tests need no files
// on disk. A caller that wants an unread index has to turn `readable` off afterwards, as check()
// does.
IndexReport index(const char* file, std::vector<IndexTag> tags, bool production = false) {
  IndexReport r;
  r.file = file;
  r.production = production;
  r.readable = true;
  r.tags = std::move(tags);
  return r;
}

// A production index of three tags in a folder, a stand-alone one, and one
// that could not be read.
IndexCheck check() {
  // The expected texts rest on these expressions: NAME is in the keys of BYNAME and BYCITY, CITY
  // in that of BYCITY alone, and AMOUNT in those of LIVE and t.ndx. Only LIVE mentions DELETED(),
  // so only it hangs on deletion flags. The folder in "dir/t.cdx" shows that findings give the
  // base name alone.
  IndexCheck c;
  IndexReport unread = index("broken.ntx", {});
  unread.readable = false;
  c.indexes = {index("dir/t.cdx",
                     {tag("BYNAME", "UPPER(NAME)"), tag("BYCITY", "CITY+NAME"),
                      tag("LIVE", "AMOUNT", ".NOT.DELETED()")},
                     true),
               index("t.ndx", {tag("", "STR(AMOUNT,8,2)")}), unread};
  return c;
}

// `texts` holds every line expected, in the order of the indexes in check(); an empty list means
// that no index is left behind.
struct LinesCase {
  const char* what;
  IndexChange change;
  bool new_table;
  Texts texts;
};

// `deleted` holds the numbers of the records whose deletion flag changed, not a count: {4, 9, 12}
// is told as 3 records, {7} as record 7.
IndexChange change_of(Texts fields, std::vector<int64_t> deleted = {}, bool count = false) {
  IndexChange c;
  c.fields_changed = std::move(fields);
  c.deletion_changed = std::move(deleted);
  c.count_changed = count;
  return c;
}

class RebuildLines : public ::testing::TestWithParam<LinesCase> {};

// The tags are named only where some of a file's are left behind; the
// reason follows: the count, a file not read, the fields, the flags.
TEST_P(RebuildLines, NameEachIndexAndWhy) {
  IndexRepairChange repair;
  repair.change = GetParam().change;
  // Both counts are set for every case, yet they appear in a text only where `count_changed` is
  // true. The case "nothing" has 201 and 198 too and still expects no line.
  repair.count_before = 201;
  repair.count_after = 198;
  repair.new_table = GetParam().new_table;
  Texts texts;
  for (const Finding& f : index_rebuild_findings(check(), repair)) {
    EXPECT_EQ(f.code, "index.rebuild");
    EXPECT_EQ(f.repair, Repair::kRebuildIndex);
    EXPECT_EQ(f.severity, Severity::kDamage);
    texts.push_back(f.text);
  }
  // Comparing the whole list also catches a surplus line, a missing one and a wrong order.
  EXPECT_EQ(texts, GetParam().texts);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RebuildLines,
    ::testing::Values(
        LinesCase{"nothing", {}, false, {}},
        LinesCase{"count",
                  change_of({}, {}, true),
                  false,
                  {"production index t.cdx: record count 201 -> 198",
                   "index t.ndx: record count 201 -> 198", "index broken.ntx: record count 201 -> 198"}},
        LinesCase{"one tag's field",
                  change_of({"CITY"}),
                  false,
                  {"production index t.cdx, tag BYCITY: field CITY changed",
                   "index broken.ntx: not read, so no repair is known to leave it as it was"}},
        LinesCase{"two tags' field",
                  change_of({"NAME", "NOTES"}),
                  false,
                  {"production index t.cdx, tags BYNAME and BYCITY: field NAME changed",
                   "index broken.ntx: not read, so no repair is known to leave it as it was"}},
        LinesCase{"every tag, fields and flags",
                  change_of({"AMOUNT", "NAME"}, {4, 9, 12}),
                  false,
                  {"production index t.cdx: fields AMOUNT and NAME and the deletion flags of 3 "
                   "records changed",
                   "index t.ndx: field AMOUNT changed",
                   "index broken.ntx: not read, so no repair is known to leave it as it was"}},
        LinesCase{"one flag",
                  change_of({}, {7}),
                  false,
                  {"production index t.cdx, tag LIVE: deletion flag of record 7 changed",
                   "index broken.ntx: not read, so no repair is known to leave it as it was"}},
        LinesCase{"into a new table",
                  change_of({"AMOUNT"}),
                  true,
                  {"production index t.cdx, tag LIVE: field AMOUNT changed in the new table",
                   "index t.ndx: field AMOUNT changed in the new table",
                   "index broken.ntx: not read, so no repair is known to leave it as it was in "
                   "the new table"}}),
    [](const ::testing::TestParamInfo<LinesCase>& p) {
      // GoogleTest takes only letters, digits and underscores in a parameter name, and each name
      // must be unique. "one tag's field" becomes "one_tag_s_field"; a description with other
      // punctuation needs its character added to the condition below.
      std::string name = p.param.what;
      for (char& c : name) {
        if (c == ' ' || c == ',' || c == '\'') c = '_';
      }
      return name;
    });

TEST(RebuildLines, CarryTheCountsAndTheOneField) {
  IndexRepairChange repair;
  repair.change = change_of({}, {}, true);
  repair.count_before = 10;
  repair.count_after = 12;
  const std::vector<Finding> counted = index_rebuild_findings(check(), repair);
  ASSERT_FALSE(counted.empty());
  // `found` carries the count after the repair and `expected` the one before it, matching "10 ->
  // 12" in the text.
  EXPECT_EQ(counted[0].found, 12);
  EXPECT_EQ(counted[0].expected, 10);
  repair.change = change_of({"CITY"});
  const std::vector<Finding> field = index_rebuild_findings(check(), repair);
  ASSERT_FALSE(field.empty());
  EXPECT_EQ(field[0].field, "CITY");
  // A changed field has no number to tell, so `found` stays unset rather than 0.
  EXPECT_FALSE(field[0].found.has_value());
}

TEST(NotCarried, OneNoteForEachIndex) {
  Texts texts;
  // No change is passed in: the unread index gets its note like the others, and the notes ask for
  // no repair.
  for (const Finding& f : index_not_carried_findings(check())) {
    EXPECT_EQ(f.code, "index.not_carried");
    EXPECT_EQ(f.severity, Severity::kNote);
    EXPECT_EQ(f.repair, Repair::kNone);
    texts.push_back(f.text);
  }
  EXPECT_EQ(texts, (Texts{"production index t.cdx not carried", "index t.ndx not carried",
                          "index broken.ntx not carried"}));
}

// A production index damaged beyond reading is cleared by /F /P, not
// rebuilt from inside its program, which cannot open the table; a
// stand-alone one beyond reading, or a production one whose tree only is
// damaged, is rebuilt.
TEST(IndexCheckTable, AProductionIndexBeyondReadingNamesFAndP) {
  struct Case {
    const char* what;
    const char* file;
    uint8_t flags;
    bool cut_header;
    Repair repair;
    bool unusable;
  };
  // The first and third rows have the same cut file and differ only in the table's flag byte, so
  // the flag alone decides between clearing and rebuilding. The second keeps the flag but leaves
  // the header whole.
  const Case cases[] = {
      {"production, header cut", "t.mdx", 0x01, true, Repair::kHeaderFixClearIndex, true},
      {"production, tree cut", "t.mdx", 0x01, false, Repair::kRebuildIndex, false},
      {"no flag, header cut", "t.mdx", 0x00, true, Repair::kRebuildIndex, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps the index of the case before from lying beside this table.
    testing_dbf::TempDir dir;
    testing_dbf::TableSpec spec = testing_dbf::customers_spec(5);
    spec.production_mdx = c.flags;
    testing_dbf::write_file(dir / "t.dbf", testing_dbf::build_table(spec));
    testing_index::TagShape shape;
    shape.records = testing_index::records_up_to(5);
    // Two keys to a page spread the five records over several pages, giving the file a tree with
    // more than one leaf to lose.
    shape.per_page = 2;
    testing_index::Bytes bytes = testing_index::build_mdx({shape}).bytes;
    // 100 bytes leave only a fragment of the header; taking 512 bytes off the end leaves the start
    // of the file as built and damages what comes last.
    bytes.resize(c.cut_header ? 100 : bytes.size() - 512);
    testing_dbf::write_file(dir / c.file, bytes);
    DbfTable* table = dbf_new();
    ASSERT_EQ(dbf_open(table, (dir / "t.dbf").string().c_str(), 0), 0);
    const IndexCheck got = index_check_table(table, {}, true);
    // The table is closed before the assertions, since a failed ASSERT leaves the test at once and
    // would skip the cleanup. The result is therefore read after the table is gone.
    dbf_close(table);
    dbf_free(table);
    ASSERT_FALSE(got.findings.empty());
    EXPECT_TRUE(got.damage);
    EXPECT_EQ(got.findings.front().repair, c.repair) << got.findings.front().text;
    EXPECT_EQ(!got.unusable_production.empty(), c.unusable);
    // An index that cannot be read still has its place in the list, which is how a repair can name
    // it later.
    EXPECT_EQ(got.indexes.size(), 1u);
  }
}

// An index named by /I is judged, whatever its base name, with none beside.
TEST(IndexCheckTable, JudgesAFileNamedWithNoneBeside) {
  testing_dbf::TempDir dir;
  testing_dbf::write_file(dir / "t.dbf", testing_dbf::build_table(testing_dbf::customers_spec(5)));
  testing_index::TagShape shape;
  // One record more than the table's five, so the index holds a key for record 6, which does not
  // exist.
  shape.records = testing_index::records_up_to(6);
  testing_dbf::write_file(dir / "other.ndx", testing_index::build_ndx(shape).bytes);
  DbfTable* table = dbf_new();
  ASSERT_EQ(dbf_open(table, (dir / "t.dbf").string().c_str(), 0), 0);
  // other.ndx already lies in the same folder here, but its base name differs from t.dbf, so it is
  // not picked up until it is named.
  const IndexCheck none = index_check_table(table, {}, true);
  const IndexCheck named = index_check_table(table, {(dir / "other.ndx").string()}, true);
  dbf_close(table);
  dbf_free(table);
  EXPECT_TRUE(none.indexes.empty());
  ASSERT_EQ(named.indexes.size(), 1u);
  EXPECT_TRUE(named.damage);
  Texts texts;
  for (const Finding& f : named.findings) texts.push_back(f.text);
  // The one surplus key gives two findings: first the record number out of range, then the total
  // of 6 keys against 5 records.
  EXPECT_EQ(texts, (Texts{"index other.ndx: record 6 beyond the table's 5 records",
                          "index other.ndx: 6 keys for 5 records"}));
}

}  // namespace
