// The field descriptors as they stand in a dBASE III/IV header's bytes,
// whatever the handle made of them: where the last one ends, and whether
// slots before it were overwritten. A header rewrite puts its terminator
// after the fields the handle read, and a record check judges each byte by
// them; both must know when descriptors stand beyond those fields.
#pragma once

#include <cstdint>
#include <span>

struct DbfDescriptorSpan {
  // The end of the last slot, inside the stated header length, that holds a
  // descriptor (a name that starts with a printable byte, a known type, a
  // length above 0); 0 when none does. Slots are read from offset 32 up to
  // the first 0x0D at the start of a slot.
  uint32_t last_end = 0;
  // Slots before that last descriptor whose name starts with a zero byte: a
  // block of zeros or a lost write over descriptors that stood there.
  int16_t overwritten = 0;
};

// `header` holds the first bytes of the header's file; `header_length` is the
// length it states: one that cannot hold a terminator (a zeroed prefix, say)
// bounds nothing, and the slots are read up to the terminator. Nothing is
// read past `header`. dBASE II headers (fixed
// slots) and dBASE 7 headers (another layout) give an empty span.
DbfDescriptorSpan dbf_descriptor_span(std::span<const uint8_t> header, uint8_t version,
                                      uint16_t header_length);

// Whether a descriptor stands at any offset from `from` up to `to` (both
// within `header`), aligned to a slot or not: a name of letters, digits and
// '_' ended by zero bytes up to its eleventh byte, a known type, a length
// above 0. Descriptors moved off their slots (bytes inserted into the header
// by a text-mode transfer) are still the table's fields.
bool dbf_descriptor_between(std::span<const uint8_t> header, std::size_t from, std::size_t to);
