// The dBASE table library: the table handle with its field descriptors,
// opening and closing, creation and header writing, record access with
// end-of-file upkeep, and the table's type in words.
//
// Fallible operations clear the error code on entry, name the object and the
// table's file in the error state, and on failure store a code and return it
// (or -1 when an operation they called has already stored one). Success is 0.
// Every byte read from a table file is untrusted.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "table/dbf_format.h"
#include "table/dbf_layout.h"

// Room for any path the platform accepts plus the default extension.
constexpr std::size_t kMaxTableName = FILENAME_MAX;
constexpr char kDefaultExtension[] = ".dbf";
constexpr std::size_t kTableNameSize = kMaxTableName + sizeof(kDefaultExtension);

class DbfTextView;

struct FieldDesc {
  std::array<char, 11> name;  // at most 10 characters, always terminated
  char type;
  uint16_t length;
  uint16_t decimals;
  uint8_t index_flag;  // 0 for dBASE II
  // Where the field begins in the record (byte 0 is the deletion flag), set
  // when the descriptors are read or created: 1 + the lengths before it.
  uint32_t offset;
  uint8_t* data;       // the byte at `offset` in the record buffer; nullptr when it lies outside it
  // Bytes from `data` to the end of the record buffer, at most `length`: a
  // descriptor list longer than the record leaves the last fields short.
  uint16_t room;
  // The descriptor as the header holds it, `stored_size` bytes of it (16 in
  // the dBASE II layout, 32 in the dBASE III/IV one, zeros beyond; 0 for a
  // descriptor not read from a file). Written in the layout it was read in,
  // it keeps the bytes that no value above stands for: Visual FoxPro's
  // field offset, field flags (system, nullable, binary, autoincrement) and
  // autoincrement counter, dBASE IV's work-area bytes, dBASE II's address.
  std::array<uint8_t, dbf_layout::v3::kDescriptorSize> stored;
  uint8_t stored_size;
};

struct DbfTable {
  int16_t slot;
  std::array<char, kTableNameSize> name;
  uint8_t version;  // non-zero before dbf_open forces the layout
  uint8_t update_year;
  uint8_t update_month;
  uint8_t update_day;
  uint16_t header_length;
  uint8_t production_mdx;
  int16_t field_count;
  std::array<FieldDesc*, dbf_layout::kMaxFields> fields;
  uint8_t* record;
  uint16_t record_length;
  // Record numbers and counts have 64 bits: a table past 2 GiB may hold
  // more than 2^31 - 1 records (the header's count has 32 bits, unsigned).
  int64_t current_record;
  int64_t record_count;
  DbfOffset file_size;  // as measured when the file was opened
  bool open;            // whether `slot` holds this handle's file, open
  // The prefix as the header holds it (8 or 32 bytes). A header rewrite
  // keeps its bytes that no value above stands for: the code page, the
  // flags beside the production index bit, the reserved bytes.
  std::array<uint8_t, dbf_layout::v3::kPrefixSize> stored_prefix;
  // The bytes after the terminator in a table of a version with a backlink
  // (as far as the header holds them, zeros beyond); a new table of such a
  // version gets them after its own terminator.
  std::array<uint8_t, dbf_layout::kBacklinkSize> backlink;
  // What this handle's own opens allocated and so must release: the record
  // buffer, and entries 0 to owned_fields - 1 of `fields`. A buffer adopted
  // with dbf_set_record or descriptors placed by dbf_create are never owned.
  uint8_t* owned_record;
  int16_t owned_fields;
  // End-of-file upkeep: a write past the last record puts the end-of-file
  // byte after it and the new count in the header. On for every handle; the
  // run's record writers turn it off while they stream records and on for
  // the last one.
  bool eof_upkeep = true;
  // A table read with a text-mode transfer undone: every read of its file
  // goes through the view, at the logical position `view_position`, and
  // nothing is written to it. Empty for every other table.
  std::shared_ptr<const DbfTextView> view;
  DbfOffset view_position;
};

// ---- Handle lifecycle (dbf_table.cpp) ----

DbfTable* dbf_new();
void dbf_free(DbfTable* table);  // releases what the handle owns; never closes the file
// Releases what the handle's own opens allocated and marks it as owning
// nothing; a borrowed buffer and a caller's descriptors are left alone.
void dbf_release_owned(DbfTable* table);

// Whether `name` fits a handle: at most kMaxTableName characters. dbf_open and
// dbf_create refuse a longer one before any file is opened.
bool dbf_name_fits(const char* name);

// update 0: read only; otherwise read and write an existing file. Ends
// positioned at record 0, never writing. On failure after the file was opened,
// the file stays open and slot and file_size keep their values. A name that
// does not fit fails with ERR_OPEN, object "file name too long" and the given
// text as file. `name` may be the handle's own name (then it is taken as it
// stands). What an earlier open of the handle allocated is released first.
int16_t dbf_open(DbfTable* table, const char* name, int update);
int16_t dbf_read_header(DbfTable* table);
int16_t dbf_read_fields(DbfTable* table);
int16_t dbf_close(DbfTable* table);
// Reads the header and descriptors back from the table's open file, as a
// close and a new open would, keeping the file open.
int16_t dbf_reread(DbfTable* table);

// What another program writing the table would change: its size and the
// record count stored in its header (in the layout the handle reads with).
// -1 where a value cannot be read.
struct DbfStamp {
  DbfOffset file_size;
  int64_t stored_count;
  bool v2_layout;
};
// Takes the stamp of an open table; the file position is kept.
DbfStamp dbf_stamp(const DbfTable* table);
// ERR_MUST_STOP, object "changed by another program", when the table's
// size or stored count is no longer that of `before`; otherwise 0.
int16_t dbf_check_unchanged(const DbfTable* table, const DbfStamp& before);

// The count and lengths the table's own file states, in the layout of the
// file's own version byte, whatever the handle reads it as (a twin's
// header, a /V layout). `read` is false when the prefix is not there whole.
struct DbfFileHeader {
  bool read = false;
  uint8_t version = 0;
  int64_t record_count = -1;
  uint32_t header_length = 0;
  uint32_t record_length = 0;
};
// The file position is kept.
DbfFileHeader dbf_file_header(const DbfTable* table);

// Makes `dest` a whole copy of `source`. What `dest` owned is released
// first; what `source` owned passes to `dest`, so releasing `source`
// afterwards frees only the handle itself.
void dbf_take_over(DbfTable* dest, DbfTable* source);

// A healthy twin's header stands in for the damaged one of `table`: `table`
// takes the twin's header, descriptors and record buffer, and keeps its own
// file (slot, open state, size and name). `twin` must be closed; it is left
// owning nothing, to be freed.
void dbf_take_header(DbfTable* table, DbfTable* twin);

// Whether the handle's file is open: after a successful open or create, and
// after one that failed once the file was opened (its slot and size kept);
// not after dbf_close or an open that could not open the file.
bool dbf_is_open(const DbfTable* table);

// From now on the handle reads its file through `view` (dbf_text_view.h),
// which the judge built over it: its size becomes the view's, and a write
// to the file fails with ERR_WRITE. The position is left to the caller.
void dbf_read_through(DbfTable* table, std::shared_ptr<const DbfTextView> view);

// Bytes [offset, offset + count) of the handle's open file (through its view
// when it has one), or fewer where it ends; none when it is not open or
// cannot be read. The file position is left where it was.
std::vector<uint8_t> dbf_file_bytes(const DbfTable* table, DbfOffset offset, std::size_t count);
// As dbf_file_bytes, of the file `name`, opened read-only for the purpose.
std::vector<uint8_t> dbf_named_file_bytes(const char* name, DbfOffset offset, std::size_t count);
// The file's last byte, or -1 when it is empty or cannot be read.
int dbf_last_byte(const DbfTable* table);

FieldDesc* field_new();
void field_free(FieldDesc* field);
int16_t field_read(FieldDesc* field, int16_t slot, uint8_t version, int16_t index);
// Fills `field` from the descriptor bytes in the layout of `version` (16 or 32 of them).
void field_take(FieldDesc* field, const uint8_t* descriptor, uint8_t version);

// ---- Accessors: no checks, no file access, no error state ----

int16_t dbf_slot(const DbfTable* table);
void dbf_set_slot(DbfTable* table, int16_t slot);
const char* dbf_name(const DbfTable* table);
// Copies at most kMaxTableName characters; source and destination may be the same.
void dbf_set_name(DbfTable* table, const char* name);
uint8_t dbf_version(const DbfTable* table);
void dbf_set_version(DbfTable* table, uint8_t version);
DbfOffset dbf_file_size(const DbfTable* table);
void dbf_set_file_size(DbfTable* table, DbfOffset size);
uint16_t dbf_record_length(const DbfTable* table);
uint16_t dbf_header_length(const DbfTable* table);
void dbf_set_header_length(DbfTable* table, uint16_t length);  // derives field_count
int16_t dbf_field_count(const DbfTable* table);
void dbf_set_field_count(DbfTable* table, int16_t count);  // derives header_length
FieldDesc* dbf_field(const DbfTable* table, int16_t index);
FieldDesc* const* dbf_fields(const DbfTable* table);
int64_t dbf_record_count(const DbfTable* table);
void dbf_set_record_count(DbfTable* table, int64_t count);
uint8_t* dbf_record(const DbfTable* table);
// adopt non-zero: use `buffer` from now on, borrowed; 0: copy record_length bytes into our own.
void dbf_set_record(DbfTable* table, uint8_t* buffer, int adopt);
// Year (since 1900), month, day.
std::array<uint8_t, 3> dbf_update_date(const DbfTable* table);
void dbf_set_update_date(DbfTable* table, const uint8_t date[3]);
uint8_t dbf_production_mdx(const DbfTable* table);
void dbf_set_production_mdx(DbfTable* table, uint8_t flag);
// The prefix byte at `offset` as the header holds it; 0 beyond the layout's prefix.
uint8_t dbf_stored_prefix_byte(const DbfTable* table, std::size_t offset);
// Whether the header marks the records as enciphered: dBASE IV's flag in
// prefix byte 15, which only the dBASE III/IV layout of a dBASE version
// byte has (a FoxPro table may hold anything there).
bool dbf_is_encrypted(const DbfTable* table);

// Gives `table`, fresh from dbf_new, what a new table made from `source`
// keeps of it besides its descriptors, for dbf_create to write: its prefix,
// of which a new table keeps the code page (byte 29) and the table flags of
// byte 28 without the production index bit (no index file is made beside
// it); the convention of its year byte; its backlink bytes.
void dbf_inherit_header(DbfTable* table, const DbfTable* source);

const char* field_name(const FieldDesc* field);
void field_set_name(FieldDesc* field, const char* name);
char field_type(const FieldDesc* field);
void field_set_type(FieldDesc* field, char type);
uint16_t field_length(const FieldDesc* field);
void field_set_length(FieldDesc* field, uint16_t length);
uint16_t field_decimals(const FieldDesc* field);
void field_set_decimals(FieldDesc* field, uint16_t decimals);
uint8_t field_index_flag(const FieldDesc* field);
void field_set_index_flag(FieldDesc* field, uint8_t flag);
uint32_t field_offset(const FieldDesc* field);
uint8_t* field_data(const FieldDesc* field);
// adopt non-zero: `data` refers to `place`, and the caller vouches for `length`
// bytes there; 0: copies `length` bytes from `place` into the field's bytes
// (never past the field's room in the buffer).
void field_set_data(FieldDesc* field, uint8_t* place, int adopt);
// How many of the field's bytes lie inside the record buffer (0 when `data` is nullptr).
uint16_t field_room(const FieldDesc* field);

// The names of `table`'s fields that hold a byte marked in `offsets` (one
// entry per byte of a record, non-zero where something changed), in the
// order of the fields, each once. Byte 0, the deletion flag, is no field's;
// bytes past the last field are none either.
std::vector<std::string> dbf_fields_at(const DbfTable* table, const std::vector<uint8_t>& offsets);

// ---- Creation and header writing (dbf_create.cpp) ----

// Creates `name` (default extension added) in the layout of `version` with the
// caller's descriptors, and leaves it open for update at record 0 with count 0.
// Of the handle's stored prefix it writes prefix byte 29 and byte 28's bits
// besides the production index bit (from production_mdx); the rest is zero.
// The descriptors are written with field_write, so a table made in the
// layout its fields were read in keeps their stored bytes.
// A version with a backlink gets the handle's backlink bytes after the
// terminator, and a header that long. The year byte follows the handle's
// (see dbf_write_header).
// exclusive non-zero: the file is made in one step that fails with ERR_EXISTS
// when anything is under the name (nothing there is touched or followed),
// and is read back through the slot it was written with; exclusive 0
// empties an existing file. A failing close gives ERR_CLOSE.
// The descriptors stay the caller's (they must not be ones this handle owns,
// which are released). Refused with ERR_PARAM before any file is made: a field
// count below 0 or above kMaxFields ("too many fields"), a missing descriptor
// ("field"), field lengths adding up to more than 65534 ("record too long").
int16_t dbf_create(DbfTable* table, const char* name, uint8_t version, FieldDesc* const* fields,
                   int16_t field_count, int exclusive);
// The header length and record length dbf_create gives a table of `version`
// with `field_count` of `fields` (which must all be there), worked out
// before anything is made.
uint16_t dbf_new_header_length(uint8_t version, int16_t field_count);
uint32_t dbf_new_record_length(FieldDesc* const* fields, int16_t field_count);
// As dbf_create with exclusive set, except that the file is written under a
// temporary name beside `name` and appears under `name` only at dbf_commit:
// until then, closing the table, the process ending and the signals that end
// it remove the file. Refused with ERR_EXISTS (object "create") when
// anything at all is under `name` (a file, a directory, a special file, a
// link, a dangling one too), before any file is made.
int16_t dbf_create_staged(DbfTable* table, const char* name, uint8_t version,
                          FieldDesc* const* fields, int16_t field_count);
// Closes a table from dbf_create_staged and gives its file its name, never
// replacing what has appeared there meanwhile (ERR_EXISTS, object "create").
// ERR_CLOSE when closing fails, ERR_RENAME when the name cannot be given;
// on any failure the file is removed. The table is closed afterwards.
int16_t dbf_commit(DbfTable* table);
// Closes a complete table from dbf_create_staged and sets its file aside
// under its temporary name (fs_park), to be named with the rest of its set
// by dbf_commit_parked; `parked` gets its number. ERR_CLOSE when closing
// fails, and the file is removed then. The table is closed afterwards.
int16_t dbf_park(DbfTable* table, int* parked);
// Gives parked file `parked` the name `name` (fs_commit_parked), never
// replacing what is there (ERR_EXISTS, object "create"); ERR_RENAME when
// the name cannot be given. On failure the file is removed. The error state
// names `name`, which need not be a table's.
int16_t dbf_commit_parked(int parked, const char* name);
// Prefix with today's local date, then the terminator after the last
// descriptor; done once the platform has the bytes (a failing flush is
// ERR_WRITE). The prefix bytes no handle value stands for keep their stored
// values, byte 28 with them (its lowest bit follows production_mdx only when
// that was changed). The year byte keeps the convention of the handle's:
// two digits when it is below 100, else the years since 1900.
int16_t dbf_write_header(DbfTable* table);
int16_t dbf_write_fields(DbfTable* table);

// The header rewrite of a table written in place as one image, so that the
// bytes it will write are known before it writes them (an undo file keeps
// what they replace). A date in the header's own convention: the year byte
// as dbf_write_header writes it, the month, the day.
using DbfDate = std::array<uint8_t, 3>;
// Today's date as dbf_write_header would store it in this handle's header.
DbfDate dbf_rewrite_date(const DbfTable* table);
// The bytes dbf_write_fields and then dbf_write_header leave at offsets 0
// to the terminator of the handle's file, with the handle's version taken
// as `version` (the handle is not changed) and its date `date`: the
// prefix, the descriptors, the terminator. Empty, with ERR_PARAM and object
// "field" stored, when the field list has a hole.
std::vector<uint8_t> dbf_header_image(const DbfTable* table, uint8_t version, const DbfDate& date);
// Writes `image` at offset 0 in one transfer and hands it to the platform;
// the handle takes `date` as its update date. ERR_SEEK or ERR_WRITE, object
// "dbf header info"; ERR_PARAM for an empty image.
int16_t dbf_write_header_image(DbfTable* table, const std::vector<uint8_t>& image,
                               const DbfDate& date);
// Writes descriptor `index` in the layout of `version`: the name zero-padded
// through byte 10, the type, length, decimal byte and (dBASE III/IV) index
// flag; every other byte keeps the descriptor's stored value when it was
// read in that layout, and is zero when it was not.
int16_t field_write(const FieldDesc* field, int16_t slot, uint8_t version, int16_t index);
int16_t dbf_delete(DbfTable* table);

// ---- Record access and end-of-file upkeep (dbf_records.cpp) ----

enum : int16_t {
  SEEK_RECORD_ABSOLUTE = 0,
  SEEK_RECORD_RELATIVE = 1,
  SEEK_RECORD_FROM_COUNT = 2,
};

int16_t dbf_read_record(DbfTable* table);
// As dbf_read_record for a last record the file ends inside: what the file
// holds, blanks after it, and the position after the whole record.
int16_t dbf_read_record_padded(DbfTable* table);
// The end-of-file byte 0x1A right after record_count records.
int16_t dbf_write_eof_marker(DbfTable* table);
int16_t dbf_write_record(DbfTable* table);
int16_t dbf_seek_record(DbfTable* table, int64_t n, int16_t mode);
// As dbf_seek_record(table, 0, SEEK_RECORD_ABSOLUTE), without the past-the-end
// rule: the open uses it, so that opening never writes to the table (a damaged
// header count of 2^31 or more in a file below 2 GiB reads as negative).
int16_t dbf_seek_first_record(DbfTable* table);
// Stores `count` in the header's count field: its low 16 bits for dBASE II,
// its 32 bits otherwise (a negative count as the 32 bits it was read from).
// A count beyond 32 bits fits no header: ERR_PARAM, nothing written.
int16_t dbf_write_record_count(int64_t count, int16_t slot, uint8_t version);
void dbf_set_eof_upkeep(DbfTable* table, bool on);
bool dbf_eof_upkeep(const DbfTable* table);

// ---- The table's type in words (dbf_summary.cpp) ----

// "dBASE II", "dBASE III/IV", "SQL Table" or "SQL System Table".
const char* dbf_type_text(uint8_t version);
