// On-disk layout of dBASE II and dBASE III/IV table files, in one place.
//
// Version byte 2 selects the dBASE II layout; every other value the dBASE
// III/IV layout. All multi-byte numbers are little-endian.
//
// A table file is a header, the records, and the end-of-file byte 0x1A:
//
//   header    prefix, field descriptors, terminator 0x0D (and, in Visual
//             FoxPro, the 263-byte backlink after it)
//   records   record n at header length + n * record length; byte 0 of
//             each is its deletion flag (' ' active, '*' deleted), the
//             fields follow in descriptor order
//   0x1A      after the last record
//
// The prefix, dBASE III/IV (32 bytes):
//
//   offset  size  field
//        0     1  version byte
//        1     3  date of last update: year (since 1900, or two digits), month, day
//        4     4  record count
//        8     2  header length (prefix, descriptors, terminator and what follows it)
//       10     2  record length (deletion flag included)
//       15     1  dBASE IV: 0x01 when the records are enciphered
//       28     1  production index flag (Visual FoxPro: table flags, the index the lowest bit)
//       29     1  code page
//   the rest reserved, kept as read
//
// The prefix, dBASE II (8 bytes; 32 descriptor slots follow, 521 bytes in all):
//
//   offset  size  field
//        0     1  version byte 0x02
//        1     2  record count
//        3     3  date of last update: month, day, year
//        6     2  record length
//
// A field descriptor, dBASE III/IV (32 bytes) and dBASE II (16 bytes):
//
//   III/IV  II  size  field
//        0   0    11  name, zero-padded (10 characters at most)
//       11  11     1  type
//       16  12     1  length (with FoxPro and Clipper long character fields,
//                     the decimal byte holds its high byte)
//       17  15     1  decimal count
//       31   -     1  dBASE IV: production index flag of the field
#pragma once

#include <cstddef>
#include <cstdint>

namespace dbf_layout {

// Version bytes this program writes of its own choosing.
constexpr uint8_t kVersion2 = 0x02;
constexpr uint8_t kVersion3 = 0x03;
constexpr uint8_t kVersion3Memo = 0x83;
constexpr uint8_t kVersion4Memo = 0x8B;
constexpr uint8_t kVersion7Memo = 0xF5;
// Version bytes of other generations, recognised when read.
constexpr uint8_t kVersion7 = 0x04;  // dBASE 7 headers are read only in part
constexpr uint8_t kVersion7WithMemo = 0x8C;
constexpr uint8_t kVersionVisualFoxPro = 0x30;
constexpr uint8_t kVersionVisualFoxProAutoIncrement = 0x31;
constexpr uint8_t kVersionVisualFoxProVarchar = 0x32;
constexpr uint8_t kVersion4Sql = 0x43;
constexpr uint8_t kVersion4SqlSystem = 0x63;
constexpr uint8_t kVersion4SqlMemo = 0xCB;
constexpr uint8_t kSqlBit = 0x40;
constexpr uint8_t kSqlSystemBits = 0x60;

constexpr uint8_t kHeaderTerminator = 0x0D;
// What some writers put in the terminator's place: a line feed.
constexpr uint8_t kLineFeedTerminator = 0x0A;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint8_t kActiveFlag = 0x20;
constexpr uint8_t kDeletedFlag = 0x2A;
constexpr uint8_t kBlank = 0x20;
constexpr char kMemoType = 'M';
constexpr char kLockFieldName[] = "_DBASELOCK";
constexpr std::size_t kFieldNameLength = 10;

constexpr int kMaxFields = 1024;

// Visual FoxPro keeps the path of its database container, 263 bytes, after
// the header terminator.
constexpr std::size_t kBacklinkSize = 263;

// dBASE II: 8-byte prefix, 32 slots of 16 bytes, one terminator byte.
namespace v2 {
constexpr uint16_t kHeaderLength = 521;
constexpr std::size_t kPrefixSize = 8;
constexpr std::size_t kDescriptorSize = 16;
constexpr int16_t kSlots = 32;
constexpr std::size_t kRecordCount = 1;  // 16 bits
constexpr std::size_t kMonth = 3;
constexpr std::size_t kDay = 4;
constexpr std::size_t kYear = 5;
constexpr std::size_t kRecordLength = 6;  // 16 bits
// Descriptor offsets.
constexpr std::size_t kFieldType = 11;
constexpr std::size_t kFieldLength = 12;
constexpr std::size_t kFieldDecimals = 15;
constexpr uint32_t kMaxRecords = 65535;
constexpr uint16_t kMaxFieldLength = 255;  // one length byte; the decimal byte is the decimal count
}  // namespace v2

// dBASE III/IV: 32-byte prefix, 32-byte descriptors, one terminator byte.
namespace v3 {
constexpr std::size_t kPrefixSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::size_t kYear = 1;
constexpr std::size_t kMonth = 2;
constexpr std::size_t kDay = 3;
constexpr std::size_t kRecordCount = 4;    // 32 bits
constexpr std::size_t kHeaderLength = 8;   // 16 bits
constexpr std::size_t kRecordLength = 10;  // 16 bits
constexpr std::size_t kEncrypted = 15;  // dBASE IV: 0x01 when the records are enciphered
constexpr uint8_t kEncryptedMark = 0x01;
constexpr std::size_t kProductionMdx = 28;  // Visual FoxPro: a set of flags, the index its lowest bit
constexpr uint8_t kProductionMdxBit = 0x01;
constexpr std::size_t kCodePage = 29;
// Descriptor offsets.
constexpr std::size_t kFieldType = 11;
constexpr std::size_t kFieldLength = 16;
constexpr std::size_t kFieldDecimals = 17;
constexpr std::size_t kIndexFlag = 31;
}  // namespace v3

constexpr bool is_v2(uint8_t version) { return version == kVersion2; }

constexpr std::size_t prefix_size(uint8_t version) {
  return is_v2(version) ? v2::kPrefixSize : v3::kPrefixSize;
}
constexpr std::size_t descriptor_size(uint8_t version) {
  return is_v2(version) ? v2::kDescriptorSize : v3::kDescriptorSize;
}
// Offset of descriptor `index`, or of the terminator when index is the field count.
constexpr uint32_t descriptor_offset(uint8_t version, int32_t index) {
  return static_cast<uint32_t>(prefix_size(version)) +
         static_cast<uint32_t>(descriptor_size(version)) * static_cast<uint32_t>(index);
}

// dBASE III/IV: the field count a header length makes room for (a prefix,
// the descriptors and the terminator), and the header length of `count`
// fields; computed unsigned, the low 16 bits being what the header holds.
// dBASE II has its fixed slots and header length instead.
constexpr int16_t v3_fields_for_header(uint16_t header_length) {
  return static_cast<int16_t>(int{header_length} / static_cast<int>(v3::kDescriptorSize) - 1);
}
constexpr uint16_t v3_header_for_fields(int16_t count) {
  return static_cast<uint16_t>(static_cast<uint32_t>(v3::kDescriptorSize) *
                                   static_cast<uint32_t>(count) +
                               static_cast<uint32_t>(v3::kPrefixSize) + 1u);
}

}  // namespace dbf_layout
