// Shared pieces of the table library's unit tests: a fixture that checks no
// stream is left open, a handle that is closed and released at scope end, and
// a small standard table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/file_slots.h"
#include "support/table_builder.h"
#include "table/dbf_table.h"

namespace table_test {

using testing_dbf::Bytes;
using testing_dbf::TableSpec;
using testing_dbf::TestField;

// Fields of lengths 10, 8 and 1, and three records.
inline TableSpec three_field_spec(uint8_t version = 0x03) {
  TableSpec spec;
  spec.version = version;
  spec.fields = {{"NAME", 'C', 10, 0, 0}, {"CITY", 'C', 8, 0, 0}, {"FLAG", 'L', 1, 0, 0}};
  spec.records = {testing_dbf::make_record(spec, {"ALICE", "PARIS", "T"}),
                  testing_dbf::make_record(spec, {"BOB", "ROME", "F"}),
                  testing_dbf::make_record(spec, {"CAROL", "OSLO", "T"}, '*')};
  return spec;
}

// A handle from dbf_new, closed (when its file is open) and released at scope end.
class OpenTable {
 public:
  OpenTable() : table_(dbf_new()) {}
  ~OpenTable() {
    close();
    dbf_free(table_);
  }
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

  int16_t open(const std::string& path, int update = 0) {
    const int16_t result = dbf_open(table_, path.c_str(), update);
    note_slot();
    return result;
  }
  int16_t create(const std::string& path, uint8_t version, FieldDesc* const* fields, int16_t count,
                 int exclusive = 1) {
    const int16_t result = dbf_create(table_, path.c_str(), version, fields, count, exclusive);
    note_slot();
    return result;
  }
  void close() {
    if (!file_open_) return;
    EXPECT_EQ(dbf_close(table_), 0);
    file_open_ = false;
  }
  DbfTable* get() const { return table_; }
  DbfTable* operator->() const { return table_; }

 private:
  // After a failed open the file may still be open; the slot tells.
  void note_slot() { file_open_ = dbf_slot(table_) >= kPredefinedSlots; }

  DbfTable* table_;
  bool file_open_ = false;
};

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    err_reset();
    streams_before_ = fs_open_count();
  }
  void TearDown() override {
    EXPECT_EQ(fs_open_count(), streams_before_) << "a stream was left open";
  }
  std::string put(const std::string& file, const Bytes& bytes) const {
    const auto path = dir_ / file;
    testing_dbf::write_file(path, bytes);
    return path.string();
  }
  Bytes bytes_of(const std::string& path) const { return testing_dbf::read_file(path); }

  testing_dbf::TempDir dir_;
  int16_t streams_before_ = 0;
};

}  // namespace table_test
