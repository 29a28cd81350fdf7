/*
 * Checks the format rules mostly through tables of cases, each holding the inputs and the answer
 * expected, with a label or trace that names the case when it fails. Most tests pass plain numbers
 * and never touch the disk. The two on companion files write one-byte files into a temporary
 * folder, because those lookups read real directory entries. One test covers the header arithmetic
 * of dbf_layout, on which the format rules rest.
 */
#include "table/dbf_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/table_builder.h"

namespace {

// One file for dbf_whole_records: its size, header length, record length and whether its last byte
// is 0x1A, then the count expected, where -1 means no count can be given.
struct WholeCase {
  const char* what;
  DbfOffset size;
  DbfOffset header;
  DbfOffset record;
  bool ends_with_eof;
  DbfOffset whole;
};

TEST(DbfFormat, WholeRecordsLeaveTheMarkerOutButNoRecordsBytes) {
  // Sizes are spelled out as header + records + rest + marker, so each sum shows what the file
  // holds. In the part-record case with a marker the body is 68 bytes: 68 % 20 is 8, the marker
  // comes off, and 67 / 20 gives 3. With records of one byte the remainder is 0 at any size, so
  // those cases rest on the rule for that length.
  const WholeCase cases[] = {
      {"records then marker", 65 + 3 * 20 + 1, 65, 20, true, 3},
      {"records, no marker", 65 + 3 * 20, 65, 20, false, 3},
      {"a part record then marker", 65 + 3 * 20 + 7 + 1, 65, 20, true, 3},
      {"a part record, no marker", 65 + 3 * 20 + 7, 65, 20, false, 3},
      {"last record ends in 0x1A", 65 + 3 * 20, 65, 20, true, 3},
      {"no field: three records then marker", 33 + 3 + 1, 33, 1, true, 3},
      {"no field: three records, no marker", 33 + 3, 33, 1, false, 3},
      {"header only", 65, 65, 20, false, 0},
      {"header and marker", 66, 65, 20, true, 0},
      {"header and marker, no field", 34, 33, 1, true, 0},
      {"shorter than the header", 64, 65, 20, false, -1},
      {"record length 0", 100, 65, 0, false, -1},
      {"record length below 0", 100, 65, -2, false, -1},
      {"beyond 32 bits", DbfOffset{1} << 33, 65, 1, false, (DbfOffset{1} << 33) - 65},
  };
  for (const WholeCase& c : cases) {
    EXPECT_EQ(dbf_whole_records(c.size, c.header, c.record, c.ends_with_eof), c.whole) << c.what;
  }
}

// Below 2 GiB a count with its high bit set is damage, read as negative as
// 32-bit programs read it; past 2 GiB it is the count the header stores.
TEST(DbfFormat, HeaderCountsPastTwoToThe31ReadByTheFileSize) {
  struct Case {
    uint32_t stored;
    DbfOffset file_size;
    int64_t read;
  };
  // One byte more than kLargestClassicFile, so kTwoGiB - 1 and kTwoGiB stand on either side of the
  // limit: the same stored 0x80000000 reads as INT32_MIN below it and as 2^31 at it.
  constexpr DbfOffset kTwoGiB = DbfOffset{1} << 31;
  const Case cases[] = {
      {0, 0, 0},
      {7, 1000, 7},
      {0x7FFFFFFFu, kTwoGiB - 1, INT32_MAX},
      {0x80000000u, kTwoGiB - 1, INT32_MIN},
      {0xFFFFFFFFu, 1000, -1},
      {0x80000000u, kTwoGiB, int64_t{1} << 31},
      {0xFFFFFFFFu, DbfOffset{5} << 30, int64_t{UINT32_MAX}},
      {12345, DbfOffset{5} << 30, 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " in " + std::to_string(c.file_size));
    EXPECT_EQ(dbf_count_as_read(c.stored, c.file_size), c.read);
  }
}

struct KindCase {
  char type;
  uint16_t length;
  FieldKind kind;
};

TEST(DbfFormat, FieldKindsByTypeAndLength) {
  // Letters are matched in their own case, so 'c' is an unknown type and binary, while 'C' is
  // text. B appears with three lengths because each gives another kind.
  const KindCase cases[] = {
      {'C', 10, FieldKind::text},         {'N', 8, FieldKind::text},
      {'D', 8, FieldKind::text},          {'L', 1, FieldKind::text},
      {'F', 20, FieldKind::text},         {'M', 10, FieldKind::memo_text},
      {'G', 10, FieldKind::memo_text},    {'P', 10, FieldKind::memo_text},
      {'W', 10, FieldKind::memo_text},    {'B', 10, FieldKind::memo_text},
      {'M', 4, FieldKind::memo_binary},   {'G', 4, FieldKind::memo_binary},
      {'P', 4, FieldKind::memo_binary},   {'W', 4, FieldKind::memo_binary},
      {'B', 8, FieldKind::binary},        {'B', 4, FieldKind::text},
      {'I', 4, FieldKind::binary},        {'Y', 8, FieldKind::binary},
      {'T', 8, FieldKind::binary},        {'O', 8, FieldKind::binary},
      {'@', 8, FieldKind::binary},        {'+', 4, FieldKind::binary},
      {'0', 1, FieldKind::binary},        {'Q', 10, FieldKind::binary},
      {'V', 10, FieldKind::binary},
      // Types of no generation known here: binary, never judged.
      {'X', 4, FieldKind::binary},        {'7', 8, FieldKind::binary},
      {'c', 10, FieldKind::binary},       {'\0', 4, FieldKind::binary},
  };
  // The whole table runs under a plain dBASE III, a Visual FoxPro and a dBASE IV memo version,
  // with the same answers expected: a rule that began to depend on the version would fail here.
  for (const int version : {0x03, 0x30, 0x8B}) {
    for (const KindCase& c : cases) {
      EXPECT_EQ(dbf_field_kind(c.type, c.length, static_cast<uint8_t>(version)), c.kind)
          << c.type << " " << c.length << " version " << version;
    }
  }
  EXPECT_TRUE(dbf_is_memo_kind(FieldKind::memo_binary));
  // A 4-byte pointer belongs to both groups, memo and binary; a 10-digit one is a memo pointer
  // that the record check may still judge.
  EXPECT_TRUE(dbf_is_binary_kind(FieldKind::memo_binary));
  EXPECT_FALSE(dbf_is_binary_kind(FieldKind::memo_text));
  EXPECT_TRUE(dbf_is_memo_type('M'));
  EXPECT_FALSE(dbf_is_memo_type('G'));  // a memo field, but not the one versions are chosen by
}

TEST(DbfFormat, LongCharacterFieldsKeepTheHighByteInTheDecimals) {
  EXPECT_EQ(dbf_field_length('C', 44, 1), 300u);
  // The longest field two bytes can state: 255 + 256 * 255 = 65535.
  EXPECT_EQ(dbf_field_length('C', 255, 255), 65535u);
  EXPECT_EQ(dbf_field_length('C', 10, 0), 10u);
  EXPECT_EQ(dbf_field_length('N', 8, 2), 8u);  // decimals of a number are decimals
  // Written back, the decimal byte carries the high byte again.
  EXPECT_EQ(dbf_decimal_byte('C', 300, 1), 1);
  // The decimal count passed in is 0, yet the byte is 1: it is worked out from the length, so a
  // caller that lost the count still writes a descriptor that reads back as 300.
  EXPECT_EQ(dbf_decimal_byte('C', 300, 0), 1);
  EXPECT_EQ(dbf_decimal_byte('C', 65535, 255), 255);
  EXPECT_EQ(dbf_decimal_byte('C', 10, 0), 0);
  EXPECT_EQ(dbf_decimal_byte('N', 8, 2), 2);
}

// The long reading is taken only where the record length confirms it.
TEST(DbfFormat, LongFieldsWhereTheRecordLengthSaysSo) {
  // The two sums differ by 256, as they do when one character field has a decimal byte of 1. A
  // record length of 505 confirms the long reading.
  EXPECT_TRUE(dbf_takes_long_fields(249, 505, 505));
  EXPECT_FALSE(dbf_takes_long_fields(249, 505, 249));  // a decimal byte that is no high byte
  EXPECT_FALSE(dbf_takes_long_fields(249, 505, 300));  // neither: the length bytes stand
  // No field has a high byte here, so both readings are the same and there is nothing to switch
  // to.
  EXPECT_FALSE(dbf_takes_long_fields(22, 22, 22));
}

TEST(DbfFormat, VersionClasses) {
  for (const int v : {0x04, 0x8C}) EXPECT_TRUE(dbf_is_dbase7(static_cast<uint8_t>(v))) << v;
  for (const int v : {0x30, 0x31, 0x32}) EXPECT_TRUE(dbf_has_backlink(static_cast<uint8_t>(v))) << v;
  for (const int v : {0x02, 0x03, 0x83, 0x8B, 0xF5, 0x04}) {
    EXPECT_FALSE(dbf_has_backlink(static_cast<uint8_t>(v))) << v;
  }
  for (const int v : {0x02, 0x03, 0x83, 0x8B, 0xF5, 0x30, 0x31, 0x32, 0x43, 0x63, 0xCB}) {
    EXPECT_TRUE(dbf_is_known_version(static_cast<uint8_t>(v))) << v;
  }
  // The dBASE 7 bytes 0x04 and 0x8C are recognised by dbf_is_dbase7 and dbf_is_dbase_version, but
  // do not count as known versions.
  for (const int v : {0x00, 0x04, 0x8C, 0x77, 0xFF}) EXPECT_FALSE(dbf_is_known_version(static_cast<uint8_t>(v))) << v;
  for (const int v : {0x03, 0x83, 0x8B, 0x43, 0x63, 0xCB, 0x04, 0x8C}) {
    EXPECT_TRUE(dbf_is_dbase_version(static_cast<uint8_t>(v))) << v;
  }
  for (const int v : {0x02, 0xF5, 0x30, 0x31, 0x32, 0xFB, 0x00}) {
    EXPECT_FALSE(dbf_is_dbase_version(static_cast<uint8_t>(v))) << v;
  }
  // Memo is asked for, but dBASE II has a single version byte, so the request changes nothing.
  EXPECT_EQ(dbf_generation_version(2, true), 0x02);
  EXPECT_EQ(dbf_generation_version(3, false), 0x03);
  EXPECT_EQ(dbf_generation_version(4, false), 0x03);
  EXPECT_EQ(dbf_generation_version(3, true), 0x83);
  EXPECT_EQ(dbf_generation_version(4, true), 0x8B);
  EXPECT_EQ(dbf_generation_version(7, true), 0xF5);
}

TEST(DbfFormat, MemoFileKindNameAndLookup) {
  EXPECT_EQ(dbf_memo_kind(0x03), MemoKind::none);
  EXPECT_EQ(dbf_memo_kind(0x83), MemoKind::dbt3);
  EXPECT_EQ(dbf_memo_kind(0x8B), MemoKind::dbt4);
  EXPECT_EQ(dbf_memo_kind(0xCB), MemoKind::dbt4);
  for (const int v : {0xF5, 0x30, 0x31, 0x32}) EXPECT_EQ(dbf_memo_kind(static_cast<uint8_t>(v)), MemoKind::fpt);

  EXPECT_EQ(dbf_memo_file_name("/data/Sales.DBF", MemoKind::dbt3), "Sales.dbt");
  EXPECT_EQ(dbf_memo_file_name("sales.dbf", MemoKind::fpt), "sales.fpt");
  EXPECT_EQ(dbf_memo_file_name("sales.dbf", MemoKind::none), "sales.dbt");
  for (const char* memo : {"sales.dbt", "/data/SALES.DBT", "d.dbf/sales.Fpt"}) {
    EXPECT_TRUE(dbf_is_memo_file_name(memo)) << memo;
  }
  // The extension is what follows the last dot of the file's own name: a folder called d.dbt does
  // not count, nor does an inner ".dbt". A name that is only ".dbt" has no extension by the rules
  // of std::filesystem.
  for (const char* table : {"sales.dbf", "sales", "d.dbt/sales.dbf", "sales.dbt.dbf", ".dbt"}) {
    EXPECT_FALSE(dbf_is_memo_file_name(table)) << table;
  }

  const testing_dbf::TempDir dir;
  const std::string table = (dir / "Sales.dbf").string();
  EXPECT_FALSE(dbf_memo_file_exists(table, MemoKind::dbt4));
  testing_dbf::write_file(dir / "SALES.DBT", testing_dbf::Bytes{0});
  EXPECT_TRUE(dbf_memo_file_exists(table, MemoKind::dbt4));
  // The same file answers for both dBASE kinds, as the lookup goes by extension and never opens
  // the file to see which kind it is.
  EXPECT_TRUE(dbf_memo_file_exists(table, MemoKind::dbt3));
  EXPECT_FALSE(dbf_memo_file_exists(table, MemoKind::fpt));
  EXPECT_FALSE(dbf_memo_file_exists((dir / "other.dbf").string(), MemoKind::dbt3));
}

// Names that differ only in letter case are all found, in name order.
TEST(DbfFormat, EveryFileBesideInAnyLetterCase) {
  const testing_dbf::TempDir dir;
  const std::string table = (dir / "t.dbf").string();
  EXPECT_TRUE(dbf_files_beside(table, ".dbt").empty());
  testing_dbf::write_file(dir / "t.dbt", testing_dbf::Bytes{0});
  testing_dbf::write_file(dir / "t.DBT", testing_dbf::Bytes{0});
  // A decoy: its name only begins like the table's, so it must not be found.
  testing_dbf::write_file(dir / "tt.dbt", testing_dbf::Bytes{0});
  const std::vector<std::string> found = dbf_files_beside(table, ".dbt");
  // On a file system that ignores case the second write lands in the first file, leaving one entry
  // and no order to check.
  if (found.size() == 1) GTEST_SKIP() << "file names ignore letter case here";
  ASSERT_EQ(found.size(), 2u);
  // Capitals sort before small letters by byte value, so "t.DBT" comes first, and dbf_file_beside
  // must return that one.
  EXPECT_EQ(std::filesystem::path(found[0]).filename(), "t.DBT");
  EXPECT_EQ(std::filesystem::path(found[1]).filename(), "t.dbt");
  EXPECT_EQ(dbf_file_beside(table, ".dbt"), found[0]);
}

TEST(DbfFormat, HeaderLengthAndFieldCountOfTheThirdLayout) {
  // A header is 32 bytes of prefix, 32 for each field and 1 for the terminator: 32 * 3 + 33 = 129.
  // So 33 bytes hold no field, and a length below the prefix gives -1, a negative count that
  // dbf_terminator_offset treats as 0.
  EXPECT_EQ(dbf_layout::v3_header_for_fields(3), 129);
  EXPECT_EQ(dbf_layout::v3_fields_for_header(129), 3);
  EXPECT_EQ(dbf_layout::v3_fields_for_header(33), 0);
  EXPECT_EQ(dbf_layout::v3_fields_for_header(31), -1);
  EXPECT_EQ(dbf_layout::v3_header_for_fields(-1), 1);  // the low 16 bits of 32 * -1 + 33
}

TEST(DbfFormat, CalendarDates) {
  // Year bytes count from 1900: 124 is 2024, a leap year, and 101 is 2001, which is not. The last
  // three cases break one limit each: the month, the length of April, and a day of 0.
  EXPECT_TRUE(dbf_is_calendar_date(124, 2, 29));
  EXPECT_TRUE(dbf_is_calendar_date(0, 2, 29));  // 2000
  EXPECT_FALSE(dbf_is_calendar_date(101, 2, 29));
  EXPECT_FALSE(dbf_is_calendar_date(124, 13, 1));
  EXPECT_FALSE(dbf_is_calendar_date(124, 4, 31));
  EXPECT_FALSE(dbf_is_calendar_date(124, 1, 0));
}

}  // namespace

namespace {

// A part's number goes before the extension, or at the end of a name
// without one; a dot in a folder's name is no extension.
TEST(DbfFormat, PartNamesNumberTheNameBeforeItsExtension) {
  // Besides the plain name, the cases keep the extension's letter case, take numbers of two
  // digits, and split "a.b.dbf" at its last dot only.
  const std::vector<std::tuple<const char*, int64_t, const char*>> cases = {
      {"new.dbf", 1, "new-1.dbf"},
      {"NEW.DBF", 12, "NEW-12.DBF"},
      {"out/v1.2/new.dbf", 3, "out/v1.2/new-3.dbf"},
      {"out/v1.2/new", 4, "out/v1.2/new-4"},
      {"new", 64, "new-64"},
      {"a.b.dbf", 2, "a.b-2.dbf"},
  };
  for (const auto& [name, part, want] : cases) {
    EXPECT_EQ(dbf_part_name(name, part), want) << name;
  }
}

}  // namespace
