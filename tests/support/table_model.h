// A table's layout and the record check, worked out here from the file's
// bytes without the product's code, so that tests can say what the tool must
// report and write; and comparisons of table bytes that name the first
// difference.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/table_builder.h"

namespace testing_dbf {

struct Field : TestField {
  std::size_t offset = 0;  // in the record
};

struct Layout {
  uint8_t version = 0;
  uint32_t count = 0;
  uint16_t header_length = 0;
  uint16_t record_length = 0;
  bool mdx = false;
  std::vector<Field> fields;

  std::size_t record_at(std::size_t i) const { return header_length + i * record_length; }
  std::size_t records_end() const { return record_at(count); }
};

// The layout build_table writes for `spec`.
Layout built_layout(const TableSpec& spec);

// The layout as the header gives it; nothing when the file is too short for
// its prefix or for a descriptor before the end of the list. The list ends at
// a name that begins with 0x00 or 0x0D, and a dBASE III/IV header has room
// for header length / 32 - 1 descriptors.
std::optional<Layout> parse_layout(const Bytes& file);

bool is_binary(const Field& f);
bool is_lock(const Field& f);

// Per byte of a record: whether it belongs to a binary field.
std::vector<bool> binary_bytes(const Layout& l);
// Binary fields and the last lock field: the bytes the check leaves alone.
std::vector<bool> left_alone(const Layout& l);

struct RecordCheck {
  int repairs = 0;
  bool eof = false;  // the flag was the end-of-file byte
};

// The record check on the `skip.size()` bytes at `rec`, repairing them in place.
RecordCheck repair_record(uint8_t* rec, const std::vector<bool>& skip);

// The record check on each of the layout's records in `file`, in place; the
// lines a run reports for them. Records the file does not hold whole are left out.
std::vector<RecordLine> repair_records(Bytes& file, const Layout& l);

// The summary block's values for a file of `size` bytes with layout `l`.
Summary layout_summary(const std::string& name, const Layout& l, std::size_t size);

::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected);
// Bytes `begin` to `end` (not included) of both.
::testing::AssertionResult same_range(const Bytes& actual, const Bytes& expected, std::size_t begin,
                                      std::size_t end);

}  // namespace testing_dbf
