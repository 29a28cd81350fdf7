#include "table/dbf_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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
using testing_dbf::make_record;

class BlockTest : public TableTest {
 protected:
  void TearDown() override {
    t_.close();
    TableTest::TearDown();
  }
  // Ten records "R0" to "R9" of 20 bytes; `count` in the header.
  void open(uint32_t count, int update) {
    spec_.fields = {{"NAME", 'C', 19, 0, 0}};
    for (int i = 0; i < 10; ++i) {
      spec_.records.push_back(make_record(spec_, {"R" + std::to_string(i)}));
    }
    spec_.record_count = count;
    path_ = put("t.dbf", build_table(spec_));
    original_ = bytes_of(path_);
    ASSERT_EQ(t_.open(path_, update), 0);
  }
  std::string record_text(const uint8_t* block, int32_t i) const {
    return {reinterpret_cast<const char*>(block) + i * 20, 20};
  }
  std::size_t offset(int32_t record) const {
    return testing_dbf::first_record_offset(spec_) + static_cast<std::size_t>(record) * 20;
  }

  OpenTable t_;
  TableSpec spec_;
  std::string path_;
  Bytes original_;
};

TEST_F(BlockTest, ReadsWholeRecordsWithoutMovingTheTable) {
  open(10, 0);
  std::vector<uint8_t> block(8 * 20);
  EXPECT_EQ(dbf_read_records(t_.get(), 3, block.data(), 4), 4);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(record_text(block.data(), i), spec_.records[static_cast<std::size_t>(3 + i)]);
  }
  EXPECT_EQ(t_->current_record, 0);
  ASSERT_EQ(dbf_read_record(t_.get()), 0);
  EXPECT_EQ(std::memcmp(dbf_record(t_.get()), spec_.records[0].data(), 20), 0);

  // The end-of-file byte is no record: a block at the end holds what is whole.
  EXPECT_EQ(dbf_read_records(t_.get(), 7, block.data(), 8), 3);
  EXPECT_EQ(record_text(block.data(), 2), spec_.records[9]);
  EXPECT_EQ(dbf_read_records(t_.get(), 10, block.data(), 8), 0);
  EXPECT_EQ(dbf_read_records(t_.get(), 500, block.data(), 8), 0);
  EXPECT_EQ(dbf_read_records(t_.get(), -1, block.data(), 8), 0);
  EXPECT_EQ(err_code(), 0);
}

TEST_F(BlockTest, WritesRecordsAtTheirPlacesOnly) {
  open(10, 1);
  std::vector<uint8_t> block(2 * 20, 'w');
  EXPECT_EQ(dbf_write_records(t_.get(), 4, block.data(), 2), 2);
  EXPECT_EQ(t_->current_record, 0);
  EXPECT_EQ(t_->record_count, 10);
  t_.close();
  Bytes expected = original_;
  std::memset(expected.data() + offset(4), 'w', 40);
  EXPECT_EQ(bytes_of(path_), expected);
}

// A damaged count or a far record number must not make a write reach past
// the offsets the table can be positioned at: nothing is written there.
TEST_F(BlockTest, NoRecordBeyondTheThirtyTwoBitOffsets) {
  open(10, 1);
  std::vector<uint8_t> block(4 * 20, 'w');
  const int32_t last_whole = (INT32_MAX - static_cast<int32_t>(offset(0))) / 20;
  EXPECT_EQ(dbf_write_records(t_.get(), last_whole + 1, block.data(), 4), 0);
  EXPECT_EQ(dbf_write_records(t_.get(), INT32_MAX, block.data(), 4), 0);
  EXPECT_EQ(dbf_read_records(t_.get(), last_whole - 1, block.data(), 4), 0);  // beyond the file
  t_.close();
  EXPECT_EQ(bytes_of(path_), original_);
}

}  // namespace
