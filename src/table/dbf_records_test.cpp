/*
 * Checks reading, writing and positioning of records, and the upkeep of count and end-of-file
 * marker, against the bytes that end up on disk. The fixture builds a table from a spec, keeps its
 * bytes as the starting point and opens it. A test then moves or writes through the handle, checks
 * record number, count and stream position, and last closes the table and compares the file with a
 * hand-edited copy of those bytes. Closing ends the handle's use of the file, so position checks
 * come before it. With the three-field table in dBASE III layout, the header takes 129 bytes and a
 * record 20, so record n starts at 129 + 20n.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/errors.h"
#include "support/file_slots.h"
#include "support/table_builder.h"
#include "table/dbf_table.h"
#include "table/table_test_support.h"

namespace {

using namespace table_test;
using testing_dbf::build_table;
using testing_dbf::make_record;

// Each handle's own: on for a new one, stored as set, another handle untouched.
TEST(EofUpkeep, OnForANewHandleAndStoredUnchanged) {
  DbfTable* table = dbf_new();
  DbfTable* other = dbf_new();
  ASSERT_NE(table, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(dbf_eof_upkeep(table));
  dbf_set_eof_upkeep(table, false);
  EXPECT_FALSE(dbf_eof_upkeep(table));
  EXPECT_TRUE(dbf_eof_upkeep(other));
  dbf_set_eof_upkeep(table, true);
  EXPECT_TRUE(dbf_eof_upkeep(table));
  dbf_free(other);
  dbf_free(table);
}

class RecordTest : public TableTest {
 protected:
  // The handle is a member and would outlive this call, so it is closed here, before the base
  // class's teardown runs.
  void TearDown() override {
    t_.close();
    TableTest::TearDown();
  }
  // Writes the table into the test's folder and opens it.
  void open(const TableSpec& spec, int update = 1) {
    spec_ = spec;
    path_ = put("t.dbf", build_table(spec));
    original_ = bytes_of(path_);
    dbf_set_version(t_.get(), 0);  // read the layout from the file, not from an earlier open
    // A failed ASSERT in a helper leaves just the helper; the calling test goes on. An update of 0
    // opens the file read-only, which the failure tests rely on.
    ASSERT_EQ(t_.open(path_, update), 0);
  }
  // Takes the header length from the spec and the record length from the handle, so a table must
  // have been opened first. It still works after a close, as the 65536-record test needs.
  uint32_t offset(uint32_t record) const {
    return testing_dbf::first_record_offset(spec_) + record * dbf_record_length(t_.get());
  }
  // Copies a whole record, deletion flag included, into the handle's own buffer; dbf_write_record
  // then writes it from there.
  void fill_record(const std::string& text) {
    const std::string rec = make_record(spec_, {text});
    std::memcpy(dbf_record(t_.get()), rec.data(), rec.size());
  }
  // The file as it stands once the table is closed.
  Bytes closed_bytes() {
    t_.close();
    return bytes_of(path_);
  }
  // Asks the stream itself, so a test can check that it agrees with current_record, which the
  // handle counts separately.
  int64_t position() const { return fs_tell(dbf_slot(t_.get())); }

  TableSpec spec_;
  std::string path_;
  Bytes original_;
  OpenTable t_;
};

void append_bytes(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

TEST_F(RecordTest, ReadAtLastRecordEndsAtTheCount) {
  open(three_field_spec(), 0);
  ASSERT_EQ(dbf_seek_record(t_.get(), 2, SEEK_RECORD_ABSOLUTE), 0);
  ASSERT_EQ(dbf_read_record(t_.get()), 0);
  // Reading record 2 moves the number to 3, equal to the count and so not past the end. A read
  // does not apply the past-the-end rule in any case; seeks and writes do.
  EXPECT_EQ(t_->current_record, 3);
  EXPECT_EQ(dbf_record_count(t_.get()), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dbf_record(t_.get())), 20), spec_.records[2]);
  EXPECT_EQ(closed_bytes(), original_) << "a read never writes";
}

TEST_F(RecordTest, ShortReadFailsAndKeepsPosition) {
  TableSpec spec = three_field_spec();
  // Without the marker the file ends with its last record, so the 5 bytes cut below all come from
  // that record: 15 of its 20 remain.
  spec.end_of_file = false;
  open(spec, 0);
  t_.close();
  Bytes b = bytes_of(path_);
  b.resize(b.size() - 5);
  testing_dbf::write_file(path_, b);
  // Opened directly, since the fixture's open would build the file anew and undo the cut.
  ASSERT_EQ(t_.open(path_, 0), 0);

  ASSERT_EQ(dbf_seek_record(t_.get(), 2, SEEK_RECORD_ABSOLUTE), 0);
  EXPECT_EQ(dbf_read_record(t_.get()), ERR_READ);
  EXPECT_EQ(err_code(), ERR_READ);
  EXPECT_STREQ(err_object(), "record");
  EXPECT_STREQ(err_file(), path_.c_str());
  EXPECT_EQ(t_->current_record, 2);
}

// After the write the record number is 2, not beyond the count of 3, so the past-the-end step
// returns before it looks at the upkeep switch. Both settings must therefore give the same file,
// header included.
TEST_F(RecordTest, OverwriteInsideChangesOnlyThatRecord) {
  for (const int16_t upkeep : {int16_t{1}, int16_t{0}}) {
    SCOPED_TRACE(upkeep);
    open(three_field_spec());
    dbf_set_eof_upkeep(t_.get(), upkeep != 0);
    ASSERT_EQ(dbf_seek_record(t_.get(), 1, SEEK_RECORD_ABSOLUTE), 0);
    fill_record("DAVE");
    ASSERT_EQ(dbf_write_record(t_.get()), 0);
    EXPECT_EQ(t_->current_record, 2);
    EXPECT_EQ(dbf_record_count(t_.get()), 3);

    Bytes expected = original_;
    const std::string rec = make_record(spec_, {"DAVE"});
    std::copy(rec.begin(), rec.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset(1)));
    EXPECT_EQ(closed_bytes(), expected);
  }
}

// The parameter is the version byte, which decides header length and the place and width of the
// count.
class AppendTest : public RecordTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(AppendTest, UpkeepOnWritesRecordMarkerAndCount) {
  const uint8_t version = GetParam();
  open(three_field_spec(version));
  // Record 3 of a three-record table starts where the marker stands, so the next write replaces
  // the marker.
  ASSERT_EQ(dbf_seek_record(t_.get(), 0, SEEK_RECORD_FROM_COUNT), 0);
  EXPECT_EQ(t_->current_record, 3);

  fill_record("ERIN");
  ASSERT_EQ(dbf_write_record(t_.get()), 0);
  EXPECT_EQ(t_->current_record, 4);
  EXPECT_EQ(dbf_record_count(t_.get()), 4);
  EXPECT_EQ(position(), static_cast<int64_t>(offset(4))) << "the stream stands on the marker";

  // The second append proves the return to the marker: the count was written into the header last,
  // and without the seek back this record would land there.
  fill_record("FRANK");
  ASSERT_EQ(dbf_write_record(t_.get()), 0);
  EXPECT_EQ(dbf_record_count(t_.get()), 5);
  EXPECT_EQ(position(), static_cast<int64_t>(offset(5)));
  EXPECT_EQ(err_code(), 0);

  Bytes expected = original_;
  expected.pop_back();  // the old marker is overwritten
  append_bytes(expected, make_record(spec_, {"ERIN"}));
  append_bytes(expected, make_record(spec_, {"FRANK"}));
  expected.push_back(0x1A);
  testing_dbf::put_record_count(expected, version, 5);
  EXPECT_EQ(closed_bytes(), expected);
}

TEST_P(AppendTest, UpkeepOffFollowsInMemoryOnly) {
  const uint8_t version = GetParam();
  open(three_field_spec(version));
  dbf_set_eof_upkeep(t_.get(), false);
  ASSERT_EQ(dbf_seek_record(t_.get(), 0, SEEK_RECORD_FROM_COUNT), 0);
  fill_record("ERIN");
  ASSERT_EQ(dbf_write_record(t_.get()), 0);
  // Number and count move on to 4 without a further seek, as the stream already stands behind the
  // new record. On disk the header still says 3.
  EXPECT_EQ(t_->current_record, 4);
  EXPECT_EQ(dbf_record_count(t_.get()), 4);
  EXPECT_EQ(position(), static_cast<int64_t>(offset(4)));

  Bytes expected = original_;
  expected.pop_back();
  append_bytes(expected, make_record(spec_, {"ERIN"}));
  EXPECT_EQ(closed_bytes(), expected) << "no marker, header count unchanged";
}

TEST_P(AppendTest, SeekFromCountBeyondTheEnd) {
  const uint8_t version = GetParam();
  open(three_field_spec(version));
  // 3 + 3 gives record 6, beyond the count, so the seek alone writes a marker there and raises the
  // count to 6.
  ASSERT_EQ(dbf_seek_record(t_.get(), 3, SEEK_RECORD_FROM_COUNT), 0);
  EXPECT_EQ(t_->current_record, 6);
  EXPECT_EQ(dbf_record_count(t_.get()), 6);
  EXPECT_EQ(position(), static_cast<int64_t>(offset(6)));

  Bytes expected = original_;
  // The resize keeps the old marker, which stays in the file as the first byte of record 3; the
  // zeros start after it.
  expected.resize(offset(6), 0);  // the gap reads back as zeros
  expected.push_back(0x1A);
  testing_dbf::put_record_count(expected, version, 6);
  EXPECT_EQ(closed_bytes(), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AppendTest, ::testing::Values(uint8_t{0x02}, uint8_t{0x03}),
                         [](const auto& p) { return p.param == 2 ? "dBASE2" : "dBASE3"; });

// Standing at the count is not beyond it (3 > 3 is false), so nothing is written even though the
// table is open for update.
TEST_F(RecordTest, SeekFromCountWithZeroOnlyPositions) {
  open(three_field_spec());
  ASSERT_EQ(dbf_seek_record(t_.get(), 0, SEEK_RECORD_FROM_COUNT), 0);
  EXPECT_EQ(t_->current_record, 3);
  EXPECT_EQ(dbf_record_count(t_.get()), 3);
  EXPECT_EQ(position(), static_cast<int64_t>(offset(3)));
  EXPECT_EQ(closed_bytes(), original_);
}

TEST_F(RecordTest, RelativeStepsFromTheCurrentRecord) {
  open(three_field_spec(), 0);
  ASSERT_EQ(dbf_seek_record(t_.get(), 3, SEEK_RECORD_ABSOLUTE), 0);
  // A relative seek adds to the stream's position: in this layout 189 - 20 = 169, the start of
  // record 2.
  ASSERT_EQ(dbf_seek_record(t_.get(), -1, SEEK_RECORD_RELATIVE), 0);
  EXPECT_EQ(t_->current_record, 2);
  EXPECT_EQ(position(), static_cast<int64_t>(offset(2)));
  ASSERT_EQ(dbf_seek_record(t_.get(), 0, SEEK_RECORD_RELATIVE), 0);
  EXPECT_EQ(t_->current_record, 2);
  EXPECT_EQ(position(), static_cast<int64_t>(offset(2)));
  ASSERT_EQ(dbf_read_record(t_.get()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dbf_record(t_.get())), 20), spec_.records[2]);

  // After a read, stepping back one record reaches the record just read.
  ASSERT_EQ(dbf_seek_record(t_.get(), -1, SEEK_RECORD_RELATIVE), 0);
  EXPECT_EQ(t_->current_record, 2);
  EXPECT_EQ(position(), static_cast<int64_t>(offset(2)));
}

TEST_F(RecordTest, EmptyTableRecordZeroIsNotPastTheEnd) {
  TableSpec spec = three_field_spec();
  spec.records.clear();
  open(spec);
  ASSERT_EQ(dbf_seek_record(t_.get(), 0, SEEK_RECORD_ABSOLUTE), 0);
  EXPECT_EQ(dbf_record_count(t_.get()), 0);
  // 1 > 0 makes this a move past the end: the marker goes to 129 + 20 = 149 and the count becomes
  // 1, though no record was written.
  ASSERT_EQ(dbf_seek_record(t_.get(), 1, SEEK_RECORD_ABSOLUTE), 0);
  EXPECT_EQ(dbf_record_count(t_.get()), 1);
  EXPECT_EQ(t_->current_record, 1);

  Bytes expected = original_;
  expected.resize(offset(1), 0);
  expected.push_back(0x1A);
  testing_dbf::put_record_count(expected, 3, 1);
  EXPECT_EQ(closed_bytes(), expected);
}

TEST_F(RecordTest, UndefinedModeIsRefusedWithoutMoving) {
  open(three_field_spec(), 0);
  ASSERT_EQ(dbf_seek_record(t_.get(), 1, SEEK_RECORD_ABSOLUTE), 0);
  // 0x100 has a zero low byte, so it would pass for mode 0 if the mode were narrowed to a byte.
  for (const int16_t mode : {int16_t{3}, int16_t{-1}, int16_t{0x100}}) {
    SCOPED_TRACE(mode);
    // dbf_seek_record does not clear an earlier error code, so it is reset for the checks to see
    // this pass's own.
    err_reset();
    EXPECT_EQ(dbf_seek_record(t_.get(), 2, mode), ERR_PARAM);
    EXPECT_EQ(err_code(), ERR_PARAM);
    EXPECT_STREQ(err_object(), "record");
    EXPECT_STREQ(err_file(), path_.c_str());
    EXPECT_EQ(t_->current_record, 1);
    EXPECT_EQ(position(), static_cast<int64_t>(offset(1)));
  }
}

TEST_F(RecordTest, ReadOnlyTablePositionedPastTheEndFailsOnTheMarker) {
  open(three_field_spec(), 0);
  EXPECT_EQ(dbf_seek_record(t_.get(), 4, SEEK_RECORD_ABSOLUTE), ERR_WRITE);
  EXPECT_EQ(err_code(), ERR_WRITE);
  EXPECT_STREQ(err_object(), "eof marker");
  EXPECT_STREQ(err_file(), path_.c_str());
  // The move comes before the marker, so the failure leaves the handle at record 4 while the
  // count, raised after the marker, stays 3.
  EXPECT_EQ(t_->current_record, 4);
  EXPECT_EQ(dbf_record_count(t_.get()), 3);
}

TEST_F(RecordTest, FailedWriteAndSeekKeepTheRecordNumber) {
  open(three_field_spec(), 0);
  ASSERT_EQ(dbf_seek_record(t_.get(), 1, SEEK_RECORD_ABSOLUTE), 0);
  EXPECT_EQ(dbf_write_record(t_.get()), ERR_WRITE);
  EXPECT_STREQ(err_object(), "record");
  EXPECT_EQ(t_->current_record, 1);

  // 129 - 100 * 20 lies before the file's start.
  err_reset();
  // The target, -1871, is refused before the stream or the record number changes.
  EXPECT_EQ(dbf_seek_record(t_.get(), -100, SEEK_RECORD_ABSOLUTE), ERR_SEEK);
  EXPECT_EQ(err_code(), ERR_SEEK);
  EXPECT_STREQ(err_object(), "record");
  EXPECT_STREQ(err_file(), path_.c_str());
  EXPECT_EQ(t_->current_record, 1);
}

TEST_F(RecordTest, NegativeHeaderCountMeetsTheRuleAfterTheOpen) {
  TableSpec spec = three_field_spec();
  spec.record_count = 0x80000000u;
  open(spec);
  // The count is held signed, so 0x80000000 reads as negative. Opening does not correct it; the
  // first dbf_seek_record does, because record 0 is greater than it.
  EXPECT_EQ(dbf_record_count(t_.get()), INT32_MIN);
  EXPECT_EQ(dbf_seek_record(t_.get(), 0, SEEK_RECORD_ABSOLUTE), 0);
  EXPECT_EQ(dbf_record_count(t_.get()), 0);

  Bytes expected = original_;
  // The marker lands on the deletion flag of the first record; the rest of the old records stays
  // in place behind it.
  expected[offset(0)] = 0x1A;
  testing_dbf::put_record_count(expected, 3, 0);
  EXPECT_EQ(closed_bytes(), expected);
}

TEST_F(RecordTest, V2CountOf65536ReachesTheFileAsZero) {
  open(three_field_spec(0x02));
  dbf_set_record_count(t_.get(), 65535);
  // The count becomes 65536, whose low 16 bits are 0. The marker goes to 521 + 65536 * 20 =
  // 1311241, which makes the file one byte longer than that.
  ASSERT_EQ(dbf_seek_record(t_.get(), 1, SEEK_RECORD_FROM_COUNT), 0);
  EXPECT_EQ(dbf_record_count(t_.get()), 65536);
  const Bytes after = closed_bytes();
  ASSERT_EQ(after.size(), offset(65536) + 1);
  EXPECT_EQ(after[1], 0);
  EXPECT_EQ(after[2], 0);
  EXPECT_EQ(after.back(), 0x1A);
  EXPECT_TRUE(std::equal(original_.begin() + 3, original_.end(), after.begin() + 3));
}

TEST_F(RecordTest, RecordCountFieldByLayout) {
  struct Case {
    int32_t count;
    uint8_t version;
    // Offset of the count field in the file, followed by the little-endian bytes expected there.
    // Version 2 keeps the low 16 bits, so 65537 is stored as 1; other versions, 0x00 included,
    // take four bytes at offset 4.
    std::size_t at;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {65536, 0x02, 1, {0x00, 0x00}},
      {65537, 0x02, 1, {0x01, 0x00}},
      {1000, 0x02, 1, {0xE8, 0x03}},
      {1000, 0x03, 4, {0xE8, 0x03, 0x00, 0x00}},
      {1000, 0x83, 4, {0xE8, 0x03, 0x00, 0x00}},
      {1000, 0x8B, 4, {0xE8, 0x03, 0x00, 0x00}},
      {1000, 0xF5, 4, {0xE8, 0x03, 0x00, 0x00}},
      {1000, 0x00, 4, {0xE8, 0x03, 0x00, 0x00}},
      {-1, 0x03, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " v" << int{c.version});
    open(three_field_spec(c.version == 2 ? 0x02 : 0x03));
    // A stale error is planted so that the check below shows the call clearing it.
    err_set_code(ERR_READ);
    ASSERT_EQ(dbf_write_record_count(c.count, dbf_slot(t_.get()), c.version), 0);
    EXPECT_EQ(err_code(), 0);
    EXPECT_STREQ(err_object(), "record count");
    // The stream is left just behind the count field, so a caller must seek before its next
    // record.
    EXPECT_EQ(position(), static_cast<int32_t>(c.at + c.bytes.size()));
    Bytes expected = original_;
    std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(closed_bytes(), expected);
  }
}

TEST_F(RecordTest, RecordCountFieldOnReadOnlyFile) {
  open(three_field_spec(), 0);
  // Positioning works on a read-only file; it is the write that fails, hence ERR_WRITE and not
  // ERR_SEEK.
  EXPECT_EQ(dbf_write_record_count(4, dbf_slot(t_.get()), 3), ERR_WRITE);
  EXPECT_EQ(err_code(), ERR_WRITE);
  EXPECT_STREQ(err_object(), "record count");
}

}  // namespace
