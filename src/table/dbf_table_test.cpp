#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/file_slots.h"
#include "support/table_builder.h"
#include "table/dbf_table.h"
#include "table/table_test_support.h"

namespace {

using namespace table_test;
using testing_dbf::build_table;

// ---- Opening crafted files ----

struct OpenCase {
  const char* label;
  Bytes (*make)();
  uint8_t forced_version;  // 0: read from the file
  int16_t result;
  int16_t code;
  const char* object;
  bool header_read;  // the values below are checked only then
  uint8_t version;
  uint16_t header_length;
  int16_t field_count;
  uint16_t record_length;
  int32_t record_count;
};

Bytes v2_table() {
  // Bytes 8 to 11 hold the first field's name: read as a dBASE III/IV prefix
  // they would be a header length of 0x4241 and a record length of 0x4443.
  TableSpec spec = three_field_spec(0x02);
  spec.fields[0].name = "ABCD";
  return build_table(spec);
}

Bytes v3_table() { return build_table(three_field_spec()); }

Bytes v3_table_with_count(uint32_t count) {
  TableSpec spec = three_field_spec();
  spec.record_count = count;
  return build_table(spec);
}

Bytes fields_of_length_one(std::size_t n) {
  TableSpec spec;
  for (std::size_t i = 0; i < n; ++i) spec.fields.push_back({"F" + std::to_string(i), 'C', 1});
  return build_table(spec);
}

Bytes with_header_length(uint16_t length, bool terminator = true) {
  TableSpec spec = three_field_spec();
  spec.header_length = length;
  spec.terminator = terminator;
  return build_table(spec);
}

const OpenCase kOpenCases[] = {
    {"v2_header_is_521_whatever_bytes_8_9_hold", v2_table, 0, 0, 0, "", true, 0x02, 521, 3, 20,
     3},
    // Prefix bytes 4-7 of the dBASE II file: day 17, year 124, record length 20.
    {"v2_file_read_as_forced_version_3", v2_table, 0x03, 0, 0, "", true, 0x03, 0x4241, 0, 0x4443,
     17 | 124 << 8 | 20 << 16},
    // The dBASE II slot 0 starts at the header length byte (129 = 0x81, a
    // one-character name); slot 1, all zero, ends the list.
    {"v3_file_read_as_forced_version_2", [] { return v3_table_with_count(0x00210000); }, 0x02, 0,
     0, "", true, 0x02, 521, 1, 0x21, 124 | 5 << 8},
    {"header_length_33_has_no_fields", [] { return build_table(TableSpec{}); }, 0, 0, 0, "", true,
     0x03, 33, 0, 1, 0},
    {"header_length_for_1024_fields_is_accepted", [] { return fields_of_length_one(1024); }, 0, 0,
     0, "", true, 0x03, 32 * 1024 + 33, 1024, 1025, 0},
    {"header_length_for_1025_fields_is_refused", [] { return with_header_length(32 * 1025 + 33); },
     0, ERR_PARAM, ERR_PARAM, "too many fields", true, 0x03, 32 * 1025 + 33, 1025, 20, 3},
    {"header_length_below_32_reads_no_descriptor", [] { return with_header_length(20); }, 0, 0, 0,
     "", true, 0x03, 20, -1, 20, 3},
    {"extra_bytes_after_terminator", [] { return with_header_length(32 * 3 + 33 + 64); }, 0, 0, 0,
     "", true, 0x03, 32 * 3 + 33 + 64, 3, 20, 3},
    {"zero_name_byte_ends_the_list", [] { return with_header_length(32 * 5 + 33, false); }, 0, 0,
     0, "", true, 0x03, 32 * 5 + 33, 3, 20, 3},
    {"v2_zero_name_byte_ends_the_list",
     [] {
       TableSpec spec = three_field_spec(0x02);
       spec.terminator = false;
       return build_table(spec);
     },
     0, 0, 0, "", true, 0x02, 521, 3, 20, 3},
    {"zero_length_file", [] { return Bytes{}; }, 0, -1, ERR_READ, "dbf header info", false, 0, 0,
     0, 0, 0},
    {"prefix_cut_short", [] { return Bytes(20, 0x01); }, 0, -1, ERR_READ, "dbf header info",
     false, 0, 0, 0, 0, 0},
    // Records of 0 bytes are no memory failure: the open leaves the judgement to its caller.
    {"record_length_0",
     [] {
       TableSpec spec = three_field_spec();
       spec.record_length = 0;
       return build_table(spec);
     },
     0, 0, 0, "", true, 0x03, 129, 3, 0, 3},
    {"descriptor_cut_short",
     [] {
       Bytes b = v3_table();
       b.resize(testing_dbf::header_form(0x03).descriptor_at(2) + 10);
       return b;
     },
     0, -1, ERR_READ, "field", true, 0x03, 129, 3, 20, 3},
};

class OpenCrafted : public TableTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenCrafted, ReadsHeaderAndStoresErrorState) {
  const OpenCase& c = GetParam();
  const std::string path = put("t.dbf", c.make());
  OpenTable t;
  dbf_set_version(t.get(), c.forced_version);
  EXPECT_EQ(t.open(path), c.result);
  EXPECT_EQ(err_code(), c.code);
  if (c.code != 0) {
    EXPECT_STREQ(err_object(), c.object);
    EXPECT_STREQ(err_file(), path.c_str());
  }
  EXPECT_GE(dbf_slot(t.get()), kPredefinedSlots) << "the file stays open after the open failed";
  if (!c.header_read) return;
  EXPECT_EQ(dbf_version(t.get()), c.version);
  EXPECT_EQ(dbf_header_length(t.get()), c.header_length);
  EXPECT_EQ(dbf_field_count(t.get()), c.field_count);
  EXPECT_EQ(dbf_record_length(t.get()), c.record_length);
  EXPECT_EQ(dbf_record_count(t.get()), c.record_count);
  if (c.result == 0) {
    EXPECT_EQ(t->owned_fields, std::max<int16_t>(c.field_count, 0));
    EXPECT_EQ(t->current_record, 0);
    EXPECT_EQ(fs_tell(dbf_slot(t.get())), c.header_length);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OpenCrafted, ::testing::ValuesIn(kOpenCases),
                         [](const auto& p) { return std::string(p.param.label); });

using OpenTest = TableTest;

TEST_F(OpenTest, DescriptorsAndRecordBuffer) {
  TableSpec spec = three_field_spec();
  spec.fields[0].name = "ABCDEFGHIJK";  // non-zero byte 10
  spec.fields[1].decimals = 3;
  spec.fields[2].index_flag = 1;
  spec.date = {99, 12, 31};
  spec.production_mdx = 7;
  const std::string path = put("t.dbf", build_table(spec));
  OpenTable t;
  ASSERT_EQ(t.open(path), 0);

  const uint8_t* record = dbf_record(t.get());
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(std::all_of(record, record + 20, [](uint8_t b) { return b == 0x20; }));
  EXPECT_EQ(dbf_update_date(t.get()), (std::array<uint8_t, 3>{99, 12, 31}));
  EXPECT_EQ(dbf_production_mdx(t.get()), 1);
  EXPECT_EQ(dbf_file_size(t.get()), static_cast<int32_t>(129 + 3 * 20 + 1));

  struct Expected {
    const char* name;
    char type;
    uint16_t length, decimals;
    uint8_t index_flag;
    std::ptrdiff_t place;
  };
  const Expected expected[] = {{"ABCDEFGHIJ", 'C', 10, 0, 0, 1},
                               {"CITY", 'C', 8, 3, 0, 11},
                               {"FLAG", 'L', 1, 0, 1, 19}};
  for (int16_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const FieldDesc* f = dbf_field(t.get(), i);
    ASSERT_NE(f, nullptr);
    const Expected& e = expected[i];
    EXPECT_STREQ(field_name(f), e.name);
    EXPECT_EQ(field_type(f), e.type);
    EXPECT_EQ(field_length(f), e.length);
    EXPECT_EQ(field_decimals(f), e.decimals);
    EXPECT_EQ(field_index_flag(f), e.index_flag);
    EXPECT_EQ(field_data(f) - record, e.place);
    EXPECT_EQ(field_offset(f), static_cast<uint32_t>(e.place));
    EXPECT_EQ(field_room(f), e.length);
  }
  EXPECT_EQ(dbf_field(t.get(), 3), nullptr) << "the terminator's descriptor is released";
}

// Offsets of a record map to the fields that hold them: NAME is bytes 1 to
// 10, CITY 11 to 18, FLAG 19. The flag and bytes past the record are no
// field's, and a mark list shorter than the record is read only as far as it goes.
TEST_F(OpenTest, ChangedOffsetsNameTheFieldsThatHoldThem) {
  const std::string path = put("t.dbf", build_table(three_field_spec()));
  OpenTable t;
  ASSERT_EQ(t.open(path), 0);
  using Names = std::vector<std::string>;
  const auto at = [&](std::vector<std::size_t> marked, std::size_t size = 20) {
    std::vector<uint8_t> offsets(size, 0);
    for (const std::size_t m : marked) offsets[m] = 1;
    return dbf_fields_at(t.get(), offsets);
  };
  EXPECT_EQ(at({}), Names{});
  EXPECT_EQ(at({0}), Names{});
  EXPECT_EQ(at({1}), Names{"NAME"});
  EXPECT_EQ(at({10, 11}), (Names{"NAME", "CITY"}));
  EXPECT_EQ(at({19, 18, 12}), (Names{"CITY", "FLAG"}));
  EXPECT_EQ(at({25}, 30), Names{});
  EXPECT_EQ(at({5}, 12), Names{"NAME"});
  EXPECT_EQ(dbf_fields_at(t.get(), {}), Names{});
}

// The count and lengths of the table's own file, read in the layout of its
// own version byte, whatever layout the handle was opened in.
TEST_F(OpenTest, TheFilesOwnHeaderIsReadInItsOwnLayout) {
  TableSpec spec = three_field_spec();
  spec.record_count = 7;
  const std::string path = put("t.dbf", build_table(spec));
  for (const uint8_t forced : {uint8_t{0}, uint8_t{2}}) {
    SCOPED_TRACE(int{forced});
    OpenTable t;
    dbf_set_version(t.get(), forced);
    t.open(path);
    const DbfFileHeader h = dbf_file_header(t.get());
    EXPECT_TRUE(h.read);
    EXPECT_EQ(h.version, 0x03);
    EXPECT_EQ(h.record_count, 7);
    EXPECT_EQ(h.header_length, 129u);
    EXPECT_EQ(h.record_length, 20u);
  }
  const std::string v2 = put("v2.dbf", build_table(three_field_spec(0x02)));
  OpenTable t2;
  ASSERT_EQ(t2.open(v2), 0);
  const DbfFileHeader h2 = dbf_file_header(t2.get());
  EXPECT_TRUE(h2.read);
  EXPECT_EQ(h2.record_count, 3);
  EXPECT_EQ(h2.header_length, 521u);
  EXPECT_EQ(h2.record_length, 20u);
  // A file that ends inside its prefix states nothing.
  const std::string cut = put("cut.dbf", Bytes{0x03, 0x7C, 0x01});
  OpenTable t3;
  t3.open(cut);
  EXPECT_FALSE(dbf_file_header(t3.get()).read);
}

TEST_F(OpenTest, V2DescriptorsHaveNoIndexFlag) {
  TableSpec spec = three_field_spec(0x02);
  spec.fields[2].index_flag = 1;  // not stored in a 16-byte slot
  spec.fields[1].decimals = 2;
  const std::string path = put("t.dbf", build_table(spec));
  OpenTable t;
  ASSERT_EQ(t.open(path), 0);
  EXPECT_EQ(field_decimals(dbf_field(t.get(), 1)), 2);
  EXPECT_EQ(field_index_flag(dbf_field(t.get(), 2)), 0);
  EXPECT_EQ(dbf_production_mdx(t.get()), 0);
  EXPECT_EQ(dbf_update_date(t.get()), (std::array<uint8_t, 3>{124, 5, 17}));
}

TEST_F(OpenTest, FieldsBeyondTheRecordKeepNoOutsidePlace) {
  TableSpec spec = three_field_spec();
  spec.record_length = 12;  // field 1 starts at 11 and has 1 byte left; field 2 none
  const std::string path = put("t.dbf", build_table(spec));
  OpenTable t;
  ASSERT_EQ(t.open(path), 0);
  ASSERT_EQ(dbf_field_count(t.get()), 3);
  FieldDesc* city = dbf_field(t.get(), 1);
  FieldDesc* flag = dbf_field(t.get(), 2);
  EXPECT_EQ(field_data(city), dbf_record(t.get()) + 11);
  EXPECT_EQ(field_room(city), 1);
  EXPECT_EQ(field_data(flag), nullptr);
  EXPECT_EQ(field_room(flag), 0);
  EXPECT_EQ(field_offset(city), 11u);
  EXPECT_EQ(field_offset(flag), 19u);  // the offset stands where the field has no byte

  // The copy form stops at the buffer's end (the buffer is exactly 12 bytes).
  uint8_t source[8] = {'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'};
  field_set_data(city, source, 0);
  field_set_data(flag, source, 0);
  EXPECT_EQ(dbf_record(t.get())[11], 'X');
  EXPECT_EQ(dbf_record(t.get())[10], ' ');
}

TEST_F(OpenTest, MissingFileGetsDefaultExtension) {
  const std::string base = (dir_ / "DATA").string();
  OpenTable t;
  EXPECT_EQ(t.open(base), ERR_OPEN);
  EXPECT_EQ(err_code(), ERR_OPEN);
  EXPECT_STREQ(err_object(), "");
  EXPECT_STREQ(err_file(), (base + ".dbf").c_str());
  EXPECT_STREQ(dbf_name(t.get()), (base + ".dbf").c_str());
  EXPECT_EQ(dbf_slot(t.get()), -1);
}

TEST_F(OpenTest, NameWithExtensionIsKept) {
  const Bytes table = v3_table();
  for (const char* file : {"DATA.DBF", "DATA.OLD", "DATA."}) {
    SCOPED_TRACE(file);
    const std::string path = put(file, table);
    OpenTable t;
    EXPECT_EQ(t.open(path), 0);
    EXPECT_STREQ(dbf_name(t.get()), path.c_str());
  }
  const std::string plain = put("DATA.dbf", table);
  OpenTable t;
  EXPECT_EQ(t.open(plain.substr(0, plain.size() - 4)), 0);
  EXPECT_STREQ(dbf_name(t.get()), plain.c_str());
}

TEST_F(OpenTest, TooLongNameIsRefusedBeforeAnyOpen) {
  const std::string name(kMaxTableName + 1, 'a');
  OpenTable t;
  dbf_set_name(t.get(), "kept");
  EXPECT_EQ(t.open(name), ERR_OPEN);
  EXPECT_EQ(err_code(), ERR_OPEN);
  EXPECT_STREQ(err_object(), "file name too long");
  EXPECT_STREQ(err_file(), name.c_str()) << "the given text itself";
  EXPECT_EQ(dbf_slot(t.get()), -1);
  EXPECT_STREQ(dbf_name(t.get()), "kept");
  EXPECT_EQ(fs_open_count(), streams_before_);
}

TEST_F(OpenTest, NegativeHeaderCountOpensWithoutWriting) {
  const std::string path = put("t.dbf", v3_table_with_count(0x80000000u));
  const Bytes before = bytes_of(path);
  {
    OpenTable t;
    ASSERT_EQ(t.open(path, 1), 0);
    EXPECT_EQ(err_code(), 0);
    EXPECT_EQ(dbf_record_count(t.get()), INT32_MIN);
    EXPECT_EQ(t->current_record, 0);
  }
  EXPECT_EQ(bytes_of(path), before);
}

TEST_F(OpenTest, CloseAndReopenReadsAgainInTheHeldVersion) {
  const std::string path = put("t.dbf", v3_table());
  OpenTable t;
  ASSERT_EQ(t.open(path), 0);
  t.close();
  EXPECT_EQ(dbf_slot(t.get()), 5) << "close keeps the slot number";

  // The first byte now says dBASE II and the header lists one field fewer.
  Bytes b = bytes_of(path);
  b[0] = 0x02;
  b[testing_dbf::header_form(0x03).descriptor_at(2)] = testing_dbf::kTerminator;
  testing_dbf::write_file(path, b);
  ASSERT_EQ(t.open(dbf_name(t.get())), 0);
  EXPECT_EQ(dbf_version(t.get()), 0x03);
  EXPECT_EQ(dbf_header_length(t.get()), 129);
  EXPECT_EQ(dbf_field_count(t.get()), 2);
  EXPECT_EQ(t->owned_fields, 2);
  EXPECT_EQ(dbf_field(t.get(), 2), nullptr);
  ASSERT_NE(dbf_record(t.get()), nullptr);
  EXPECT_EQ(dbf_record(t.get()), t->owned_record);
}

// ---- Ownership ----

using OwnershipTest = TableTest;

TEST_F(OwnershipTest, BorrowedBufferIsNeverReleased) {
  const std::string path = put("t.dbf", v3_table());
  std::vector<uint8_t> borrowed(20, 'b');
  {
    OpenTable t;
    ASSERT_EQ(t.open(path), 0);
    uint8_t* own = dbf_record(t.get());
    dbf_set_record(t.get(), borrowed.data(), 1);
    EXPECT_EQ(dbf_record(t.get()), borrowed.data());
    EXPECT_EQ(t->owned_record, own);
    t.close();
    ASSERT_EQ(t.open(path), 0);  // releases its own first buffer only
    EXPECT_NE(dbf_record(t.get()), borrowed.data());
    dbf_set_record(t.get(), borrowed.data(), 1);
  }
  EXPECT_EQ(borrowed, std::vector<uint8_t>(20, 'b'));
}

TEST_F(OwnershipTest, CopyFormFillsOwnBufferOnly) {
  const std::string path = put("t.dbf", v3_table());
  OpenTable t;
  ASSERT_EQ(t.open(path), 0);
  std::vector<uint8_t> source(20, 'z');
  dbf_set_record(t.get(), source.data(), 0);
  EXPECT_EQ(std::vector<uint8_t>(dbf_record(t.get()), dbf_record(t.get()) + 20), source);

  DbfTable* bare = dbf_new();
  std::vector<uint8_t> borrowed(20, 'b');
  bare->record_length = 20;
  dbf_set_record(bare, borrowed.data(), 1);
  dbf_set_record(bare, source.data(), 0);  // owns no buffer: nothing happens
  EXPECT_EQ(borrowed, std::vector<uint8_t>(20, 'b'));
  dbf_free(bare);
}

TEST_F(OwnershipTest, FailedOpenMidListOwnsWhatItAllocated) {
  Bytes b = v3_table();
  // The third descriptor is cut short.
  b.resize(testing_dbf::header_form(0x03).descriptor_at(2) + 10);
  const std::string path = put("t.dbf", b);
  OpenTable t;
  EXPECT_EQ(t.open(path), -1);
  EXPECT_EQ(t->owned_fields, 3) << "the two read and the one that failed";
  EXPECT_NE(t->owned_record, nullptr);
}

TEST_F(OwnershipTest, TakeOverPassesOwnershipOnce) {
  const std::string a = put("a.dbf", v3_table());
  const std::string b = put("b.dbf", build_table(three_field_spec(0x02)));
  OpenTable dest;
  ASSERT_EQ(dest.open(a), 0);
  const int16_t own_slot = dbf_slot(dest.get());
  DbfTable* source = dbf_new();
  ASSERT_EQ(dbf_open(source, b.c_str(), 0), 0);
  const int16_t source_slot = dbf_slot(source);
  FieldDesc* const* fields = dbf_fields(source);
  FieldDesc* first = fields[0];
  uint8_t* record = dbf_record(source);
  EXPECT_EQ(dbf_close(source), 0);

  dbf_take_over(dest.get(), source);
  dbf_take_over(dest.get(), dest.get());  // a no-op, not a release
  EXPECT_EQ(source->owned_record, nullptr);
  EXPECT_EQ(source->owned_fields, 0);
  dbf_free(source);
  EXPECT_EQ(dbf_version(dest.get()), 0x02);
  EXPECT_EQ(dbf_field(dest.get(), 0), first);
  EXPECT_STREQ(field_name(first), "NAME");
  EXPECT_EQ(dbf_record(dest.get()), record);
  EXPECT_EQ(dest->owned_fields, 3);
  // The whole handle was copied, slot included; like the run, keep our own file.
  EXPECT_EQ(dbf_slot(dest.get()), source_slot);
  dbf_set_slot(dest.get(), own_slot);
}

TEST_F(OwnershipTest, LowHeaderLengthFreesNoDescriptor) {
  const std::string path = put("t.dbf", with_header_length(20));
  DbfTable* t = dbf_new();
  ASSERT_EQ(dbf_open(t, path.c_str(), 0), 0);
  EXPECT_EQ(dbf_field_count(t), -1);
  EXPECT_EQ(t->owned_fields, 0);
  EXPECT_EQ(dbf_close(t), 0);
  dbf_free(t);
  dbf_free(nullptr);
}

// ---- Accessors ----

using AccessorTest = TableTest;

TEST_F(AccessorTest, NewHandleAndDescriptorAreAllZero) {
  DbfTable* t = dbf_new();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(err_code(), 0);
  EXPECT_STREQ(err_object(), "dbf");
  EXPECT_EQ(dbf_slot(t), 0);
  EXPECT_STREQ(dbf_name(t), "");
  EXPECT_EQ(dbf_version(t), 0);
  EXPECT_EQ(dbf_record(t), nullptr);
  EXPECT_EQ(dbf_field_count(t), 0);
  EXPECT_EQ(dbf_record_count(t), 0);
  EXPECT_EQ(t->owned_fields, 0);
  FieldDesc* f = field_new();
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(err_object(), "field");
  EXPECT_STREQ(field_name(f), "");
  EXPECT_EQ(field_data(f), nullptr);
  EXPECT_EQ(field_length(f), 0);
  field_free(f);
  field_free(nullptr);
  dbf_free(t);
}

TEST_F(AccessorTest, NameCopiesAreCutAndMayOverlap) {
  DbfTable* t = dbf_new();
  dbf_set_name(t, "dir/table.dbf");
  dbf_set_name(t, dbf_name(t));
  EXPECT_STREQ(dbf_name(t), "dir/table.dbf");
  dbf_set_name(t, dbf_name(t) + 4);
  EXPECT_STREQ(dbf_name(t), "table.dbf");
  EXPECT_EQ(t->name[9], '\0');
  EXPECT_EQ(t->name[12], '\0') << "the rest is zero-filled";

  const std::string longer(kMaxTableName + 7, 'n');
  dbf_set_name(t, longer.c_str());
  EXPECT_EQ(std::strlen(dbf_name(t)), kMaxTableName);
  dbf_free(t);

  FieldDesc* f = field_new();
  field_set_name(f, "LONGERTHANTEN");
  EXPECT_STREQ(field_name(f), "LONGERTHAN");
  field_set_name(f, field_name(f) + 6);
  EXPECT_STREQ(field_name(f), "THAN");
  EXPECT_EQ(f->name[10], '\0');
  field_free(f);
}

TEST_F(AccessorTest, HeaderLengthAndFieldCountDeriveEachOther) {
  struct Case {
    uint8_t version;
    uint16_t header_length;
    int16_t field_count;
  };
  const Case from_length[] = {{3, 20, -1}, {3, 32, 0}, {3, 33, 0}, {3, 193, 5},
                              {3, 65535, 2046}, {0x83, 64, 1}, {2, 20, 32}, {2, 521, 32}};
  for (const Case& c : from_length) {
    SCOPED_TRACE(c.header_length);
    DbfTable t{};
    t.version = c.version;
    dbf_set_header_length(&t, c.header_length);
    EXPECT_EQ(dbf_header_length(&t), c.header_length);
    EXPECT_EQ(dbf_field_count(&t), c.field_count);
  }
  const Case from_count[] = {{3, 33, 0}, {3, 193, 5}, {3, 32 * 1024 + 33, 1024}, {2, 521, 5},
                             {2, 521, 0}};
  for (const Case& c : from_count) {
    SCOPED_TRACE(c.field_count);
    DbfTable t{};
    t.version = c.version;
    dbf_set_field_count(&t, c.field_count);
    EXPECT_EQ(dbf_field_count(&t), c.field_count);
    EXPECT_EQ(dbf_header_length(&t), c.header_length);
  }
}

TEST_F(AccessorTest, ReadFieldsRereadsHeldDescriptors) {
  const std::string path = put("t.dbf", v3_table());
  OpenTable t;
  ASSERT_EQ(t.open(path), 0);
  FieldDesc* city = dbf_field(t.get(), 1);
  uint8_t* place = field_data(city);
  field_set_name(city, "TOWN");
  field_set_length(city, 6);
  field_set_decimals(city, 2);

  ASSERT_EQ(dbf_read_fields(t.get()), 0);
  EXPECT_EQ(dbf_field(t.get(), 1), city) << "read into the descriptors held";
  EXPECT_STREQ(field_name(city), "CITY");
  EXPECT_EQ(field_length(city), 8);
  EXPECT_EQ(field_decimals(city), 0);
  EXPECT_EQ(field_data(city), place) << "places are not recomputed";

  // A count beyond the descriptors held is refused, not read into nothing.
  t->field_count = 4;
  EXPECT_EQ(dbf_read_fields(t.get()), ERR_PARAM);
  EXPECT_STREQ(err_object(), "field");
  t->field_count = 3;
}

TEST_F(AccessorTest, FieldIndexOutsideTheArrayGivesNone) {
  DbfTable* t = dbf_new();
  EXPECT_EQ(dbf_field(t, -1), nullptr);
  EXPECT_EQ(dbf_field(t, dbf_layout::kMaxFields), nullptr);
  dbf_free(t);
}

TEST_F(AccessorTest, CloseOfClosedSlotFails) {
  const std::string path = put("t.dbf", v3_table());
  DbfTable* t = dbf_new();
  ASSERT_EQ(dbf_open(t, path.c_str(), 0), 0);
  EXPECT_EQ(dbf_close(t), 0);
  EXPECT_EQ(dbf_close(t), ERR_CLOSE);
  EXPECT_EQ(err_code(), ERR_CLOSE);
  EXPECT_STREQ(err_object(), "");
  EXPECT_STREQ(err_file(), path.c_str());
  dbf_free(t);
}

// ---- Real tables ----

// What the header bytes call for, worked out from the bytes alone.
struct Expectation {
  int16_t result = 0;
  int16_t code = 0;
  const char* object = "";
  bool header_read = true;
  uint8_t version = 0;
  uint16_t header_length = 0;
  uint16_t record_length = 0;
  int32_t record_count = 0;
  int32_t field_count = 0;
  std::array<uint8_t, 3> date{};
  uint8_t mdx = 0;
  std::vector<testing_dbf::Field> fields;  // as the descriptors give them, when read
};

Expectation expect_from_bytes(const Bytes& b) {
  Expectation e;
  const std::optional<testing_dbf::Layout> prefix = testing_dbf::parse_prefix(b);
  if (!prefix) {
    e.result = -1;
    e.code = ERR_READ;
    e.object = "dbf header info";
    e.header_read = false;
    e.version = b.empty() ? 0 : b[0];
    return e;
  }
  e.version = prefix->version;
  e.record_count = static_cast<int32_t>(prefix->count);
  e.date = prefix->date;
  e.record_length = prefix->record_length;
  e.header_length = prefix->header_length;
  e.mdx = prefix->mdx ? 1 : 0;
  e.field_count = prefix->descriptor_room;
  if (e.field_count > 1024) {
    e.result = e.code = ERR_PARAM;
    e.object = "too many fields";
    return e;
  }
  const std::optional<testing_dbf::Layout> layout = testing_dbf::parse_layout(b);
  if (!layout) {
    e.result = -1;
    e.code = ERR_READ;
    e.object = "field";
    return e;
  }
  if (e.field_count > 0) e.field_count = static_cast<int32_t>(layout->fields.size());
  e.fields = layout->fields;
  return e;
}

using CorpusTest = TableTest;

TEST_F(CorpusTest, EveryTableOpensAsItsHeaderSays) {
  const auto tables = testing_dbf::corpus_tables();
  if (tables.empty()) GTEST_SKIP() << "no corpus beside the project";
  for (const auto& path : tables) {
    SCOPED_TRACE(path.string());
    const Bytes b = testing_dbf::read_file(path);
    const Expectation e = expect_from_bytes(b);
    err_reset();
    OpenTable t;
    EXPECT_EQ(t.open(path.string()), e.result);
    EXPECT_EQ(err_code(), e.code);
    if (e.code != 0) {
      EXPECT_STREQ(err_object(), e.object);
    }
    EXPECT_EQ(dbf_version(t.get()), e.version);
    if (!e.header_read) continue;
    EXPECT_EQ(dbf_file_size(t.get()), static_cast<int32_t>(b.size()));
    EXPECT_EQ(dbf_header_length(t.get()), e.header_length);
    EXPECT_EQ(dbf_record_length(t.get()), e.record_length);
    EXPECT_EQ(dbf_record_count(t.get()), e.record_count);
    EXPECT_EQ(dbf_field_count(t.get()), e.field_count);
    EXPECT_EQ(dbf_update_date(t.get()), e.date);
    EXPECT_EQ(dbf_production_mdx(t.get()), e.mdx);
    if (e.result != 0) continue;

    for (int16_t i = 0; i < e.field_count; ++i) {
      SCOPED_TRACE(i);
      const testing_dbf::Field& expected = e.fields[static_cast<std::size_t>(i)];
      const FieldDesc* f = dbf_field(t.get(), i);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(std::string(field_name(f)), expected.name);
      EXPECT_EQ(field_type(f), expected.type);
      EXPECT_EQ(field_length(f), expected.size);  // long character fields whole
      EXPECT_EQ(field_decimals(f), expected.decimals);
      EXPECT_EQ(field_index_flag(f), expected.index_flag);
      if (expected.offset < e.record_length) {
        EXPECT_EQ(field_data(f), dbf_record(t.get()) + expected.offset);
      } else {
        EXPECT_EQ(field_data(f), nullptr);
      }
    }
  }
}

}  // namespace
