// A table file read with a text-mode transfer undone.
//
// A copy made in text mode maps line ends: every 0x0A becomes 0x0D 0x0A on
// the way to a system that ends lines so, and every 0x0D 0x0A becomes 0x0A
// on the way back. A table is no text: the mapping shifts its records by
// one byte at every place it touched, and a byte 0x0A in a descriptor (a
// field of length 10) or in the prefix moves everything after it.
//
// The view gives the bytes of the table as they were before the transfer:
// a logical offset maps to the file's own, through the positions of the
// pairs, found once by one pass over the file. The view only reads; a table
// read through it is written into a new file, never back over its own.
//
// The file is untrusted: the view is built only when the whole file agrees
// with the transfer (a 0x0A without its 0x0D cannot come out of a transfer
// that added one before every 0x0A; a 0x0D 0x0A cannot come out of one that
// made every pair a 0x0A), and every read stays inside what the file gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "table/dbf_geometry.h"

class DbfTextView {
 public:
  // The view of `transfer` undone over a file of `file_size` bytes read by
  // `read`; nullptr when the file does not agree with that transfer, holds
  // no byte it touched, or holds more than `max_places` of them.
  static std::shared_ptr<const DbfTextView> build(DbfTransfer transfer, int64_t file_size,
                                                  const DbfByteReader& read,
                                                  std::size_t max_places = kMaxPlaces);

  DbfTransfer transfer() const { return transfer_; }
  // How many places the transfer touched (pairs it made or unmade).
  std::size_t places() const { return places_.size(); }
  // The logical offset of the first place the transfer touched.
  int64_t first_place() const { return places_.empty() ? -1 : int64_t{places_.front()}; }
  int64_t size() const { return logical_size_; }
  // The file offset that logical `offset` reads from; for a 0x0D the view
  // puts in, the offset of the 0x0A it stands before.
  int64_t file_offset(int64_t offset) const;

  // Reads up to `count` logical bytes at `offset` through `read`, the
  // file's own reader; gives how many it read.
  std::size_t read(const DbfByteReader& read, int64_t offset, uint8_t* out,
                   std::size_t count) const;

  // Beyond this many places a view is not built: 4 bytes of memory each.
  static constexpr std::size_t kMaxPlaces = std::size_t{16} << 20;

 private:
  DbfTextView(DbfTransfer transfer, std::vector<uint32_t> places, int64_t logical_size)
      : transfer_(transfer), places_(std::move(places)), logical_size_(logical_size) {}

  DbfTransfer transfer_;
  // Logical offsets, ascending: of the 0x0A that lost its 0x0D (kLfToCrLf),
  // or of the 0x0D put before a 0x0A (kCrLfToLf).
  std::vector<uint32_t> places_;
  int64_t logical_size_;
};

// A reader of the logical bytes of `view` over the file's reader `read`;
// it keeps both.
DbfByteReader dbf_view_reader(std::shared_ptr<const DbfTextView> view, DbfByteReader read);

// "every 0x0A became 0x0D 0x0A" or "every 0x0D 0x0A became 0x0A".
const char* dbf_transfer_text(DbfTransfer transfer);
