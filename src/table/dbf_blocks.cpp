#include "table/dbf_blocks.h"

#include <algorithm>
#include <cstdint>

#include "support/file_blocks.h"
#include "table/dbf_format.h"

namespace {

// How many of `count` records from record `first` end within the 32-bit
// offsets, and where the first one begins.
struct Span {
  DbfOffset offset;
  int32_t records;
};

Span reachable(const DbfTable* table, int32_t first, int32_t count) {
  const DbfOffset length = table->record_length;
  if (first < 0 || count <= 0 || length == 0) return {0, 0};
  const DbfOffset offset = DbfOffset{table->header_length} + DbfOffset{first} * length;
  const DbfOffset room = (DbfOffset{INT32_MAX} - offset) / length;
  if (room <= 0) return {offset, 0};
  return {offset, static_cast<int32_t>(std::min<DbfOffset>(count, room))};
}

int32_t whole_records(DbfOffset bytes, const DbfTable* table) {
  if (bytes <= 0) return 0;
  return static_cast<int32_t>(bytes / table->record_length);
}

}  // namespace

DbfOffset dbf_record_offset(const DbfTable* table, int64_t n) {
  return DbfOffset{table->header_length} + n * DbfOffset{table->record_length};
}

int32_t dbf_read_records(const DbfTable* table, int32_t first, uint8_t* block, int32_t count) {
  // A table read through a view is left to the record-at-a-time reads.
  if (block == nullptr || table->view != nullptr) return 0;
  const Span span = reachable(table, first, count);
  if (span.records == 0) return 0;
  const auto bytes = static_cast<std::size_t>(span.records) * table->record_length;
  return whole_records(fs_read_at(table->slot, block, bytes, span.offset), table);
}

int32_t dbf_read_records_shared(const DbfTable* table, int32_t first, uint8_t* block,
                                int32_t count) {
  if (block == nullptr) return 0;
  const Span span = reachable(table, first, count);
  if (span.records == 0) return 0;
  const auto bytes = static_cast<std::size_t>(span.records) * table->record_length;
  return whole_records(fs_read_at_shared(table->slot, block, bytes, span.offset), table);
}

int32_t dbf_write_records(const DbfTable* table, int32_t first, const uint8_t* block,
                          int32_t count) {
  if (block == nullptr || table->view != nullptr) return 0;
  const Span span = reachable(table, first, count);
  if (span.records == 0) return 0;
  const auto bytes = static_cast<std::size_t>(span.records) * table->record_length;
  return whole_records(fs_write_at(table->slot, block, bytes, span.offset), table);
}
