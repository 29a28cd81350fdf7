// The record check and the summary of a layout (see table_layout.h), worked
// out here without the product's code, so that tests can say what the tool
// must report and write; and comparisons of table bytes that name the first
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
