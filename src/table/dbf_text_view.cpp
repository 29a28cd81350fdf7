/*
 * Presents a file as it was before a text-mode copy added or dropped bytes, leaving the file
 * itself unchanged. build scans it once and keeps an ascending list of logical offsets.
 * file_offset and read then binary-search that list, because the number of places before an offset
 * is the shift between the view and the file. dbf_view_reader joins a view and a file reader into
 * one reader, so its user needs no knowledge of the shift.
 */
#include "table/dbf_text_view.h"

#include <algorithm>
#include <limits>

namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr std::size_t kPassBlock = std::size_t{1} << 20;

}  // namespace

std::shared_ptr<const DbfTextView> DbfTextView::build(DbfTransfer transfer, int64_t file_size,
                                                      const DbfByteReader& read,
                                                      std::size_t max_places) {
  // The places are kept as 32-bit logical offsets.
  const auto limit = static_cast<int64_t>(std::numeric_limits<uint32_t>::max() / 2);
  // Half the 32-bit range, because a file of nothing but 0x0A doubles in size under kCrLfToLf and
  // its offsets must still fit.
  if (transfer == DbfTransfer::kNone || file_size <= 0 || file_size > limit) return nullptr;
  std::vector<uint32_t> places;
  std::vector<uint8_t> block(
      std::min<std::size_t>(kPassBlock, static_cast<std::size_t>(file_size)));
  // Kept across blocks, so a pair split between two of them is still seen as one; -1 equals no
  // byte.
  int previous = -1;
  for (int64_t at = 0; at < file_size;) {
    const auto want = static_cast<std::size_t>(
        std::min<int64_t>(file_size - at, static_cast<int64_t>(block.size())));
    const std::size_t got = read(at, block.data(), want);
    if (got != want) return nullptr;  // a view over a file that cannot be read whole is no view
    for (std::size_t i = 0; i < got; ++i) {
      const uint8_t byte = block[i];
      if (byte == kLineFeed) {
        const bool paired = previous == kCarriageReturn;
        // Each pair shifts what follows by one byte: the 0x0A's logical
        // offset is its file offset less the 0x0D before it and those
        // dropped before (kLfToCrLf), the 0x0D put before it at its file
        // offset plus those put in before (kCrLfToLf).
        const auto file_offset = at + static_cast<int64_t>(i);
        const auto before = static_cast<int64_t>(places.size());
        if (transfer == DbfTransfer::kLfToCrLf) {
          if (!paired) return nullptr;
          // In "ab\r\ncd\r\n" the 0x0A at 3 and 7 give places 2 and 5.
          places.push_back(static_cast<uint32_t>(file_offset - 1 - before));
        } else {
          if (paired) return nullptr;
          // In "ab\ncd\n" the 0x0A at 2 and 5 give places 2 and 6.
          places.push_back(static_cast<uint32_t>(file_offset + before));
        }
        if (places.size() > max_places) return nullptr;
      }
      previous = byte;
    }
    at += static_cast<int64_t>(got);
  }
  if (places.empty()) return nullptr;
  const auto count = static_cast<int64_t>(places.size());
  const int64_t logical =
      transfer == DbfTransfer::kLfToCrLf ? file_size - count : file_size + count;
  return std::shared_ptr<const DbfTextView>(new DbfTextView(transfer, std::move(places), logical));
}

int64_t DbfTextView::file_offset(int64_t offset) const {
  // The clamp keeps the cast from wrapping; an offset past the end is shifted by all the places.
  const auto key = static_cast<uint32_t>(std::clamp<int64_t>(offset, 0, logical_size_));
  if (transfer_ == DbfTransfer::kLfToCrLf) {
    const auto before = std::upper_bound(places_.begin(), places_.end(), key) - places_.begin();
    return offset + before;
  }
  // A place equal to the key is not counted, as the 0x0D put in is not itself shifted: with one
  // place at 2, logical 2 and 3 both map to file offset 2.
  const auto before = std::lower_bound(places_.begin(), places_.end(), key) - places_.begin();
  return offset - before;
}

std::size_t DbfTextView::read(const DbfByteReader& read, int64_t offset, uint8_t* out,
                              std::size_t count) const {
  std::size_t done = 0;
  // Each turn gives either one 0x0D that is not in the file or one run that lies unbroken in it
  // and stops at the next place, where the shift changes.
  while (done < count && offset >= 0 && offset < logical_size_) {
    const auto key = static_cast<uint32_t>(offset);
    int64_t next = logical_size_;  // the next place after the bytes read in one piece
    int64_t from = offset;         // where those bytes lie in the file
    if (transfer_ == DbfTransfer::kLfToCrLf) {
      const auto it = std::upper_bound(places_.begin(), places_.end(), key);
      if (it != places_.end()) next = *it;
      from = offset + (it - places_.begin());
    } else {
      const auto it = std::lower_bound(places_.begin(), places_.end(), key);
      if (it != places_.end() && *it == key) {
        out[done++] = kCarriageReturn;
        ++offset;
        continue;
      }
      if (it != places_.end()) next = *it;
      from = offset - (it - places_.begin());
    }
    const auto piece = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(count - done), next - offset));
    const std::size_t got = read(from, out + done, piece);
    done += got;
    offset += static_cast<int64_t>(got);
    // Without this stop, a reader that gives 0 bytes would keep the loop going forever.
    if (got < piece) break;
  }
  return done;
}

// The view must not be null, so a result of build has to be checked first.
DbfByteReader dbf_view_reader(std::shared_ptr<const DbfTextView> view, DbfByteReader read) {
  return [view = std::move(view), read = std::move(read)](int64_t offset, uint8_t* out,
                                                          std::size_t count) {
    return view->read(read, offset, out, count);
  };
}

const char* dbf_transfer_text(DbfTransfer transfer) {
  switch (transfer) {
    case DbfTransfer::kLfToCrLf:
      return "every 0x0A became 0x0D 0x0A";
    case DbfTransfer::kCrLfToLf:
      return "every 0x0D 0x0A became 0x0A";
    case DbfTransfer::kNone:
      break;
  }
  return "none";
}
