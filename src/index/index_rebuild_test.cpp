// The indexes and tags a repair leaves behind, named from what it changed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/index_file.h"

namespace {

using Names = std::vector<std::string>;

IndexTag tag(const char* name, const char* key, const char* for_expression = "") {
  IndexTag t;
  t.name = name;
  t.key_expression = key;
  t.for_expression = for_expression;
  t.judged = true;
  return t;
}

IndexReport index(const char* file, std::vector<IndexTag> tags, bool production = false) {
  IndexReport r;
  r.file = file;
  r.kind = IndexKind::kCdx;
  r.production = production;
  r.readable = true;
  r.tags = std::move(tags);
  return r;
}

IndexReport unread(const char* file) {
  IndexReport r = index(file, {});
  r.readable = false;
  return r;
}

// A production index of four tags, a stand-alone index of one, and an index
// that could not be read.
std::vector<IndexReport> indexes() {
  return {index("t.cdx",
                {tag("BYNAME", "UPPER(NAME)"), tag("BYCITY", "T->CITY+DTOS(JOINED)"),
                 tag("LIVE", "AMOUNT", ".NOT.DELETED()"), tag("DEPT", "departmentname")},
                true),
          index("t.ndx", {tag("", "STR(AMOUNT,8,2)")}), unread("broken.ntx")};
}

struct RebuildCase {
  const char* what;
  IndexChange change;
  // Each index named: file, then its tags, "(all)" after them when whole.
  std::vector<Names> named;
};

class Rebuilds : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(Rebuilds, NameTheIndexesTheChangeReaches) {
  std::vector<Names> named;
  for (const IndexRebuild& r : index_rebuilds(indexes(), GetParam().change)) {
    Names line{r.file};
    line.insert(line.end(), r.tags.begin(), r.tags.end());
    if (r.whole) line.push_back("(all)");
    named.push_back(line);
  }
  EXPECT_EQ(named, GetParam().named);
}

IndexChange fields(Names names) {
  IndexChange c;
  c.fields_changed = std::move(names);
  return c;
}

IndexChange count() {
  IndexChange c;
  c.count_changed = true;
  return c;
}

IndexChange deletions(std::vector<int64_t> records) {
  IndexChange c;
  c.deletion_changed = std::move(records);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Rebuilds,
    ::testing::Values(
        RebuildCase{"nothing", IndexChange{}, {}},
        // A count that changed leaves every index behind, every tag of it.
        RebuildCase{"count",
                    count(),
                    {{"t.cdx", "BYNAME", "BYCITY", "LIVE", "DEPT", "(all)"},
                     {"t.ndx", "", "(all)"},
                     {"broken.ntx", "(all)"}}},
        // A field's bytes: the tags whose key or FOR names it, in any letter
        // case and behind an alias.
        RebuildCase{"key field", fields({"city"}), {{"t.cdx", "BYCITY"}, {"broken.ntx", "(all)"}}},
        RebuildCase{"field in two indexes",
                    fields({"AMOUNT"}),
                    {{"t.cdx", "LIVE"}, {"t.ndx", "", "(all)"}, {"broken.ntx", "(all)"}}},
        RebuildCase{"field no tag names", fields({"NOTES"}), {{"broken.ntx", "(all)"}}},
        // Visual FoxPro's long field name, of which the table keeps ten characters.
        RebuildCase{
            "long name", fields({"DEPARTMENT"}), {{"t.cdx", "DEPT"}, {"broken.ntx", "(all)"}}},
        RebuildCase{"every field of the tags",
                    fields({"NAME", "CITY", "AMOUNT", "DEPARTMENT"}),
                    {{"t.cdx", "BYNAME", "BYCITY", "LIVE", "DEPT", "(all)"},
                     {"t.ndx", "", "(all)"},
                     {"broken.ntx", "(all)"}}},
        // A deletion flag reaches only the tags whose expressions ask for it.
        RebuildCase{"deletion flag", deletions({7}), {{"t.cdx", "LIVE"}, {"broken.ntx", "(all)"}}}),
    [](const ::testing::TestParamInfo<RebuildCase>& p) {
      std::string name = p.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

// Why each index is named: the count, a file not read, the changed fields
// its concerned tags name (in the change's order), the deletion flag.
TEST(Rebuilds, SayWhy) {
  IndexChange change = fields({"DEPARTMENT", "city", "NOTES", "AMOUNT"});
  change.deletion_changed = {3, 9};
  const std::vector<IndexRebuild> rebuilds = index_rebuilds(indexes(), change);
  ASSERT_EQ(rebuilds.size(), 3u);
  EXPECT_EQ(rebuilds[0].tags, (Names{"BYCITY", "LIVE", "DEPT"}));
  EXPECT_FALSE(rebuilds[0].whole);  // BYNAME's NAME did not change: not every tag is reached
  EXPECT_EQ(rebuilds[0].fields, (Names{"DEPARTMENT", "city", "AMOUNT"}));
  EXPECT_TRUE(rebuilds[0].deletion);
  EXPECT_FALSE(rebuilds[0].count);
  EXPECT_FALSE(rebuilds[0].unread);
  EXPECT_EQ(rebuilds[1].fields, Names{"AMOUNT"});
  EXPECT_FALSE(rebuilds[1].deletion);
  EXPECT_TRUE(rebuilds[2].unread);
  EXPECT_TRUE(rebuilds[2].fields.empty());

  const std::vector<IndexRebuild> counted = index_rebuilds(indexes(), count());
  for (const IndexRebuild& r : counted) {
    EXPECT_TRUE(r.count) << r.file;
    EXPECT_TRUE(r.fields.empty()) << r.file;
  }
}

// A tag whose key expression could not be read is reached by every field
// and by a deletion flag, and names the fields that changed.
TEST(Rebuilds, ATagOfNoKeyExpressionIsReachedByAnyChange) {
  const std::vector<IndexReport> unknown{index("u.cdx", {tag("A", "NAME"), tag("B", "")})};
  const std::vector<IndexRebuild> by_field = index_rebuilds(unknown, fields({"NOTES"}));
  ASSERT_EQ(by_field.size(), 1u);
  EXPECT_EQ(by_field[0].tags, Names{"B"});
  EXPECT_EQ(by_field[0].fields, Names{"NOTES"});
  const std::vector<IndexRebuild> by_flag = index_rebuilds(unknown, deletions({1}));
  ASSERT_EQ(by_flag.size(), 1u);
  EXPECT_EQ(by_flag[0].tags, Names{"B"});
  EXPECT_TRUE(by_flag[0].deletion);
}

TEST(Rebuilds, KeepTheProductionMark) {
  const std::vector<IndexRebuild> rebuilds = index_rebuilds(indexes(), count());
  ASSERT_EQ(rebuilds.size(), 3u);
  EXPECT_TRUE(rebuilds[0].production);
  EXPECT_FALSE(rebuilds[1].production);
}

}  // namespace
