#include "memo/memo_kind.h"

#include <array>

#include "memo/memo_file.h"
#include "support/byte_order.h"
#include "support/file_slots.h"

namespace {

constexpr std::size_t kFoxProBlockSizeAt = 6;   // big-endian, 16 bits
constexpr std::size_t kDbase4BlockSizeAt = 20;  // little-endian, 16 bits
constexpr std::array<uint8_t, 4> kDbase4BlockMark = {0xFF, 0xFF, 0x08, 0x00};
constexpr uint32_t kFoxProLastType = 2;  // picture 0, text 1, object 2
// The blocks after the header whose heads are looked at for dBASE IV's mark.
constexpr uint32_t kBlocksLookedAt = 64;

uint32_t first_data_block(uint32_t block_size) {
  return (kMemoHeaderBytes + block_size - 1) / block_size * block_size;
}

// The 8 bytes at `offset`, when the file holds them.
bool block_head(const DbfByteReader& read, int64_t size, uint32_t offset,
                std::array<uint8_t, 8>& head) {
  return offset + int64_t{8} <= size && read(offset, head.data(), head.size()) == head.size();
}

// A dBASE III header holds nothing but its next free block: where the next
// memo goes, past the header and within (or just at the end of) the file.
bool next_free_within(uint32_t next_free, int64_t size) {
  const uint64_t end = uint64_t{next_free} * kDbase3BlockSize;
  return end >= kMemoHeaderBytes && end <= static_cast<uint64_t>(size) + kDbase3BlockSize;
}

}  // namespace

MemoKind memo_kind_by_content(const DbfByteReader& read, int64_t size, bool* from_a_memo) {
  bool from_memo = false;
  if (from_a_memo == nullptr) from_a_memo = &from_memo;
  *from_a_memo = false;
  std::array<uint8_t, kMemoHeaderBytes> header{};
  if (size < int64_t{kMemoHeaderBytes} || read(0, header.data(), header.size()) != header.size()) {
    return MemoKind::none;
  }
  const uint32_t fox_size = get_be16(header.data() + kFoxProBlockSizeAt);
  const uint32_t dbase4_size = get_le16(header.data() + kDbase4BlockSizeAt);
  std::array<uint8_t, 8> head{};
  bool any_block = false;
  // A memo's block head decides where there is one. dBASE IV marks every
  // memo's first block, and no text of dBASE III starts so: the first blocks
  // are looked at, so that one whose head was damaged does not hide the
  // layout.
  if (dbase4_size != 0 && block_head(read, size, first_data_block(dbase4_size), head)) {
    any_block = true;
    for (uint32_t k = 0; k < kBlocksLookedAt; ++k) {
      const uint64_t at = uint64_t{first_data_block(dbase4_size)} + uint64_t{k} * dbase4_size;
      if (at > UINT32_MAX || !block_head(read, size, static_cast<uint32_t>(at), head)) break;
      if (std::equal(kDbase4BlockMark.begin(), kDbase4BlockMark.end(), head.begin())) {
        *from_a_memo = true;
        return MemoKind::dbt4;
      }
    }
    block_head(read, size, first_data_block(dbase4_size), head);
  }
  if (fox_size != 0 && block_head(read, size, first_data_block(fox_size), head)) {
    any_block = true;
    if (get_be32(head.data()) <= kFoxProLastType) {
      *from_a_memo = true;
      return MemoKind::fpt;
    }
  }
  if (block_head(read, size, kMemoHeaderBytes, head)) {
    // Text from the first byte of a block, behind a header whose next free
    // block lies where one can: the dBASE III layout. Bytes of no layout
    // (a block of 0xFF, say) are no memo file of any kind.
    if (!std::equal(kDbase4BlockMark.begin(), kDbase4BlockMark.end(), head.begin()) &&
        next_free_within(get_le32(header.data()), size)) {
      *from_a_memo = true;
      return MemoKind::dbt3;
    }
    return MemoKind::none;
  }
  if (any_block) return MemoKind::none;
  // No memo yet: the header's block size says which layout keeps one.
  if (dbase4_size != 0) return MemoKind::dbt4;
  if (fox_size != 0) return MemoKind::fpt;
  return MemoKind::dbt3;
}

MemoKind memo_file_kind_by_content(const std::string& name, bool* from_a_memo) {
  if (from_a_memo != nullptr) *from_a_memo = false;
  const int16_t slot = fs_open(name.c_str(), FS_READ | FS_BINARY);
  if (slot < 0) return MemoKind::none;
  const int64_t size = fs_size(slot);
  const DbfByteReader read = [slot](int64_t offset, uint8_t* out,
                                    std::size_t count) -> std::size_t {
    if (offset < 0 || count > UINT16_MAX) return 0;
    if (fs_seek(slot, offset, 0) == -1) return 0;
    const int32_t got = fs_read(slot, out, static_cast<uint16_t>(count));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  };
  const MemoKind kind = size < 0 ? MemoKind::none : memo_kind_by_content(read, size, from_a_memo);
  fs_close(slot);
  return kind;
}
