/*
 * Moves runs of whole records between a caller's block and the table's file slot. Each transfer
 * checks the request, turns it into a byte offset and a byte count, makes one fs_* call, and turns
 * the bytes moved back into records. A refused request returns 0, as a failed transfer does.
 */
#include "table/dbf_blocks.h"

#include <cstdint>

#include "support/file_blocks.h"
#include "table/dbf_format.h"

namespace {

// Where record `first` begins, or -1 when the request names no records.
DbfOffset block_offset(const DbfTable* table, int64_t first, int32_t count) {
  // Refusing a zero record length here also keeps whole_records from dividing by zero, since the
  // callers stop at -1.
  if (first < 0 || count <= 0 || table->record_length == 0) return -1;
  // With 20-byte records, record 214748370 starts 4294967400 bytes past the header, more than 32
  // bits hold.
  return DbfOffset{table->header_length} + first * DbfOffset{table->record_length};
}

int32_t whole_records(int64_t bytes, const DbfTable* table) {
  // A failed transfer, reported as a negative count, becomes no records.
  if (bytes <= 0) return 0;
  // The division drops a cut record: 50 bytes of 20-byte records count as 2.
  return static_cast<int32_t>(bytes / table->record_length);
}

}  // namespace

DbfOffset dbf_record_offset(const DbfTable* table, int64_t n) {
  return DbfOffset{table->header_length} + n * DbfOffset{table->record_length};
}

int32_t dbf_read_records(const DbfTable* table, int64_t first, uint8_t* block, int32_t count) {
  // A table read through a view is left to the record-at-a-time reads.
  if (block == nullptr || table->view != nullptr) return 0;
  const DbfOffset offset = block_offset(table, first, count);
  if (offset < 0) return 0;
  // Widened before multiplying, so the product is not worked out in 32-bit int.
  const auto bytes = static_cast<std::size_t>(count) * table->record_length;
  return whole_records(fs_read_at(table->slot, block, bytes, offset), table);
}

int32_t dbf_read_records_shared(const DbfTable* table, int64_t first, uint8_t* block,
                                int32_t count) {
  if (block == nullptr) return 0;
  const DbfOffset offset = block_offset(table, first, count);
  if (offset < 0) return 0;
  const auto bytes = static_cast<std::size_t>(count) * table->record_length;
  return whole_records(fs_read_at_shared(table->slot, block, bytes, offset), table);
}

int32_t dbf_write_records(const DbfTable* table, int64_t first, const uint8_t* block,
                          int32_t count) {
  if (block == nullptr || table->view != nullptr) return 0;
  const DbfOffset offset = block_offset(table, first, count);
  if (offset < 0) return 0;
  const auto bytes = static_cast<std::size_t>(count) * table->record_length;
  return whole_records(fs_write_at(table->slot, block, bytes, offset), table);
}
