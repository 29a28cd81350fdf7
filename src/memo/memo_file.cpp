/*
 * Opens a memo file, judges what each table pointer refers to, and writes sound memos into a new
 * file. Reading goes from memo_open through memo_read_pointer to memo_extent, whose MemoExtent
 * memo_copy then takes over; all reads of memo data pass read_memo, so a view applies everywhere
 * alike. A writer is used in a fixed order: memo_create, memo_copy for each memo, memo_finish,
 * then memo_commit, memo_commit_held or memo_park, with memo_abandon as the way out after a
 * failure. MemoWriter::next_block ties those calls together, since it places the next memo and
 * ends up as the header's next free block.
 */
#include "memo/memo_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "support/byte_order.h"
#include "support/errors.h"
#include "support/file_slots.h"
#include "table/dbf_text_view.h"

namespace {

constexpr uint8_t kEndMarker = 0x1A;
constexpr std::array<uint8_t, 4> kDbase4BlockStart{0xFF, 0xFF, 0x08, 0x00};
constexpr uint32_t kBlockHeaderBytes = 8;  // dBASE IV and FoxPro
constexpr uint32_t kMaxFoxProType = 2;
// Must stay within uint16_t, because fs_read and fs_write are given their counts in that type.
constexpr std::size_t kChunk = 32768;
constexpr uint16_t kBinaryPointerLength = 4;

// The file name is not set here, so callers set it with err_set_file first. Handing back the
// result of err_set_code lets a caller record the error and leave in one statement.
int16_t fail(const char* object, int16_t code) {
  err_set_object(object);
  return err_set_code(code);
}

// A negative offset is refused before it reaches the slot layer. That also covers block products
// which no longer fit int64_t once cast.
bool seek(int16_t slot, int64_t offset) {
  return offset >= 0 && fs_seek(slot, offset, 0) != -1;
}

// Up to `count` bytes from `offset`, fewer where the file ends; -1 on a failure.
int64_t read_at(int16_t slot, int64_t offset, uint8_t* buffer, std::size_t count) {
  if (!seek(slot, offset)) return -1;
  std::size_t done = 0;
  while (done < count) {
    const auto want = static_cast<uint16_t>(std::min<std::size_t>(count - done, kChunk));
    const int32_t got = fs_read(slot, buffer + done, want);
    if (got < 0) return -1;
    done += static_cast<std::size_t>(got);
    // A short read is taken as the end of the file, so the loop stops with what it has instead of
    // asking again.
    if (got < want) break;
  }
  return static_cast<int64_t>(done);
}

// The memo file's bytes, through its view where it has one.
int64_t read_memo(const MemoFile& memo, int64_t offset, uint8_t* buffer, std::size_t count) {
  if (memo.view == nullptr) return read_at(memo.slot, offset, buffer, count);
  const int16_t slot = memo.slot;
  // The view's reader can only report a byte count, so a failed read would look like the end of
  // the file. The flag carries the failure past the view, and the whole read then counts as failed
  // even if some bytes arrived.
  bool failed = false;
  const DbfByteReader raw = [slot, &failed](int64_t at, uint8_t* out,
                                            std::size_t n) -> std::size_t {
    const int64_t got = read_at(slot, at, out, n);
    if (got < 0) failed = true;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  };
  const std::size_t got = memo.view->read(raw, offset, buffer, count);
  return failed ? -1 : static_cast<int64_t>(got);
}

bool write_all(int16_t slot, const uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const auto want = static_cast<uint16_t>(std::min<std::size_t>(count - done, kChunk));
    // A partial write counts as a failure and is not resumed; the stream then stands at an unknown
    // place, so callers give up or seek again.
    if (fs_write(slot, buffer + done, want) != want) return false;
    done += want;
  }
  return true;
}

// A count of 0 writes nothing and succeeds, which is the case for a memo that fills its last block
// exactly.
bool write_zeros(int16_t slot, uint64_t count) {
  static const std::array<uint8_t, kChunk> zeros{};
  while (count > 0) {
    const auto now = static_cast<std::size_t>(std::min<uint64_t>(count, zeros.size()));
    if (!write_all(slot, zeros.data(), now)) return false;
    count -= now;
  }
  return true;
}

// Where the memo file header's fields lie (the layouts above).
//
//   field              dBASE III   dBASE IV         FoxPro
//   next free block    0, 4 LE     0, 4 LE          0, 4 BE
//   block size         (512)       20, 2 LE         6, 2 BE
constexpr auto kNextFreeAt = static_cast<std::size_t>(kMemoNextFreeAt);
constexpr std::size_t kDbase4BlockSizeAt = 20;
constexpr std::size_t kFoxProBlockSizeAt = 6;
constexpr std::size_t kBlockSizeBytes = 2;
constexpr std::size_t kNextFreeBytes = 4;
// Sizes the header buffers of memo_open, memo_reread_header and memo_read_through. It must be at
// least the largest value header_fields_bytes returns: 22 for dBASE IV, against 8 for FoxPro and 4
// for dBASE III.
constexpr std::size_t kHeaderFieldsMax = kDbase4BlockSizeAt + kBlockSizeBytes;

// Bytes of the header the layout's fields need.
std::size_t header_fields_bytes(MemoKind kind) {
  switch (kind) {
    case MemoKind::dbt4: return kDbase4BlockSizeAt + kBlockSizeBytes;
    case MemoKind::fpt: return kFoxProBlockSizeAt + kBlockSizeBytes;
    default: return kNextFreeAt + kNextFreeBytes;
  }
}

// `head` must hold at least header_fields_bytes(kind) bytes, so callers come here only after a
// full read.
void read_header_fields(MemoFile* memo, const uint8_t* head) {
  if (memo->kind == MemoKind::fpt) {
    memo->next_free = get_be32(head + kNextFreeAt);
    memo->block_size = get_be16(head + kFoxProBlockSizeAt);
  } else {
    memo->next_free = get_le32(head + kNextFreeAt);
    memo->block_size = memo->kind == MemoKind::dbt4
                           ? uint32_t{get_le16(head + kDbase4BlockSizeAt)}
                           : kDbase3BlockSize;
  }
  // Leaving here keeps the division below from dividing by zero; first_block is not set in this
  // case.
  if (memo->block_size == 0) {
    memo->state = MemoHeaderState::kZeroBlockSize;
    return;
  }
  // Rounds byte 512 up to a block boundary: block size 64 gives block 8, 512 gives 1, 1 gives 512,
  // and 1024 gives (512 + 1023) / 1024 = 1.
  memo->first_block = (kMemoHeaderBytes + memo->block_size - 1) / memo->block_size;
  memo->state = MemoHeaderState::kGood;
}

// The block size of an empty memo file's header, where the layout stores one
// (the next free block is memo_finish's).
void write_fresh_header(const MemoFile& memo, std::vector<uint8_t>& head) {
  // The field offsets below reach up to byte 21, so a buffer shorter than a header is left alone.
  // dBASE III stores no block size, and nothing is written for it.
  if (head.size() < kMemoHeaderBytes) return;
  if (memo.kind == MemoKind::fpt) {
    head[kFoxProBlockSizeAt] = static_cast<uint8_t>(memo.block_size >> 8);
    head[kFoxProBlockSizeAt + 1] = static_cast<uint8_t>(memo.block_size);
  } else if (memo.kind == MemoKind::dbt4) {
    head[kDbase4BlockSizeAt] = static_cast<uint8_t>(memo.block_size);
    head[kDbase4BlockSizeAt + 1] = static_cast<uint8_t>(memo.block_size >> 8);
  }
}

// dBASE III: the text runs to the first 0x1A.
int16_t judge_dbase3(const MemoFile& memo, MemoExtent* extent) {
  std::array<uint8_t, kChunk> chunk{};
  int64_t at = extent->offset;
  while (at < memo.size) {
    const int64_t got = read_memo(memo, at, chunk.data(), chunk.size());
    // Reading nothing is an error here as well: memo.size says there are bytes at `at`, and going
    // on without progress would loop forever.
    if (got <= 0) return fail("memo", ERR_READ);
    const auto end = chunk.begin() + got;
    const auto marker = std::find(chunk.begin(), end, kEndMarker);
    if (marker != end) {
      extent->bytes = at + (marker - chunk.begin()) - extent->offset;
      // `past` is the byte after the first 0x1A, rounded up to a block. A text of 511 bytes at
      // offset 512 ends at 1024 and gives end_block 2; one of 512 bytes has its marker in the next
      // block, ends at 1025 and gives 3.
      const int64_t past = extent->offset + extent->bytes + 1;
      extent->end_block = static_cast<uint64_t>((past + kDbase3BlockSize - 1) / kDbase3BlockSize);
      return 0;
    }
    at += got;
  }
  // No marker up to the end of the file: everything that is left counts as the text, and the memo
  // reaches to the file's last block.
  extent->verdict = MemoVerdict::kCut;
  extent->bytes = memo.size - extent->offset;
  extent->end_block = memo_file_blocks(memo);
  return 0;
}

// dBASE IV and FoxPro: a block header with a kind and a length.
int16_t judge_block_header(const MemoFile& memo, MemoExtent* extent) {
  std::array<uint8_t, kBlockHeaderBytes> head{};
  const int64_t got = read_memo(memo, extent->offset, head.data(), head.size());
  if (got < 0) return fail("memo", ERR_READ);
  // Fewer than 8 bytes remain in the file, so there is no length to judge; found_type and
  // stored_length stay 0.
  if (got < static_cast<int64_t>(head.size())) {
    extent->verdict = MemoVerdict::kLengthPastEnd;
    return 0;
  }
  extent->found_type = get_be32(head.data());
  int64_t bytes = 0;
  if (memo.kind == MemoKind::dbt4) {
    extent->stored_length = get_le32(head.data() + 4);
    // The dBASE IV length counts its own 8 header bytes, so a smaller value cannot be right even
    // when the start bytes match.
    if (!std::equal(kDbase4BlockStart.begin(), kDbase4BlockStart.end(), head.begin()) ||
        extent->stored_length < kBlockHeaderBytes) {
      extent->verdict = MemoVerdict::kWrongBlockHeader;
      return 0;
    }
    bytes = static_cast<int64_t>(extent->stored_length);
  } else {
    extent->stored_length = get_be32(head.data() + 4);
    if (extent->found_type > kMaxFoxProType) {
      extent->verdict = MemoVerdict::kWrongBlockHeader;
      return 0;
    }
    // The FoxPro length leaves the block header out, so it is added here; from now on `bytes`
    // means header and data in both layouts. It is widened to 64 bits first, so a length near the
    // 32-bit limit does not wrap.
    bytes = static_cast<int64_t>(extent->stored_length) + kBlockHeaderBytes;
  }
  // A memo may end exactly at the end of the file. memo_extent has made sure that the offset lies
  // below memo.size, so the difference is positive.
  if (bytes > memo.size - extent->offset) {
    extent->verdict = MemoVerdict::kLengthPastEnd;
    return 0;
  }
  extent->bytes = bytes;
  const int64_t past = extent->offset + bytes;
  // With 64-byte blocks, a FoxPro memo at offset 512 with a stored length of 100 takes 108 bytes,
  // ends at 620 and gives (620 + 63) / 64 = 10: it occupies blocks 8 and 9.
  extent->end_block = static_cast<uint64_t>((past + memo.block_size - 1) / memo.block_size);
  return 0;
}

bool is_blank_or_nul(uint8_t byte) { return byte == ' ' || byte == 0; }

}  // namespace

int16_t memo_open(MemoFile* memo, const char* name, MemoKind kind, int update) {
  err_reset();
  *memo = MemoFile{};
  memo->kind = kind;
  memo->name = name;
  // The error state gets the name from memo->name, which was set just before, and not from the
  // caller's pointer.
  err_set_file(memo->name.c_str());
  memo->slot = fs_open(name, static_cast<int16_t>((update != 0 ? FS_UPDATE : FS_READ) | FS_BINARY));
  if (memo->slot < 0) {
    return fail(fs_last_refusal() == OsRefusal::kLocked ? "locked by another program" : "memo file",
                ERR_OPEN);
  }
  const int64_t size = fs_size(memo->slot);
  if (size < 0) {
    // Closing comes before fail, because memo_close may itself set an error; the object and code
    // set last are then those of the failed size query.
    memo_close(memo);
    return fail("memo file", ERR_FILESIZE);
  }
  memo->size = size;
  std::array<uint8_t, kHeaderFieldsMax> head{};
  const std::size_t needed = header_fields_bytes(kind);
  const int64_t got = read_at(memo->slot, 0, head.data(), needed);
  if (got < 0) {
    memo_close(memo);
    return fail("memo header", ERR_READ);
  }
  // With a shorter file the state keeps its initial kTooShort and the open still succeeds, so
  // callers check `state` before they look for memos.
  if (got == static_cast<int64_t>(needed)) read_header_fields(memo, head.data());
  return 0;
}

int16_t memo_reread_header(MemoFile* memo) {
  err_reset();
  err_set_file(memo->name.c_str());
  const int64_t size = fs_size(memo->slot);
  if (size < 0) return fail("memo file", ERR_FILESIZE);
  // The new values are gathered in a separate MemoFile, so a failure leaves `memo` as it was.
  // Because it starts out blank, a file that has become too short ends with kTooShort and zeros,
  // not with old fields.
  MemoFile again;
  again.kind = memo->kind;
  // With a view in place, offsets refer to the bytes it shows, so the limit must be the view's
  // size and not that of the file on disk.
  again.size = memo->view != nullptr ? memo->view->size() : size;
  std::array<uint8_t, kHeaderFieldsMax> head{};
  const std::size_t needed = header_fields_bytes(memo->kind);
  const int64_t got = read_memo(*memo, 0, head.data(), needed);
  if (got < 0) return fail("memo header", ERR_READ);
  if (got == static_cast<int64_t>(needed)) read_header_fields(&again, head.data());
  memo->size = again.size;
  memo->state = again.state;
  memo->next_free = again.next_free;
  memo->block_size = again.block_size;
  memo->first_block = again.first_block;
  return 0;
}

int16_t memo_read_through(MemoFile* memo, std::shared_ptr<const DbfTextView> view) {
  err_reset();
  err_set_file(memo->name.c_str());
  memo->view = std::move(view);
  // A null view only switches reading back to the slot; the size and header fields keep their
  // values until memo_reread_header.
  if (memo->view == nullptr) return 0;
  memo->size = memo->view->size();
  std::array<uint8_t, kHeaderFieldsMax> head{};
  const std::size_t needed = header_fields_bytes(memo->kind);
  const int64_t got = read_memo(*memo, 0, head.data(), needed);
  if (got < 0) return fail("memo header", ERR_READ);
  // The state so far was judged from the bytes without the view. Without this reset, an earlier
  // kGood would survive a view too short for the header fields.
  memo->state = MemoHeaderState::kTooShort;
  if (got == static_cast<int64_t>(needed)) read_header_fields(memo, head.data());
  return 0;
}

int64_t memo_read_bytes(const MemoFile& memo, int64_t offset, uint8_t* buffer, std::size_t count) {
  return read_memo(memo, offset, buffer, count);
}

int16_t memo_close(MemoFile* memo) {
  // Closing a file that is not open, or closing it twice, does nothing and succeeds. The slot is
  // given up before fs_close, so a failed close is not tried again.
  if (memo->slot < 0) return 0;
  const int16_t slot = memo->slot;
  memo->slot = -1;
  if (fs_close(slot) != 0) {
    err_set_file(memo->name.c_str());
    return fail("memo file", ERR_CLOSE);
  }
  return 0;
}


MemoFile memo_empty_file(MemoKind kind, const std::string& name) {
  MemoFile memo;
  memo.kind = kind;
  memo.name = name;
  memo.size = kMemoHeaderBytes;
  memo.block_size = kind == MemoKind::fpt ? kFoxProBlockSize : kDbase3BlockSize;
  // FoxPro blocks of 64 give first_block 8, blocks of 512 give 1. The size of 512 bytes is the
  // same number of blocks, so memo_extent finds every block number either below the first block or
  // past the end.
  memo.first_block = (kMemoHeaderBytes + memo.block_size - 1) / memo.block_size;
  memo.next_free = memo.first_block;
  memo.state = MemoHeaderState::kGood;
  return memo;
}

uint64_t memo_header_bytes(const MemoFile& memo) {
  // This can be more than 512 bytes, since it covers whole blocks: a block size of 300 gives
  // first_block 2 and thus 600 bytes.
  return uint64_t{memo.first_block} * memo.block_size;
}

uint64_t memo_file_blocks(const MemoFile& memo) {
  // Block size 0 comes from a header that cannot be used; returning 0 avoids the division, and
  // memo_extent then finds no block within the file. Otherwise a part block counts, so 1300 bytes
  // in blocks of 512 are 3.
  if (memo.block_size == 0 || memo.size <= 0) return 0;
  const auto size = static_cast<uint64_t>(memo.size);
  return (size + memo.block_size - 1) / memo.block_size;
}

std::array<uint8_t, 4> memo_next_free_bytes(MemoKind kind, uint32_t next_free) {
  std::array<uint8_t, 4> bytes{};
  if (kind == MemoKind::fpt) {
    put_be32(bytes.data(), next_free);
  } else {
    put_le32(bytes.data(), next_free);
  }
  return bytes;
}

std::vector<uint8_t> memo_empty_file_bytes(const MemoFile& empty) {
  std::vector<uint8_t> bytes(uint64_t{empty.first_block} * empty.block_size, 0);
  write_fresh_header(empty, bytes);
  // Matches what memo_finish stores when nothing was copied, because memo_create starts next_block
  // at first_block.
  const std::array<uint8_t, 4> next = memo_next_free_bytes(empty.kind, empty.first_block);
  if (bytes.size() >= kNextFreeAt + next.size()) {
    std::copy(next.begin(), next.end(), bytes.data() + kNextFreeAt);
  }
  return bytes;
}

MemoPointer memo_read_pointer(const uint8_t* field, uint16_t length) {
  MemoPointer pointer;
  // Four blanks read as a number would be block 538976288, so they are tested before the bytes are
  // decoded.
  if (length == kBinaryPointerLength) {
    // Blanks, as writers that fill a new record with them leave it, are no memo either.
    pointer.block = std::all_of(field, field + length, [](uint8_t b) { return b == ' '; })
                        ? 0
                        : get_le32(field);
    pointer.present = pointer.block != 0;
    return pointer;
  }
  const uint8_t* end = field + length;
  // Blanks and NULs may stand on both sides of the digits but not between them: "12 34" is no
  // number. A field with nothing else in it leaves first, last and end equal, which gives block 0
  // and no memo.
  const uint8_t* first = std::find_if_not(field, end, is_blank_or_nul);
  const uint8_t* last = first;
  while (last != end && *last >= '0' && *last <= '9') ++last;
  const bool digits_only = std::all_of(last, end, is_blank_or_nul);
  // The largest uint64_t has 20 digits. Leading zeros count too, so a longer run of digits is
  // refused whatever its value.
  if (!digits_only || (last - first) > 20) {
    pointer.present = true;
    pointer.number = false;
    return pointer;
  }
  for (const uint8_t* p = first; p != last; ++p) {
    // Tested before multiplying, so that block * 10 + 9 still fits. It is slightly strict: numbers
    // from 18446744073709551610 upward are refused although the last few would fit. `block` then
    // holds only the leading digits, so it means nothing when `number` is false.
    if (pointer.block > (std::numeric_limits<uint64_t>::max() - 9) / 10) {
      pointer.present = true;
      pointer.number = false;
      return pointer;
    }
    pointer.block = pointer.block * 10 + static_cast<uint64_t>(*p - '0');
  }
  pointer.present = pointer.block != 0;
  // Only a zero in the very first byte counts as padding: "0000000012" is zero-padded, "
  // 12" is not. Testing first != last keeps an empty field from being read.
  pointer.zero_padded = first != last && *first == '0' && first == field;
  return pointer;
}

bool memo_write_pointer(uint8_t* field, uint16_t length, uint64_t block, const MemoPointer& like) {
  if (length == kBinaryPointerLength) {
    // Both refusals, here and for text, come before the field is touched, so it keeps its old
    // pointer when the new one does not fit.
    if (block > std::numeric_limits<uint32_t>::max()) return false;
    put_le32(field, static_cast<uint32_t>(block));
    return true;
  }
  std::array<char, 24> digits{};
  int count = 0;
  // Digits come out lowest first and are laid down from the right end of the field: 307 in 10
  // bytes puts '7' at index 9, '0' at 8 and '3' at 7. Running the loop at least once makes block 0
  // a single '0'.
  do {
    digits[static_cast<std::size_t>(count++)] = static_cast<char>('0' + block % 10);
    block /= 10;
  } while (block != 0);
  if (count > length) return false;
  std::memset(field, like.zero_padded ? '0' : ' ', length);
  for (int i = 0; i < count; ++i) {
    field[length - 1 - i] = static_cast<uint8_t>(digits[static_cast<std::size_t>(i)]);
  }
  return true;
}

void memo_clear_pointer(uint8_t* field, uint16_t length) {
  std::memset(field, length == kBinaryPointerLength ? 0 : ' ', length);
}

bool memo_verdict_clears(MemoVerdict verdict) {
  // A cut text can still be read up to the end of the file, so its pointer is kept along with the
  // good ones.
  return verdict != MemoVerdict::kGood && verdict != MemoVerdict::kCut;
}

int16_t memo_extent(const MemoFile& memo, const MemoPointer& pointer, MemoExtent* extent) {
  *extent = MemoExtent{};
  extent->block = pointer.block;
  // Comes first because `block` has no meaning without a number. A bad pointer is a result and not
  // an error: the verdict tells of it, and the return value stays 0.
  if (!pointer.number) {
    extent->verdict = MemoVerdict::kNotNumber;
    return 0;
  }
  if (pointer.block < memo.first_block) {
    extent->verdict = MemoVerdict::kBelowFirst;
    return 0;
  }
  // The block count is compared first, so the multiplication is reached only for blocks within the
  // file and a huge pointer cannot overflow it.
  if (pointer.block >= memo_file_blocks(memo) ||
      pointer.block * memo.block_size >= static_cast<uint64_t>(memo.size)) {
    extent->verdict = MemoVerdict::kPastEnd;
    return 0;
  }
  extent->offset = static_cast<int64_t>(pointer.block * memo.block_size);
  err_set_file(memo.name.c_str());
  return memo.kind == MemoKind::dbt3 ? judge_dbase3(memo, extent)
                                        : judge_block_header(memo, extent);
}

int16_t memo_create(MemoWriter* out, const char* name, const MemoFile& source) {
  err_reset();
  *out = MemoWriter{};
  out->kind = source.kind;
  out->name = name;
  out->block_size = source.block_size;
  // Memos start directly after the header blocks, whose length is next_block * block_size; this
  // keeps the file without gaps and memo_written_bytes right from the start.
  out->next_block = source.first_block;
  err_set_file(out->name.c_str());
  if (fs_name_taken(name)) return fail("create", ERR_EXISTS);
  out->slot = fs_create_temporary(name);
  if (out->slot < 0) {
    return fail("create", fs_last_refusal() == OsRefusal::kExists ? ERR_EXISTS : ERR_CREATE);
  }
  // The header blocks as the source has them; what the source lacks stays zero.
  std::vector<uint8_t> head(memo_header_bytes(source), 0);
  // Slot -1 marks a source that is not on disk, so there is nothing to read and the header is
  // built from its fields.
  if (source.slot < 0) {
    write_fresh_header(source, head);
  } else if (read_memo(source, 0, head.data(), head.size()) < 0) {
    err_set_file(source.name.c_str());
    return fail("memo header", ERR_READ);
  }
  // A failure from here on, as with the header read above, leaves out->slot open, so that
  // memo_abandon can still close the file.
  if (!seek(out->slot, 0) || !write_all(out->slot, head.data(), head.size())) {
    return fail("memo header", ERR_WRITE);
  }
  return 0;
}

namespace {

// Copies `count` bytes of `source` from `at` to where `out` stands.
int16_t copy_bytes(MemoWriter* out, const MemoFile& source, int64_t at, int64_t count) {
  std::array<uint8_t, kChunk> chunk{};
  while (count > 0) {
    const auto want = static_cast<std::size_t>(std::min<int64_t>(count, chunk.size()));
    const int64_t got = read_memo(source, at, chunk.data(), want);
    // The extent was judged to lie within the file, so fewer bytes than asked for is a read error
    // here, not a normal end.
    if (got != static_cast<int64_t>(want)) {
      err_set_file(source.name.c_str());
      return fail("memo", ERR_READ);
    }
    // read_at moved the source's stream, never the new file's.
    if (!write_all(out->slot, chunk.data(), want)) return fail("memo", ERR_WRITE);
    count -= got;
    at += got;
  }
  return 0;
}

// What a copy of `extent` takes from `source`: the blocks the memo occupied
// whole, or the memo alone (a dBASE III text gets its end markers after it),
// and the bytes that come to before the padding to whole blocks.
struct CopyPlan {
  bool whole_blocks = false;
  int64_t copied = 0;     // from the source
  uint64_t written = 0;   // into the new file before its padding
  uint64_t blocks = 0;    // the whole blocks it takes there: at least one
};

CopyPlan plan_copy(const MemoWriter& out, const MemoFile& source, const MemoExtent& extent) {
  CopyPlan plan;
  // Whole blocks fit only a file with the same block size. A cut text takes the other way too,
  // because it still needs its end markers.
  plan.whole_blocks = extent.verdict == MemoVerdict::kGood && source.block_size == out.block_size;
  if (plan.whole_blocks) {
    // The blocks the memo occupied go over whole, its writer's filler with
    // them: a reader that reads past the memo's end (or, in dBASE III, up to
    // a second 0x1A in the next block) reads what it read in the original.
    const int64_t span = extent.bytes + (source.kind == MemoKind::dbt3 ? 2 : 0);
    const auto block = static_cast<int64_t>(source.block_size);
    const int64_t occupied = std::max<int64_t>(1, (span + block - 1) / block) * block;
    // The file may end inside the memo's last block, or before a second marker. Only what exists
    // is copied, and memo_copy fills the rest with zeros.
    plan.copied = std::min(occupied, source.size - extent.offset);
    plan.written = static_cast<uint64_t>(plan.copied);
  } else {
    plan.copied = extent.bytes;
    plan.written = static_cast<uint64_t>(extent.bytes) + (source.kind == MemoKind::dbt3 ? 2 : 0);
  }
  // A cut text of 300 bytes comes to 302 with its markers and takes one block of 512, which leaves
  // 210 zeros as padding.
  plan.blocks = std::max<uint64_t>(1, (plan.written + out.block_size - 1) / out.block_size);
  return plan;
}

}  // namespace

uint64_t memo_copy_bytes(const MemoWriter& out, const MemoFile& source, const MemoExtent& extent) {
  // Uses the same plan as memo_copy, so the size foretold and the bytes written cannot drift
  // apart.
  return plan_copy(out, source, extent).blocks * out.block_size;
}

uint64_t memo_written_bytes(const MemoWriter& out) {
  return out.next_block * out.block_size;
}

int16_t memo_copy(MemoWriter* out, const MemoFile& source, const MemoExtent& extent,
                  uint64_t* new_block) {
  err_set_file(out->name.c_str());
  // Each copy seeks to its own start, so it does not depend on where an earlier call left the
  // stream.
  if (!seek(out->slot, static_cast<int64_t>(out->next_block * out->block_size))) {
    return fail("memo", ERR_SEEK);
  }
  const CopyPlan plan = plan_copy(*out, source, extent);
  if (const int16_t result = copy_bytes(out, source, extent.offset, plan.copied); result != 0) {
    return result;
  }
  if (!plan.whole_blocks && source.kind == MemoKind::dbt3) {
    const std::array<uint8_t, 2> end{kEndMarker, kEndMarker};
    if (!write_all(out->slot, end.data(), end.size())) return fail("memo", ERR_WRITE);
  }
  // plan.blocks is rounded up from plan.written, so the difference is never negative. The padding
  // brings the file to a block boundary, where the next memo starts.
  if (!write_zeros(out->slot, plan.blocks * out->block_size - plan.written)) {
    return fail("memo", ERR_WRITE);
  }
  *new_block = out->next_block;
  // Advances only after everything is written; after a failure next_block still points at the
  // unfinished memo's start.
  out->next_block += plan.blocks;
  return 0;
}

int16_t memo_finish(MemoWriter* out) {
  err_set_file(out->name.c_str());
  // The header field has 32 bits while next_block counts in 64, so a number that would be cut off
  // is refused before the header is touched.
  if (out->next_block > std::numeric_limits<uint32_t>::max()) return fail("memo header", ERR_WRITE);
  const std::array<uint8_t, 4> next =
      memo_next_free_bytes(out->kind, static_cast<uint32_t>(out->next_block));
  if (!seek(out->slot, kMemoNextFreeAt) || !write_all(out->slot, next.data(), next.size()) ||
      fs_flush(out->slot) != 0) {
    return fail("memo header", ERR_WRITE);
  }
  return 0;
}

namespace {

int16_t commit_memo(MemoWriter* out, bool held) {
  err_set_file(out->name.c_str());
  const int16_t slot = out->slot;
  // The slot is given up before the commit, whatever its outcome, so a later memo_abandon finds
  // nothing to close.
  out->slot = -1;
  if ((held ? fs_commit_held(slot) : fs_commit(slot)) == 0) return 0;
  switch (fs_last_refusal()) {
    case OsRefusal::kExists:
      return fail("create", ERR_EXISTS);
    case OsRefusal::kCloseFailed:
      return fail("memo file", ERR_CLOSE);
    default:
      return fail("memo file", ERR_RENAME);
  }
}

}  // namespace

int16_t memo_commit(MemoWriter* out) { return commit_memo(out, false); }

int16_t memo_commit_held(MemoWriter* out) { return commit_memo(out, true); }

void memo_abandon(MemoWriter* out) {
  if (out->slot >= 0) fs_close(out->slot);
  out->slot = -1;
}

int16_t memo_park(MemoWriter* out, int* parked) {
  err_set_file(out->name.c_str());
  const int16_t slot = out->slot;
  // As in commit_memo, the writer lets go of the slot first; from here on the file is known by its
  // parked number.
  out->slot = -1;
  *parked = fs_park(slot);
  return *parked >= 0 ? 0 : fail("memo file", ERR_CLOSE);
}

int16_t memo_write_next_free(MemoFile* memo, uint32_t next_free) {
  err_set_file(memo->name.c_str());
  // A file read through a view is not the file on disk: never written.
  if (memo->view != nullptr) return fail("memo header", ERR_WRITE);
  const std::array<uint8_t, 4> next = memo_next_free_bytes(memo->kind, next_free);
  // Goes straight to the open file, without a flush here. The field in memory changes only after
  // the write has succeeded.
  if (!seek(memo->slot, kMemoNextFreeAt) || !write_all(memo->slot, next.data(), next.size())) {
    return fail("memo header", ERR_WRITE);
  }
  memo->next_free = next_free;
  return 0;
}

int16_t memo_append_end_marker(MemoFile* memo) {
  err_set_file(memo->name.c_str());
  if (memo->view != nullptr) return fail("memo", ERR_WRITE);
  const std::array<uint8_t, 2> end = kMemoTextEnd;
  // The markers go to the end of the file, which is where a cut text ends, since it runs that far
  // without a 0x1A.
  if (fs_seek(memo->slot, 0, 2) == -1) return fail("memo", ERR_SEEK);
  if (!write_all(memo->slot, end.data(), end.size())) return fail("memo", ERR_WRITE);
  // The size is asked for again and not added up, because judge_dbase3 and memo_file_blocks rely
  // on it matching the file.
  const int64_t size = fs_size(memo->slot);
  if (size < 0) return fail("memo file", ERR_FILESIZE);
  memo->size = size;
  return 0;
}

int64_t MemoBlockClaims::claim(uint64_t block, int64_t record) {
  // try_emplace leaves an existing entry alone: after claim(8, 3) returns 0, claim(8, 5) and
  // claim(8, 7) both return 3. Since 0 means a first claim, record numbers must not be 0.
  const auto [entry, first] = first_claim_.try_emplace(block, record);
  return first ? 0 : entry->second;
}

uint64_t memo_sound_next_free(const MemoFile& memo, uint64_t used_end) {
  // The largest of the three meets all the conditions at once: with blocks of 512, a file of 1300
  // bytes and used_end 2, the file's 3 blocks decide and the result is 3.
  return std::max({used_end, memo_file_blocks(memo), uint64_t{memo.first_block}});
}
