#include "memo/memo_transfer.h"

#include <algorithm>
#include <array>

#include "memo/memo_check.h"
#include "support/byte_order.h"
#include "support/file_blocks.h"
#include "support/helpers.h"
#include "table/dbf_header_fix.h"
#include "table/dbf_text_view.h"

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
// How far on a block head is looked for where a 0x0A of the file's own read
// as a line end moved the view: bytes of the file, in all.
constexpr int64_t kResyncBytes = 32;
constexpr std::array<uint8_t, 4> kDbase4Mark{0xFF, 0xFF, 0x08, 0x00};
constexpr uint32_t kFoxProLastType = 2;
constexpr uint8_t kEndMarker = 0x1A;

// How the pointers read in `memo`: those a repair would clear, and those
// that lead to a memo beyond doubt (a FoxPro block head of zeros is as
// likely filler as a memo of no bytes, so a FoxPro memo must hold some).
struct Reading {
  int64_t failing = 0;
  int64_t sound = 0;
  std::vector<bool> sound_at;
};

bool reading_of(const MemoFile& memo, const std::vector<MemoPointer>& pointers, Reading& r) {
  r.sound_at.assign(pointers.size(), false);
  if (memo.state != MemoHeaderState::kGood) {
    r.failing = static_cast<int64_t>(pointers.size());
    return true;
  }
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    // A dBASE III pointer fails only below the first data block or past the
    // end, told without reading its text up to its end marker. Its memo has
    // no block head, but starts a block: the byte before it ends the header
    // or the memo before, whose end marker and filler (zeros or blanks) fill
    // its last block.
    if (memo.kind == MemoKind::dbt3) {
      const uint64_t block = pointers[i].block;
      const bool within = block >= memo.first_block && block < memo_file_blocks(memo) &&
                          block * memo.block_size < static_cast<uint64_t>(memo.size);
      if (!within) {
        ++r.failing;
        continue;
      }
      // The two bytes about the start: the one before it, ending the block
      // before, and its own first, which is text (not filler, not the end
      // marker of a memo of nothing).
      std::array<uint8_t, 2> about{};
      const auto at = static_cast<int64_t>(block * memo.block_size);
      if (memo_read_bytes(memo, at - 1, about.data(), about.size()) != 2) return false;
      const bool ends_before = block == memo.first_block || about[0] == 0x00 ||
                               about[0] == ' ' || about[0] == kEndMarker;
      if (ends_before && about[1] != 0x00 && about[1] != kEndMarker) {
        ++r.sound;
        r.sound_at[i] = true;
      }
      continue;
    }
    MemoExtent extent;
    if (memo_extent(memo, pointers[i], &extent) != 0) return false;
    if (memo_verdict_clears(extent.verdict)) {
      ++r.failing;
      continue;
    }
    const bool sound = extent.verdict == MemoVerdict::kGood &&
                       (memo.kind != MemoKind::fpt || extent.stored_length > 0);
    if (sound) {
      ++r.sound;
      r.sound_at[i] = true;
    }
  }
  return true;
}

// Whether the 8 bytes at file offset `at` of a file of `size` bytes are a
// memo's block head of `kind` whose memo holds bytes and ends in the file.
bool sound_head(MemoKind kind, const uint8_t* head, int64_t at, int64_t size) {
  if (kind == MemoKind::dbt4) {
    const uint32_t length = get_le32(head + 4);
    return std::equal(kDbase4Mark.begin(), kDbase4Mark.end(), head) && length > 8 &&
           at + int64_t{length} <= size;
  }
  if (kind == MemoKind::fpt) {
    const uint32_t length = get_be32(head + 4);
    return get_be32(head) <= kFoxProLastType && length > 0 && at + 8 + int64_t{length} <= size;
  }
  return false;
}

DbfByteReader slot_reader(int16_t slot) {
  return [slot](int64_t offset, uint8_t* out, std::size_t count) -> std::size_t {
    const int64_t got = fs_read_at(slot, out, count, offset);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  };
}

}  // namespace

std::vector<MemoPointer> memo_sampled_pointers(const DbfTable* table, std::size_t most) {
  std::vector<MemoPointer> pointers;
  const std::vector<MemoPointerField> fields = memo_pointer_fields(table);
  const std::size_t length = dbf_record_length(table);
  if (fields.empty() || length == 0 || most == 0 || !memo_fields_placed(table)) return pointers;
  const DbfOffset start = dbf_header_length(table);
  const DbfOffset body = dbf_file_size(table) - start;
  const int64_t count = std::min<int64_t>(body > 0 ? body / static_cast<DbfOffset>(length) : 0,
                                          static_cast<uint32_t>(dbf_record_count(table)));
  // Every record's pointers while they are few, else every k-th record's.
  const auto wanted = static_cast<int64_t>(most / fields.size() + 1);
  const int64_t step = std::max<int64_t>(1, (count + wanted - 1) / wanted);
  const DbfByteReader read = dbf_table_reader(table);
  const std::size_t per_block = std::max<std::size_t>(1, kBlock / length);
  std::vector<uint8_t> block(per_block * length);
  for (int64_t r = 0; r < count && pointers.size() < most;) {
    const auto n =
        static_cast<std::size_t>(std::min<int64_t>(count - r, static_cast<int64_t>(per_block)));
    const std::size_t got = read(start + r * static_cast<DbfOffset>(length), block.data(), n * length);
    const std::size_t whole = got / length;
    for (std::size_t k = 0; k < whole; ++k) {
      if ((r + static_cast<int64_t>(k)) % step != 0) continue;
      const uint8_t* record = block.data() + k * length;
      for (const MemoPointerField& f : fields) {
        if (std::size_t{f.offset} + f.length > length) continue;
        const MemoPointer pointer = memo_read_pointer(record + f.offset, f.length);
        if (pointer.present && pointer.number && pointers.size() < most) pointers.push_back(pointer);
      }
    }
    if (whole < n) break;
    r += static_cast<int64_t>(n);
  }
  return pointers;
}

MemoTransfer memo_judge_transfer(const MemoFile& memo, const std::vector<MemoPointer>& pointers) {
  MemoTransfer best;
  best.judged = static_cast<int64_t>(pointers.size());
  if (memo.slot < 0 || pointers.empty()) return best;
  Reading as_is;
  if (!reading_of(memo, pointers, as_is)) return best;
  best.failing = as_is.failing;
  const auto judged = static_cast<int64_t>(pointers.size());
  const bool dbase3 = memo.kind == MemoKind::dbt3;
  // Nothing a repair would clear, and (dBASE III) most memos start where a
  // memo starts: there is no transfer to look for. Filler left over from
  // older texts makes some starts look wrong in a sound file.
  if (dbase3 ? as_is.failing == 0 && as_is.sound * 2 > judged : as_is.failing == 0) return best;
  const DbfByteReader raw = slot_reader(memo.slot);
  int64_t best_sound = as_is.sound;
  for (const DbfTransfer transfer : {DbfTransfer::kLfToCrLf, DbfTransfer::kCrLfToLf}) {
    std::shared_ptr<const DbfTextView> view = DbfTextView::build(transfer, memo.size, raw);
    if (view == nullptr) continue;
    MemoFile through = memo;
    through.view = nullptr;
    if (memo_read_through(&through, view) != 0) continue;
    Reading r;
    if (!reading_of(through, pointers, r)) continue;
    // The lossy mapping: heads the view misses, a few bytes on, in the order
    // of the blocks, each found shift the least for the blocks after it.
    int64_t resynced = 0;
    if (transfer == DbfTransfer::kCrLfToLf && through.state == MemoHeaderState::kGood &&
        memo.kind != MemoKind::dbt3) {
      std::vector<std::size_t> order(pointers.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(),
                [&](std::size_t a, std::size_t b) { return pointers[a].block < pointers[b].block; });
      int64_t shift = 0;
      for (const std::size_t i : order) {
        if (r.sound_at[i]) continue;
        const uint64_t logical = pointers[i].block * through.block_size;
        if (logical > static_cast<uint64_t>(view->size())) continue;
        const int64_t at = view->file_offset(static_cast<int64_t>(logical));
        for (int64_t d = shift; d <= kResyncBytes; ++d) {
          std::array<uint8_t, 8> head{};
          if (raw(at + d, head.data(), head.size()) != head.size()) break;
          if (sound_head(memo.kind, head.data(), at + d, memo.size)) {
            r.sound_at[i] = true;
            ++r.sound;
            --r.failing;
            ++resynced;
            shift = d;
            break;
          }
        }
      }
    }
    int64_t mended = 0;
    for (std::size_t i = 0; i < pointers.size(); ++i) {
      if (r.sound_at[i] && !as_is.sound_at[i]) ++mended;
    }
    // More pointers lead to a memo, fewer fail, and some of those that fail
    // as the file stands read right: the view is how the memo file was. In
    // dBASE III, where only the starts tell, nearly all of them must.
    if (r.sound <= best_sound || mended == 0) continue;
    if (dbase3 ? r.sound * 10 < judged * 9 || r.failing > as_is.failing
               : r.failing >= as_is.failing) {
      continue;
    }
    best_sound = r.sound;
    best.transfer = transfer;
    best.view = view;
    best.places = view->places();
    best.right_through = dbase3 ? mended : as_is.failing - r.failing;
    best.exact = resynced == 0;
  }
  return best;
}

std::string memo_transfer_text(const std::string& memo_file, const MemoTransfer& t) {
  std::string text = text_of(
      "memo file %s passed through a text-mode transfer (%s): %lld of its %lld memo pointers "
      "read right only with it undone",
      path_name(memo_file.c_str()), dbf_transfer_text(t.transfer),
      static_cast<long long>(t.right_through), static_cast<long long>(t.judged));
  if (!t.exact) {
    text += ", which cannot be undone exactly: bytes 0x0A of its own were there before it (copy "
            "the memo file again, in binary mode)";
  }
  return text;
}
