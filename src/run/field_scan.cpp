/*
 * Walks a table's field descriptors once and sorts the record bytes they cover into ranges to
 * skip, ranges of digit numbers and named spans. Ranges are cut to the record length before they
 * are stored. Later lookups by byte offset use the collected spans alone, without the table.
 */
#include "run/field_scan.h"

#include <algorithm>
#include <cctype>
#include <cstring>


bool is_lock_field_name(const char* name) {
  // A shorter name fails at its terminating zero, so nothing after that is read.
  for (std::size_t i = 0; i < dbf_layout::kFieldNameLength; ++i) {
    const int a = std::toupper(static_cast<unsigned char>(name[i]));
    const int b = static_cast<unsigned char>(dbf_layout::kLockFieldName[i]);
    if (a != b) return false;
  }
  return true;
}

namespace {

// The field's bytes as offsets in the record, cut to the record; false when
// the field has no byte inside the record.
bool field_range(const DbfTable* table, const FieldDesc* field, uint16_t* begin, uint16_t* end) {
  const std::size_t offset = field_offset(field);
  const std::size_t length = dbf_record_length(table);
  // With a record of 8 bytes, a field at 5 of length 4 gives 5 to 8; one at 9 gives false and
  // leaves the outputs untouched.
  if (offset >= length) return false;
  *begin = static_cast<uint16_t>(offset);
  *end = static_cast<uint16_t>(std::min(offset + field_length(field), length));
  return true;
}

}  // namespace

FieldScan scan_fields(const DbfTable* table) {
  FieldScan scan;
  const int16_t count = dbf_field_count(table);
  for (int16_t i = 0; i < count; ++i) {
    const FieldDesc* field = dbf_field(table, i);
    const char type = field_type(field);
    // Set before the range check, so a memo field outside the record still counts.
    if (dbf_is_memo_type(type)) scan.memo_found = true;
    uint16_t begin = 0;
    uint16_t end = 0;
    const bool in_record = field_range(table, field, &begin, &end);
    if (is_lock_field_name(field_name(field))) {
      // The last lock field counts; one that lies outside the record guards nothing.
      scan.has_lock = in_record;
      scan.lock_start = begin;
      scan.lock_end = end;
    }
    if (in_record &&
        dbf_is_binary_kind(dbf_field_kind(type, field_length(field), dbf_version(table)))) {
      scan.skips.push_back(SkipRange{begin, end});
    }
    if (!in_record) continue;
    if (dbf_is_number_type(type)) scan.numbers.push_back(SkipRange{begin, end});
    const char* name = field_name(field);
    scan.spans.push_back(
        FieldSpan{std::string(name, strnlen(name, dbf_layout::kFieldNameLength)), begin, end});
  }
  // Added after the loop, so skips need not be in offset order.
  if (scan.has_lock) scan.skips.push_back(SkipRange{scan.lock_start, scan.lock_end});
  return scan;
}

const FieldSpan* field_at(const FieldScan& scan, uint16_t at) {
  for (const FieldSpan& span : scan.spans) {
    if (at >= span.begin && at < span.end) return &span;
  }
  return nullptr;
}
