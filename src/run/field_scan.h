// What the run looks for among a table's fields before the record scan:
// memo fields, the lock field and the fields whose bytes are binary.
#pragma once

#include <cstdint>
#include <vector>

#include "scrub/scrub.h"
#include "table/dbf_format.h"
#include "table/dbf_table.h"


struct FieldScan {
  bool memo_found = false;  // a field of the memo type that gives a table its memo version
  bool has_lock = false;
  uint16_t lock_start = 0;  // byte offsets in the record, lock_end exclusive
  uint16_t lock_end = 0;
  // The lock range and the binary fields' ranges, cut to the record.
  std::vector<SkipRange> skips;
};

// Name equality over the 10 characters of a field name, without regard to case.
bool is_lock_field_name(const char* name);

FieldScan scan_fields(const DbfTable* table);
