#include <algorithm>
#include <array>
#include <cstdint>

#include "support/errors.h"
#include "support/file_slots.h"
#include "support/helpers.h"
#include "table/dbf_internal.h"
#include "table/dbf_table.h"
#include "table/dbf_text_view.h"

using namespace dbf_layout;

namespace {

// Record numbers and byte distances are exact in 64 bits: the largest
// record number a header or a switch gives (2^32 + 2^31) times the longest
// record is far below 2^63, and a far record number (a damaged count, a
// large start record) must not wrap round onto the header or another record.
DbfOffset record_bytes(const DbfTable* table, int64_t n) {
  return n * DbfOffset{table->record_length};
}

DbfOffset record_offset(const DbfTable* table, int64_t n) {
  return table->header_length + record_bytes(table, n);
}

// Whether the place `to` can be positioned at: not before the file's start,
// and not past both its end and the largest file 32-bit programs reach,
// whose positioning failed there (a far record number in a small table
// fails as it always has). Wherever a record of the file lies, and the end
// that new records go after, is reachable however large the file.
bool reachable(const DbfTable* table, DbfOffset to) {
  if (to < 0) return false;
  if (to <= kLargestClassicFile) return true;
  const DbfOffset size = table->view != nullptr ? table->view->size() : fs_size(table->slot);
  return size >= to;
}

// A place that is not reachable is refused as a failed positioning, without moving.
int16_t seek_to(DbfTable* table, DbfOffset offset, int16_t origin, int64_t record) {
  const DbfOffset here = table->view != nullptr ? table->view_position : fs_tell(table->slot);
  const DbfOffset to = origin == 1 ? here + offset : offset;
  if ((origin == 1 && here < 0) || !reachable(table, to)) {
    err_set_object("record");
    return err_set_code(ERR_SEEK);
  }
  if (table->view != nullptr) {
    // Read through a view: the position is the view's own.
    table->view_position = to;
    table->current_record = record;
    return 0;
  }
  if (fs_seek(table->slot, to, 0) == -1) {
    err_set_object("record");
    return err_set_code(ERR_SEEK);
  }
  table->current_record = record;
  return 0;
}

// Reads the record at the handle's position into its buffer; how many bytes it got.
int32_t read_into_record(DbfTable* table) {
  if (table->record == nullptr) return -1;
  if (table->view == nullptr) return fs_read(table->slot, table->record, table->record_length);
  const std::size_t got =
      dbf_read_at(table, table->view_position, table->record, table->record_length);
  table->view_position += static_cast<DbfOffset>(got);
  return static_cast<int32_t>(got);
}

int16_t write_eof_marker(DbfTable* table) {
  const uint8_t marker = kEndOfFile;
  // A table read through a view is never written: its file is not the table it shows.
  if (table->view != nullptr || fs_write(table->slot, &marker, 1) != 1) {
    err_set_object("eof marker");
    return err_set_code(ERR_WRITE);
  }
  return 0;
}

// Once the position has moved beyond the last record, the count follows it;
// with upkeep on, the file gets the marker after the new last record and the
// new count in its header, and the stream goes back onto the marker.
int16_t apply_past_the_end(DbfTable* table) {
  if (table->current_record <= table->record_count) return 0;
  const bool upkeep = table->eof_upkeep;
  if (upkeep) {
    if (const int16_t result = write_eof_marker(table); result != 0) return result;
    if (dbf_write_record_count(table->current_record, table->slot, table->version) != 0) return -1;
  }
  table->record_count = table->current_record;
  if (upkeep && dbf_seek_record(table, 0, SEEK_RECORD_FROM_COUNT) != 0) return -1;
  return 0;
}

}  // namespace

int16_t dbf_read_record(DbfTable* table) {
  err_set_code(0);
  err_set_file(table->name.data());
  if (read_into_record(table) != table->record_length) {
    err_set_object("record");
    return err_set_code(ERR_READ);
  }
  ++table->current_record;
  return 0;
}

int16_t dbf_read_record_padded(DbfTable* table) {
  err_set_code(0);
  err_set_file(table->name.data());
  const int32_t got = read_into_record(table);
  if (got <= 0) {
    err_set_object("record");
    return err_set_code(ERR_READ);
  }
  std::fill(table->record + got, table->record + table->record_length, kBlank);
  const int64_t next = table->current_record + 1;
  return seek_to(table, record_offset(table, next), 0, next);
}

int16_t dbf_write_eof_marker(DbfTable* table) {
  err_set_code(0);
  err_set_file(table->name.data());
  if (const int16_t result = seek_to(table, record_offset(table, table->record_count), 0,
                                     table->record_count);
      result != 0) {
    return result;
  }
  return write_eof_marker(table);
}

int16_t dbf_write_record(DbfTable* table) {
  err_set_code(0);
  err_set_file(table->name.data());
  if (table->record == nullptr || table->view != nullptr ||
      fs_write(table->slot, table->record, table->record_length) != table->record_length) {
    err_set_object("record");
    return err_set_code(ERR_WRITE);
  }
  ++table->current_record;
  return apply_past_the_end(table);
}

int16_t dbf_seek_record(DbfTable* table, int64_t n, int16_t mode) {
  err_set_file(table->name.data());
  int16_t result = 0;
  switch (mode) {
    case SEEK_RECORD_ABSOLUTE:
      result = seek_to(table, record_offset(table, n), 0, n);
      break;
    case SEEK_RECORD_RELATIVE:
      result = seek_to(table, record_bytes(table, n), 1, table->current_record + n);
      break;
    case SEEK_RECORD_FROM_COUNT: {
      const int64_t record = table->record_count + n;
      result = seek_to(table, record_offset(table, record), 0, record);
      break;
    }
    default:
      err_set_object("record");
      return err_set_code(ERR_PARAM);
  }
  if (result != 0) return result;
  return apply_past_the_end(table);
}

int16_t dbf_seek_first_record(DbfTable* table) {
  err_set_file(table->name.data());
  return seek_to(table, record_offset(table, 0), 0, 0);
}

int16_t dbf_write_record_count(int64_t count, int16_t slot, uint8_t version) {
  err_set_code(0);
  err_set_object("record count");
  if (count > int64_t{UINT32_MAX}) return err_set_code(ERR_PARAM);
  const bool v2 = is_v2(version);
  const auto offset = static_cast<int64_t>(v2 ? v2::kRecordCount : v3::kRecordCount);
  if (fs_seek(slot, offset, 0) == -1) return err_set_code(ERR_SEEK);

  // dBASE II keeps only the low 16 bits of the count.
  std::array<uint8_t, 4> field{};
  put_le32(field.data(), static_cast<uint32_t>(count));
  const uint16_t width = v2 ? 2 : 4;
  if (fs_write(slot, field.data(), width) != width) return err_set_code(ERR_WRITE);
  return 0;
}

void dbf_set_eof_upkeep(DbfTable* table, bool on) { table->eof_upkeep = on; }
bool dbf_eof_upkeep(const DbfTable* table) { return table->eof_upkeep; }
