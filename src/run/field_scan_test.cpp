/*
 * Checks the field scan first through its name and type rules alone, then on whole tables. For the
 * latter, a table is built from a spec, written to a temporary folder, opened and scanned. The
 * expected offsets start at 1 for the first field, because byte 0 of a record is the deletion
 * flag.
 */
#include "run/field_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/table_builder.h"

namespace {

using testing_dbf::TableSpec;
using testing_dbf::TestField;

// Fields whose bytes are binary values or binary memo pointers (their kind in
// table/dbf_format.h): scan_fields keeps them from the record check, since
// blanking them would destroy the values.
bool is_binary_field(char type, uint16_t length) {
  // Version 0 goes in for every case, so the answers rest on letter and length.
  return dbf_is_binary_kind(dbf_field_kind(type, length, 0));
}

struct BinaryCase {
  char type;
  uint16_t length;
  bool binary;
};

TEST(FieldScan, BinaryTypesByLetterAndLength) {
  // Length decides for some letters: B is binary at 8 bytes but not at 10, and M and G at 4 but
  // not at 10.
  const BinaryCase cases[] = {
      {'I', 4, true},  {'Y', 8, true},  {'T', 8, true},  {'O', 8, true},  {'@', 8, true},
      {'+', 4, true},  {'0', 1, true},  {'Q', 20, true}, {'V', 10, true}, {'B', 8, true},
      {'B', 10, false}, {'M', 4, true}, {'M', 10, false}, {'G', 4, true}, {'G', 10, false},
      {'W', 4, true},  {'P', 4, true},  {'C', 4, false}, {'N', 8, false}, {'F', 8, false},
      {'D', 8, false}, {'L', 1, false},
  };
  for (const BinaryCase& c : cases) {
    EXPECT_EQ(is_binary_field(c.type, c.length), c.binary) << c.type << " " << c.length;
  }
}

TEST(FieldScan, LockNameIgnoresCaseOverTenCharacters) {
  EXPECT_TRUE(is_lock_field_name("_DBASELOCK"));
  EXPECT_TRUE(is_lock_field_name("_dBaseLock"));
  // Nine characters: the tenth byte compared is the literal's closing zero, which differs from K.
  EXPECT_FALSE(is_lock_field_name("_DBASELOC"));
  EXPECT_FALSE(is_lock_field_name("DBASELOCK"));
}

class FieldScanOnTable : public ::testing::Test {
 protected:
  // Call it once per test: table_ holds a single handle, which TearDown closes and frees.
  FieldScan scan(const TableSpec& spec) {
    const auto path = dir_ / "t.dbf";
    testing_dbf::write_file(path, testing_dbf::build_table(spec));
    table_ = dbf_new();
    EXPECT_EQ(dbf_open(table_, path.string().c_str(), 0), 0);
    return scan_fields(table_);
  }
  void TearDown() override {
    if (table_ != nullptr) {
      dbf_close(table_);
      dbf_free(table_);
    }
  }
  testing_dbf::TempDir dir_;
  DbfTable* table_ = nullptr;
};

// Keeps the order of skips, so the tests also pin the order in which ranges are added.
std::vector<std::pair<int, int>> ranges(const FieldScan& s) {
  std::vector<std::pair<int, int>> r;
  for (const SkipRange& k : s.skips) r.emplace_back(k.begin, k.end);
  return r;
}

TEST_F(FieldScanOnTable, CollectsTouchingBinaryRangesAndLastLockField) {
  TableSpec spec;
  spec.version = 0x30;
  spec.fields = {{"NAME", 'C', 5}, {"ID", 'I', 4}, {"PRICE", 'Y', 8},
                 {"_dbaselock", 'C', 3}, {"MEMO", 'M', 4}, {"_DBASELOCK", 'C', 2}};
  const FieldScan s = scan(spec);
  EXPECT_TRUE(s.memo_found);
  ASSERT_TRUE(s.has_lock);
  EXPECT_EQ(s.lock_start, 25);  // the later of the two lock fields
  EXPECT_EQ(s.lock_end, 27);
  // NAME covers 1 to 6, so ID starts at 6 and PRICE at 10. Touching ranges stay separate, and the
  // earlier lock field at 18 to 21 is absent.
  const std::vector<std::pair<int, int>> expected{{6, 10}, {10, 18}, {21, 25}, {25, 27}};
  EXPECT_EQ(ranges(s), expected);
}

TEST_F(FieldScanOnTable, DbaseThreeTableHasNoSkips) {
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"WHEN", 'D', 8},
                 {"OK", 'L', 1}, {"NOTES", 'M', 10}};
  const FieldScan s = scan(spec);
  // The memo field is 10 bytes long: it sets the flag, yet its bytes are not binary and stay out
  // of skips.
  EXPECT_TRUE(s.memo_found);
  EXPECT_FALSE(s.has_lock);
  EXPECT_TRUE(s.skips.empty());
}

TEST_F(FieldScanOnTable, RangesAreCutToTheRecord) {
  TableSpec spec;
  spec.version = 0x30;
  spec.fields = {{"A", 'C', 4}, {"N", 'I', 4}, {"_DBASELOCK", 'C', 8}, {"B", 'I', 4}};
  spec.record_length = 8;  // fields claim 21 bytes, the record holds 8
  const FieldScan s = scan(spec);
  EXPECT_FALSE(s.has_lock);  // the lock field starts at byte 9, outside the record
  // N starts at 5 and would end at 9, so it is cut to 8; B starts at 17 and is dropped.
  const std::vector<std::pair<int, int>> expected{{5, 8}};
  EXPECT_EQ(ranges(s), expected);
}

// Bad bytes are named by the field that holds them, and zero bytes told
// apart in the fields that hold numbers in digits.
TEST_F(FieldScanOnTable, SpansNameEachFieldAndTheNumberFields) {
  TableSpec spec;
  spec.version = 0x03;
  spec.fields = {{"NAME", 'C', 5}, {"QTY", 'N', 4}, {"RATE", 'F', 6}, {"DAY", 'D', 8}};
  const FieldScan s = scan(spec);
  ASSERT_EQ(s.spans.size(), 4U);
  EXPECT_EQ(s.spans[1].name, "QTY");
  EXPECT_EQ(s.spans[1].begin, 6);
  EXPECT_EQ(s.spans[1].end, 10);
  // DAY is not among the numbers, although a date is written in digits too.
  ASSERT_EQ(s.numbers.size(), 2U);
  EXPECT_EQ(s.numbers[0].begin, 6);
  EXPECT_EQ(s.numbers[1].end, 16);
  // Both sides of the borders: 5 is the last byte of NAME, 16 the first of DAY since RATE's end is
  // exclusive, and 24 lies past every field.
  EXPECT_EQ(field_at(s, 0), nullptr);
  ASSERT_NE(field_at(s, 5), nullptr);
  EXPECT_EQ(field_at(s, 5)->name, "NAME");
  ASSERT_NE(field_at(s, 16), nullptr);
  EXPECT_EQ(field_at(s, 16)->name, "DAY");
  EXPECT_EQ(field_at(s, 24), nullptr);
}

}  // namespace
