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

TEST(Rebuilds, KeepTheProductionMark) {
  const std::vector<IndexRebuild> rebuilds = index_rebuilds(indexes(), count());
  ASSERT_EQ(rebuilds.size(), 3u);
  EXPECT_TRUE(rebuilds[0].production);
  EXPECT_FALSE(rebuilds[1].production);
}

}  // namespace
