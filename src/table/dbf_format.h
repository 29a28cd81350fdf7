// What the dBASE file format says, as rules the rest of the program asks.
//
// Version classes. The first header byte names the generation:
//   0x02                dBASE II: 8-byte prefix, 32 fixed 16-byte descriptor
//                       slots, a 521-byte header; no memo files.
//   0x03, 0x43, 0x63    dBASE III/IV without memo (0x43, 0x63: dBASE IV SQL).
//   0x83                dBASE III with memo: a dBASE III .dbt memo file.
//   0x8B, 0xCB          dBASE IV with memo: a dBASE IV .dbt memo file.
//   0xF5                with memo kept in a FoxPro .fpt memo file.
//   0x30, 0x31, 0x32    Visual FoxPro: .fpt memo file, and the 263-byte
//                       backlink (the path of its database container) after
//                       the header terminator.
//   0x04, 0x8C          dBASE 7, whose header this program reads only in part:
//                       its descriptors are not those of the III/IV layout.
// Every version but 0x02 is read in the III/IV layout (dbf_layout.h).
//
// Field kinds. A field's bytes are text, which the record check judges, or
// binary values (integers, doubles, currency, date-times, null flags), which
// it never touches. Memo fields (M, G, P, W, and the dBASE B of 10 bytes)
// point into the memo file: a 10-byte pointer is text (a block number in
// digits), a 4-byte one binary. Type and length tell these apart in every
// generation: a B of 8 bytes is the Visual FoxPro double. A type letter
// that is not known (dbf_is_known_type) is taken as binary: only the types
// known to hold text (C, N, F, D, L) are judged.
//
// Field length. A descriptor's length byte is the field's length, but FoxPro
// and Clipper keep the high byte of a character field's length in its decimal
// count, so that character fields can be longer than 255 bytes.
//
// Descriptors end with the terminator byte 0x0D, at the offset that follows
// the last descriptor (dbf_layout::descriptor_offset at the field count).
//
// Records. The file holds header length + record count * record length bytes
// of header and records, and then the end-of-file byte 0x1A. A record's first
// byte is its deletion flag, ' ' or '*'.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/dbf_layout.h"

// Sizes and offsets of table files. 64 bits: no product of a 32-bit record
// count and a 16-bit record length overflows it, and a table may be larger
// than 2 or 4 GiB (the format finds record n at header length + n * record
// length, with no limit of its own; dBASE and FoxPro stop at 2 GiB).
using DbfOffset = int64_t;

// The largest file dBASE and FoxPro open: a table or memo file past it is
// one their 32-bit signed positions cannot reach.
constexpr DbfOffset kLargestClassicFile = (DbfOffset{1} << 31) - 1;

// The most records a dBASE III/IV header counts: its count field has 32 bits.
constexpr int64_t kMaxHeaderCount = int64_t{UINT32_MAX};

// ---- Version classes ----

bool dbf_is_dbase7(uint8_t version);
bool dbf_is_visual_foxpro(uint8_t version);
// A version byte of dBASE itself (III, IV, its SQL tables, 7), as opposed to
// dBASE II's and FoxPro's, which give the prefix bytes other meanings.
bool dbf_is_dbase_version(uint8_t version);
// Whether a header of this version keeps the 263-byte backlink after its terminator.
bool dbf_has_backlink(uint8_t version);
// One of the version bytes listed above.
bool dbf_is_known_version(uint8_t version);
// A version of dBASE II, III or IV (its SQL tables included), whose fields
// all hold text: no binary value can hide among bytes no descriptor places.
bool dbf_is_text_generation(uint8_t version);
// The version byte a table of `generation` (2, 3, 4 or 7) is written or read
// with: 0x02; 0x03 without memo fields; with them 0x83, 0x8B or 0xF5.
uint8_t dbf_generation_version(int generation, bool memo);

// Where the descriptors of `field_count` fields end: the offset of the
// header terminator. A negative count (a header length below 32) puts it
// right after the prefix.
uint32_t dbf_terminator_offset(uint8_t version, int16_t field_count);

// ---- Fields ----

enum class FieldKind {
  text,          // judged by the record check
  binary,        // binary values: never judged
  memo_text,     // a memo pointer of 10 digits
  memo_binary,   // a 4-byte binary memo pointer
};

// The kind of a field of type `type` and `length`. `version` is the table's;
// type and length decide in every generation known today.
FieldKind dbf_field_kind(char type, uint16_t length, uint8_t version);
inline bool dbf_is_memo_kind(FieldKind kind) {
  return kind == FieldKind::memo_text || kind == FieldKind::memo_binary;
}
// Never judged by the record check: binary values and binary memo pointers.
inline bool dbf_is_binary_kind(FieldKind kind) {
  return kind == FieldKind::binary || kind == FieldKind::memo_binary;
}
// The memo type that makes a new or re-read table take a memo version byte: M.
bool dbf_is_memo_type(char type);
// The types whose values are numbers written out in digits: N and F. Some
// writers pad their values with zero bytes, which readers take for nothing.
bool dbf_is_number_type(char type);
// Every type letter of the xBase family, whichever generation uses it.
bool dbf_is_known_type(char type);

// A field's length in the record from its descriptor's length and decimal
// bytes: for a character field, with the decimal byte as the high byte of
// the length (the FoxPro and Clipper convention); otherwise the length byte.
// A record length that agrees with either reading is consistent.
uint32_t dbf_field_length(char type, uint16_t length, uint16_t decimals);
// The decimal byte a dBASE III/IV descriptor stores for a field of that
// whole length: for a character field longer than 255 bytes the high byte of
// its length, so that dbf_field_length reads it back; otherwise the decimal
// count's low byte.
uint8_t dbf_decimal_byte(char type, uint16_t length, uint16_t decimals);
// Whether a table's fields are read by dbf_field_length rather than by their
// length bytes alone: when the record length is 1 + the sum of those
// lengths (`whole_record`) and not 1 + the sum of the length bytes
// (`plain_record`).
bool dbf_takes_long_fields(uint32_t plain_record, uint32_t whole_record, uint16_t record_length);

// ---- Records ----

// How many whole records a file of `file_size` bytes holds after a header of
// `header_length`, the file ending with the end-of-file byte or not
// (`ends_with_eof`). A final 0x1A that completes a whole record of more than
// one byte counts as that record's last byte: the rule never leaves a
// record's bytes out of the count. Otherwise it is the marker, and the whole
// records are those before it. -1 when the file is shorter than its header or
// the record length is not positive.
DbfOffset dbf_whole_records(DbfOffset file_size, DbfOffset header_length,
                            DbfOffset record_length, bool ends_with_eof);

// The record count a dBASE III/IV header's 32 bits give in a file of
// `file_size` bytes. In a file no larger than kLargestClassicFile a count of
// 2^31 or more cannot be right (no such file holds that many records), and
// 32-bit programs have always read it as negative, the damage it is; in a
// larger file it is the count as stored, unsigned.
int64_t dbf_count_as_read(uint32_t stored, DbfOffset file_size);

// How many records of `record_length` bytes a table file of at most `size`
// bytes holds after a header of `header_length`, with its end-of-file byte
// after them; 0 when not even one fits (or the record length is not
// positive).
int64_t dbf_records_within(int64_t size, DbfOffset header_length, DbfOffset record_length);

// The name of part `part` (from 1) of a table split into parts: the table's
// name with "-<part>" before its extension ("new.dbf" gives "new-2.dbf").
std::string dbf_part_name(const std::string& table_file, int64_t part);

// ---- Dates ----

// Whether the three date bytes (year since 1900, month, day) are a calendar
// date. Writers that keep only two digits of the year store 2000 as 0, so a
// year byte below 100 may stand for either century.
bool dbf_is_calendar_date(uint8_t year, uint8_t month, uint8_t day);

// ---- Memo files ----

enum class MemoKind {
  none,     // no memo file belongs to this version
  dbt3,     // dBASE III .dbt
  dbt4,     // dBASE IV .dbt
  fpt,      // FoxPro .fpt
};

MemoKind dbf_memo_kind(uint8_t version);
// The extension of a memo file of `kind`, ".dbt" or ".fpt". A table of no
// memo version whose fields need a memo file looks for a .dbt.
const char* dbf_memo_extension(MemoKind kind);
// "dBASE III .dbt", "dBASE IV .dbt", "FoxPro .fpt"; "no memo file" for none.
const char* dbf_memo_kind_text(MemoKind kind);
// The memo file's name beside `table_file` (the table's name without its
// folder and extension, and the memo extension).
std::string dbf_memo_file_name(const std::string& table_file, MemoKind kind);
// Whether a file of the table's name with `extension` (".mdx", ".cdx") lies
// beside `table_file`, its name matched without regard to letter case.
bool dbf_companion_file_exists(const std::string& table_file, const char* extension);
// Whether a memo file of `kind` lies beside `table_file`, its name matched
// without regard to letter case.
bool dbf_memo_file_exists(const std::string& table_file, MemoKind kind);

// The file beside `table_file` named as the table without its extension,
// then `extension` (".dbt"), matched without regard to letter case: its name
// as it stands there, the table's folder before it; "" when there is none.
std::string dbf_file_beside(const std::string& table_file, const char* extension);
// Every file beside `table_file` of its base name and `extension`, in any
// letter case, sorted by name: more than one when the names differ only in case.
std::vector<std::string> dbf_files_beside(const std::string& table_file, const char* extension);

// Whether `file` is named as a memo file (.dbt or .fpt, in any letter
// case): a table's memo file, never a table of its own.
bool dbf_is_memo_file_name(const std::string& file);

// ---- Production index ----

// The production index's extension, which dBASE and FoxPro open with a
// table whose prefix byte 28 has its lowest bit (dbf_layout::v3::
// kProductionMdxBit) set: ".cdx" for the FoxPro versions (those with a .fpt
// memo file), ".mdx" for the others.
const char* dbf_index_extension(uint8_t version);
// Whether a production index of either kind (.mdx or .cdx) lies beside
// `table_file`, its name matched without regard to letter case: dBASE and
// FoxPro tools may have written either beside a table of the other's version.
bool dbf_index_file_exists(const std::string& table_file);
