// What the run looks for among a table's fields before the record scan:
// memo fields, the lock field and the fields whose bytes are binary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scrub/scrub.h"
#include "table/dbf_format.h"
#include "table/dbf_table.h"


// A field's bytes in the record, for naming where a bad byte lies.
struct FieldSpan {
  std::string name;
  uint16_t begin = 0;  // offsets in the record, end exclusive, cut to the record
  uint16_t end = 0;
};

struct FieldScan {
  bool memo_found = false;  // a field of the memo type that gives a table its memo version
  bool has_lock = false;
  uint16_t lock_start = 0;  // byte offsets in the record, lock_end exclusive
  uint16_t lock_end = 0;
  // The lock range and the binary fields' ranges, cut to the record.
  std::vector<SkipRange> skips;
  // The ranges of the fields that hold numbers in digits (ScrubPlan::numbers).
  std::vector<SkipRange> numbers;
  // Every field with bytes in the record, in the order of the descriptors.
  std::vector<FieldSpan> spans;
};

// The field that holds byte `at` of a record, or nullptr (the deletion flag,
// a byte past every field).
const FieldSpan* field_at(const FieldScan& scan, uint16_t at);

// Name equality over the 10 characters of a field name, without regard to case.
bool is_lock_field_name(const char* name);

FieldScan scan_fields(const DbfTable* table);
