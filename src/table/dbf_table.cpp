/*
 * Turns the raw header of a dBASE file into a live DbfTable: version and prefix, then descriptors,
 * then a record buffer the descriptors point into. dbf_open takes the name, opens the slot and
 * hands over to dbf_load, which dbf_reread also uses on a file that is already open. Order matters
 * throughout: the version selects the layout, the header length gives the field count, and the
 * record buffer must exist before fields are placed in it. Memory the handle allocated is tracked
 * apart from what it merely uses, so borrowed buffers and descriptors survive a release. Reads by
 * offset go either straight to the slot or through a text view, and a stamp of size and stored
 * count detects changes made by other programs.
 */
#include "table/dbf_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "support/errors.h"
#include "support/file_blocks.h"
#include "support/file_slots.h"
#include "support/helpers.h"
#include "table/dbf_header_fix.h"
#include "table/dbf_internal.h"
#include "table/dbf_text_view.h"

using namespace dbf_layout;

namespace {

// Large enough for a prefix or a descriptor of either layout; the biggest of them, in the dBASE
// III/IV layout, takes 32 bytes.
constexpr std::size_t kReadBufferSize = 32;
// Serves both as the limit below which a stored year byte counts as two digits and as the modulus
// that shortens today's year to match.
constexpr uint8_t kTwoDigitYears = 100;

// strlen that looks at no more than `limit` characters.
std::size_t bounded_length(const char* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

}  // namespace

// The scan goes one character past the limit, so a name of exactly kMaxTableName characters passes
// and a longer one yields kMaxTableName + 1, however long it really is.
bool dbf_name_fits(const char* name) {
  return bounded_length(name, kMaxTableName + 1) <= kMaxTableName;
}

void dbf_release_owned(DbfTable* table) {
  if (table->owned_record != nullptr) {
    // `record` is cleared only when it is the buffer about to be deleted. An adopted buffer is a
    // different pointer and stays in use.
    if (table->record == table->owned_record) table->record = nullptr;
    delete[] table->owned_record;
    table->owned_record = nullptr;
  }
  // The clamp keeps the loop inside the `fields` array whatever the count holds; a negative count
  // frees nothing.
  const int16_t owned = std::clamp<int16_t>(table->owned_fields, 0, static_cast<int16_t>(kMaxFields));
  for (int16_t i = 0; i < owned; ++i) {
    auto& entry = table->fields[static_cast<std::size_t>(i)];
    field_free(entry);
    // A freed entry becomes nullptr, so dbf_field and the loops that skip holes cannot hand out a
    // dangling descriptor.
    entry = nullptr;
  }
  table->owned_fields = 0;
}

namespace {

// Points `field` at byte `place` of the table's record buffer, or at nothing
// when that byte lies outside it.
void place_field(FieldDesc* field, const DbfTable* table, uint32_t place) {
  // The offset is kept even for a field outside the record, so its position in the descriptor list
  // stays known while `data` is nullptr.
  field->offset = place;
  if (place >= table->record_length) {
    field->data = nullptr;
    field->room = 0;
    return;
  }
  field->data = table->record + place;
  // With a record of 20 bytes, a field of length 10 at byte 15 gets a room of 5. The result is at
  // most `length`, so it fits 16 bits.
  field->room = static_cast<uint16_t>(std::min<uint32_t>(field->length, table->record_length - place));
}

// A header's record length of 0 still gets a buffer, of one byte: nothing
// ran out of memory, and whether such a header can be worked with is the
// caller's judgement (an empty table can).
int16_t allocate_record(DbfTable* table) {
  const std::size_t size = std::max<std::size_t>(table->record_length, 1);
  auto* buffer = new (std::nothrow) uint8_t[size];
  if (buffer == nullptr) {
    err_set_object("record");
    return err_set_code(ERR_MEMORY);
  }
  // The buffer starts as a blank record, the deletion flag at byte 0 included, so it has defined
  // contents before any record is read.
  std::memset(buffer, kBlank, size);
  table->record = buffer;
  // Both pointers name the same buffer: `record` is the one in use and may later be swapped for an
  // adopted one, `owned_record` is the one to delete.
  table->owned_record = buffer;
  return 0;
}

// FoxPro and Clipper keep the high byte of a long character field's length
// in its decimal count. Where the record length confirms that reading (and
// not the length bytes alone), the fields get their whole lengths and are
// placed by them, so that every caller sees the record as it is.
void take_long_character_fields(DbfTable* table) {
  if (is_v2(table->version)) return;
  // Both sums start at 1 for the deletion flag. A character field with length byte 44 and decimal
  // byte 1 adds 44 to `plain` but 300 to `whole`; a record length of 301 then speaks for the
  // second reading.
  uint32_t plain = 1;
  uint32_t whole = 1;
  for (int16_t i = 0; i < table->field_count; ++i) {
    const FieldDesc* field = table->fields[static_cast<std::size_t>(i)];
    plain += field->length;
    whole += dbf_field_length(field->type, field->length, field->decimals);
  }
  if (!dbf_takes_long_fields(plain, whole, table->record_length)) return;
  uint32_t place = 1;
  for (int16_t i = 0; i < table->field_count; ++i) {
    FieldDesc* field = table->fields[static_cast<std::size_t>(i)];
    // The length must be widened before place_field, which caps the room by it. The decimal count
    // keeps its stored byte.
    field->length = static_cast<uint16_t>(dbf_field_length(field->type, field->length, field->decimals));
    place_field(field, table, place);
    place += field->length;
  }
}

// Descriptor `index` as the handle reads its file: through its view when it
// has one.
int16_t read_listed_field(const DbfTable* table, FieldDesc* field, int16_t index) {
  // Without a view the slot is read directly. With one, the offset is a position in the view's
  // bytes, so the descriptor has to come through dbf_read_at.
  if (table->view == nullptr) return field_read(field, table->slot, table->version, index);
  err_set_code(0);
  err_set_object("field");
  std::array<uint8_t, kReadBufferSize> buffer{};
  const std::size_t size = descriptor_size(table->version);
  // A descriptor that is only partly there is an error, and the field is then left unfilled.
  if (dbf_read_at(table, descriptor_offset(table->version, index), buffer.data(), size) != size) {
    return err_set_code(ERR_READ);
  }
  field_take(field, buffer.data(), table->version);
  return 0;
}

// Allocates and reads the descriptors up to the end of the list. Every
// descriptor allocated is owned at once, so dbf_free finds it on any failure.
int16_t read_field_list(DbfTable* table) {
  uint32_t place = 1;  // byte 0 is the deletion flag
  // The caller must have limited field_count to kMaxFields, since it indexes the array here. The
  // loop may lower the count but does not raise it.
  for (int16_t i = 0; i < table->field_count; ++i) {
    auto& entry = table->fields[static_cast<std::size_t>(i)];
    entry = field_new();
    if (entry == nullptr) return -1;
    // Counted before the read, so a descriptor whose read fails is still released with the handle.
    table->owned_fields = static_cast<int16_t>(i + 1);
    if (read_listed_field(table, entry, i) != 0) return -1;
    const char first = entry->name[0];
    // The header length only says how many descriptors would fit; the list ends at a name starting
    // with zero or the terminator. If 12 would fit and the terminator follows the fourth, entry 4
    // is freed and both counts become 4.
    if (first == '\0' || static_cast<uint8_t>(first) == kHeaderTerminator) {
      field_free(entry);
      entry = nullptr;
      table->owned_fields = i;
      table->field_count = i;
      break;
    }
    place_field(entry, table, place);
    place += entry->length;
  }
  // Needs the complete list, because the choice between the two readings rests on the sums over
  // all the fields.
  take_long_character_fields(table);
  return 0;
}

// The bytes after the terminator of a table whose version has a backlink,
// as far as the header holds them; zeros for the rest, and for every other
// version. A short read is no failure: what the header lacks stays zero.
void read_backlink(DbfTable* table) {
  table->backlink.fill(0);
  if (!dbf_has_backlink(table->version) || table->field_count < 0) return;
  // The offset of the descriptor one past the last is where the terminator sits, and the backlink
  // starts one byte later. field_count must therefore be final by now.
  const uint32_t begin = descriptor_offset(table->version, table->field_count) + 1;
  if (begin >= table->header_length) return;
  // Three fields put the terminator at 128 and `begin` at 129; a header length of 200 then leaves
  // at most 71 bytes to read.
  const auto size = static_cast<uint16_t>(
      std::min<uint32_t>(kBacklinkSize, uint32_t{table->header_length} - begin));
  // A partial read is discarded whole, so a truncated backlink is not kept.
  if (dbf_read_at(table, begin, table->backlink.data(), size) != size) table->backlink.fill(0);
}

// This layout states no header length and has no production index flag, so both get fixed values.
// The record count has only 16 bits.
void read_v2_prefix(DbfTable* table, const uint8_t* prefix) {
  table->record_count = get_le16(prefix + v2::kRecordCount);
  table->update_month = prefix[v2::kMonth];
  table->update_day = prefix[v2::kDay];
  table->update_year = prefix[v2::kYear];
  table->record_length = get_le16(prefix + v2::kRecordLength);
  table->header_length = v2::kHeaderLength;
  table->production_mdx = 0;
}

void read_v3_prefix(DbfTable* table, const uint8_t* prefix) {
  table->update_year = prefix[v3::kYear];
  table->update_month = prefix[v3::kMonth];
  table->update_day = prefix[v3::kDay];
  // The count is interpreted against the file size, so file_size must be set before the prefix is
  // read; dbf_load measures it first.
  table->record_count = dbf_count_as_read(get_le32(prefix + v3::kRecordCount), table->file_size);
  table->header_length = get_le16(prefix + v3::kHeaderLength);
  table->record_length = get_le16(prefix + v3::kRecordLength);
  // Reduced to 0 or 1 here; the byte's other bits remain available in stored_prefix.
  table->production_mdx = prefix[v3::kProductionMdx] != 0 ? 1 : 0;
}

}  // namespace

// ---- Handle lifecycle ----

DbfTable* dbf_new() {
  err_set_code(0);
  err_set_object("dbf");
  // Value initialization leaves the version at 0, which lets the file's own version byte choose
  // the layout. The slot also starts at 0, so `open`, not the slot, tells whether there is a file.
  auto* table = new (std::nothrow) DbfTable{};
  if (table == nullptr) err_set_code(ERR_MEMORY);
  return table;
}

void dbf_free(DbfTable* table) {
  if (table == nullptr) return;
  // Must come before the delete, because the handle's raw pointers have no destructor to release
  // what they own.
  dbf_release_owned(table);
  delete table;
}

// Shared name handling: `refusal` is the code stored when the name is too long, and in that case
// the handle keeps its old name but its slot becomes -1. On success the error state names the file
// with its extension.
int16_t dbf_take_name(DbfTable* table, const char* name, int16_t refusal) {
  // The handle's own name has passed this test already and may carry the
  // default extension beyond the limit.
  if (name != table->name.data()) {
    if (!dbf_name_fits(name)) {
      table->slot = -1;
      err_set_code(0);
      err_set_file(name);
      err_set_object("file name too long");
      return err_set_code(refusal);
    }
    dbf_set_name(table, name);
  }
  // The name array has room for the extension beyond kMaxTableName, so even a name of the full
  // permitted length can take it.
  path_add_extension(table->name.data(), kDefaultExtension);

  err_set_code(0);
  err_set_object("");
  err_set_file(table->name.data());
  return 0;
}

int16_t dbf_open(DbfTable* table, const char* name, int update) {
  // Cleared first, so a refused name or a failed fs_open leaves the handle marked as closed.
  table->open = false;
  if (const int16_t result = dbf_take_name(table, name, ERR_OPEN); result != 0) return result;
  dbf_release_owned(table);

  const int16_t mode = update == 0 ? FS_READ | FS_BINARY : FS_UPDATE | FS_BINARY;
  table->slot = fs_open(table->name.data(), mode);
  if (table->slot == -1) {
    // The object is refined before ERR_OPEN is stored, which lets the caller tell these two
    // refusals from a missing file.
    if (fs_last_refusal() == OsRefusal::kNotRegular) err_set_object("not a regular file");
    if (fs_last_refusal() == OsRefusal::kLocked) err_set_object("locked by another program");
    return err_set_code(ERR_OPEN);
  }
  // Set before loading: dbf_read_at returns nothing on a closed handle, and a load that fails must
  // still leave a file that dbf_close can close.
  table->open = true;
  return dbf_load(table);
}

// Rebuilds the in-memory state from the open slot. It starts by releasing the previous buffer and
// descriptors, so pointers taken from them earlier are invalid afterwards, even when the load
// fails.
int16_t dbf_load(DbfTable* table) {
  dbf_release_owned(table);
  table->file_size = fs_size(table->slot);
  if (table->file_size == -1) return err_set_code(ERR_FILESIZE);

  if (dbf_read_header(table) != 0) return -1;
  // Called for its side effect: it derives field_count from the length just read, using the
  // version that dbf_read_header has settled.
  dbf_set_header_length(table, table->header_length);

  // The buffer comes before the descriptors, because place_field stores pointers into it.
  if (const int16_t result = allocate_record(table); result != 0) return result;
  // Checked before read_field_list, which would otherwise index past the `fields` array.
  if (table->field_count > kMaxFields) {
    err_set_object("too many fields");
    return err_set_code(ERR_PARAM);
  }
  if (read_field_list(table) != 0) return -1;
  read_backlink(table);
  return dbf_seek_first_record(table);
}

namespace {

// A new record buffer of the handle's record length, the descriptors placed in it.
int16_t replace_record_buffer(DbfTable* table) {
  // Frees the buffer only, unlike dbf_release_owned: the descriptors stay, and their `data`
  // pointers are renewed below.
  if (table->owned_record != nullptr) {
    if (table->record == table->owned_record) table->record = nullptr;
    delete[] table->owned_record;
    table->owned_record = nullptr;
  }
  if (const int16_t result = allocate_record(table); result != 0) return result;
  uint32_t place = 1;
  const int16_t count = std::clamp<int16_t>(table->field_count, 0, static_cast<int16_t>(kMaxFields));
  for (int16_t i = 0; i < count; ++i) {
    FieldDesc* field = table->fields[static_cast<std::size_t>(i)];
    // A hole takes up no bytes, so the next field is placed right after the previous one present.
    if (field == nullptr) continue;
    place_field(field, table, place);
    place += field->length;
  }
  return 0;
}

}  // namespace

// Brings the handle in line with corrected header values. With keep_fields, or in the dBASE II
// layout, the descriptors stay and at most the record buffer is replaced; otherwise both are
// rebuilt from the file. It changes the handle, not the file.
int16_t dbf_apply_header_fix(DbfTable* table, const DbfHeaderFix& fix, bool keep_fields) {
  err_set_code(0);
  err_set_file(table->name.data());
  err_set_object("dbf header info");
  if (table->view != nullptr && !keep_fields) {
    // The prefix as the view shows it: a 0x0A in it (a month of 10) moved
    // every byte after it in the file, the code page and flags among them.
    std::array<uint8_t, v3::kPrefixSize> prefix{};
    if (dbf_read_at(table, 0, prefix.data(), prefix.size()) != prefix.size()) {
      return err_set_code(ERR_READ);
    }
    table->stored_prefix = prefix;
    // The count and lengths read here are overwritten by the fix below; what lasts is the date and
    // the index flag, unless the fix replaces those too.
    if (!is_v2(fix.new_version)) read_v3_prefix(table, prefix.data());
  }
  // Set before any descriptor is read again, since the version decides their offsets and size.
  table->version = fix.new_version;
  table->header_length = fix.new_header_length;
  table->record_count = fix.new_record_count;
  if (fix.date_invalid) {
    // The year byte keeps the header's convention, as every header rewrite
    // does: two digits when the stored byte is below 100.
    std::array<uint8_t, 3> today = fix.today;
    // If today's year byte is 125, a stored 24 leads to 25, while a stored 124 leads to 125.
    if (table->update_year < kTwoDigitYears) today[0] = static_cast<uint8_t>(today[0] % kTwoDigitYears);
    dbf_set_update_date(table, today.data());
  }
  if (fix.index_flag_cleared) table->production_mdx = 0;
  if (keep_fields || is_v2(fix.new_version)) {
    // An unchanged length keeps the present buffer and its contents, and the fields' pointers into
    // it stay valid.
    if (fix.new_record_length != table->record_length || table->record == nullptr) {
      table->record_length = fix.new_record_length;
      if (const int16_t result = replace_record_buffer(table); result != 0) return result;
    }
  } else {
    dbf_release_owned(table);
    // dbf_release_owned leaves an adopted buffer in place; it is dropped here because the new
    // descriptors must point into a fresh one.
    table->record = nullptr;
    table->record_length = fix.new_record_length;
    // An upper bound only: read_field_list lowers it when the list ends earlier.
    table->field_count = std::min<int16_t>(fix.field_count, static_cast<int16_t>(kMaxFields));
    if (const int16_t result = allocate_record(table); result != 0) return result;
    if (read_field_list(table) != 0) return -1;
    read_backlink(table);
  }
  return dbf_seek_first_record(table);
}

// Leaves the descriptors and field_count alone; dbf_load derives those afterwards.
int16_t dbf_read_header(DbfTable* table) {
  err_set_file(table->name.data());
  err_set_code(0);
  err_set_object("dbf header info");

  if (fs_seek(table->slot, 0, 0) != 0) return err_set_code(ERR_SEEK);
  std::array<uint8_t, kReadBufferSize> prefix{};
  // The first byte is read alone because the size of the rest depends on the version it names.
  if (fs_read(table->slot, prefix.data(), 1) != 1) return err_set_code(ERR_READ);
  // A version set beforehand wins over the file's byte, which still ends up in stored_prefix[0].
  if (table->version == 0) table->version = prefix[0];

  const auto rest = static_cast<uint16_t>(prefix_size(table->version) - 1);
  if (fs_read(table->slot, prefix.data() + 1, rest) != rest) return err_set_code(ERR_READ);

  // The whole buffer is copied for both layouts; after the shorter dBASE II prefix the remaining
  // bytes are zeros.
  std::copy_n(prefix.begin(), v3::kPrefixSize, table->stored_prefix.begin());
  if (is_v2(table->version)) {
    read_v2_prefix(table, prefix.data());
  } else {
    read_v3_prefix(table, prefix.data());
  }
  return 0;
}

// dbf_field with an error state: a bad index or a hole stores ERR_PARAM, so callers need only test
// for nullptr.
FieldDesc* dbf_listed_field(const DbfTable* table, int16_t index) {
  FieldDesc* field = dbf_field(table, index);
  if (field == nullptr) {
    err_set_code(0);
    err_set_object("field");
    err_set_code(ERR_PARAM);
  }
  return field;
}

// Refills descriptors that already exist, directly from the slot. Names, types and lengths change,
// but offset, data and room keep their values.
int16_t dbf_read_fields(DbfTable* table) {
  for (int16_t i = 0; i < table->field_count; ++i) {
    FieldDesc* field = dbf_listed_field(table, i);
    if (field == nullptr) return ERR_PARAM;
    if (field_read(field, table->slot, table->version, i) != 0) return -1;
  }
  return 0;
}

int16_t dbf_close(DbfTable* table) {
  err_set_code(0);
  err_set_file(table->name.data());
  err_set_object("");
  // Cleared before the close is attempted, so the handle counts as closed even when fs_close
  // fails.
  table->open = false;
  if (fs_close(table->slot) != 0) return err_set_code(ERR_CLOSE);
  return 0;
}

int16_t dbf_reread(DbfTable* table) {
  err_set_code(0);
  err_set_file(table->name.data());
  err_set_object("");
  return dbf_load(table);
}

namespace {

// The size, and the count field as stored; both read with the file position kept.
DbfStamp stamp_of(const DbfTable* table, bool v2_layout) {
  const std::size_t at = v2_layout ? v2::kRecordCount : v3::kRecordCount;
  const std::size_t width = v2_layout ? 2 : 4;
  const std::vector<uint8_t> count = dbf_file_bytes(table, static_cast<DbfOffset>(at), width);
  // Stays -1 when the count field could not be read whole, which no unsigned stored count can
  // equal.
  int64_t stored = -1;
  if (count.size() == width) stored = v2_layout ? get_le16(count.data()) : get_le32(count.data());
  return {table->open ? fs_size(table->slot) : -1, stored, v2_layout};
}

}  // namespace

DbfStamp dbf_stamp(const DbfTable* table) {
  return stamp_of(table, is_v2(table->version));
}

DbfFileHeader dbf_file_header(const DbfTable* table) {
  DbfFileHeader h;
  const std::vector<uint8_t> first = dbf_file_bytes(table, 0, 1);
  if (first.empty()) return h;
  h.version = first[0];
  const bool v2_layout = is_v2(h.version);
  const std::vector<uint8_t> prefix = dbf_file_bytes(table, 0, prefix_size(h.version));
  // A file too short for its layout returns with the version filled in but `read` still false.
  if (prefix.size() != prefix_size(h.version)) return h;
  h.read = true;
  if (v2_layout) {
    h.record_count = get_le16(&prefix[v2::kRecordCount]);
    h.header_length = v2::kHeaderLength;
    h.record_length = get_le16(&prefix[v2::kRecordLength]);
  } else {
    // The count as stored, without the adjustment by file size that read_v3_prefix applies.
    h.record_count = get_le32(&prefix[v3::kRecordCount]);
    h.header_length = get_le16(&prefix[v3::kHeaderLength]);
    h.record_length = get_le16(&prefix[v3::kRecordLength]);
  }
  return h;
}

int16_t dbf_check_unchanged(const DbfTable* table, const DbfStamp& before) {
  err_set_code(0);
  err_set_file(table->name.data());
  err_set_object("changed by another program");
  // Uses the layout of the earlier stamp, not the handle's present version, so the same bytes are
  // compared even if the version was changed in between.
  const DbfStamp now = stamp_of(table, before.v2_layout);
  // A stamp that could not be taken proves nothing either way: refuse.
  if (now.file_size == -1 || now.file_size != before.file_size ||
      now.stored_count != before.stored_count) {
    return err_set_code(ERR_MUST_STOP);
  }
  err_set_object("");
  return 0;
}

void dbf_take_over(DbfTable* dest, DbfTable* source) {
  // Without this test the release below would free the very buffers the handle is about to keep.
  if (dest == source) return;
  dbf_release_owned(dest);
  *dest = *source;
  // `source` still holds the copied pointers, but no longer frees them; they stay valid only as
  // long as `dest` keeps them.
  source->owned_record = nullptr;
  source->owned_fields = 0;
}

void dbf_take_header(DbfTable* table, DbfTable* twin) {
  // The handle's own file details are saved first because dbf_take_over overwrites the whole
  // structure, the twin's closed state included.
  const int16_t slot = table->slot;
  const bool open = table->open;
  const DbfOffset size = table->file_size;
  std::array<char, kTableNameSize> name = table->name;
  dbf_take_over(table, twin);
  table->slot = slot;
  table->open = open;
  table->file_size = size;
  table->name = name;
}

bool dbf_is_open(const DbfTable* table) { return table->open; }

namespace {

// Moves the slot's position and does not restore it. The result is shorter than `count` at the end
// of the file or on an error, and empty when the seek fails.
std::vector<uint8_t> read_slot_bytes(int16_t slot, DbfOffset offset, std::size_t count) {
  std::vector<uint8_t> bytes;
  if (count == 0 || offset < 0) return bytes;
  if (fs_seek(slot, offset, 0) == -1) return bytes;
  bytes.resize(count);
  std::size_t got = 0;
  while (got < count) {
    // One transfer carries at most 65535 bytes: 150000 bytes are read as 65535, 65535 and 18930.
    const auto part = static_cast<uint16_t>(std::min<std::size_t>(count - got, UINT16_MAX));
    const int32_t n = fs_read(slot, bytes.data() + got, part);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (n < part) break;
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

// Returns the number of bytes delivered. A read error and the end of the file both show up as a
// smaller number, so callers that need a whole structure compare it with the size they asked for.
std::size_t dbf_read_at(const DbfTable* table, DbfOffset offset, uint8_t* out, std::size_t count) {
  const int16_t slot = table->slot;
  // Positioned reads beside the stream: the judge's walks over a large file
  // go in blocks straight into the caller's buffer.
  const auto raw = [slot](int64_t at, uint8_t* into, std::size_t n) -> std::size_t {
    if (n == 0 || at < 0) return 0;
    const int64_t got = fs_read_at(slot, into, n, at);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  };
  if (!table->open) return 0;
  if (table->view != nullptr) return table->view->read(raw, offset, out, count);
  return raw(offset, out, count);
}

void dbf_read_through(DbfTable* table, std::shared_ptr<const DbfTextView> view) {
  table->view = std::move(view);
  table->view_position = 0;
  // The size becomes the logical one, since offsets are from now on positions in the view. An
  // empty view leaves the size as it was.
  if (table->view != nullptr) table->file_size = table->view->size();
}

std::vector<uint8_t> dbf_file_bytes(const DbfTable* table, DbfOffset offset, std::size_t count) {
  if (!table->open) return {};
  if (table->view != nullptr) {
    std::vector<uint8_t> bytes(count);
    bytes.resize(dbf_read_at(table, offset, bytes.data(), count));
    return bytes;
  }
  // read_slot_bytes seeks, so the position is noted and put back; a caller in the middle of
  // reading records does not notice the detour.
  const int64_t position = fs_tell(table->slot);
  std::vector<uint8_t> bytes = read_slot_bytes(table->slot, offset, count);
  if (position >= 0) fs_seek(table->slot, position, 0);
  return bytes;
}

std::vector<uint8_t> dbf_named_file_bytes(const char* name, DbfOffset offset, std::size_t count) {
  const int16_t slot = fs_open(name, FS_READ | FS_BINARY);
  if (slot == -1) return {};
  std::vector<uint8_t> bytes = read_slot_bytes(slot, offset, count);
  fs_close(slot);
  return bytes;
}

int dbf_last_byte(const DbfTable* table) {
  // Relies on the size held in the handle, which is not measured again here.
  if (table->file_size <= 0) return -1;
  const std::vector<uint8_t> byte = dbf_file_bytes(table, table->file_size - 1, 1);
  // The int result keeps a last byte of 0xFF, returned as 255, distinct from the -1 for no byte.
  return byte.empty() ? -1 : byte[0];
}

FieldDesc* field_new() {
  err_set_code(0);
  err_set_object("field");
  auto* field = new (std::nothrow) FieldDesc{};
  if (field == nullptr) err_set_code(ERR_MEMORY);
  return field;
}

void field_free(FieldDesc* field) { delete field; }

// Moves the slot's position. The field is filled only once the whole descriptor has been read, so
// a failure leaves it as it was.
int16_t field_read(FieldDesc* field, int16_t slot, uint8_t version, int16_t index) {
  err_set_code(0);
  err_set_object("field");

  const uint32_t offset = descriptor_offset(version, index);
  if (fs_seek(slot, offset, 0) == -1) return err_set_code(ERR_SEEK);

  std::array<uint8_t, kReadBufferSize> buffer{};
  const auto size = static_cast<uint16_t>(descriptor_size(version));
  if (fs_read(slot, buffer.data(), size) != size) return err_set_code(ERR_READ);

  field_take(field, buffer.data(), version);
  return 0;
}

// Sets only what the descriptor itself states; offset, data and room are the business of
// place_field. `descriptor` must hold the full size for `version`.
void field_take(FieldDesc* field, const uint8_t* descriptor, uint8_t version) {
  const std::size_t size = descriptor_size(version);
  // Byte 10 is not consulted: a name of 10 characters may run into it.
  const auto* text = reinterpret_cast<const char*>(descriptor);
  const std::size_t name_length = bounded_length(text, kFieldNameLength);
  // Zeroing the whole array first guarantees a terminator even after a name of 10 characters.
  field->name.fill('\0');
  std::memcpy(field->name.data(), text, name_length);

  const bool v2 = is_v2(version);
  field->type = static_cast<char>(descriptor[v2 ? v2::kFieldType : v3::kFieldType]);
  // A single byte here, so at most 255; longer character fields get their full length later, in
  // take_long_character_fields.
  field->length = descriptor[v2 ? v2::kFieldLength : v3::kFieldLength];
  field->decimals = descriptor[v2 ? v2::kFieldDecimals : v3::kFieldDecimals];
  field->index_flag = v2 ? 0 : descriptor[v3::kIndexFlag];
  field->stored.fill(0);
  std::copy_n(descriptor, size, field->stored.begin());
  field->stored_size = static_cast<uint8_t>(size);
}

// ---- Accessors of DbfTable ----

int16_t dbf_slot(const DbfTable* table) { return table->slot; }
void dbf_set_slot(DbfTable* table, int16_t slot) { table->slot = slot; }
const char* dbf_name(const DbfTable* table) { return table->name.data(); }

void dbf_set_name(DbfTable* table, const char* name) {
  const std::size_t length = bounded_length(name, kMaxTableName);
  // memmove: the source may be the handle's own name, or a part of it.
  std::memmove(table->name.data(), name, length);
  // The tail is cleared only after the move, since the source may lie in it.
  std::fill(table->name.begin() + static_cast<std::ptrdiff_t>(length), table->name.end(), '\0');
}

uint8_t dbf_version(const DbfTable* table) { return table->version; }
void dbf_set_version(DbfTable* table, uint8_t version) { table->version = version; }
DbfOffset dbf_file_size(const DbfTable* table) { return table->file_size; }
void dbf_set_file_size(DbfTable* table, DbfOffset size) { table->file_size = size; }
uint16_t dbf_record_length(const DbfTable* table) { return table->record_length; }
uint16_t dbf_header_length(const DbfTable* table) { return table->header_length; }

// The version must already be set. For dBASE II the count is the fixed number of slots, whatever
// the length, and reading the list then finds its real end.
void dbf_set_header_length(DbfTable* table, uint16_t length) {
  table->header_length = length;
  table->field_count =
      is_v2(table->version) ? v2::kSlots : v3_fields_for_header(length);
}

int16_t dbf_field_count(const DbfTable* table) { return table->field_count; }

void dbf_set_field_count(DbfTable* table, int16_t count) {
  table->field_count = count;
  // Computed unsigned: the low 16 bits are what the header can hold.
  table->header_length = is_v2(table->version) ? v2::kHeaderLength : v3_header_for_fields(count);
}

FieldDesc* dbf_field(const DbfTable* table, int16_t index) {
  // The bound is the array's capacity, not field_count, so an index past the last field yields
  // whatever entry is there, normally nullptr on a fresh handle.
  if (index < 0 || index >= kMaxFields) return nullptr;
  return table->fields[static_cast<std::size_t>(index)];
}

FieldDesc* const* dbf_fields(const DbfTable* table) { return table->fields.data(); }
int64_t dbf_record_count(const DbfTable* table) { return table->record_count; }
void dbf_set_record_count(DbfTable* table, int64_t count) { table->record_count = count; }
uint8_t* dbf_record(const DbfTable* table) { return table->record; }

void dbf_set_record(DbfTable* table, uint8_t* buffer, int adopt) {
  if (adopt != 0) {
    // The handle's own buffer stays allocated and is still released later. The fields' `data`
    // pointers are not moved to the new buffer.
    table->record = buffer;
    return;
  }
  if (table->owned_record == nullptr || buffer == nullptr) return;
  // Copies into the owned buffer even while an adopted one is in use; `buffer` must supply
  // record_length bytes.
  std::memmove(table->owned_record, buffer, table->record_length);
}

std::array<uint8_t, 3> dbf_update_date(const DbfTable* table) {
  return {table->update_year, table->update_month, table->update_day};
}

void dbf_set_update_date(DbfTable* table, const uint8_t date[3]) {
  table->update_year = date[0];
  table->update_month = date[1];
  table->update_day = date[2];
}

uint8_t dbf_production_mdx(const DbfTable* table) { return table->production_mdx; }
void dbf_set_production_mdx(DbfTable* table, uint8_t flag) { table->production_mdx = flag; }

uint8_t dbf_stored_prefix_byte(const DbfTable* table, std::size_t offset) {
  return offset < prefix_size(table->version) ? table->stored_prefix[offset] : 0;
}

bool dbf_is_encrypted(const DbfTable* table) {
  // Both tests are needed: `version` may have been forced by the caller, while stored_prefix[0] is
  // the byte the file really carries.
  if (is_v2(table->version) || !dbf_is_dbase_version(table->stored_prefix[0])) return false;
  return table->stored_prefix[v3::kEncrypted] == v3::kEncryptedMark;
}

void dbf_inherit_header(DbfTable* table, const DbfTable* source) {
  table->stored_prefix.fill(0);
  // A dBASE II prefix has another layout, so its bytes would mean something else at these offsets;
  // the new table starts from zeros instead.
  if (!is_v2(source->version)) table->stored_prefix = source->stored_prefix;
  table->update_year = source->update_year;
  table->backlink = source->backlink;
}

// ---- Accessors of FieldDesc ----

const char* field_name(const FieldDesc* field) { return field->name.data(); }

void field_set_name(FieldDesc* field, const char* name) {
  const std::size_t length = bounded_length(name, kFieldNameLength);
  std::memmove(field->name.data(), name, length);
  std::fill(field->name.begin() + static_cast<std::ptrdiff_t>(length), field->name.end(), '\0');
}

char field_type(const FieldDesc* field) { return field->type; }
void field_set_type(FieldDesc* field, char type) { field->type = type; }
uint16_t field_length(const FieldDesc* field) { return field->length; }
void field_set_length(FieldDesc* field, uint16_t length) { field->length = length; }
uint16_t field_decimals(const FieldDesc* field) { return field->decimals; }
void field_set_decimals(FieldDesc* field, uint16_t decimals) { field->decimals = decimals; }
uint8_t field_index_flag(const FieldDesc* field) { return field->index_flag; }
void field_set_index_flag(FieldDesc* field, uint8_t flag) { field->index_flag = flag; }
uint32_t field_offset(const FieldDesc* field) { return field->offset; }
uint8_t* field_data(const FieldDesc* field) { return field->data; }
// Tests `data` as well, so the answer is 0 for an unplaced field whatever `room` holds.
uint16_t field_room(const FieldDesc* field) { return field->data == nullptr ? 0 : field->room; }

std::vector<std::string> dbf_fields_at(const DbfTable* table, const std::vector<uint8_t>& offsets) {
  std::vector<std::string> names;
  for (int16_t i = 0; i < table->field_count; ++i) {
    const FieldDesc* field = table->fields[static_cast<std::size_t>(i)];
    if (field == nullptr) continue;
    const std::size_t begin = std::max<std::size_t>(field->offset, 1);
    // A field at offset 5 with length 3 covers bytes 5 to 7; if `offsets` has 7 entries, only 5
    // and 6 are examined. The sum is formed in size_t, so it cannot wrap at 16 bits.
    const std::size_t end = std::min<std::size_t>(std::size_t{field->offset} + field->length,
                                                  offsets.size());
    for (std::size_t at = begin; at < end; ++at) {
      if (offsets[at] == 0) continue;
      names.emplace_back(field->name.data());
      // One marked byte is enough; stopping here keeps a field with several changes from being
      // listed repeatedly.
      break;
    }
  }
  return names;
}

void field_set_data(FieldDesc* field, uint8_t* place, int adopt) {
  if (adopt != 0) {
    field->data = place;
    // The record buffer no longer limits the field, so its room becomes the full length. `offset`
    // is left as it was.
    field->room = place == nullptr ? 0 : field->length;
    return;
  }
  if (field->data == nullptr || place == nullptr) return;
  // A field of length 10 with a room of 5 takes only the first 5 bytes, which keeps the copy
  // inside the record buffer.
  std::memmove(field->data, place, std::min(field->length, field->room));
}
