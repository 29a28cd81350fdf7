/*
 * Judges the memo pointers of a table against its memo file and, in a repair, clears bad ones and
 * either mends the memo file in place or copies the memos into a new one. A MemoPass carries the
 * state: it is opened, given the records one by one, then closed. The blocks claimed, the end of
 * the used blocks and the cut mark build up over the records and decide the verdict on the next
 * free block and what the close writes, so those come after the last record. For a new file,
 * memo_pass_create must come before the first record.
 */
#include "memo/memo_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "memo/memo_transfer.h"
#include "support/errors.h"
#include "support/file_slots.h"
#include "support/helpers.h"
#include "table/dbf_header_fix.h"

namespace {

constexpr uint16_t kTextPointerLength = 10;
constexpr uint16_t kBinaryPointerLength = 4;

unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// A pointer the memo file can be asked about: 10 digits or 4 binary bytes.
bool holds_memo_pointer(char type, uint16_t length, uint8_t version) {
  // Kind and length must agree: a text memo field of 4 bytes, or a binary one of 10, is not read
  // as a pointer.
  switch (dbf_field_kind(type, length, version)) {
    case FieldKind::memo_text:
      return length == kTextPointerLength;
    case FieldKind::memo_binary:
      return length == kBinaryPointerLength;
    default:
      return false;
  }
}

// Bytes outside 0x20 to 0x7E become '?', so a damaged field name cannot put a control character
// into a message. The length stays the same.
std::string shown_name(const std::string& name) {
  std::string shown = name;
  for (char& c : shown) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte >= 0x7F) c = '?';
  }
  return shown;
}

std::string file_label(const MemoPass& pass) {
  return path_name(pass.file.name.c_str());
}

std::string where(const MemoPass& pass, const MemoEvent& event) {
  return text_of("record %lld field %s", static_cast<long long>(event.record),
                 shown_name(pass.fields[event.field].name).c_str());
}

// Why the pointer of `event` fails (or is cut), with the numbers.
std::string reason(const MemoPass& pass, const MemoEvent& event) {
  const MemoExtent& e = event.extent;
  const std::string file = file_label(pass);
  // Sharing is told first, since a shared block may well have a good verdict, for which the switch
  // below has no words.
  if (event.shared_with != 0) {
    return text_of("block %llu is also record %lld's", ull(e.block),
                   static_cast<long long>(event.shared_with));
  }
  // The verdict was reached against an empty file here, so its numbers would say nothing of the
  // memo that is gone.
  if (pass.lost) return text_of("no memo file, %s created empty", file.c_str());
  switch (e.verdict) {
    case MemoVerdict::kNotNumber:
      return "not a block number";
    case MemoVerdict::kBelowFirst:
      return text_of("block %llu lies in the header of %s, below its first data block %lu",
                     ull(e.block), file.c_str(), static_cast<unsigned long>(pass.file.first_block));
    case MemoVerdict::kPastEnd:
      return text_of("block %llu lies at or past the end of %s (%llu blocks)", ull(e.block),
                     file.c_str(), ull(memo_file_blocks(pass.file)));
    case MemoVerdict::kWrongBlockHeader:
      if (pass.file.kind == MemoKind::fpt) {
        return text_of("block %llu has type %lu, not 0, 1 or 2", ull(e.block),
                       static_cast<unsigned long>(e.found_type));
      }
      // 0xFFFF0800 is the right start, the bytes FF FF 08 00 taken as one number: upper half
      // 0xFFFF, lower half 0x0800. The block header is then in place, and it is the stored length
      // that fails.
      if ((e.found_type >> 16) == 0xFFFF && (e.found_type & 0xFFFF) == 0x0800) {
        return text_of("block %llu gives a length of %llu, less than its 8-byte block header",
                       ull(e.block), ull(e.stored_length));
      }
      return text_of("block %llu does not start with FF FF 08 00", ull(e.block));
    case MemoVerdict::kLengthPastEnd:
      return text_of("block %llu gives a length of %llu, past the end of %s", ull(e.block),
                     ull(e.stored_length), file.c_str());
    case MemoVerdict::kCut:
      return text_of("block %llu runs to the end of %s without its end marker 0x1A", ull(e.block),
                     file.c_str());
    case MemoVerdict::kGood:
      break;
  }
  return "";
}

// Copies the memo first and only then writes its new block number into the record, so a copy that
// fails leaves the pointer as it was.
int16_t copy_into_new(MemoPass* pass, const MemoExtent& extent, uint8_t* field,
                      const MemoPointerField& f, const MemoPointer& pointer) {
  uint64_t block = 0;
  if (const int16_t result = memo_copy(&pass->writer, pass->file, extent, &block); result != 0) {
    return result;
  }
  if (!memo_write_pointer(field, f.length, block, pointer)) {
    err_set_file(pass->writer.name.c_str());
    err_set_object("memo pointer");
    return err_set_code(ERR_WRITE);
  }
  return 0;
}

bool in_repair(const MemoPass& pass) { return pass.mode != MemoPassMode::kCheck; }

}  // namespace

// The list a pass works from, in the table's field order. MemoEvent::field is an index into this
// list, not the field's number in the table.
std::vector<MemoPointerField> memo_pointer_fields(const DbfTable* table) {
  std::vector<MemoPointerField> fields;
  const int16_t count = std::max(dbf_field_count(table), int16_t{0});
  for (int16_t i = 0; i < count; ++i) {
    const FieldDesc* field = dbf_field(table, i);
    if (field == nullptr) continue;
    const uint16_t length = field_length(field);
    if (!holds_memo_pointer(field_type(field), length, dbf_version(table)) ||
        field_room(field) < length) {
      continue;
    }
    fields.push_back({field_name(field), static_cast<uint16_t>(field_offset(field)), length});
  }
  return fields;
}

// Whether the last field ends where the record does. Each turn overwrites `end`, so earlier fields
// do not count: with 10-byte fields at offsets 1 and 11 it is 21, which must be the record length.
// The start value 1 stands for the deletion flag, so a table without fields passes only with
// 1-byte records.
bool memo_fields_placed(const DbfTable* table) {
  const int16_t count = std::max(dbf_field_count(table), int16_t{0});
  uint32_t end = 1;
  for (int16_t i = 0; i < count; ++i) {
    const FieldDesc* field = dbf_field(table, i);
    if (field == nullptr) return false;
    end = field_offset(field) + field_length(field);
  }
  return end == dbf_record_length(table);
}

// Counts the pointers that hold something without asking the memo file about them, so it needs no
// memo file at all.
int64_t memo_pointers_present(const DbfTable* table) {
  const std::vector<MemoPointerField> fields = memo_pointer_fields(table);
  const std::size_t length = dbf_record_length(table);
  if (fields.empty() || length == 0) return 0;
  const DbfOffset start = dbf_header_length(table);
  const DbfOffset body = dbf_file_size(table) - start;
  // The smaller of what the file holds and what its header claims. The unsigned cast turns a
  // negative count into a large one, which the file's size then limits.
  const int64_t count = std::min<int64_t>(body > 0 ? body / static_cast<DbfOffset>(length) : 0,
                                          static_cast<uint32_t>(dbf_record_count(table)));
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  // Blocks hold whole records, so none is split between two reads: at 100 bytes a record, 1048576
  // / 100 gives 10485 a block.
  const std::size_t per_block = std::max<std::size_t>(1, kBlock / length);
  std::vector<uint8_t> block(per_block * length);
  const DbfByteReader read = dbf_table_reader(table);
  int64_t present = 0;
  for (int64_t r = 0; r < count;) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(count - r, static_cast<int64_t>(per_block)));
    const std::size_t got = read(start + r * static_cast<DbfOffset>(length), block.data(), n * length);
    const std::size_t whole = got / length;
    for (std::size_t k = 0; k < whole; ++k) {
      const uint8_t* record = block.data() + k * length;
      for (const MemoPointerField& f : fields) {
        if (std::size_t{f.offset} + f.length <= length &&
            memo_read_pointer(record + f.offset, f.length).present) {
          ++present;
        }
      }
    }
    // After a short read the records that came in whole have been counted, and the rest are given
    // up.
    if (whole < n) break;
    r += static_cast<int64_t>(n);
  }
  return present;
}

std::string memo_file_beside(const std::string& table_file, MemoKind kind) {
  return kind == MemoKind::none ? "" : dbf_file_beside(table_file, dbf_memo_extension(kind));
}

std::string memo_file_for(const std::string& table_file, const std::string& like) {
  std::string name = table_file;
  path_strip_extension(name.data());
  // The extension is cut off in the character buffer, which leaves the string's own length as it
  // was. Without this resize the new extension would be added behind the old end.
  name.resize(std::strlen(name.c_str()));
  const char* extension = path_extension(like.c_str());
  return name + (extension != nullptr ? extension : "");
}

// A result of 0 does not mean that the header is sound: memo_pass_usable tells that, and
// memo_pass_record does nothing unless it holds.
int16_t memo_pass_open(MemoPass* pass, const DbfTable* table, const char* memo_name,
                       MemoKind kind, MemoPassMode mode) {
  pass->mode = mode;
  pass->fields = memo_pointer_fields(table);
  // A memo file mended in place is opened for update, and so locked, before
  // the run writes anything: another program's lock stops it here.
  const int update = mode == MemoPassMode::kRepairInPlace ? 1 : 0;
  if (const int16_t result = memo_open(&pass->file, memo_name, kind, update); result != 0) {
    return result;
  }
  pass->next_free_before = pass->file.next_free;
  return 0;
}

// Names the missing memo file in the table's letter case, judged by the first letter of its
// extension alone: .DBF and .Dbf both give an upper-case memo extension, while .dbf leaves
// dbf_memo_extension's own.
std::string memo_file_lost(const std::string& table_file, MemoKind kind) {
  std::string extension = dbf_memo_extension(kind);
  const char* own = path_extension(table_file.c_str());
  const bool upper = own != nullptr && own[0] != '\0' && own[1] != '\0' &&
                     std::isupper(static_cast<unsigned char>(own[1])) != 0;
  if (upper) {
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return memo_file_for(table_file, extension);
}

// Runs a table whose memo file is gone through the same judging as any other, against a file
// described as empty. The mode is fixed to a new file, since there is nothing to mend in place.
void memo_pass_open_lost(MemoPass* pass, const DbfTable* table, const char* new_memo,
                         MemoKind kind) {
  pass->mode = MemoPassMode::kRepairIntoNew;
  pass->fields = memo_pointer_fields(table);
  pass->file = memo_empty_file(kind, new_memo);
  pass->next_free_before = pass->file.next_free;
  pass->lost = true;
}

int16_t memo_pass_create(MemoPass* pass, const char* new_memo) {
  return memo_create(&pass->writer, new_memo, pass->file);
}

bool memo_pass_usable(const MemoPass& pass) {
  return pass.file.state == MemoHeaderState::kGood;
}

// Judges the pointers of one record and, in a repair, changes them in `record` itself; writing it
// back is the caller's part. `events` is added to, not cleared, while `changed` counts this record
// alone. On an error, fields before the failing one may already be changed in the buffer.
int16_t memo_pass_record(MemoPass* pass, uint8_t* record, uint16_t record_length, int64_t number,
                         std::vector<MemoEvent>* events, int32_t* changed) {
  *changed = 0;
  if (!memo_pass_usable(*pass)) return 0;
  for (std::size_t i = 0; i < pass->fields.size(); ++i) {
    const MemoPointerField& f = pass->fields[i];
    if (std::size_t{f.offset} + f.length > record_length) continue;
    uint8_t* field = record + f.offset;
    const MemoPointer pointer = memo_read_pointer(field, f.length);
    if (!pointer.present) continue;
    MemoEvent event;
    event.record = number;
    event.field = i;
    if (const int16_t result = memo_extent(pass->file, pointer, &event.extent); result != 0) {
      return result;
    }
    const MemoExtent& extent = event.extent;
    // A bad pointer goes no further: it claims no block and does not move used_end, so it cannot
    // make a sound pointer look shared or the next free block look too low.
    if (memo_verdict_clears(extent.verdict)) {
      events->push_back(event);
      if (in_repair(*pass)) {
        memo_clear_pointer(field, f.length);
        ++*changed;
        ++pass->repairs;
      }
      continue;
    }
    event.shared_with = pass->claims.claim(pointer.block, number);
    ++pass->memos;
    pass->used_end = std::max(pass->used_end, extent.end_block);
    // A cut text sets the mark through the first record to claim its block; one end marker then
    // serves all that share it.
    if (extent.verdict == MemoVerdict::kCut && event.shared_with == 0) pass->cut = true;
    if (event.shared_with != 0 || extent.verdict == MemoVerdict::kCut) {
      events->push_back(event);
      // In place a shared block stays shared: which of the two records is
      // its owner the files cannot tell (the first to claim it may well be
      // the one whose pointer was damaged), and clearing either could take
      // a record's own memo from it. A new pair gives each a copy.
      const bool kept = pass->mode == MemoPassMode::kRepairInPlace && event.shared_with != 0;
      if (in_repair(*pass) && !kept) ++pass->repairs;
    }
    // Good memos are copied too, as the new file gives them new block numbers. The new pointer
    // counts in `changed` but not in `repairs`, since moving a good memo mends nothing.
    if (pass->mode == MemoPassMode::kRepairIntoNew) {
      if (const int16_t result = copy_into_new(pass, extent, field, f, pointer); result != 0) {
        return result;
      }
      ++*changed;
    }
  }
  return 0;
}

namespace {

// Whether a next free block of `file` fails with the blocks in use ending at
// `used_end`: in the header, below a block in use, or beyond the file's end.
bool next_free_fails(const MemoFile& file, uint64_t used_end) {
  // used_end is the block after the last one in use. With first_block 1, used_end 5 and a file of
  // 9 blocks, 4 fails, 5 to 9 pass and 10 fails. A value equal to the block count is right: the
  // next memo then goes at the file's end.
  return file.next_free < file.first_block || file.next_free < used_end ||
         file.next_free > memo_file_blocks(file);
}

// What a pass in place mends in its memo file when it ends, worked out from
// what it judged: the end of a cut text appended, then the next free block
// judged again over the file as that leaves it.
struct InPlaceMends {
  bool end_text = false;
  bool next_free = false;
  uint64_t next_free_value = 0;
};

// memo_pass_mends and memo_pass_close both take their answer from here, which keeps the writes
// told beforehand and those made the same. It works on a copy of the file's description, so the
// pass does not change.
InPlaceMends in_place_mends(const MemoPass& pass) {
  InPlaceMends m;
  if (pass.mode != MemoPassMode::kRepairInPlace || !memo_pass_usable(pass)) return m;
  MemoFile after = pass.file;
  uint64_t used_end = pass.used_end;
  if (pass.cut) {
    m.end_text = true;
    after.size += static_cast<int64_t>(kMemoTextEnd.size());
    // A cut text runs to the file's end, so with the marker added the blocks in use reach the new
    // end, and the next free block must not lie below it.
    used_end = std::max(used_end, memo_file_blocks(after));
  }
  if (next_free_fails(after, used_end)) {
    m.next_free = true;
    m.next_free_value = memo_sound_next_free(after, used_end);
  }
  return m;
}

}  // namespace

// Makes the pass ready to take the records again from the first; false once a memo has gone into
// the new file, since a second run would copy it again. The old claims must go, or each block
// would look shared with the record that claimed it on the first run.
bool memo_pass_restart(MemoPass* pass) {
  const bool copied = pass->writer.slot >= 0 && pass->writer.next_block != pass->file.first_block;
  if (copied) return false;
  pass->claims = MemoBlockClaims{};
  pass->used_end = 0;
  pass->cut = false;
  pass->repairs = 0;
  pass->header_repaired = false;
  pass->next_free_after = 0;
  return true;
}

// Tells the writes of an in-place close without making them, and is right only once all records
// are judged. The list is not in the order of the close, which appends the end marker first.
std::vector<MemoWrite> memo_pass_mends(const MemoPass& pass) {
  const InPlaceMends m = in_place_mends(pass);
  std::vector<MemoWrite> writes;
  // A value above UINT32_MAX has no 4-byte form and is left out; memo_pass_close stops with a
  // write error on it.
  if (m.next_free && m.next_free_value <= UINT32_MAX) {
    const std::array<uint8_t, 4> bytes =
        memo_next_free_bytes(pass.file.kind, static_cast<uint32_t>(m.next_free_value));
    writes.push_back({kMemoNextFreeAt, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  if (m.end_text) {
    writes.push_back({pass.file.size, std::vector<uint8_t>(kMemoTextEnd.begin(), kMemoTextEnd.end())});
  }
  return writes;
}

// Adds up what memo_pass_record would copy into the new memo file for this record. It claims no
// block and changes no pointer, so it can be asked before the record is judged. On an error
// `bytes` holds only the fields summed so far.
int16_t memo_pass_record_bytes(const MemoPass* pass, const uint8_t* record,
                               uint16_t record_length, uint64_t* bytes) {
  *bytes = 0;
  if (pass->mode != MemoPassMode::kRepairIntoNew || !memo_pass_usable(*pass)) return 0;
  for (const MemoPointerField& f : pass->fields) {
    if (std::size_t{f.offset} + f.length > record_length) continue;
    const MemoPointer pointer = memo_read_pointer(record + f.offset, f.length);
    if (!pointer.present) continue;
    MemoExtent extent;
    if (const int16_t result = memo_extent(pass->file, pointer, &extent); result != 0) {
      return result;
    }
    // A pointer that is cleared copies nothing; every other memo is copied,
    // a block claimed before included (it gets a copy of its own).
    if (!memo_verdict_clears(extent.verdict)) *bytes += memo_copy_bytes(pass->writer, pass->file, extent);
  }
  return 0;
}

// Judges the next free block as stored, with the tests of next_free_fails in the same order; the
// first to fail words the finding. It leans on used_end, so it is complete only after the last
// record.
std::optional<Finding> memo_pass_header_finding(const MemoPass& pass) {
  if (!memo_pass_usable(pass)) return std::nullopt;
  const MemoFile& file = pass.file;
  const std::string name = file_label(pass);
  const auto stored = static_cast<unsigned long>(file.next_free);
  Finding f;
  f.code = "memo.next_free";
  f.repair = Repair::kClean;
  f.found = file.next_free;
  if (file.next_free < file.first_block) {
    f.text = text_of("memo file %s: next free block %lu lies in its header, below its first data "
                     "block %lu",
                     name.c_str(), stored, static_cast<unsigned long>(file.first_block));
  } else if (file.next_free < pass.used_end) {
    f.text = text_of("memo file %s: next free block %lu lies below blocks in use, up to block %llu",
                     name.c_str(), stored, ull(pass.used_end - 1));
  } else if (file.next_free > memo_file_blocks(file)) {
    f.text = text_of("memo file %s: next free block %lu lies beyond its end at block %llu",
                     name.c_str(), stored, ull(memo_file_blocks(file)));
  } else {
    return std::nullopt;
  }
  return f;
}

// For a new file, finishes the writer and closes the old memo file; in place, reads the header
// again and then writes the mends. A check, or a new-file pass whose writer was not made, has no
// mends and is only closed.
int16_t memo_pass_close(MemoPass* pass) {
  if (pass->mode == MemoPassMode::kRepairIntoNew && pass->writer.slot >= 0) {
    // The new file has its own next free block, so a bad one in the old header is mended by not
    // being taken over, and still counts as a repair.
    if (memo_pass_header_finding(*pass).has_value()) {
      pass->header_repaired = true;
      ++pass->repairs;
    }
    pass->next_free_after = pass->writer.next_block;
    if (const int16_t result = memo_finish(&pass->writer); result != 0) {
      memo_pass_abandon(pass);
      return result;
    }
    return memo_close(&pass->file);
  }
  const InPlaceMends mends = in_place_mends(*pass);
  if (!mends.end_text && !mends.next_free) return memo_close(&pass->file);
  const int64_t size_seen = pass->file.size;
  const uint32_t next_free_seen = pass->file.next_free;
  // Held under its lock since the pass began; read again all the same, for
  // a program that writes without taking one.
  if (const int16_t result = memo_reread_header(&pass->file); result != 0) {
    memo_close(&pass->file);
    return result;
  }
  // The mends were worked out on the file as the pass read it: over another
  // program's memos or header they would hide or cut its work.
  if (pass->file.size != size_seen || pass->file.next_free != next_free_seen) {
    memo_close(&pass->file);
    err_set_code(0);
    err_set_file(pass->file.name.c_str());  // kept as long as the pass
    err_set_object("changed by another program");
    return err_set_code(ERR_MUST_STOP);
  }
  // The mends as worked out from the file the pass read, which it still is:
  // the very bytes memo_pass_mends gave beforehand.
  if (mends.end_text) {
    // The marker goes first, because next_free_value was worked out for the file with the marker
    // in it. The cut text was already counted as a repair in memo_pass_record.
    if (const int16_t result = memo_append_end_marker(&pass->file); result != 0) {
      memo_close(&pass->file);
      return result;
    }
    pass->used_end = std::max(pass->used_end, memo_file_blocks(pass->file));
  }
  if (mends.next_free) {
    const uint64_t sound = mends.next_free_value;
    if (sound > UINT32_MAX ||
        memo_write_next_free(&pass->file, static_cast<uint32_t>(sound)) != 0) {
      memo_close(&pass->file);
      err_set_object("memo header");
      return err_set_code(ERR_WRITE);
    }
    pass->header_repaired = true;
    pass->next_free_after = sound;
    ++pass->repairs;
  }
  return memo_close(&pass->file);
}

int16_t memo_pass_commit(MemoPass* pass) {
  return memo_commit(&pass->writer);
}

int16_t memo_pass_commit_held(MemoPass* pass) {
  return memo_commit_held(&pass->writer);
}

void memo_pass_abandon(MemoPass* pass) {
  memo_abandon(&pass->writer);
  if (pass->file.slot >= 0) fs_close(pass->file.slot);
  // Without this a second call would close the slot again, when it may already belong to another
  // file.
  pass->file.slot = -1;
}

std::optional<Finding> memo_pass_unusable_finding(const MemoPass& pass) {
  const std::string name = file_label(pass);
  Finding f;
  f.code = "memo.header.unusable";
  f.repair = Repair::kNoneNewPairRefused;
  switch (pass.file.state) {
    case MemoHeaderState::kGood:
      return std::nullopt;
    case MemoHeaderState::kTooShort:
      f.text = text_of("memo file %s: %lld bytes, too short for its header: memos not checked",
                       name.c_str(), static_cast<long long>(pass.file.size));
      f.found = pass.file.size;
      return f;
    // With a block size of 0, block numbers lead to no place in the file, so no pointer can be
    // judged.
    case MemoHeaderState::kZeroBlockSize:
      break;
  }
  f.text = text_of("memo file %s: block size 0 in its header: memos not checked", name.c_str());
  return f;
}

Finding memo_event_finding(const MemoPass& pass, const MemoEvent& event) {
  const std::string why = reason(pass, event);
  Finding f;
  f.record = event.record;
  if (event.field < pass.fields.size()) f.field = pass.fields[event.field].name;
  // A cut text in a shared block is given as shared, the same order that reason() keeps, so code
  // and words agree.
  if (event.shared_with != 0) {
    f.code = "memo.pointer.shared";
    f.text = "memo pointer of " + where(pass, event) + ": " + why;
    f.repair = Repair::kCopyShared;
  } else if (event.extent.verdict == MemoVerdict::kCut) {
    f.code = "memo.text.cut";
    f.text = "memo of " + where(pass, event) + ": " + why;
    f.repair = Repair::kCleanEndsText;
  } else {
    f.code = "memo.pointer.bad";
    f.text = "memo pointer of " + where(pass, event) + ": " + why;
    f.repair = Repair::kClean;
  }
  return f;
}

// The wording follows what memo_pass_record did in that mode: a shared memo is copied into a new
// file but its pointer kept in place, a cut memo is kept in both, and what remains was cleared.
std::string memo_event_repair(const MemoPass& pass, const MemoEvent& event) {
  const std::string why = reason(pass, event);
  const bool into_new = pass.mode == MemoPassMode::kRepairIntoNew;
  if (event.shared_with != 0 && into_new) {
    return "memo of " + where(pass, event) + " copied: " + why + ", now a copy of its own";
  }
  if (event.shared_with != 0) {
    return "memo pointer of " + where(pass, event) + " kept: " + why +
           ", and which of the two owns it is not sure: neither pointer cleared (/C with /O gives "
           "each a copy)";
  }
  if (event.shared_with == 0 && event.extent.verdict == MemoVerdict::kCut) {
    return "memo of " + where(pass, event) + " kept: " + why +
           (into_new ? ", ended in the new memo file" : ", now ended there");
  }
  return "memo pointer of " + where(pass, event) + " cleared: " + why;
}

std::string memo_header_repair(const MemoPass& pass) {
  // Only memo_pass_close sets this mark, together with the new value, so there is nothing to tell
  // before it.
  if (!pass.header_repaired) return "";
  const std::string name = file_label(pass);
  if (pass.mode == MemoPassMode::kRepairIntoNew) {
    return text_of("memo file %s: next free block %lu not taken over, the new memo file's is %llu",
                   name.c_str(), static_cast<unsigned long>(pass.next_free_before),
                   ull(pass.next_free_after));
  }
  return text_of("memo file %s: next free block %lu set to %llu", name.c_str(),
                 static_cast<unsigned long>(pass.next_free_before), ull(pass.next_free_after));
}

// Runs a pass that changes nothing. Its findings come in a fixed order: transfer, failed read,
// next free block, then at most `shown` pointers and a count of the rest. `memos` may be null, and
// the early returns leave it as it was.
std::vector<Finding> memo_check_table(const DbfTable* table, const char* memo_name,
                                      MemoKind kind, std::size_t shown, int64_t* memos) {
  MemoPass pass;
  if (memo_pass_open(&pass, table, memo_name, kind, MemoPassMode::kCheck) != 0) {
    return {make_finding("memo.unreadable", text_of("memo file %s cannot be read", path_name(memo_name)))};
  }
  // A memo file that passed through a text-mode transfer is checked as it
  // was before it: its pointers are sound, and what the check still finds
  // is damage of its own.
  // One that cannot be read as it was gets that finding alone: what the
  // check would find besides is the transfer's doing.
  const MemoTransfer transfer = memo_judge_transfer(pass.file, memo_sampled_pointers(table));
  std::optional<Finding> transfer_finding;
  if (transfer.found()) {
    transfer_finding =
        make_finding("memo.text_transfer", memo_transfer_text(memo_name, transfer),
                     transfer.exact ? Repair::kCleanIntoNew : Repair::kNone);
    transfer_finding->found = static_cast<int64_t>(transfer.places);
    // With an exact view the memo file is read through it from here on, so the checks below meet
    // the bytes as they were before the transfer.
    if (!transfer.exact || memo_read_through(&pass.file, transfer.view) != 0) {
      memo_pass_abandon(&pass);
      return {std::move(*transfer_finding)};
    }
  }
  if (!memo_pass_usable(pass)) {
    memo_pass_abandon(&pass);
    return {*memo_pass_unusable_finding(pass)};
  }
  std::vector<Finding> pointers;
  std::size_t more = 0;
  const uint16_t length = dbf_record_length(table);
  const int16_t slot = fs_open(dbf_name(table), FS_READ | FS_BINARY);
  bool read_failed = slot < 0;
  // With fields out of place the pointers would be read from the wrong bytes, so the records are
  // then passed over.
  if (slot >= 0 && length > 0 && !pass.fields.empty() && memo_fields_placed(table)) {
    const int64_t size = fs_size(slot);
    const int64_t body = size - dbf_header_length(table);
    const int64_t whole = body > 0 ? body / length : 0;
    const int64_t count =
        std::min<int64_t>(whole, static_cast<uint32_t>(dbf_record_count(table)));
    std::vector<uint8_t> record(length);
    std::vector<MemoEvent> events;
    read_failed = fs_seek(slot, dbf_header_length(table), 0) == -1;
    for (int64_t i = 0; i < count && !read_failed; ++i) {
      if (fs_read(slot, record.data(), length) != length) {
        read_failed = true;
        break;
      }
      events.clear();
      int32_t changed = 0;
      // Records are numbered from 1, which leaves 0 free to mean that a block is not shared.
      if (memo_pass_record(&pass, record.data(), length, i + 1, &events, &changed) != 0) {
        read_failed = true;
        break;
      }
      for (const MemoEvent& event : events) {
        // With `shown` at 20 and 23 events, 20 are listed and `more` ends at 3.
        if (pointers.size() < shown) {
          pointers.push_back(memo_event_finding(pass, event));
        } else {
          ++more;
        }
      }
    }
  }
  if (slot >= 0) fs_close(slot);
  if (memos != nullptr) *memos = pass.memos;
  std::vector<Finding> findings;
  if (transfer_finding) findings.push_back(std::move(*transfer_finding));
  if (read_failed) {
    findings.push_back(make_finding(
        "memo.records.unreadable",
        text_of("memo file %s: the records could not be read for its check", path_name(memo_name))));
  }
  // Judged after the records, which have moved used_end. If reading stopped early, it covers just
  // the records judged until then.
  if (std::optional<Finding> header = memo_pass_header_finding(pass)) {
    findings.push_back(std::move(*header));
  }
  findings.insert(findings.end(), pointers.begin(), pointers.end());
  if (more > 0) {
    findings.push_back(make_finding("memo.pointer.more",
                                    text_of("%zu more memo pointer %s not shown", more,
                                            more == 1 ? "finding" : "findings"),
                                    Repair::kNone, Severity::kNote));
    findings.back().found = static_cast<int64_t>(more);
  }
  memo_close(&pass.file);
  return findings;
}

// Gives the reason why the memo fields cannot go into the new layout, or null when nothing here
// speaks against it.
const char* memo_conversion_refusal(const std::vector<MemoPointerField>& fields,
                                    uint8_t source_version, uint8_t target_version) {
  if (fields.empty()) return nullptr;
  const MemoKind source = dbf_memo_kind(source_version);
  const MemoKind target = dbf_memo_kind(target_version);
  if (target == MemoKind::none) {
    return "memo fields, but the new layout keeps no memo file (run without the layout switch)";
  }
  // A source version without a memo kind is let through, as there is no kind to differ from.
  if (source != MemoKind::none && source != target) {
    return "memo fields, but the new layout keeps another kind of memo file "
           "(run without the layout switch)";
  }
  const bool binary_target = dbf_is_visual_foxpro(target_version);
  const bool binary_fields = std::any_of(fields.begin(), fields.end(), [](const auto& f) {
    return f.length == kBinaryPointerLength;
  });
  // The test goes one way: 4-byte pointers need a Visual FoxPro target, while 10-digit ones going
  // into such a layout are not refused here.
  if (binary_fields && !binary_target) {
    return "4-byte memo pointers, but the new layout keeps only 10-digit ones "
           "(run without the layout switch)";
  }
  return nullptr;
}
