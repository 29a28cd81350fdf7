// The tests' own reader and writer of a table's header, worked out from the
// file format and not from the product's code, so that tests can build
// tables, damage them and say what the tool must read and write.
//
// Two header layouts, chosen by byte 0 (the version):
//   dBASE II (version 2): an 8-byte prefix (count u16 at 1, month, day, year at
//     3..5, record length u16 at 6), then 16-byte descriptors (name 0..10,
//     type 11, length 12, decimals 15); records start at 521.
//   every other version: a 32-byte prefix (year, month, day at 1..3, count u32
//     at 4, header length u16 at 8, record length u16 at 10, production index
//     byte 28), then 32-byte descriptors (name 0..10, type 11, length 16,
//     decimals 17, index flag 31); records start at the header length, which
//     leaves room for header length / 32 - 1 descriptors.
// The descriptor list ends at a name that begins with 0x00 or 0x0D (the
// terminator). Numbers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_dbf {

using Bytes = std::vector<uint8_t>;

// Year since 1900, month, day.
using Date = std::array<uint8_t, 3>;

struct TestField {
  std::string name;  // up to 11 bytes are stored; byte 10 is normally zero
  char type = 'C';
  uint8_t length = 10;
  uint8_t decimals = 0;
  uint8_t index_flag = 0;
};

struct Field : TestField {
  std::size_t offset = 0;  // in the record
  // Bytes in the record: the length byte, or for a character field longer
  // than 255 bytes (FoxPro and Clipper keep the high byte of its length in
  // the decimal byte) its whole length, when the record length says so.
  std::size_t size = 0;
};

struct Layout {
  uint8_t version = 0;
  Date date{};
  uint32_t count = 0;
  uint16_t header_length = 0;  // where the records start: 521 for dBASE II
  uint16_t record_length = 0;
  bool mdx = false;
  // The descriptors the header has room for (-1: a header length below 32);
  // the list may end before them.
  int descriptor_room = 0;
  std::vector<Field> fields;

  std::size_t record_at(std::size_t i) const { return header_length + i * record_length; }
  std::size_t records_end() const { return record_at(count); }
};

// Little-endian values at `at`, as the headers store them.
void put16(Bytes& b, std::size_t at, uint32_t v);
void put32(Bytes& b, std::size_t at, uint32_t v);
uint32_t get16(const Bytes& b, std::size_t at);
uint32_t get32(const Bytes& b, std::size_t at);

// Where things are in the header layout of `version`.
struct HeaderForm {
  bool v2;
  std::size_t prefix;       // bytes before descriptor 0
  std::size_t descriptor;   // bytes of one descriptor
  std::size_t length_at;    // a descriptor's length byte
  std::size_t decimals_at;  // a descriptor's decimal byte
  constexpr std::size_t descriptor_at(std::size_t i) const { return prefix + descriptor * i; }
};
constexpr HeaderForm header_form(uint8_t version) {
  return version == 2 ? HeaderForm{true, 8, 16, 12, 15} : HeaderForm{false, 32, 32, 16, 17};
}

// Where the dBASE III/IV prefix keeps its values.
constexpr std::size_t kCountAt = 4;
constexpr std::size_t kHeaderLengthAt = 8;
constexpr std::size_t kRecordLengthAt = 10;
constexpr std::size_t kMdxAt = 28;  // the production index flag
constexpr std::size_t kPrefixV3 = header_form(3).prefix;

constexpr uint16_t kDbase2HeaderLength = 521;
constexpr uint8_t kTerminator = 0x0D;

// The header length of a layout of `version` with `fields` descriptors.
uint16_t layout_header_length(uint8_t version, std::size_t fields);

// The prefix of `file`: every value but the fields; nothing when the file is
// shorter than its prefix.
std::optional<Layout> parse_prefix(const Bytes& file);

// The layout as the header gives it, fields at their offsets; nothing when the
// file is too short for its prefix or for a descriptor before the list ends.
// In the dBASE III/IV layout, the fields take the long character reading
// where the record length is one plus the sum of those sizes and not one
// plus the sum of the length bytes.
std::optional<Layout> parse_layout(const Bytes& file);

// The record count and the date where the prefix of `version` keeps them
// (dBASE II: the count's low 16 bits).
void put_record_count(Bytes& file, uint8_t version, uint32_t count);
void put_date(Bytes& file, uint8_t version, const Date& date);

// Options of write_header for headers that a rewrite would not leave.
struct HeaderBytes {
  std::optional<uint8_t> mdx_byte;  // default: 1 when l.mdx, else 0
  bool terminator = true;           // 0x0D after the last descriptor
  // The dBASE III/IV prefix as a rewrite leaves it: the bytes no value of
  // the layout stands for (12 to 27, 29 to 31) and byte 28 with its flags
  // keep what `file` holds there, unless mdx_byte is given.
  bool keep_prefix = false;
  // The descriptors as a rewrite in the layout they were read in leaves
  // them: the bytes no value of a field stands for (see
  // copy_unset_descriptor_bytes) keep what `file` holds there.
  bool keep_descriptors = false;
};

// The prefix and the descriptors of `l` in the layout of l.version, each of
// them zero-filled first (unless kept, as `how` says), and the
// terminator; the stored header length is l.header_length. Nothing after the
// terminator changes. `file` holds at least the prefix, the descriptors and
// the terminator.
void write_header(Bytes& file, const Layout& l, const HeaderBytes& how = {});

// The bytes write_header writes for `fields` descriptors in `version`'s
// layout: prefix, descriptors and terminator.
std::size_t header_bytes(uint8_t version, std::size_t fields);

// Copies, for each of the first `fields` descriptors of `version`'s layout,
// the bytes that no value of a field stands for from `from` into `to`: in the
// dBASE III/IV layout bytes 12 to 15 and 18 to 30 (Visual FoxPro's field
// offset, flags and autoincrement counter, dBASE IV's work-area bytes), in
// the dBASE II layout bytes 13 and 14, and in both the bytes after a name of
// fewer than 10 characters and its zero byte, where both hold that name.
// Both hold those descriptors.
void copy_unset_descriptor_bytes(Bytes& to, const Bytes& from, uint8_t version,
                                 std::size_t fields);

}  // namespace testing_dbf
