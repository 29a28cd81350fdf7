// The handle's own knowledge of its file: whether it is open, the /H
// takeover of a twin's header, and reads of the file's bytes that leave the
// record position alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/table_test_support.h"

namespace {

using table_test::OpenTable;
using table_test::TableTest;
using table_test::three_field_spec;
using testing_dbf::build_table;
using testing_dbf::Bytes;

class OpenStateTest : public TableTest {};

// One handle goes through a failed open, a good one, a close and an open that fails midway, then a
// second handle through create. dbf_is_open tells whether the handle holds a file, not whether the
// last call succeeded: the cut file gives true beside a non-zero result.
TEST_F(OpenStateTest, OpenUntilClosedAndAfterAFailureOnceTheFileWasOpened) {
  OpenTable t;
  EXPECT_FALSE(dbf_is_open(t.get()));
  EXPECT_NE(t.open((dir_ / "missing.dbf").string()), 0);
  EXPECT_FALSE(dbf_is_open(t.get())) << "the file could not be opened";

  ASSERT_EQ(t.open(put("t.dbf", build_table(three_field_spec()))), 0);
  EXPECT_TRUE(dbf_is_open(t.get()));
  t.close();
  EXPECT_FALSE(dbf_is_open(t.get()));

  Bytes cut = build_table(three_field_spec());
  cut.resize(20);  // the prefix itself is short: the read fails with the file open
  EXPECT_NE(t.open(put("cut.dbf", cut)), 0);
  EXPECT_TRUE(dbf_is_open(t.get()));

  OpenTable made;
  FieldDesc* const* fields = dbf_fields(t.get());
  EXPECT_NE(made.create((dir_ / "cut.dbf").string(), 0x03, fields, 0), 0);
  EXPECT_FALSE(dbf_is_open(made.get())) << "an existing file is refused before it is opened";
  // The refusal leaves the handle usable, so the same one can create under a free name.
  ASSERT_EQ(made.create((dir_ / "new.dbf").string(), 0x03, fields, 0), 0);
  EXPECT_TRUE(dbf_is_open(made.get()));
}

TEST_F(OpenStateTest, TakeHeaderKeepsTheTablesOwnFile) {
  Bytes damaged = build_table(three_field_spec());
  // The extra byte after the end-of-file marker, like the twin's lack of records, makes the two
  // sizes differ, so the size check below can tell them apart.
  damaged.push_back('!');
  const std::string table_path = put("t.dbf", damaged);
  testing_dbf::TableSpec twin_spec = three_field_spec(0x83);
  twin_spec.records.clear();
  const std::string twin_path = put("twin.dbf", build_table(twin_spec));

  OpenTable table;
  ASSERT_EQ(table.open(table_path), 0);
  const int16_t slot = dbf_slot(table.get());
  const DbfOffset size = dbf_file_size(table.get());
  DbfTable* twin = dbf_new();
  ASSERT_EQ(dbf_open(twin, twin_path.c_str(), 0), 0);
  // Closing gives up the twin's file but keeps its record buffer, which the takeover hands on.
  ASSERT_EQ(dbf_close(twin), 0);
  uint8_t* record = dbf_record(twin);

  dbf_take_header(table.get(), twin);
  // Freed before the checks: the buffer belongs to the table by now and must outlive the twin.
  dbf_free(twin);
  EXPECT_EQ(dbf_version(table.get()), 0x83);
  EXPECT_EQ(dbf_record_count(table.get()), 0);
  EXPECT_EQ(dbf_record(table.get()), record);
  EXPECT_EQ(dbf_slot(table.get()), slot);
  EXPECT_EQ(dbf_file_size(table.get()), size);
  EXPECT_EQ(std::string(dbf_name(table.get())), table_path);
  EXPECT_TRUE(dbf_is_open(table.get()));
  EXPECT_EQ(field_offset(dbf_field(table.get(), 2)), 19u);
  // The count is 0 here, yet the read works: dbf_read_record reads at the stream's position and
  // does not consult the count.
  ASSERT_EQ(dbf_read_record(table.get()), 0);  // the table's own first record
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dbf_record(table.get())), 6), " ALICE");
}

TEST_F(OpenStateTest, FileBytesLeaveThePositionWhereItWas) {
  const Bytes bytes = build_table(three_field_spec());
  const std::string path = put("t.dbf", bytes);
  OpenTable t;
  ASSERT_EQ(t.open(path), 0);
  ASSERT_EQ(dbf_read_record(t.get()), 0);

  EXPECT_EQ(dbf_file_bytes(t.get(), 0, 4), Bytes(bytes.begin(), bytes.begin() + 4));
  const auto end = static_cast<DbfOffset>(bytes.size());
  // Ten bytes asked for two before the end: the result is cut to those two.
  EXPECT_EQ(dbf_file_bytes(t.get(), end - 2, 10), Bytes(bytes.end() - 2, bytes.end()));
  EXPECT_TRUE(dbf_file_bytes(t.get(), end, 1).empty());
  EXPECT_TRUE(dbf_file_bytes(t.get(), -1, 1).empty());
  EXPECT_EQ(dbf_last_byte(t.get()), 0x1A);
  EXPECT_EQ(dbf_named_file_bytes(path.c_str(), 1, 3), Bytes(bytes.begin() + 1, bytes.begin() + 4));
  EXPECT_TRUE(dbf_named_file_bytes((dir_ / "none.dbf").string().c_str(), 0, 1).empty());

  // The first read left the position at record 1, so BOB shows that the reads between did not move
  // it.
  ASSERT_EQ(dbf_read_record(t.get()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dbf_record(t.get())), 4), " BOB");
  t.close();
  EXPECT_TRUE(dbf_file_bytes(t.get(), 0, 1).empty()) << "a closed handle reads nothing";
  EXPECT_EQ(dbf_last_byte(t.get()), -1);
}

}  // namespace
