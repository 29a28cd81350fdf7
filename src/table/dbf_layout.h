// On-disk layout of dBASE II and dBASE III/IV table files, in one place.
//
// Version byte 2 selects the dBASE II layout; every other value the dBASE
// III/IV layout. All multi-byte numbers are little-endian.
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
constexpr uint8_t kSqlBit = 0x40;
constexpr uint8_t kSqlSystemBits = 0x60;

constexpr uint8_t kHeaderTerminator = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint8_t kActiveFlag = 0x20;
constexpr uint8_t kDeletedFlag = 0x2A;
constexpr uint8_t kBlank = 0x20;
constexpr char kMemoType = 'M';
constexpr char kLockFieldName[] = "_DBASELOCK";
constexpr std::size_t kFieldNameLength = 10;

constexpr int kMaxFields = 1024;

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
constexpr std::size_t kProductionMdx = 28;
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

}  // namespace dbf_layout
