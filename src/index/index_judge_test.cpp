// The judge over index files built here from the layouts (tests/support/
// index_builder.h): trees of several levels of each kind, sound, and with
// one fault each put into a known page.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/index_layout.h"
#include "support/index_builder.h"

namespace {

using testing_index::BuiltIndex;
using testing_index::Bytes;
using testing_index::put_be32_at;
using testing_index::put_le16_at;
using testing_index::put_le32_at;
using testing_index::TagShape;
namespace layout = index_layout;

// Several tests spell out numbers that rest on this value: a table of 20 leaves records 21, 22 and
// 23 beyond it, a table of 30 has fewer keys than records, and 250 lies well past the count.
// Change it and those figures must change too.
constexpr uint32_t kRecords = 23;

// Describes the table the index is judged against. A `deleted` of -1 means the number of deleted
// records is not known, which is different from 0: with 0, a tag FOR .NOT.DELETED() must hold a
// key for every record.
IndexTable table_of(int64_t records, uint8_t version = 0x03, int64_t deleted = -1) {
  IndexTable table;
  table.file = "t.dbf";
  table.version = version;
  table.record_count = records;
  table.deleted_count = deleted;
  // The key expressions used here name NAME and CITY, so both must be listed for the judge to
  // report them as a tag's key fields.
  table.fields = {"NAME", "CITY", "AMOUNT"};
  return table;
}

// Runs the judge over bytes in memory, with no file on disk. The name is t.idx whatever the kind,
// so `ref.kind` is what tells the layouts apart.
IndexReport judge(const Bytes& bytes, IndexKind kind, const IndexTable& table) {
  IndexMemoryBytes source(bytes.data(), bytes.size());
  IndexFileRef ref;
  ref.file = "t.idx";
  ref.kind = kind;
  return index_judge_bytes(ref, source, table);
}

// Picks out the findings of one problem, in the order the report holds them. The pointers lead
// into `report.findings`, so the report must be a named object that outlives the result; a
// temporary passed here would leave them dangling.
std::vector<const IndexFinding*> findings_of(const IndexReport& report, IndexProblem problem) {
  std::vector<const IndexFinding*> out;
  for (const IndexFinding& f : report.findings) {
    if (f.problem == problem) out.push_back(&f);
  }
  return out;
}

// Writes one line per finding with its code, tag and numbers. The assertions stream it as their
// message, so that a failure shows what the judge did find and not just a wrong count.
std::string codes(const IndexReport& report) {
  std::string text;
  for (const IndexFinding& f : report.findings) {
    text += std::string(index_problem_code(f.problem)) + " tag=" + f.tag +
            " offset=" + std::to_string(f.offset) + " record=" + std::to_string(f.record) +
            " found=" + std::to_string(f.found) + " expected=" + std::to_string(f.expected) + "\n";
  }
  return text;
}

// Each kind as the builder makes it, and where its leaves keep record
// numbers and its interior pages their pointers down.
struct Kind {
  const char* name;
  IndexKind kind;
  // Takes the shape as an argument so that one test can ask for 23 records and another for none.
  std::function<BuiltIndex(const TagShape&)> build;
  // Stores `record` as entry `i`'s record number in the leaf at `leaf`.
  std::function<void(Bytes&, int64_t leaf, std::size_t i, uint32_t record)> set_record;
  // Makes pointer `i` of the interior page at `page` lead to the page at `offset`.
  std::function<void(Bytes&, int64_t page, std::size_t i, int64_t offset)> set_child;
};

// The common starting point: a default tag over records 1 up to `records`. The setters in kinds()
// work out their offsets from this same default shape, so a tree with another key length or page
// filling cannot be damaged through them.
TagShape shape(uint32_t records = kRecords) {
  TagShape s;
  s.records = testing_index::records_up_to(records);
  return s;
}

// Bytes from one .ndx entry to the next: a 4-byte page pointer, a 4-byte record number and the
// key, rounded up to a multiple of 4. A key of 8 gives (8 + 8 + 3) / 4 * 4 = 16, and a key of 10
// gives 20.
std::size_t ndx_entry(const TagShape& s) {
  return (s.key_length + 8u + 3u) / 4u * 4u;
}
// Like the .ndx entry but with one 4-byte number before the key, which is a record number in a
// leaf and a page pointer in an interior page. A key of 8 gives (8 + 4 + 3) / 4 * 4 = 12.
std::size_t mdx_entry(const TagShape& s) {
  return (s.key_length + 4u + 3u) / 4u * 4u;
}
// An .ntx page opens with a 2-byte key count and a list of per_page + 1 offsets of 2 bytes, and
// the entries follow. With 4 keys a page and a key of 8, entry 0 is at 2 + 10 = 12 and entry 1 at
// 12 + 16 = 28. This counts on the builder laying entries down in order, since the offset list
// itself is not consulted.
int64_t ntx_entry_at(int64_t page, std::size_t i, const TagShape& s) {
  return page + static_cast<int64_t>(2 + 2 * (s.per_page + 1) + i * (s.key_length + 8u));
}
// Adds an unsigned offset to a signed file position in one place, so that the callers need no cast
// of their own.
int64_t at(int64_t base, std::size_t offset) {
  return base + static_cast<int64_t>(offset);
}

// The list of layouts that each EveryKind test runs over. The setters write straight into the
// built bytes at computed places and check nothing, so the entry index must be one the page really
// has.
std::vector<Kind> kinds() {
  // Captured by value in the setters below, because they are kept in the returned list and called
  // long after this function has ended.
  const TagShape s = shape();
  const uint16_t k = s.key_length;
  return {
      {"ndx", IndexKind::kNdx, [](const TagShape& t) { return testing_index::build_ndx(t); },
       [s](Bytes& b, int64_t leaf, std::size_t i, uint32_t r) {
         // Entries start after the 4-byte count, and the record number is the second 4-byte field
         // of an entry. With 16-byte entries, entry 0 keeps it at byte 8 and entry 1 at byte 24.
         put_le32_at(b, at(leaf, 4 + i * ndx_entry(s) + 4), r);
       },
       [s](Bytes& b, int64_t page, std::size_t i, int64_t offset) {
         // Pointers in an .ndx are numbers of 512-byte pages, so offset 1024 is stored as 2. The
         // division drops any remainder, so the offset must be a multiple of 512 to come back
         // unchanged.
         put_le32_at(b, at(page, 4 + i * ndx_entry(s)), static_cast<uint32_t>(offset / 512));
       }},
      {"ntx", IndexKind::kNtx, [](const TagShape& t) { return testing_index::build_ntx(t); },
       [s](Bytes& b, int64_t leaf, std::size_t i, uint32_t r) {
         // The child pointer takes the first 4 bytes of an entry, so the record number is found 4
         // bytes in.
         put_le32_at(b, ntx_entry_at(leaf, i, s) + 4, r);
       },
       [s](Bytes& b, int64_t page, std::size_t i, int64_t offset) {
         // An .ntx stores the byte offset itself, with no division into page numbers.
         put_le32_at(b, ntx_entry_at(page, i, s), static_cast<uint32_t>(offset));
       }},
      {"mdx", IndexKind::kMdx, [](const TagShape& t) { return testing_index::build_mdx({t}); },
       [s](Bytes& b, int64_t leaf, std::size_t i, uint32_t r) {
         // Entries start 8 bytes into the page. The same 4 bytes that hold a pointer in an
         // interior page hold the record number here, so the page passed must be a leaf.
         put_le32_at(b, at(leaf, 8 + i * mdx_entry(s)), r);
       },
       [s](Bytes& b, int64_t page, std::size_t i, int64_t offset) {
         // Pointers count 512-byte blocks, whatever the size of the file's own pages.
         put_le32_at(b, at(page, 8 + i * mdx_entry(s)), static_cast<uint32_t>(offset / 512));
       }},
      {"cdx", IndexKind::kCdx, [](const TagShape& t) { return testing_index::build_cdx({t}); },
       [](Bytes& b, int64_t leaf, std::size_t i, uint32_t r) {
         // A compact leaf packs the record number together with the key's duplicate and trailing
         // counts. Writing 4 whole bytes therefore clears whatever the entry keeps above the
         // number, which for small values such as 7 or 250 is all but the lowest byte.
         put_le32_at(b, testing_index::compact_leaf_entry(leaf, i), r);
       },
       [k](Bytes& b, int64_t page, std::size_t i, int64_t offset) {
         // An interior entry is the key, a 4-byte record number and a 4-byte pointer, after a
         // 12-byte page header. With a key of 8, the pointer of entry 0 is at 12 + 8 + 4 = 24 and
         // that of entry 1 at 40. The pointer is big-endian, unlike the numbers in the headers.
         put_be32_at(b, at(page, 12 + i * (k + 8u) + k + 4), static_cast<uint32_t>(offset));
       }},
      {"compact idx", IndexKind::kIdx,
       [](const TagShape& t) { return testing_index::build_idx(t, true); },
       [](Bytes& b, int64_t leaf, std::size_t i, uint32_t r) {
         // A compact .idx has the same leaves as a .cdx, so the entry is found and overwritten the
         // same way.
         put_le32_at(b, testing_index::compact_leaf_entry(leaf, i), r);
       },
       [k](Bytes& b, int64_t page, std::size_t i, int64_t offset) {
         put_be32_at(b, at(page, 12 + i * (k + 8u) + k + 4), static_cast<uint32_t>(offset));
       }},
      {"non-compact idx", IndexKind::kIdx,
       [](const TagShape& t) { return testing_index::build_idx(t, false); },
       [k](Bytes& b, int64_t leaf, std::size_t i, uint32_t r) {
         // Without compaction an entry is the key and one big-endian 4-byte number. With a key of
         // 8, entry 0 has its number at 12 + 8 = 20 and entry 1 at 32.
         put_be32_at(b, at(leaf, 12 + i * (k + 4u) + k), r);
       },
       [k](Bytes& b, int64_t page, std::size_t i, int64_t offset) {
         // The same place as the record number in a leaf: the page's attribute, not the entry,
         // says which of the two the number is.
         put_be32_at(b, at(page, 12 + i * (k + 4u) + k), static_cast<uint32_t>(offset));
       }},
  };
}

// Runs each test below once for every layout in kinds(). The tests work from the offsets the
// builder reports in `tags` (root, interiors and leaves), so they need know nothing of the layout
// they damage.
class EveryKind : public ::testing::TestWithParam<Kind> {
 protected:
  BuiltIndex build(uint32_t records = kRecords) const { return GetParam().build(shape(records)); }
};

// A test name of the letters and digits of `what`, the rest underscores.
std::string case_name(const char* what) {
  // GoogleTest accepts only letters, digits and underscores in the name of a parameterized case,
  // and the names must differ within a suite. "non-compact idx" becomes non_compact_idx.
  std::string name = what;
  // The cast matters: std::isalnum is undefined for a negative value, which a plain char may hold.
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

std::string kind_name(const ::testing::TestParamInfo<Kind>& p) {
  return case_name(p.param.name);
}

// The baseline for the damage tests: if the untouched tree had a finding of its own, their exact
// counts would prove nothing.
TEST_P(EveryKind, ASoundTreeOfSeveralLevelsHasNoFinding) {
  const BuiltIndex built = build();
  // A tree of a single leaf would pass without the descent being tried, and the tests that damage
  // the root's pointers or `interiors.front()` need an interior page to exist.
  ASSERT_FALSE(built.tags.front().interiors.empty()) << "the tree is meant to have several levels";
  const IndexReport report = judge(built.bytes, GetParam().kind, table_of(kRecords));
  EXPECT_TRUE(report.readable);
  EXPECT_TRUE(report.findings.empty()) << codes(report);
  ASSERT_EQ(report.tags.size(), 1u);
  const IndexTag& tag = report.tags.front();
  EXPECT_TRUE(tag.judged);
  EXPECT_EQ(tag.key_count, kRecords);
  EXPECT_EQ(tag.key_expression, "NAME");
  EXPECT_EQ(tag.key_fields, std::vector<std::string>{"NAME"});
  EXPECT_EQ(tag.key_length, 8);
}

// Bytes held in memory whose reads are counted.
class CountedBytes final : public IndexBytes {
 public:
  explicit CountedBytes(const Bytes& bytes) : inner_(bytes.data(), bytes.size()) {}
  int64_t size() const override { return inner_.size(); }
  bool read(int64_t offset, uint8_t* out, std::size_t n) override {
    // Counted before the read is tried, so a request that fails adds to the total as well.
    read_ += n;
    return inner_.read(offset, out, n);
  }
  std::size_t bytes_read() const { return read_; }

 private:
  IndexMemoryBytes inner_;
  std::size_t read_ = 0;
};

// Headers only: the tag and its expressions, no page of its tree, so that
// damage there goes unseen and the keys are not counted.
TEST_P(EveryKind, HeadersOnlyReadTheTagAndNoPageOfItsTree) {
  BuiltIndex built = build();
  // Plants a fault that a walk of the tree would report, as ALeafRecordNumberPastTheCountIsFound
  // shows. An empty list of findings then means the leaf was not looked at.
  GetParam().set_record(built.bytes, built.tags.front().leaves.back(), 0, 250);
  IndexTable table = table_of(kRecords);
  table.headers_only = true;
  // judge() makes its own source, so this test calls the judge directly to be able to count the
  // reads.
  CountedBytes source(built.bytes);
  IndexFileRef ref;
  ref.file = "t.idx";
  ref.kind = GetParam().kind;
  const IndexReport report = index_judge_bytes(ref, source, table);
  EXPECT_TRUE(report.readable);
  EXPECT_TRUE(report.findings.empty()) << codes(report);
  ASSERT_EQ(report.tags.size(), 1u);
  EXPECT_EQ(report.tags.front().key_expression, "NAME");
  // -1 stands for keys not counted; 0 would claim an empty tag.
  EXPECT_EQ(report.tags.front().key_count, -1);
  // Leaving the tree alone on request is not the same as being unable to get at the tags.
  EXPECT_FALSE(index_beyond_reading(report));
  // The file's header, a compound file's tag directory, the tag's header:
  // 2.5 KiB at most (a .cdx's), however many pages the tree has.
  EXPECT_LE(source.bytes_read(), 2560u);
  // Keeps the limit above meaningful: a file smaller than the limit would meet it even if read
  // whole.
  EXPECT_GT(built.bytes.size(), 4096u);
}

// Zero keys for zero records is a full count, so key_count must be 0 here and not the -1 of a tree
// that was not walked to its end.
TEST_P(EveryKind, AnEmptyIndexOfAnEmptyTableIsSound) {
  const IndexReport report = judge(build(0).bytes, GetParam().kind, table_of(0));
  EXPECT_TRUE(report.findings.empty()) << codes(report);
  ASSERT_EQ(report.tags.size(), 1u);
  EXPECT_EQ(report.tags.front().key_count, 0);
}

TEST_P(EveryKind, ALeafRecordNumberPastTheCountIsFound) {
  BuiltIndex built = build();
  const int64_t leaf = built.tags.front().leaves.back();
  // Changes the number of one entry and leaves the number of entries as it was, which is why the
  // key count still comes to 23 and no count finding joins this one.
  GetParam().set_record(built.bytes, leaf, 0, 250);
  const IndexReport report = judge(built.bytes, GetParam().kind, table_of(kRecords));
  const auto beyond = findings_of(report, IndexProblem::kRecordBeyondCount);
  ASSERT_EQ(beyond.size(), 1u) << codes(report);
  EXPECT_EQ(beyond[0]->record, 250);
  EXPECT_EQ(beyond[0]->expected, kRecords);
  EXPECT_EQ(beyond[0]->offset, leaf);
  EXPECT_EQ(beyond[0]->severity, IndexSeverity::kDamage);
  // The keys are all there still.
  EXPECT_EQ(report.tags.front().key_count, kRecords);
}

// Puts two faults in different leaves of one tree to show that the first does not stop the walk.
// Record 7 still has its own entry elsewhere, so the second entry carrying it is the one reported.
TEST_P(EveryKind, RecordZeroAndARecordTwiceAreFound) {
  BuiltIndex built = build();
  const std::vector<int64_t>& leaves = built.tags.front().leaves;
  GetParam().set_record(built.bytes, leaves.front(), 0, 0);
  GetParam().set_record(built.bytes, leaves.back(), 0, 7);
  const IndexReport report = judge(built.bytes, GetParam().kind, table_of(kRecords));
  EXPECT_EQ(findings_of(report, IndexProblem::kRecordZero).size(), 1u) << codes(report);
  const auto twice = findings_of(report, IndexProblem::kRecordTwice);
  ASSERT_EQ(twice.size(), 1u) << codes(report);
  EXPECT_EQ(twice[0]->record, 7);
}

TEST_P(EveryKind, AFewerCountInTheTableLeavesRecordsBeyondItAndMoreKeys) {
  // The tree is sound and the table is what disagrees, as when records are lost from the table but
  // not from its index. Two findings follow from the one cause: the numbers past 20, and 23 keys
  // where 20 are expected.
  const IndexReport report = judge(build().bytes, GetParam().kind, table_of(20));
  const auto beyond = findings_of(report, IndexProblem::kRecordBeyondCount);
  ASSERT_EQ(beyond.size(), 3u) << codes(report);
  std::vector<int64_t> records;
  for (const IndexFinding* f : beyond) records.push_back(f->record);
  // Sorted so that the check does not depend on the order in which the walk meets the records.
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<int64_t>{21, 22, 23}));
  const auto more = findings_of(report, IndexProblem::kMoreKeys);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0]->found, kRecords);
  EXPECT_EQ(more[0]->expected, 20);
}

TEST_P(EveryKind, ARaisedCountLeavesFewerKeysThanRecords) {
  // All 23 record numbers are within 30, so the shortage shows in the count alone. The tag has no
  // condition and is not unique, which makes a shortage damage and not something allowed.
  const IndexReport report = judge(build().bytes, GetParam().kind, table_of(30));
  const auto fewer = findings_of(report, IndexProblem::kFewerKeys);
  ASSERT_EQ(fewer.size(), 1u) << codes(report);
  EXPECT_EQ(fewer[0]->found, kRecords);
  EXPECT_EQ(fewer[0]->expected, 30);
  EXPECT_EQ(fewer[0]->severity, IndexSeverity::kDamage);
}

TEST_P(EveryKind, APagePointerPastTheEndIsFoundAndTheKeysAreNotCounted) {
  BuiltIndex built = build();
  const int64_t root = built.tags.front().root;
  // Adding 4096 keeps the alignment of the file's size to 512 or 1024 bytes. The pointer then
  // survives being stored as a page number, and is faulted for lying past the end rather than for
  // being off a page.
  const auto past = static_cast<int64_t>(built.bytes.size() + 4096);
  GetParam().set_child(built.bytes, root, 0, past);
  const IndexReport report = judge(built.bytes, GetParam().kind, table_of(kRecords));
  const auto beyond = findings_of(report, IndexProblem::kPageBeyondFile);
  ASSERT_EQ(beyond.size(), 1u) << codes(report);
  EXPECT_EQ(beyond[0]->offset, past);
  EXPECT_EQ(report.tags.front().key_count, -1);
  // An incomplete walk says nothing of the count.
  EXPECT_TRUE(findings_of(report, IndexProblem::kFewerKeys).empty()) << codes(report);
}

// The judge must notice a page it has been to before, or the walk would go round without end. The
// pointer that is overwritten also cuts off the pages it led to, so the keys cannot be counted.
TEST_P(EveryKind, ALoopBetweenTwoPagesIsFound) {
  BuiltIndex built = build();
  const std::vector<int64_t>& interiors = built.tags.front().interiors;
  // A page of the level below the root points back up at the root.
  GetParam().set_child(built.bytes, interiors.front(), 0, built.tags.front().root);
  const IndexReport report = judge(built.bytes, GetParam().kind, table_of(kRecords));
  const auto twice = findings_of(report, IndexProblem::kPageReachedTwice);
  ASSERT_EQ(twice.size(), 1u) << codes(report);
  EXPECT_EQ(twice[0]->offset, built.tags.front().root);
  EXPECT_EQ(report.tags.front().key_count, -1);
}

TEST_P(EveryKind, AFileCutInsideItsHeaderIsFound) {
  BuiltIndex built = build();
  // Too short for the header of any of these kinds. The finding carries the size that was there,
  // 100.
  built.bytes.resize(100);
  const IndexReport report = judge(built.bytes, GetParam().kind, table_of(kRecords));
  const auto shorter = findings_of(report, IndexProblem::kHeaderShort);
  ASSERT_EQ(shorter.size(), 1u) << codes(report);
  EXPECT_EQ(shorter[0]->found, 100);
}

TEST_P(EveryKind, AFileCutShortLosesItsLastPages) {
  BuiltIndex built = build();
  // Takes off the last 512 bytes, which may be a whole page or just the end of a larger one. The
  // test therefore asks for at least one lost page and not for an exact number.
  built.bytes.resize(built.bytes.size() - 512);
  const IndexReport report = judge(built.bytes, GetParam().kind, table_of(kRecords));
  EXPECT_TRUE(report.damaged()) << codes(report);
  EXPECT_FALSE(findings_of(report, IndexProblem::kPageBeyondFile).empty()) << codes(report);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, ::testing::ValuesIn(kinds()), kind_name);

// ---- Header values ----

struct HeaderCase {
  // Names the case in the test output by way of case_name(), so it must stay distinct after its
  // punctuation has become underscores.
  const char* what;
  IndexKind kind;
  std::function<BuiltIndex()> build;
  // Gets the whole BuiltIndex and not just its bytes, because a field in a tag's own header can be
  // found only through the offsets in `tags`.
  std::function<void(BuiltIndex&)> damage;
  IndexProblem problem;
  // The bad value as the finding should report it, or -1 for problems that carry no such value,
  // such as a page past the end.
  int64_t found;
};

class HeaderValues : public ::testing::TestWithParam<HeaderCase> {};

// Puts one bad value into a sound header and asks for exactly one finding of the matching problem.
// Other findings may come with it, since a bad header can upset what is read after it.
TEST_P(HeaderValues, OutOfRangeAreDamage) {
  BuiltIndex built = GetParam().build();
  GetParam().damage(built);
  const IndexReport report = judge(built.bytes, GetParam().kind, table_of(kRecords));
  const auto found = findings_of(report, GetParam().problem);
  ASSERT_EQ(found.size(), 1u) << codes(report);
  EXPECT_EQ(found[0]->found, GetParam().found);
  EXPECT_EQ(found[0]->severity, IndexSeverity::kDamage);
}

// Two tags with different names and key fields, so that the tag table has more than one entry in
// use.
BuiltIndex two_mdx_tags() {
  TagShape second = shape();
  second.name = "TAG2";
  second.key = "CITY";
  return testing_index::build_mdx({shape(), second});
}

// The bad values are chosen against an 8-byte key. An .ndx entry needs 4 + 4 + 8 = 16 bytes, so 12
// is too short, and 40 entries of 16 make 640 bytes, more than a 512-byte page. Root 1000 is a
// page number and means byte 512000, while the .ntx root 1500 is a byte offset that is no multiple
// of 1024.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderValues,
    ::testing::Values(
        HeaderCase{"ndx key length 0", IndexKind::kNdx,
                   [] { return testing_index::build_ndx(shape()); },
                   [](BuiltIndex& b) { put_le16_at(b.bytes, layout::ndx::kKeyLength, 0); },
                   IndexProblem::kKeyLength, 0},
        HeaderCase{"ndx entry shorter than the key", IndexKind::kNdx,
                   [] { return testing_index::build_ndx(shape()); },
                   [](BuiltIndex& b) { put_le16_at(b.bytes, layout::ndx::kEntryLength, 12); },
                   IndexProblem::kEntryLength, 12},
        HeaderCase{"ndx more keys a page than fit", IndexKind::kNdx,
                   [] { return testing_index::build_ndx(shape()); },
                   [](BuiltIndex& b) { put_le16_at(b.bytes, layout::ndx::kKeysPerPage, 40); },
                   IndexProblem::kKeysPerPage, 40},
        HeaderCase{"ndx root past the end", IndexKind::kNdx,
                   [] { return testing_index::build_ndx(shape()); },
                   [](BuiltIndex& b) { put_le32_at(b.bytes, layout::ndx::kRoot, 1000); },
                   IndexProblem::kPageBeyondFile, -1},
        HeaderCase{"ntx signature", IndexKind::kNtx,
                   [] { return testing_index::build_ntx(shape()); },
                   [](BuiltIndex& b) { put_le16_at(b.bytes, layout::ntx::kSignature, 0x4B50); },
                   IndexProblem::kSignature, 0x4B50},
        HeaderCase{"ntx entry not key + 8", IndexKind::kNtx,
                   [] { return testing_index::build_ntx(shape()); },
                   [](BuiltIndex& b) { put_le16_at(b.bytes, layout::ntx::kEntryLength, 20); },
                   IndexProblem::kEntryLength, 20},
        HeaderCase{"ntx root off a page", IndexKind::kNtx,
                   [] { return testing_index::build_ntx(shape()); },
                   [](BuiltIndex& b) { put_le32_at(b.bytes, layout::ntx::kRoot, 1500); },
                   IndexProblem::kPageMisaligned, -1},
        HeaderCase{"mdx page size", IndexKind::kMdx,
                   [] { return testing_index::build_mdx({shape()}); },
                   [](BuiltIndex& b) { put_le16_at(b.bytes, layout::mdx::kPageSize, 1000); },
                   IndexProblem::kPageSize, 1000},
        HeaderCase{"mdx tag count", IndexKind::kMdx,
                   [] { return testing_index::build_mdx({shape()}); },
                   [](BuiltIndex& b) { put_le16_at(b.bytes, layout::mdx::kTagsInUse, 60); },
                   IndexProblem::kTagCount, 60},
        HeaderCase{"mdx tag header past the end", IndexKind::kMdx, two_mdx_tags,
                   [](BuiltIndex& b) {
                     // Damages the entry one step past the start of the tag table, while the
                     // file's own header stays sound.
                     put_le32_at(b.bytes, layout::mdx::kTagTable + layout::mdx::kTagEntryBytes,
                                 99999);
                   },
                   IndexProblem::kPageBeyondFile, -1},
        HeaderCase{"cdx not compound", IndexKind::kCdx,
                   [] { return testing_index::build_cdx({shape()}); },
                   [](BuiltIndex& b) { b.bytes[layout::foxpro::kOptions] = 0x20; },
                   IndexProblem::kSignature, 0x20},
        HeaderCase{"cdx tag key length", IndexKind::kCdx,
                   [] { return testing_index::build_cdx({shape()}); },
                   [](BuiltIndex& b) {
                     // In a .cdx the header at offset 0 belongs to the tag directory, so the key
                     // length of a real tag has to be changed in the header the builder noted for
                     // it.
                     put_le16_at(b.bytes, at(b.tags[0].header, layout::foxpro::kKeyLength), 300);
                   },
                   IndexProblem::kKeyLength, 300},
        HeaderCase{"idx expression outside the pool", IndexKind::kIdx,
                   [] { return testing_index::build_idx(shape(), true); },
                   [](BuiltIndex& b) { put_le16_at(b.bytes, layout::foxpro::kKeyPlace, 600); },
                   IndexProblem::kExpressionPool, -1}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return case_name(p.param.what); });

// ---- What the key count is held against ----

struct CountCase {
  const char* what;
  IndexKind kind;
  std::function<BuiltIndex(const TagShape&)> build;
  // The number of records in this shape is the number of keys the judge should count, and the test
  // compares `found` with it.
  TagShape tag;
  IndexTable table;
  IndexProblem problem;  // kNotRead here: no count finding at all
  int64_t expected;
};

class KeyCount : public ::testing::TestWithParam<CountCase> {};

// Looks at the three count problems together, so that a case fails if the judge picks the wrong
// one or reports two. Other findings are let through on purpose: 23 keys against a table of 20
// also give record numbers beyond the count.
TEST_P(KeyCount, IsHeldAgainstWhatTheTagMustHold) {
  const CountCase& c = GetParam();
  const IndexReport report = judge(c.build(c.tag).bytes, c.kind, c.table);
  std::vector<const IndexFinding*> counted;
  for (const IndexProblem p :
       {IndexProblem::kMoreKeys, IndexProblem::kFewerKeys, IndexProblem::kFewerKeysAllowed}) {
    for (const IndexFinding* f : findings_of(report, p)) counted.push_back(f);
  }
  // Here kNotRead marks a case that expects silence about the count, so `expected` is not looked
  // at.
  if (c.problem == IndexProblem::kNotRead) {
    EXPECT_TRUE(counted.empty()) << codes(report);
    return;
  }
  ASSERT_EQ(counted.size(), 1u) << codes(report);
  EXPECT_EQ(counted[0]->problem, c.problem) << codes(report);
  EXPECT_EQ(counted[0]->found, static_cast<int64_t>(c.tag.records.size()));
  EXPECT_EQ(counted[0]->expected, c.expected);
}

// A shape with the properties that decide how many keys a tag must hold: its condition, whether it
// is unique, and option bits for its header.
TagShape with(uint32_t records, const char* for_expression = "", bool unique = false,
              uint8_t options = 0) {
  TagShape s = shape(records);
  s.for_expression = for_expression;
  s.unique = unique;
  s.extra_options = options;
  return s;
}

// Wraps the one shape in a list, since a .cdx is built from several tags while CountCase wants a
// builder that takes one.
auto cdx_builder() {
  return [](const TagShape& t) { return testing_index::build_cdx({t}); };
}
auto ntx_builder() {
  return [](const TagShape& t) { return testing_index::build_ntx(t); };
}
auto mdx_builder() {
  return [](const TagShape& t) { return testing_index::build_mdx({t}); };
}

// The version byte of a Visual FoxPro table. It goes into the table and not the index, because the
// same option bits in a .cdx mean different things depending on the table they belong to.
constexpr uint8_t kVfp = 0x30;
// Borrowed from the problem of a file that could not be opened. It is none of the three count
// problems, so it cannot be mistaken for an expected finding.
constexpr IndexProblem kNoCountFinding = IndexProblem::kNotRead;

// With 23 records and 3 deleted, a tag of those not deleted must hold 20 keys and a tag of the
// deleted 3; one key either way is a finding. With the deletions unknown, 23 is merely an upper
// limit, so 19 keys are allowed but still mentioned.
INSTANTIATE_TEST_SUITE_P(
    Rules, KeyCount,
    ::testing::Values(
        // FOR .NOT.DELETED(): the records not deleted, when their number is known.
        CountCase{"not deleted exact", IndexKind::kCdx, cdx_builder(), with(20, ".NOT.DELETED()"),
                  table_of(23, 0x03, 3), kNoCountFinding, 0},
        CountCase{"not deleted fewer", IndexKind::kCdx, cdx_builder(), with(19, ".NOT.DELETED()"),
                  table_of(23, 0x03, 3), IndexProblem::kFewerKeys, 20},
        CountCase{"not deleted more", IndexKind::kNtx, ntx_builder(), with(21, "!Deleted()"),
                  table_of(23, 0x03, 3), IndexProblem::kMoreKeys, 20},
        CountCase{"not deleted, deletions unknown", IndexKind::kCdx, cdx_builder(),
                  with(19, ".NOT.DELETED()"), table_of(23), IndexProblem::kFewerKeysAllowed, 23},
        CountCase{"deleted exact", IndexKind::kMdx, mdx_builder(), with(3, "DELETED()"),
                  table_of(23, 0x03, 3), kNoCountFinding, 0},
        CountCase{"deleted more", IndexKind::kMdx, mdx_builder(), with(4, "DELETED()"),
                  table_of(23, 0x03, 3), IndexProblem::kMoreKeys, 3},
        // Unique tags and other conditions may hold fewer, never more.
        CountCase{"unique fewer", IndexKind::kNtx, ntx_builder(), with(12, "", true), table_of(23),
                  IndexProblem::kFewerKeysAllowed, 23},
        CountCase{"unique more", IndexKind::kNtx, ntx_builder(), with(23, "", true), table_of(20),
                  IndexProblem::kMoreKeys, 20},
        CountCase{"condition fewer", IndexKind::kCdx, cdx_builder(), with(5, "CITY = \"X\""),
                  table_of(23), IndexProblem::kFewerKeysAllowed, 23},
        CountCase{"condition more", IndexKind::kCdx, cdx_builder(), with(23, "CITY = \"X\""),
                  table_of(22), IndexProblem::kMoreKeys, 22},
        // Partial and custom marks allow fewer, but Visual FoxPro's own
        // nullable and candidate marks, the same bits, do not.
        CountCase{"custom bit", IndexKind::kCdx, cdx_builder(), with(20, "", false, 0x04),
                  table_of(23), IndexProblem::kFewerKeysAllowed, 23},
        CountCase{"partial bit", IndexKind::kCdx, cdx_builder(), with(20, "", false, 0x02),
                  table_of(23), IndexProblem::kFewerKeysAllowed, 23},
        CountCase{"candidate bit on a Visual FoxPro table", IndexKind::kCdx, cdx_builder(),
                  with(20, "", false, 0x04), table_of(23, kVfp), IndexProblem::kFewerKeys, 23},
        CountCase{"nullable bit on a Visual FoxPro table", IndexKind::kCdx, cdx_builder(),
                  with(20, "", false, 0x02), table_of(23, kVfp), IndexProblem::kFewerKeys, 23}),
    [](const ::testing::TestParamInfo<CountCase>& p) { return case_name(p.param.what); });

// An .ntx marks a custom index with a byte of its own, not a bit of the options, so the flag is
// set by hand after building. The cases above run as Rules/KeyCount, so this plain test does not
// clash with them.
TEST(KeyCount, AnNtxCustomFlagAllowsFewer) {
  BuiltIndex built = testing_index::build_ntx(shape(20));
  built.bytes[layout::ntx::kCustom] = 1;
  const IndexReport report = judge(built.bytes, IndexKind::kNtx, table_of(23));
  EXPECT_EQ(findings_of(report, IndexProblem::kFewerKeysAllowed).size(), 1u) << codes(report);
  // An allowed shortage is reported without making the file count as damaged.
  EXPECT_FALSE(report.damaged());
}

// ---- Tags of kinds not read, and files of no tag ----

TEST(NotJudged, AVisualFoxPro9BinaryTagIsANoteAndItsPagesAreNotRead) {
  TagShape binary = shape();
  binary.name = "LOGICO";
  binary.key = "logico";
  binary.key_length = 1;
  binary.signature = 5;
  BuiltIndex built = testing_index::build_cdx({shape(), binary});
  // Its leaves as the builder wrote them would read; spoil them to show they are not.
  for (const int64_t leaf : built.tags[1].leaves) put_le32_at(built.bytes, leaf + 14, 0x3E0000);
  const IndexReport report = judge(built.bytes, IndexKind::kCdx, table_of(kRecords));
  EXPECT_FALSE(report.damaged()) << codes(report);
  const auto notes = findings_of(report, IndexProblem::kKindNotRead);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->tag, "LOGICO");
  EXPECT_EQ(notes[0]->severity, IndexSeverity::kNote);
  // The directory lists the tags by name: LOGICO first.
  ASSERT_EQ(report.tags.size(), 2u);
  // The order differs from the builder's: `built.tags[1]` is LOGICO, but it comes first in the
  // report because LOGICO sorts before TAG1.
  EXPECT_EQ(report.tags[0].name, "LOGICO");
  EXPECT_FALSE(report.tags[0].judged);
  EXPECT_EQ(report.tags[0].key_expression, "logico");
  EXPECT_EQ(report.tags[0].key_count, -1);
  EXPECT_TRUE(report.tags[1].judged);
  // A tag that cannot be judged must not keep the judge from the others in the same file.
  EXPECT_EQ(report.tags[1].key_count, kRecords);
}

// The signature is recognized as a kind that is not read, so it gives a note, where the unknown
// 0x4B50 among the header cases gives damage.
TEST(NotJudged, ACompoundNtxIsANote) {
  BuiltIndex built = testing_index::build_ntx(shape());
  put_le16_at(built.bytes, layout::ntx::kSignature, 0x8006);
  const IndexReport report = judge(built.bytes, IndexKind::kNtx, table_of(kRecords));
  EXPECT_EQ(findings_of(report, IndexProblem::kKindNotRead).size(), 1u) << codes(report);
  EXPECT_FALSE(report.damaged());
}

// A compound file with an empty list of tags is well formed. It deserves a mention, but nothing in
// it is broken.
TEST(NotJudged, AFileOfNoTagIsANote) {
  const IndexReport mdx = judge(testing_index::build_mdx({}).bytes, IndexKind::kMdx, table_of(5));
  EXPECT_EQ(findings_of(mdx, IndexProblem::kNoTag).size(), 1u) << codes(mdx);
  EXPECT_FALSE(mdx.damaged());
  const IndexReport cdx = judge(testing_index::build_cdx({}).bytes, IndexKind::kCdx, table_of(5));
  EXPECT_EQ(findings_of(cdx, IndexProblem::kNoTag).size(), 1u) << codes(cdx);
  EXPECT_FALSE(cdx.damaged());
}

// ---- Compound files: the tag directory, and tags that share pages ----

TEST(Compound, TagsAreReadFromTheDirectoryByName) {
  TagShape city = shape();
  city.name = "BY_CITY";
  city.key = "UPPER(CITY)";
  city.for_expression = ".NOT.DELETED()";
  city.descending = true;
  const BuiltIndex built = testing_index::build_cdx({shape(), city});
  // The 0 deleted records are given on purpose: the condition .NOT.DELETED() then asks for 23 - 0
  // = 23 keys, which the tag has, so no count finding appears.
  const IndexReport report = judge(built.bytes, IndexKind::kCdx, table_of(kRecords, 0x03, 0));
  EXPECT_TRUE(report.findings.empty()) << codes(report);
  ASSERT_EQ(report.tags.size(), 2u);
  // The directory lists the tags by name.
  EXPECT_EQ(report.tags[0].name, "BY_CITY");
  EXPECT_EQ(report.tags[0].key_expression, "UPPER(CITY)");
  EXPECT_EQ(report.tags[0].for_expression, ".NOT.DELETED()");
  EXPECT_TRUE(report.tags[0].descending);
  EXPECT_EQ(report.tags[0].counts, IndexCounts::kNotDeleted);
  EXPECT_EQ(report.tags[0].key_fields, std::vector<std::string>{"CITY"});
  EXPECT_EQ(report.tags[1].name, "TAG1");
}

TEST(Compound, TwoTagsSharingARootIsAPageReachedTwice) {
  TagShape second = shape();
  second.name = "TAG2";
  BuiltIndex built = testing_index::build_cdx({shape(), second});
  // The first 4 bytes of a tag's header hold its root, so both tags now lead to the same tree.
  put_le32_at(built.bytes, built.tags[1].header, static_cast<uint32_t>(built.tags[0].root));
  const IndexReport report = judge(built.bytes, IndexKind::kCdx, table_of(kRecords));
  const auto twice = findings_of(report, IndexProblem::kPageReachedTwice);
  ASSERT_EQ(twice.size(), 1u) << codes(report);
  // Pages seen are remembered from one tag to the next. TAG1 comes first in the directory and
  // takes the root, so the finding falls on TAG2.
  EXPECT_EQ(twice[0]->tag, "TAG2");
  EXPECT_EQ(twice[0]->offset, built.tags[0].root);
}

TEST(Compound, ASiblingPointerPastTheEndIsFoundWhileTheKeysStillCount) {
  BuiltIndex built = testing_index::build_cdx({shape()});
  // The pointer is 1 MiB, a multiple of 512 and far past the end of this small file, so the one
  // fault to find is its distance.
  put_le32_at(built.bytes, at(built.tags[0].leaves.front(), layout::foxpro::kRight), 0x00100000);
  const IndexReport report = judge(built.bytes, IndexKind::kCdx, table_of(kRecords));
  const auto beyond = findings_of(report, IndexProblem::kPageBeyondFile);
  ASSERT_EQ(beyond.size(), 1u) << codes(report);
  EXPECT_EQ(beyond[0]->offset, 0x00100000);
  // The leaves are reached from the pages above them, so a bad link between neighbours takes no
  // keys from the count.
  EXPECT_EQ(report.tags[0].key_count, kRecords);
}

// ---- Compact leaves that do not fit themselves ----

struct LeafCase {
  const char* what;
  std::size_t at;  // in the leaf
  uint32_t value;
  // Width of the field to overwrite: 1, 2 or 4. With any other value the test writes nothing, and
  // the missing finding makes it fail.
  std::size_t bytes;
};

class CompactLeaf : public ::testing::TestWithParam<LeafCase> {};

// Damages the description a leaf gives of its own packing. Entries cannot be unpacked from numbers
// that disagree, so the leaf is reported once, as a whole, and the keys stay uncounted.
TEST_P(CompactLeaf, WhoseCountsDoNotFitIsDamage) {
  BuiltIndex built = testing_index::build_idx(shape(), true);
  // The second leaf, so that the walk has already passed a sound one when it meets the fault.
  const int64_t leaf = built.tags[0].leaves[1];
  const LeafCase& c = GetParam();
  if (c.bytes == 1)
    built.bytes[static_cast<std::size_t>(leaf) + c.at] = static_cast<uint8_t>(c.value);
  if (c.bytes == 2)
    put_le16_at(built.bytes, leaf + static_cast<int64_t>(c.at), static_cast<uint16_t>(c.value));
  if (c.bytes == 4) put_le32_at(built.bytes, leaf + static_cast<int64_t>(c.at), c.value);
  const IndexReport report = judge(built.bytes, IndexKind::kIdx, table_of(kRecords));
  const auto layout_findings = findings_of(report, IndexProblem::kPageLayout);
  ASSERT_EQ(layout_findings.size(), 1u) << codes(report);
  EXPECT_EQ(layout_findings[0]->offset, leaf);
  EXPECT_EQ(report.tags[0].key_count, -1);
}

// Every case changes one field and leaves the rest as built, so the fault lies in the
// disagreement. Two bytes an entry, for instance, is a possible size in itself, but too small for
// the bits this leaf says it uses.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompactLeaf,
    ::testing::Values(
        LeafCase{"record mask not of its bits", layout::foxpro::kRecordMask, 0xFFFF, 4},
        LeafCase{"duplicate mask not of its bits", layout::foxpro::kDuplicateMask, 0x07, 1},
        LeafCase{"more bits than the entry holds", layout::foxpro::kEntryBytes, 2, 1},
        LeafCase{"entries of no bytes", layout::foxpro::kEntryBytes, 0, 1},
        LeafCase{"more keys than the leaf holds", layout::foxpro::kKeyCount, 60, 2},
        // The first key of a leaf shares its first bytes with no key before it.
        LeafCase{"first key shares bytes", layout::foxpro::kLeafEntries, 0x02000001, 4}),
    [](const ::testing::TestParamInfo<LeafCase>& p) { return case_name(p.param.what); });

// ---- Bounded on hostile input ----

TEST(Bounded, AChainDeeperThanAnyRealTreeStops) {
  // A non-compact .idx whose 80 interior nodes each lead to the next.
  constexpr int kDepth = 80;
  constexpr std::size_t kNode = layout::foxpro::kNode;
  // One block for the header, 80 interior nodes and a final leaf make 82. The zero fill also
  // serves as content: attribute 0 marks an interior node, and options of 0 a file that is not
  // compact.
  Bytes bytes(kNode * (kDepth + 2), 0);
  put_le32_at(bytes, layout::foxpro::kRoot, kNode);
  put_le16_at(bytes, layout::foxpro::kKeyLength, 4);
  for (int i = 0; i <= kDepth; ++i) {
    const auto node = static_cast<int64_t>(kNode * static_cast<std::size_t>(i + 1));
    // All ones in the two sibling fields means no neighbour on that side; the zeros of the fill
    // would be taken for real offsets.
    put_le32_at(bytes, node + 4, 0xFFFFFFFF);
    put_le32_at(bytes, node + 8, 0xFFFFFFFF);
    if (i == kDepth) {
      put_le16_at(bytes, node, layout::foxpro::kLeafAttribute);
      continue;
    }
    // One key in the node. With a key of 4, its pointer is at 12 + 4 = 16, is big-endian, and
    // leads to the block right after this one.
    put_le16_at(bytes, node + 2, 1);
    put_be32_at(bytes, node + 12 + 4, static_cast<uint32_t>(node + static_cast<int64_t>(kNode)));
  }
  const IndexReport report = judge(bytes, IndexKind::kIdx, table_of(0));
  EXPECT_EQ(findings_of(report, IndexProblem::kTreeTooDeep).size(), 1u) << codes(report);
  EXPECT_EQ(report.tags[0].key_count, -1);
}

// A file with the wrong table beside it could give a finding for every record. The first 8 are
// listed, and one last finding carries the number of the others: 200 - 8 = 192.
TEST(Bounded, RecordFindingsAreCappedAndTheRestCounted) {
  // Every record of a 200-key index past a count of 0.
  TagShape many = shape(200);
  // Puts the 200 keys in far fewer leaves than a small page filling would.
  many.per_page = 40;
  const IndexReport report =
      judge(testing_index::build_cdx({many}).bytes, IndexKind::kCdx, table_of(0));
  EXPECT_EQ(findings_of(report, IndexProblem::kRecordBeyondCount).size(),
            static_cast<std::size_t>(8))
      << codes(report);
  const auto rest = findings_of(report, IndexProblem::kFindingsNotShown);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0]->found, 192);
  EXPECT_EQ(rest[0]->tag, "TAG1");
}

// With every byte 0xFF, all lengths, counts and page numbers are as large as their fields allow.
// Sums made from them must not wrap round to a place inside the file, and each kind must end with
// a report of damage.
TEST(Bounded, AHeaderOfOnesIsJudgedWithoutReadingPastTheFile) {
  for (const IndexKind kind :
       {IndexKind::kNdx, IndexKind::kNtx, IndexKind::kMdx, IndexKind::kCdx, IndexKind::kIdx}) {
    const Bytes ones(4096, 0xFF);
    const IndexReport report = judge(ones, kind, table_of(10));
    EXPECT_TRUE(report.damaged()) << static_cast<int>(kind) << "\n" << codes(report);
  }
}

// Uses index_judge_file, the way in that opens a path itself. A failure to open must come back as
// a report with one finding.
TEST(FileJudge, AFileThatCannotBeOpenedIsNotReadAndCountsAsDamage) {
  IndexFileRef ref;
  ref.file = "no-such-folder/none.cdx";
  ref.kind = IndexKind::kCdx;
  const IndexReport report = index_judge_file(ref, table_of(3));
  EXPECT_FALSE(report.readable);
  const auto unread = findings_of(report, IndexProblem::kNotRead);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0]->severity, IndexSeverity::kDamage);
  EXPECT_TRUE(report.damaged());
}

// Beyond reading: the file was read, and its own header or list of tags
// gives no tag at all. A damaged tree under a sound header, a file of no tag
// and a file that could not be opened are not.
TEST(BeyondReading, IsAHeaderOrTagListThatGivesNoTag) {
  struct Case {
    const char* what;
    IndexKind kind;
    std::function<Bytes()> bytes;
    bool beyond;
  };
  // Takes its bytes by value, so a built file can be shortened without touching the original.
  const auto cut = [](Bytes b, std::size_t size) {
    b.resize(size);
    return b;
  };
  const Case cases[] = {
      {"mdx of no bytes", IndexKind::kMdx, [] { return Bytes{}; }, true},
      {"mdx cut in its header", IndexKind::kMdx,
       [&] { return cut(testing_index::build_mdx({shape()}).bytes, 100); }, true},
      {"mdx page size 0", IndexKind::kMdx,
       [] {
         BuiltIndex b = testing_index::build_mdx({shape()});
         put_le16_at(b.bytes, layout::mdx::kPageSize, 0);
         return b.bytes;
       },
       true},
      {"cdx not compound", IndexKind::kCdx,
       [] {
         BuiltIndex b = testing_index::build_cdx({shape()});
         // Clears the option bits, including the one that marks a compound file, so there is no
         // ground for reading a tag directory.
         b.bytes[layout::foxpro::kOptions] = 0;
         return b.bytes;
       },
       true},
      {"cdx tag list past the end", IndexKind::kCdx,
       [] {
         BuiltIndex b = testing_index::build_cdx({shape()});
         // In the header at offset 0 of a .cdx the root is that of the tag directory, not of a
         // tag's tree. Pointing it to 1 MiB loses the list of tags itself.
         put_le32_at(b.bytes, layout::foxpro::kRoot, 1u << 20);
         return b.bytes;
       },
       true},
      {"cdx of ones", IndexKind::kCdx, [] { return Bytes(4096, 0xFF); }, true},
      {"sound cdx", IndexKind::kCdx, [] { return testing_index::build_cdx({shape()}).bytes; },
       false},
      {"cdx of no tag", IndexKind::kCdx, [] { return testing_index::build_cdx({}).bytes; }, false},
      {"mdx of no tag", IndexKind::kMdx, [] { return testing_index::build_mdx({}).bytes; }, false},
      {"mdx cut inside its pages", IndexKind::kMdx,
       [&] {
         const Bytes b = testing_index::build_mdx({shape()}).bytes;
         // Loses 512 bytes at the end, while the header and the tag table at the front stay
         // readable. The tag is still given, so this is damage but not beyond reading.
         return cut(b, b.size() - 512);
       },
       false},
  };
  for (const Case& c : cases) {
    const IndexReport report = judge(c.bytes(), c.kind, table_of(kRecords));
    EXPECT_EQ(index_beyond_reading(report), c.beyond) << c.what << "\n" << codes(report);
  }
  IndexFileRef ref;
  ref.file = "no-such-folder/none.mdx";
  ref.kind = IndexKind::kMdx;
  EXPECT_FALSE(index_beyond_reading(index_judge_file(ref, table_of(3))));
}

TEST(ProblemCodes, AreStableAndDistinct) {
  std::vector<std::string> seen;
  // Walks the enum by number, so it counts on the values running from 0 without gaps and on
  // kNamesNoField being the last. A problem added after that one would go unchecked until this
  // limit is moved.
  for (int p = 0; p <= static_cast<int>(IndexProblem::kNamesNoField); ++p) {
    const std::string code = index_problem_code(static_cast<IndexProblem>(p));
    EXPECT_TRUE(code.starts_with("index.")) << code;
    // Compared with the codes gathered so far, before this one is added, so a repeated code is
    // reported at its second use.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), code), 0) << code;
    seen.push_back(code);
  }
  // Pins one code letter by letter, since the loop would accept any distinct text that begins with
  // "index.".
  EXPECT_STREQ(index_problem_code(IndexProblem::kRecordBeyondCount), "index.record_beyond_count");
}

}  // namespace
