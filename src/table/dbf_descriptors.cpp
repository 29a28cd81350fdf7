/*
 * Finds field descriptors in raw header bytes, with two tests of different strictness.
 * dbf_descriptor_span steps from slot to slot, where the position already speaks for a descriptor,
 * so a loose look at name, type and length is enough. dbf_descriptor_between moves byte by byte,
 * where chance matches are likelier, so it asks for a whole, zero-padded name as well. Neither
 * keeps state between calls.
 */
#include "table/dbf_descriptors.h"

#include <algorithm>

#include "table/dbf_format.h"
#include "table/dbf_layout.h"

namespace {

namespace v3 = dbf_layout::v3;

constexpr uint8_t kFirstPrintable = 0x21;
constexpr uint8_t kDeleteCharacter = 0x7F;

// A name need not end in a zero byte here: writers leave other bytes after
// a name of ten characters, and a rewrite keeps them.
bool descriptor_stands(const uint8_t* slot) {
  return slot[0] >= kFirstPrintable && slot[0] < kDeleteCharacter &&
         dbf_is_known_type(static_cast<char>(slot[v3::kFieldType])) && slot[v3::kFieldLength] > 0;
}

bool is_name_byte(uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_';
}

constexpr std::size_t kNameBytes = 11;

bool strict_descriptor(const uint8_t* slot) {
  if (!is_name_byte(slot[0]) || (slot[0] >= '0' && slot[0] <= '9')) return false;
  std::size_t i = 1;
  while (i < kNameBytes && is_name_byte(slot[i])) ++i;
  if (i == kNameBytes) return false;  // a name of eleven bytes has no end
  for (; i < kNameBytes; ++i) {
    if (slot[i] != 0) return false;
  }
  return dbf_is_known_type(static_cast<char>(slot[v3::kFieldType])) && slot[v3::kFieldLength] > 0;
}

}  // namespace

DbfDescriptorSpan dbf_descriptor_span(std::span<const uint8_t> header, uint8_t version,
                                      uint16_t header_length) {
  DbfDescriptorSpan span;
  if (dbf_layout::is_v2(version) || dbf_is_dbase7(version)) return span;
  const std::size_t stated = header_length > v3::kPrefixSize ? header_length : header.size();
  const std::size_t end = std::min<std::size_t>(header.size(), stated);
  int16_t zero_slots = 0;
  for (std::size_t at = v3::kPrefixSize; at + v3::kDescriptorSize <= end;
       at += v3::kDescriptorSize) {
    const uint8_t* slot = header.data() + at;
    if (slot[0] == dbf_layout::kHeaderTerminator) break;
    if (descriptor_stands(slot)) {
      span.last_end = static_cast<uint32_t>(at + v3::kDescriptorSize);
      // The running count is copied only when a descriptor follows, so zeroed slots at the end are
      // left out: of ten fields with the last two zeroed, last_end is 288 and overwritten stays 0.
      span.overwritten = zero_slots;
    } else if (slot[0] == 0) {
      ++zero_slots;
    }
  }
  return span;
}

bool dbf_descriptor_between(std::span<const uint8_t> header, std::size_t from, std::size_t to) {
  to = std::min(to, header.size());
  // The bound leaves room for a whole descriptor, which strict_descriptor needs: it reads the type
  // and length bytes without a check of its own.
  for (std::size_t at = from; at + v3::kDescriptorSize <= to; ++at) {
    if (strict_descriptor(header.data() + at)) return true;
  }
  return false;
}
