/*
 * Exercises creating DBF tables, rewriting the header of an open table and deleting a table file,
 * mostly by comparing the bytes on disk with bytes the test builds on its own. A typical test
 * turns a TableSpec into file bytes with build_table, puts them in the test directory, drives the
 * library through an OpenTable handle and then compares bytes_of the file with an expected image.
 * Header writes stamp the current date, so the tests read the stored date back from the handle and
 * patch it into the expectation. dbf_write_fields writes the descriptors and dbf_write_header the
 * prefix and terminator, so a change of layout needs both calls. A version set on a handle
 * outlives its table, which is why several tests open a fresh handle for each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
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

using testing_dbf::Date;
using testing_dbf::today;

// Descriptors that belong to the test, as a caller's field list.
class CallerFields {
 public:
  // Each descriptor comes from field_new and is owned by list_ until the destructor frees it, so
  // an instance has to outlive the calls that are given data().
  explicit CallerFields(const std::vector<TestField>& fields) {
    for (const TestField& f : fields) {
      FieldDesc* d = field_new();
      field_set_name(d, f.name.c_str());
      field_set_type(d, f.type);
      field_set_length(d, f.length);
      field_set_decimals(d, f.decimals);
      field_set_index_flag(d, f.index_flag);
      list_.push_back(d);
    }
  }
  ~CallerFields() {
    for (FieldDesc* d : list_) field_free(d);
  }
  // A copy would hold the same pointers and free each descriptor a second time.
  CallerFields(const CallerFields&) = delete;
  CallerFields& operator=(const CallerFields&) = delete;
  FieldDesc* const* data() const { return list_.data(); }
  // The narrowing cast matches the 16-bit count that create takes; the lists in these tests stay
  // far below 32767 entries.
  int16_t count() const { return static_cast<int16_t>(list_.size()); }

 private:
  std::vector<FieldDesc*> list_;
};

// The lengths add up to 39, so a record is 40 bytes with its deletion flag. Only NOTES carries an
// index flag, which lets a test see whether the flag reaches the file.
std::vector<TestField> five_fields() {
  return {{"NAME", 'C', 10, 0, 0},
          {"AGE", 'N', 3, 0, 0},
          {"PRICE", 'N', 8, 2, 0},
          {"DUE", 'D', 8, 0, 0},
          {"NOTES", 'M', 10, 0, 1}};
}

// One-byte character fields named F0, F1 and so on; tests that need wide records raise the lengths
// afterwards.
std::vector<TestField> n_fields(std::size_t n) {
  std::vector<TestField> fields;
  for (std::size_t i = 0; i < n; ++i) fields.push_back({"F" + std::to_string(i), 'C', 1, 0, 0});
  return fields;
}

// What a new table of these fields holds on disk: the header and nothing else.
Bytes header_only(uint8_t version, const std::vector<TestField>& fields, const Date& date,
                  uint32_t count = 0) {
  // The count goes into the header alone and no end-of-file mark is added. A caller that expects
  // records passes their number and appends the record bytes and the mark itself.
  TableSpec spec;
  spec.version = version;
  spec.fields = fields;
  spec.date = date;
  spec.record_count = count;
  spec.end_of_file = false;
  if (version == 2) {
    // A created dBASE II header holds no index flag.
    for (TestField& f : spec.fields) f.index_flag = 0;
  }
  return build_table(spec);
}

using CreateTest = TableTest;

// For dBASE III and later the terminator sits at 32 + 32 * fields and the file ends right after
// it: 5 fields give 192 and 193. For dBASE II it sits at 8 + 16 * fields, but the size stays 8 +
// 16 * 32 + 1 = 521 however few fields there are.
struct LayoutCase {
  const char* label;
  uint8_t version;
  std::size_t fields;
  std::size_t size;
  std::size_t terminator;
};

class CreateLayout : public TableTest, public ::testing::WithParamInterface<LayoutCase> {};

// Checks the new table twice: through the handle's accessors, then as raw bytes against
// header_only.
TEST_P(CreateLayout, FileHoldsExactlyTheHeader) {
  const LayoutCase& c = GetParam();
  const std::vector<TestField> fields = c.fields == 5 ? five_fields() : n_fields(c.fields);
  CallerFields caller(fields);
  const std::string path = (dir_ / "new.dbf").string();
  // The date is taken on both sides of the call, and either one is accepted, so a run that crosses
  // midnight still passes.
  const Date before = today();
  OpenTable t;
  ASSERT_EQ(t.create(path, c.version, caller.data(), caller.count()), 0);
  EXPECT_EQ(err_code(), 0);
  const Date after = today();

  // Starts at 1 for the deletion flag that precedes the fields in a record.
  uint32_t record_length = 1;
  for (const TestField& f : fields) record_length += f.length;
  EXPECT_EQ(dbf_version(t.get()), c.version);
  EXPECT_EQ(dbf_header_length(t.get()), c.size);
  EXPECT_EQ(dbf_field_count(t.get()), static_cast<int16_t>(c.fields));
  EXPECT_EQ(dbf_record_length(t.get()), record_length);
  EXPECT_EQ(dbf_record_count(t.get()), 0);
  EXPECT_EQ(dbf_file_size(t.get()), static_cast<int32_t>(c.size));
  EXPECT_EQ(t->current_record, 0);
  // The table owns as many descriptors as it has fields although the caller passed its own,
  // because create gives the handle a separate set.
  EXPECT_EQ(t->owned_fields, static_cast<int16_t>(c.fields));
  // A fresh handle's year byte is 0: the new header keeps two digits.
  const Date stored = dbf_update_date(t.get());
  EXPECT_TRUE(stored == testing_dbf::in_year_convention(before, 0) ||
              stored == testing_dbf::in_year_convention(after, 0));

  const Bytes file = bytes_of(path);
  ASSERT_EQ(file.size(), c.size);
  EXPECT_EQ(file[c.terminator], 0x0D);
  // Comparing the whole file also covers the unused dBASE II slots and the descriptor bytes no
  // field value sets, which must be as build_table leaves them.
  EXPECT_EQ(file, header_only(c.version, fields, stored));
}

// The dBASE II rows cover an empty, a partly filled and a full list of 32 slots. In the full one
// the terminator at 520 is the last byte of the file.
const LayoutCase kLayoutCases[] = {
    {"dBASE2_5_fields", 0x02, 5, 521, 88},   {"dBASE2_32_fields", 0x02, 32, 521, 520},
    {"dBASE2_0_fields", 0x02, 0, 521, 8},    {"dBASE3_5_fields", 0x03, 5, 193, 192},
    {"dBASE3_0_fields", 0x03, 0, 33, 32},    {"dBASE4_memo_5_fields", 0x8B, 5, 193, 192},
    {"variant_F5_1_field", 0xF5, 1, 65, 64},
};

INSTANTIATE_TEST_SUITE_P(Table, CreateLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& p) { return std::string(p.param.label); });

// The last argument of create selects exclusive creation: with 1 an existing file gives
// ERR_EXISTS, with 0 it is replaced.
TEST_F(CreateTest, ExclusiveLeavesAnExistingFileAlone) {
  const Bytes existing{'k', 'e', 'e', 'p'};
  const std::string path = put("old.dbf", existing);
  CallerFields caller(five_fields());
  {
    OpenTable t;
    EXPECT_EQ(t.create(path, 0x03, caller.data(), caller.count(), 1), ERR_EXISTS);
    EXPECT_EQ(err_code(), ERR_EXISTS);
    EXPECT_STREQ(err_object(), "create");
    EXPECT_STREQ(err_file(), path.c_str());
    // The refused call must leave no stream open and no slot in the handle, or later opens would
    // run short of slots.
    EXPECT_EQ(fs_open_count(), streams_before_);
    EXPECT_EQ(dbf_slot(t.get()), -1);
  }
  EXPECT_EQ(bytes_of(path), existing);

  OpenTable t;
  ASSERT_EQ(t.create(path, 0x03, caller.data(), caller.count(), 0), 0);
  EXPECT_EQ(bytes_of(path).size(), 193u) << "emptied and written anew";
}

// Passes the field list of an open table straight to create, as a copy of a table's structure
// would. The input must come through both the creation and the release of the new table unchanged.
TEST_F(CreateTest, CallerDescriptorsStayTheCallers) {
  TableSpec spec = three_field_spec();
  spec.production_mdx = 1;
  spec.fields[0].index_flag = 1;
  // A value other than 0 or 1 shows that the index flag byte is carried over as it is and not
  // reduced to a yes or no.
  spec.fields[2].index_flag = 0x55;
  const std::string input_path = put("in.dbf", build_table(spec));
  OpenTable input;
  ASSERT_EQ(input.open(input_path), 0);
  ASSERT_EQ(dbf_production_mdx(input.get()), 1);

  // The descriptors are copied by value, so the later comparison doesn't look at the same objects
  // twice.
  std::vector<FieldDesc> before;
  for (int16_t i = 0; i < 3; ++i) before.push_back(*dbf_field(input.get(), i));

  const std::string out_path = (dir_ / "out.dbf").string();
  {
    OpenTable out;
    ASSERT_EQ(out.create(out_path, 0x03, dbf_fields(input.get()), dbf_field_count(input.get())), 0);
    for (int16_t i = 0; i < 3; ++i) {
      EXPECT_NE(dbf_field(out.get(), i), dbf_field(input.get(), i)) << "new descriptors read back";
      EXPECT_EQ(field_index_flag(dbf_field(out.get(), i)), before[static_cast<std::size_t>(i)].index_flag);
    }
  }  // out closed and released: the input's descriptors must survive it

  for (int16_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const FieldDesc* f = dbf_field(input.get(), i);
    const FieldDesc& b = before[static_cast<std::size_t>(i)];
    EXPECT_EQ(f->name, b.name);
    EXPECT_EQ(f->type, b.type);
    EXPECT_EQ(f->length, b.length);
    EXPECT_EQ(f->decimals, b.decimals);
    EXPECT_EQ(f->index_flag, b.index_flag);
    // Included because a create that bound the caller's descriptors to the new table's record
    // would leave a different value here.
    EXPECT_EQ(f->data, b.data);
  }
  EXPECT_EQ(input->owned_fields, 3);

  const Bytes out = bytes_of(out_path);
  EXPECT_EQ(out[testing_dbf::kMdxAt], 0) << "a fresh handle has no production index";
  const std::optional<testing_dbf::Layout> written = testing_dbf::parse_layout(out);
  ASSERT_TRUE(written.has_value());
  ASSERT_EQ(written->fields.size(), 3u);
  EXPECT_EQ(written->fields[0].index_flag, 1);
  EXPECT_EQ(written->fields[1].index_flag, 0);
  EXPECT_EQ(written->fields[2].index_flag, 0x55);
}

TEST_F(CreateTest, CreatedTableTakesAppendedRecords) {
  CallerFields caller(five_fields());
  const std::string path = (dir_ / "new.dbf").string();
  OpenTable t;
  ASSERT_EQ(t.create(path, 0x03, caller.data(), caller.count()), 0);
  // Fills the whole record buffer, deletion flag included, so the 40 bytes on disk are all 'x'.
  std::fill_n(dbf_record(t.get()), dbf_record_length(t.get()), uint8_t{'x'});
  ASSERT_EQ(dbf_write_record(t.get()), 0);
  t.close();

  // The handle still reports its update date and record length after close, and both are used
  // here. The file should be the header with a count of 1, then the record, then the 0x1A
  // end-of-file mark.
  Bytes expected = header_only(0x03, five_fields(), dbf_update_date(t.get()), 1);
  expected.insert(expected.end(), dbf_record_length(t.get()), 'x');
  expected.push_back(0x1A);
  EXPECT_EQ(bytes_of(path), expected);
}

struct RefusalCase {
  const char* label;
  std::vector<uint16_t> lengths;
  int16_t count;  // -2: the number of lengths
  bool hole;      // one entry of the list missing
  const char* object;
};

class CreateRefusal : public TableTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each case must be turned down before the file is touched: the error names the reason and the
// path, and no file exists afterwards.
TEST_P(CreateRefusal, NothingIsCreated) {
  const RefusalCase& c = GetParam();
  FieldDesc* shared = field_new();
  field_set_name(shared, "F");
  field_set_type(shared, 'C');
  // Sized up front because list keeps pointers into it; growing the vector later would leave them
  // dangling.
  std::vector<FieldDesc> own(c.lengths.size());
  std::vector<FieldDesc*> list;
  for (std::size_t i = 0; i < c.lengths.size(); ++i) {
    own[i] = *shared;
    own[i].length = c.lengths[i];
    list.push_back(&own[i]);
  }
  // Needs at least two lengths; the one case that sets hole has three.
  if (c.hole) list[1] = nullptr;
  const int16_t count = c.count == -2 ? static_cast<int16_t>(list.size()) : c.count;
  // Pads the list so that a count larger than the number of lengths never points past its end. For
  // 1025 it becomes 1025 pointers to the shared descriptor; for -1 it stays empty.
  list.resize(std::max<std::size_t>(list.size(), count > 0 ? static_cast<std::size_t>(count) : 0), shared);

  const std::string path = (dir_ / "new.dbf").string();
  OpenTable t;
  EXPECT_EQ(t.create(path, 0x03, list.data(), count), ERR_PARAM);
  EXPECT_EQ(err_code(), ERR_PARAM);
  EXPECT_STREQ(err_object(), c.object);
  EXPECT_STREQ(err_file(), path.c_str());
  EXPECT_FALSE(std::filesystem::exists(path));
  field_free(shared);
}

// 257 fields of 255 bytes make 65535, and the deletion flag brings the record to 65536, one more
// than a 16-bit length can hold. A single field of 65535 bytes passes the limit in the same way.
// The last case keeps its lengths small so that the missing entry is the only reason to refuse it.
const RefusalCase kRefusals[] = {
    {"more_than_1024_fields", {}, 1025, false, "too many fields"},
    {"negative_field_count", {}, -1, false, "too many fields"},
    {"fields_of_65535_bytes", std::vector<uint16_t>(257, 255), -2, false, "record too long"},
    {"field_longer_than_a_record", {65535}, -2, false, "record too long"},
    {"missing_descriptor", {10, 10, 10}, -2, true, "field"},
};

INSTANTIATE_TEST_SUITE_P(Table, CreateRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.label); });

// The accepting side of the record limit: 256 * 255 + 254 = 65534 bytes of fields, plus the
// deletion flag, is exactly 65535. One byte more is the refused case in kRefusals.
TEST_F(CreateTest, FieldsOf65534BytesMakeTheLongestRecord) {
  std::vector<TestField> fields = n_fields(257);
  for (TestField& f : fields) f.length = 255;
  fields.back().length = 254;
  CallerFields caller(fields);
  OpenTable t;
  ASSERT_EQ(t.create((dir_ / "wide.dbf").string(), 0x03, caller.data(), caller.count()), 0);
  EXPECT_EQ(dbf_record_length(t.get()), 65535);
  EXPECT_EQ(dbf_field_count(t.get()), 257);
}

TEST_F(CreateTest, UnusableNamesFail) {
  CallerFields caller(five_fields());
  // One character over the limit, so the name is refused for its length, and the error repeats it
  // in full with no extension added.
  const std::string long_name(kMaxTableName + 1, 'n');
  {
    OpenTable t;
    EXPECT_EQ(t.create(long_name, 0x03, caller.data(), caller.count()), ERR_CREATE);
    EXPECT_EQ(err_code(), ERR_CREATE);
    EXPECT_STREQ(err_object(), "file name too long");
    EXPECT_STREQ(err_file(), long_name.c_str());
  }
  // The name has no extension, so the reported file shows that create appends ".dbf" before it
  // tries the path. The error object is empty here, unlike the one for a name that is too long.
  const std::string in_missing_dir = (dir_ / "none" / "new").string();
  OpenTable t;
  EXPECT_EQ(t.create(in_missing_dir, 0x03, caller.data(), caller.count()), ERR_CREATE);
  EXPECT_EQ(err_code(), ERR_CREATE);
  EXPECT_STREQ(err_object(), "");
  EXPECT_STREQ(err_file(), (in_missing_dir + ".dbf").c_str());
  EXPECT_EQ(dbf_slot(t.get()), -1);
}

// ---- Rewriting the header of an open table ----

class RewriteTest : public TableTest {
 protected:
  // The table is closed before the base class tears down, so that no stream of this test is still
  // open at that point.
  void TearDown() override {
    t_.close();
    TableTest::TearDown();
  }
  OpenTable t_;
};

// The code page, the reserved bytes and byte 28 with its flags stay as the
// header held them; so does the padding after the terminator.
TEST_F(RewriteTest, PrefixKeepsWhatItDoesNotSetAndHeaderPaddingKept) {
  TableSpec spec = three_field_spec();
  // Three fields end at 32 + 3 * 32 + 1 = 129, so this leaves 32 bytes of padding between the
  // terminator and the first record.
  spec.header_length = 129 + 32;
  spec.date = {80, 1, 2};
  Bytes original = build_table(spec);
  // Gives each byte from 12 to 31 its own value, 0xAC to 0xBF, so that a byte that is cleared or
  // moved shows up in the comparison.
  for (std::size_t i = 12; i < 32; ++i) original[i] = static_cast<uint8_t>(0xA0 + i);
  original[testing_dbf::kMdxAt] = 0x06;  // Visual FoxPro's memo and database flags, no index bit
  for (std::size_t i = 129; i < 161; ++i) original[i] = 0xCC;
  const std::string path = put("t.dbf", original);
  ASSERT_EQ(t_.open(path, 1), 0);

  const Date before = today();
  ASSERT_EQ(dbf_write_header(t_.get()), 0);
  const Date after = today();
  EXPECT_EQ(fs_tell(dbf_slot(t_.get())), 129) << "just after the terminator";
  const Date stored = dbf_update_date(t_.get());
  EXPECT_TRUE(stored == testing_dbf::in_year_convention(before, 80) ||
              stored == testing_dbf::in_year_convention(after, 80));
  t_.close();

  Bytes expected = original;
  // The date is the only difference allowed between the file before and after the rewrite.
  testing_dbf::put_date(expected, 0x03, stored);
  EXPECT_EQ(bytes_of(path), expected);
}

TEST_F(RewriteTest, V2PrefixAndTerminator) {
  TableSpec spec = three_field_spec(0x02);
  spec.date = {80, 1, 2};
  spec.terminator = false;  // the list ends at the empty slot 3 all the same
  const Bytes original = build_table(spec);
  const std::string path = put("t.dbf", original);
  ASSERT_EQ(t_.open(path, 1), 0);
  ASSERT_EQ(dbf_field_count(t_.get()), 3);
  ASSERT_EQ(dbf_write_header(t_.get()), 0);
  const Date stored = dbf_update_date(t_.get());
  t_.close();

  Bytes expected = original;
  testing_dbf::put_date(expected, 0x02, stored);
  // The terminator belongs right after the third 16-byte slot, at 8 + 16 * 3 = 56. The file as
  // built has none there, so the rewrite has to supply it.
  expected[testing_dbf::header_form(0x02).descriptor_at(3)] = testing_dbf::kTerminator;
  EXPECT_EQ(bytes_of(path), expected);
}

TEST_F(RewriteTest, V3TableRewrittenAsVersion2) {
  const TableSpec spec = three_field_spec();
  const Bytes original = build_table(spec);
  const std::string path = put("t.dbf", original);
  ASSERT_EQ(t_.open(path, 1), 0);
  // Changes the layout later writes use, not the file itself. The descriptors and the prefix are
  // written by separate calls, and leaving one out would mix the two layouts.
  dbf_set_version(t_.get(), 0x02);
  ASSERT_EQ(dbf_write_fields(t_.get()), 0);
  ASSERT_EQ(dbf_write_header(t_.get()), 0);
  const Date stored = dbf_update_date(t_.get());
  t_.close();

  // The dBASE II form of the same header: 8-byte prefix, 16-byte slots and
  // the terminator at 8 + 16 * 3; the rest of the old layout stays.
  TableSpec v2 = spec;
  v2.version = 0x02;
  v2.date = stored;
  for (TestField& f : v2.fields) f.index_flag = 0;
  // build_table also produces what follows the header, so only the part up to the terminator is
  // copied over the original below.
  const Bytes v2_header = build_table(v2);
  Bytes expected = original;
  const auto v2_end =
      static_cast<std::ptrdiff_t>(testing_dbf::header_bytes(0x02, v2.fields.size()));
  std::copy(v2_header.begin(), v2_header.begin() + v2_end, expected.begin());
  EXPECT_EQ(bytes_of(path), expected);
}

// The two calls report failure differently: dbf_write_header returns ERR_WRITE itself,
// dbf_write_fields returns -1 and leaves ERR_WRITE in err_code. The error object tells which part
// failed.
TEST_F(RewriteTest, ReadOnlyTableCannotBeRewritten) {
  const Bytes original = build_table(three_field_spec());
  const std::string path = put("t.dbf", original);
  ASSERT_EQ(t_.open(path, 0), 0);
  EXPECT_EQ(dbf_write_header(t_.get()), ERR_WRITE);
  EXPECT_EQ(err_code(), ERR_WRITE);
  EXPECT_STREQ(err_object(), "dbf header info");
  EXPECT_STREQ(err_file(), path.c_str());
  EXPECT_EQ(dbf_write_fields(t_.get()), -1);
  EXPECT_EQ(err_code(), ERR_WRITE);
  EXPECT_STREQ(err_object(), "field");
  t_.close();
  EXPECT_EQ(bytes_of(path), original);
}

TEST_F(RewriteTest, NegativeFieldCountKeepsTheVersionByte) {
  TableSpec spec = three_field_spec();
  // A header length below the 32-byte prefix leaves no room for a field list, and the handle
  // reports that as a count of -1. The rewrite then has to treat it as an empty list: the
  // terminator goes to offset 32, and a position worked out from -1 would fall inside the prefix.
  spec.header_length = 20;
  const std::string path = put("t.dbf", build_table(spec));
  ASSERT_EQ(t_.open(path, 1), 0);
  ASSERT_EQ(dbf_field_count(t_.get()), -1);
  ASSERT_EQ(dbf_write_header(t_.get()), 0);
  t_.close();
  const Bytes after = bytes_of(path);
  EXPECT_EQ(after[0], 0x03);
  EXPECT_EQ(after[32], 0x0D);
}

// The header rewrite as one image: the very bytes dbf_write_fields and
// dbf_write_header leave, and nothing past the terminator touched.
struct ImageCase {
  const char* label;
  uint8_t version;          // of the table as built
  uint8_t written;          // the version the header is rewritten in
  bool descriptor_extras;   // bytes a descriptor holds beyond what the handle stands for
};

class HeaderImage : public RewriteTest, public ::testing::WithParamInterface<ImageCase> {};

// Rewrites two copies of one file, one through the separate calls and one through a single image,
// and requires identical results. The image has to be the exact start of the file, and whatever
// follows it has to survive both ways.
TEST_P(HeaderImage, IsWhatTheRewriteWritesAndAllItWrites) {
  const ImageCase& c = GetParam();
  TableSpec spec = three_field_spec(c.version);
  spec.date = {80, 1, 2};
  if (c.version != 0x02) {
    // For three fields this is 129 + 40 = 169, which puts 40 bytes of padding after the terminator
    // that neither way may touch.
    spec.header_length =
        static_cast<uint16_t>(testing_dbf::header_bytes(c.version, spec.fields.size()) + 40);
  }
  Bytes original = build_table(spec);
  if (c.version != 0x02) {
    for (std::size_t i = 12; i < 28; ++i) original[i] = static_cast<uint8_t>(0xB0 + i);
    original[29] = 0x57;
  }
  if (c.descriptor_extras) {
    const auto at = testing_dbf::header_form(c.version).descriptor_at(1);
    // Sets bytes 18 to 30 of the second descriptor to their own offsets, so an image that left
    // them out would differ from what dbf_write_fields writes.
    for (std::size_t i = 18; i < 31; ++i) original[at + i] = static_cast<uint8_t>(i);
  }
  // Alters the last four bytes of the file so that they differ from what build_table produces, and
  // a write reaching that far would be seen.
  for (std::size_t i = original.size() - 4; i < original.size(); ++i) original[i] ^= 0x5A;

  const std::string by_calls = put("calls.dbf", original);
  ASSERT_EQ(t_.open(by_calls, 1), 0);
  dbf_set_version(t_.get(), c.written);
  ASSERT_EQ(dbf_write_fields(t_.get()), 0);
  ASSERT_EQ(dbf_write_header(t_.get()), 0);
  const DbfDate stored = dbf_update_date(t_.get());
  t_.close();

  const std::string by_image = put("image.dbf", original);
  OpenTable t;  // a fresh handle: a used one forces its version
  ASSERT_EQ(t.open(by_image, 1), 0);
  const int16_t fields = dbf_field_count(t.get());
  // Uses the date the first rewrite stored, so the two files can't differ just because the day
  // changed in between.
  const std::vector<uint8_t> image = dbf_header_image(t.get(), c.written, stored);
  EXPECT_EQ(dbf_version(t.get()), c.version) << "the handle keeps its version";
  ASSERT_EQ(image.size(), dbf_terminator_offset(c.written, fields) + 1);
  ASSERT_EQ(dbf_write_header_image(t.get(), image, stored), 0);
  EXPECT_EQ(dbf_update_date(t.get()), stored);
  t.close();

  const Bytes expected = bytes_of(by_calls);
  EXPECT_EQ(bytes_of(by_image), expected);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), expected.begin()));
  // Guards against both ways doing nothing, which would also make the files equal; the old date of
  // 80/1/2 ensures that a real rewrite changes something.
  EXPECT_NE(expected, original);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HeaderImage,
    ::testing::Values(ImageCase{"dbase3", 0x03, 0x03, false},
                      ImageCase{"dbase3_descriptor_extras", 0x03, 0x03, true},
                      ImageCase{"dbase4_memo", 0x8B, 0x8B, true},
                      ImageCase{"visual_foxpro_backlink", 0x30, 0x30, true},
                      ImageCase{"dbase2", 0x02, 0x02, false},
                      ImageCase{"dbase3_as_dbase2", 0x03, 0x02, true}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(RewriteTest, HeaderImageOfAHoleInTheFieldListIsRefused) {
  const std::string path = put("t.dbf", build_table(three_field_spec()));
  ASSERT_EQ(t_.open(path, 1), 0);
  dbf_set_field_count(t_.get(), 5);  // entries 3 and 4 hold no descriptor
  // Failure is signalled by an empty image, with the reason in err_code.
  EXPECT_TRUE(dbf_header_image(t_.get(), 0x03, {124, 1, 1}).empty());
  EXPECT_EQ(err_code(), ERR_PARAM);
  EXPECT_STREQ(err_object(), "field");
  // An empty image is refused as well, so the result of a failed dbf_header_image can't reach the
  // file.
  EXPECT_EQ(dbf_write_header_image(t_.get(), {}, {124, 1, 1}), ERR_PARAM);
  // Puts back the count that matches the descriptors present, before TearDown closes the table.
  dbf_set_field_count(t_.get(), 3);
}

// The year byte keeps the convention of the header it replaces.
struct YearCase {
  // The stored byte picks the convention: below 100 it is a two-digit year, from 100 on it counts
  // years since 1900. For 2024 the first writes 24 and the second 124.
  uint8_t stored;
  bool two_digits;
};

class RewriteYear : public RewriteTest, public ::testing::WithParamInterface<YearCase> {};

TEST_P(RewriteYear, KeepsTheConventionOfTheStoredYear) {
  for (const uint8_t version : {uint8_t{0x03}, uint8_t{0x02}}) {
    SCOPED_TRACE(int{version});
    TableSpec spec = three_field_spec(version);
    spec.date = {GetParam().stored, 6, 30};
    const std::string path = put("t.dbf", build_table(spec));
    OpenTable t;  // a fresh handle each time: a used one forces its version
    ASSERT_EQ(t.open(path, 1), 0);
    const Date before = today();
    ASSERT_EQ(dbf_write_header(t.get()), 0);
    const Date after = today();
    t.close();

    // The year lies at offset 5 in a dBASE II prefix and at offset 1 in the later ones.
    const uint8_t year = bytes_of(path)[version == 2 ? 5 : 1];
    const auto expected = [&](const Date& d) {
      return GetParam().two_digits ? static_cast<uint8_t>(d[0] % 100) : d[0];
    };
    EXPECT_TRUE(year == expected(before) || year == expected(after)) << int{year};
  }
}

// 99 and 100 are the two sides of the limit between the conventions.
INSTANTIATE_TEST_SUITE_P(Years, RewriteYear,
                         ::testing::Values(YearCase{0, true}, YearCase{99, true},
                                           YearCase{100, false}, YearCase{124, false}),
                         [](const auto& p) { return "stored_" + std::to_string(p.param.stored); });

// Only a changed production index flag touches byte 28, and then only its lowest bit.
TEST_F(RewriteTest, ProductionFlagChangesOnlyTheIndexBit) {
  struct Case {
    uint8_t stored;
    uint8_t set_to;
    uint8_t written;
  };
  // Setting 1 over a stored 0x02 writes 0x02, so a byte that is not zero already counts as on and
  // nothing has changed. Setting 0 over 0x03 clears the lowest bit and leaves 0x02; over 0x06 that
  // bit is clear already, so the byte stays.
  for (const Case& c : {Case{0x02, 1, 0x02}, Case{0x03, 1, 0x03}, Case{0x03, 0, 0x02},
                        Case{0x06, 0, 0x06}, Case{0x00, 1, 0x01}, Case{0x00, 0, 0x00}}) {
    SCOPED_TRACE(int{c.stored});
    Bytes original = build_table(three_field_spec(0x30));
    original[28] = c.stored;
    const std::string path = put("t.dbf", original);
    OpenTable t;
    ASSERT_EQ(t.open(path, 1), 0);
    dbf_set_production_mdx(t.get(), c.set_to);
    ASSERT_EQ(dbf_write_header(t.get()), 0);
    t.close();
    EXPECT_EQ(bytes_of(path)[28], c.written);
  }
}

// A new table made from an opened one keeps its code page and table flags
// (without the index bit), none of its reserved bytes, and its year convention.
// Byte 28 of a new table: dBASE reads it whole as the production index flag,
// FoxPro as flags, the index its lowest bit; a new table has no index file.
TEST_F(CreateTest, InheritsCodePageFlagsAndYearConvention) {
  TableSpec spec = three_field_spec(0x03);
  spec.date = {95, 3, 4};
  Bytes original = build_table(spec);
  // Fills the reserved bytes with a value that must not turn up in the new tables, while byte 29,
  // the code page, is the one that must.
  for (std::size_t i = 12; i < 28; ++i) original[i] = 0x5A;
  original[28] = 0x07;
  original[29] = 0x4D;
  original[30] = 0x11;
  OpenTable source;
  ASSERT_EQ(source.open(put("in.dbf", original)), 0);

  // The source holds 0x07. Versions 0x30 and 0xF5 keep it without the index bit, giving 0x06; the
  // dBASE versions get 0, since any other value there would be read as an index flag.
  const struct {
    uint8_t version;
    uint8_t flags;
  } kCases[] = {{0x03, 0x00}, {0x83, 0x00}, {0x8B, 0x00}, {0x30, 0x06}, {0xF5, 0x06}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(int{c.version});
    OpenTable made;
    // Has to come before create, which writes the header from what the handle holds by then.
    dbf_inherit_header(made.get(), source.get());
    const Date before = today();
    const std::string path = (dir_ / ("new" + std::to_string(c.version) + ".dbf")).string();
    ASSERT_EQ(made.create(path, c.version, dbf_fields(source.get()), dbf_field_count(source.get())),
              0);
    const Date after = today();
    made.close();

    const Bytes file = bytes_of(path);
    EXPECT_EQ(file[28], c.flags);
    EXPECT_EQ(file[29], 0x4D);
    for (std::size_t i : {12u, 20u, 27u, 30u, 31u}) EXPECT_EQ(file[i], 0) << i;
    // The source's year of 95 is a two-digit one, so the new table's year is reduced to two digits
    // too.
    EXPECT_TRUE(file[1] == before[0] % 100 || file[1] == after[0] % 100) << int{file[1]};
  }
}

// A Visual FoxPro table keeps the 263 bytes after its terminator.
TEST_F(CreateTest, VisualFoxProTableKeepsItsBacklink) {
  TableSpec spec = three_field_spec(0x30);
  // 96 bytes of descriptors, 33 for the prefix and terminator and 263 for the backlink make 392.
  // Without the backlink the header ends at 129.
  spec.header_length = 32 * 3 + 33 + 263;
  Bytes original = build_table(spec);
  // A running alphabet makes a copy that is off by a byte differ from the original.
  for (std::size_t i = 0; i < 263; ++i) original[129 + i] = static_cast<uint8_t>('a' + i % 26);
  OpenTable source;
  ASSERT_EQ(source.open(put("in.dbf", original)), 0);

  // The same source made into version 0x03 must drop the backlink, and its header length has to
  // shrink with it.
  for (const uint8_t version : {uint8_t{0x30}, uint8_t{0x03}}) {
    SCOPED_TRACE(int{version});
    OpenTable made;
    dbf_inherit_header(made.get(), source.get());
    const std::string path = (dir_ / ("new" + std::to_string(version) + ".dbf")).string();
    ASSERT_EQ(made.create(path, version, dbf_fields(source.get()), dbf_field_count(source.get())),
              0);
    const bool backlink = version == 0x30;
    EXPECT_EQ(dbf_header_length(made.get()), backlink ? 392 : 129);
    made.close();
    const Bytes file = bytes_of(path);
    ASSERT_EQ(file.size(), backlink ? 392u : 129u);
    EXPECT_EQ(testing_dbf::get16(file, testing_dbf::kHeaderLengthAt), file.size());
    EXPECT_EQ(file[128], 0x0D);
    if (backlink) {
      EXPECT_TRUE(std::equal(file.begin() + 129, file.end(), original.begin() + 129));
    }
  }
}

// dBASE IV's encrypted mark counts only in a dBASE table's own layout.
TEST_F(CreateTest, EncryptedMarkOnlyInDbaseTables) {
  struct Case {
    uint8_t version;
    uint8_t byte15;
    bool encrypted;
  };
  // Only the value 1 counts, and only in versions 0x03, 0x83 and 0x8B; a 2 in the same place, or a
  // 1 in a FoxPro version, is not the mark.
  for (const Case& c : {Case{0x03, 1, true}, Case{0x8B, 1, true}, Case{0x83, 1, true},
                        Case{0x03, 2, false}, Case{0x03, 0, false}, Case{0x31, 1, false},
                        Case{0x30, 1, false}, Case{0xF5, 1, false}}) {
    SCOPED_TRACE(int{c.version});
    Bytes original = build_table(three_field_spec(c.version));
    original[15] = c.byte15;
    OpenTable t;
    ASSERT_EQ(t.open(put("t.dbf", original)), 0);
    EXPECT_EQ(dbf_is_encrypted(t.get()), c.encrypted);
  }
  // In dBASE II byte 15 lies inside the first descriptor.
  Bytes v2 = build_table(three_field_spec(0x02));
  // The prefix is 8 bytes long, so this is offset 7 of the first descriptor, within its name
  // field.
  v2[15] = 1;
  OpenTable t;
  ASSERT_EQ(t.open(put("v2.dbf", v2)), 0);
  EXPECT_FALSE(dbf_is_encrypted(t.get()));
}

// ---- The descriptors' own bytes ----

// Written in the layout it was read in, a descriptor keeps the bytes that no
// value of a field stands for: in the dBASE III/IV layout 12 to 15 and 18 to
// 30 (Visual FoxPro's field offset, flags and autoincrement counter), in the
// dBASE II layout 13 and 14. Written in the other layout it holds zeros
// there (as does a descriptor made in memory: see CreateLayout).
struct DescriptorBytesCase {
  const char* label;
  uint8_t read_as;
  uint8_t written_as;
  bool kept;
};

class DescriptorBytes : public TableTest, public ::testing::WithParamInterface<DescriptorBytesCase> {
 protected:
  // The offsets in a descriptor that no value of a field stands for.
  static std::vector<std::size_t> unset_offsets(uint8_t version) {
    // Offset 31 is left out of the longer list because it holds the index flag, which is a value
    // of the field.
    if (version == 2) return {13, 14};
    std::vector<std::size_t> at{12, 13, 14, 15};
    for (std::size_t i = 18; i < 31; ++i) at.push_back(i);
    return at;
  }
  // three_field_spec in `version`, every unset descriptor byte distinct and
  // non-zero, and bytes after each name's zero byte too (a writer's
  // leftovers, which a rewrite in the layout read keeps).
  static Bytes noisy_table(uint8_t version) {
    Bytes file = build_table(three_field_spec(version));
    const testing_dbf::HeaderForm form = testing_dbf::header_form(version);
    for (std::size_t f = 0; f < 3; ++f) {
      // Offsets 6 and 10 belong to the 11-byte name but lie after its zero byte, which comes at
      // offset 4 at the latest.
      file[form.descriptor_at(f) + 6] = 'Y';
      file[form.descriptor_at(f) + 10] = 'Z';
      for (const std::size_t k : unset_offsets(version)) {
        // Offsets stay below 32, so a step of 32 for each field keeps the values apart: field 0 at
        // offset 12 gets 0x4C, field 2 at offset 30 gets 0x9E.
        file[form.descriptor_at(f) + k] = static_cast<uint8_t>(0x40 + 32 * f + k);
      }
    }
    return file;
  }
  // The unset bytes of the three descriptors `file` holds in the layout of
  // `version`, and the name's bytes after its zero byte: those of `source`
  // where kept, else zeros.
  static void expect_descriptor_bytes(const Bytes& file, const Bytes& source, uint8_t version,
                                      bool kept) {
    const testing_dbf::HeaderForm form = testing_dbf::header_form(version);
    for (std::size_t f = 0; f < 3; ++f) {
      const std::size_t at = form.descriptor_at(f);
      // The name's zero padding itself must survive, or the leftovers behind it would become part
      // of the name.
      EXPECT_EQ(file.at(at + 4), 0) << f;
      EXPECT_EQ(file.at(at + 6), kept ? source.at(at + 6) : 0) << f;
      EXPECT_EQ(file.at(at + 10), kept ? source.at(at + 10) : 0) << f;
      for (const std::size_t k : unset_offsets(version)) {
        EXPECT_EQ(file.at(at + k), kept ? source.at(at + k) : 0) << "field " << f << " byte " << k;
      }
    }
  }
};

// Only the descriptors are written, so the prefix still names the old version; the check reads the
// slots at the positions of the layout just written.
TEST_P(DescriptorBytes, InPlace) {
  const DescriptorBytesCase& c = GetParam();
  const Bytes original = noisy_table(c.read_as);
  const std::string path = put("t.dbf", original);
  OpenTable t;
  ASSERT_EQ(t.open(path, 1), 0);
  dbf_set_version(t.get(), c.written_as);
  ASSERT_EQ(dbf_write_fields(t.get()), 0);
  t.close();
  expect_descriptor_bytes(bytes_of(path), original, c.written_as, c.kept);
}

// Here the bytes have to travel through the caller's descriptors into a new file, with no old
// content beneath them to hide a loss.
TEST_P(DescriptorBytes, InANewTable) {
  const DescriptorBytesCase& c = GetParam();
  const Bytes original = noisy_table(c.read_as);
  OpenTable source;
  ASSERT_EQ(source.open(put("in.dbf", original)), 0);
  const std::string path = (dir_ / "new.dbf").string();
  OpenTable made;
  ASSERT_EQ(made.create(path, c.written_as, dbf_fields(source.get()), dbf_field_count(source.get())),
            0);
  // The new table's own descriptors, read back, write the same bytes again.
  ASSERT_EQ(dbf_write_fields(made.get()), 0);
  made.close();
  expect_descriptor_bytes(bytes_of(path), original, c.written_as, c.kept);
}

// What decides is the layout, not the version: 0x30 written as 0x03 keeps the bytes because both
// use 32-byte descriptors, while a step to or from dBASE II clears them.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DescriptorBytes,
    ::testing::Values(DescriptorBytesCase{"VisualFoxPro", 0x30, 0x30, true},
                      DescriptorBytesCase{"VisualFoxProAsDbase3", 0x30, 0x03, true},
                      DescriptorBytesCase{"Dbase4", 0x8B, 0x8B, true},
                      DescriptorBytesCase{"Dbase2", 0x02, 0x02, true},
                      DescriptorBytesCase{"VisualFoxProAsDbase2", 0x30, 0x02, false},
                      DescriptorBytesCase{"Dbase2AsDbase3", 0x02, 0x03, false}),
    [](const auto& p) { return std::string(p.param.label); });

// ---- Deleting ----

TEST_F(CreateTest, DeleteRemovesTheNamedFile) {
  const std::string path = put("gone.dbf", build_table(three_field_spec()));
  // A bare handle that was never opened is enough, since deletion goes by the name alone. It is
  // released by hand because no OpenTable owns it.
  DbfTable* t = dbf_new();
  dbf_set_name(t, path.c_str());
  EXPECT_EQ(dbf_delete(t), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The second call finds no file and has to report that as an error, not as success.
  EXPECT_EQ(dbf_delete(t), ERR_DELETE);
  EXPECT_EQ(err_code(), ERR_DELETE);
  EXPECT_STREQ(err_object(), "");
  EXPECT_STREQ(err_file(), path.c_str());
  dbf_free(t);
}

}  // namespace
