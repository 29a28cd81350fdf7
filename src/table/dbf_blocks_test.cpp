#include "table/dbf_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/file_slots.h"
#include "support/large_file.h"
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

// Records past 4 GiB are read and written at their own places, as a 64-bit
// offset gives them: nothing wraps round onto the header or an earlier
// record. A write never starts past the file's end, so that a far record
// number (a damaged count) cannot leave a hole of gigabytes behind it.
TEST_F(BlockTest, BlocksReachPastFourGibibytesButNeverPastTheEnd) {
  spec_.fields = {{"NAME", 'C', 19, 0, 0}};
  spec_.records = {make_record(spec_, {"R0"})};
  constexpr int64_t kCount = 220'000'000;  // record 214748362 on lies past 2^32
  spec_.record_count = static_cast<uint32_t>(kCount);
  path_ = put("t.dbf", build_table(spec_));
  original_ = bytes_of(path_);
  const std::uintmax_t size = offset(0) + static_cast<std::uintmax_t>(kCount) * 20;
  if (const std::string why = testing_dbf::make_sparse(path_, size); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ASSERT_EQ(t_.open(path_, 1), 0);
  constexpr int64_t kFar = 214'748'370;
  std::vector<uint8_t> block(4 * 20, 'w');
  EXPECT_EQ(dbf_write_records(t_.get(), kFar, block.data(), 4), 4);
  std::vector<uint8_t> back(8 * 20, 'x');
  EXPECT_EQ(dbf_read_records(t_.get(), kFar - 2, back.data(), 8), 8);
  EXPECT_EQ(std::count(back.begin(), back.begin() + 40, 0), 40);
  EXPECT_EQ(std::count(back.begin() + 40, back.begin() + 120, 'w'), 80);
  EXPECT_EQ(std::count(back.begin() + 120, back.end(), 0), 40);
  // The last record, then the end: one record appended there, none past it.
  EXPECT_EQ(dbf_read_records(t_.get(), kCount - 1, back.data(), 8), 1);
  EXPECT_EQ(dbf_write_records(t_.get(), kCount, block.data(), 1), 1);
  EXPECT_EQ(dbf_write_records(t_.get(), kCount + 2, block.data(), 1), 0);
  EXPECT_EQ(t_->current_record, 0);
  t_.close();

  EXPECT_EQ(std::filesystem::file_size(path_), size + 20);
  std::ifstream in(path_, std::ios::binary);
  Bytes head(offset(1));
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size())));
  EXPECT_TRUE(std::equal(head.begin(), head.end(), original_.begin()));
  in.seekg(static_cast<std::streamoff>(offset(0) + static_cast<std::uintmax_t>(kFar) * 20 - 1));
  std::vector<char> around(82);
  ASSERT_TRUE(in.read(around.data(), static_cast<std::streamsize>(around.size())));
  EXPECT_EQ(around.front(), 0);
  EXPECT_EQ(std::count(around.begin() + 1, around.end() - 1, 'w'), 80);
  EXPECT_EQ(around.back(), 0);
}

}  // namespace
