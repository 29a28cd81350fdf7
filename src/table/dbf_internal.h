// What the table library's own files share and its callers do not see.
#pragma once

#include <cstdint>

#include "table/dbf_table.h"

// Makes `name`, with the default extension added, the handle's file name and
// clears the error state to name that file, as dbf_open and dbf_create begin.
// A name that does not fit is refused with `refusal`, object "file name too
// long", the given text as file and no slot; nothing else is touched then.
// `name` may be the handle's own name, which is taken as it stands.
int16_t dbf_take_name(DbfTable* table, const char* name, int16_t refusal);

// Entry `index` of the handle's field list, for reading or writing its
// descriptor. A list longer than the array, or a hole in it, gives nullptr
// with ERR_PARAM and object "field" stored.
FieldDesc* dbf_listed_field(const DbfTable* table, int16_t index);

// The second half of dbf_open, on the file the handle's slot already holds:
// size, header, descriptors and a record buffer of the handle's own, then
// record 0. What the handle owned before is released first.
int16_t dbf_load(DbfTable* table);

// Reads up to `count` bytes at `offset` of the handle's file as the handle
// reads it: through its view when it has one. Gives how many it read; the
// stream's position is not kept.
std::size_t dbf_read_at(const DbfTable* table, DbfOffset offset, uint8_t* out, std::size_t count);
