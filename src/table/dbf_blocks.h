// Whole records in blocks, for a run that walks a table's records in order.
//
// Record n lies at header_length + n * record_length, in 64 bits: a block
// reaches past 2 and 4 GiB as any record does. Each operation moves many
// records between the caller's block and the file in one transfer of the
// file slot layer, at the records' own offsets. Neither moves the table's
// position (current_record and the stream), changes its record buffer or
// count, or touches the error state: what a block cannot take is left to
// the record-at-a-time operations (dbf_read_record and the rest), which then
// fail, or succeed, and report exactly as they always do.
#pragma once

#include <cstdint>

#include "table/dbf_table.h"

// Where record `n` begins in the file, exact in 64 bits.
DbfOffset dbf_record_offset(const DbfTable* table, int64_t n);

// Reads up to `count` records from record `first` on into `block`, which
// has room for count * record_length bytes. Returns how many whole records
// it holds: fewer than `count` when the file ends or a read fails.
int32_t dbf_read_records(const DbfTable* table, int64_t first, uint8_t* block, int32_t count);

// As dbf_read_records, for several threads reading blocks of one table at
// once while nothing writes to it (fs_read_at_shared); the table's stream
// is neither emptied nor moved.
int32_t dbf_read_records_shared(const DbfTable* table, int64_t first, uint8_t* block,
                                int32_t count);

// Writes `count` records from `block` over records `first` on. Returns how
// many of them reached the file whole: fewer than `count` when a write
// failed part way (a full disk, a file size limit; the record it stopped in
// may be partly written).
int32_t dbf_write_records(const DbfTable* table, int64_t first, const uint8_t* block,
                          int32_t count);
