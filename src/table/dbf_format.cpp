/*
 * Answers questions about a table from bare values: its version byte, type letters, lengths, sizes
 * and path. The version classes lead to the memo rules: dbf_memo_kind turns a version into a kind,
 * the kind gives an extension, and the lookups match that extension against the names in the
 * table's folder. The field and record rules are plain arithmetic that can be called in any order,
 * as nothing is kept between calls. Only dbf_files_beside, and what calls it, reads the disk.
 */
#include "table/dbf_format.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "support/helpers.h"

using namespace dbf_layout;

namespace {

constexpr uint16_t kDbaseBinaryMemoLength = 10;  // B: a memo pointer in dBASE
constexpr uint16_t kFoxProDoubleLength = 8;      // B: a double in Visual FoxPro
constexpr uint16_t kBinaryMemoPointerLength = 4;
constexpr uint32_t kLengthHighByte = 256;

// Folds A to Z only, whatever the locale; other bytes must match exactly. The sizes are compared
// first because std::equal reads as many characters of `b` as `a` has.
bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// kVersion7Memo is not one of these: a table with that byte has its descriptors in the III/IV
// layout and counts as a known version.
bool dbf_is_dbase7(uint8_t version) {
  return version == kVersion7 || version == kVersion7WithMemo;
}

bool dbf_is_visual_foxpro(uint8_t version) {
  return version == kVersionVisualFoxPro || version == kVersionVisualFoxProAutoIncrement ||
         version == kVersionVisualFoxProVarchar;
}

bool dbf_is_dbase_version(uint8_t version) {
  constexpr std::array<uint8_t, 6> kDbase{
      kVersion3,    kVersion3Memo,      kVersion4Memo,
      kVersion4Sql, kVersion4SqlSystem, kVersion4SqlMemo,
  };
  return dbf_is_dbase7(version) ||
         std::find(kDbase.begin(), kDbase.end(), version) != kDbase.end();
}

bool dbf_has_backlink(uint8_t version) { return dbf_is_visual_foxpro(version); }

bool dbf_is_known_version(uint8_t version) {
  constexpr std::array<uint8_t, 11> kKnown{
      kVersion2,     kVersion3,          kVersion3Memo,
      kVersion4Memo, kVersion7Memo,      kVersionVisualFoxPro,
      kVersionVisualFoxProAutoIncrement, kVersionVisualFoxProVarchar,
      kVersion4Sql,  kVersion4SqlSystem, kVersion4SqlMemo,
  };
  return std::find(kKnown.begin(), kKnown.end(), version) != kKnown.end();
}

bool dbf_is_text_generation(uint8_t version) {
  constexpr std::array<uint8_t, 7> kText{
      kVersion2,    kVersion3,          kVersion3Memo,    kVersion4Memo,
      kVersion4Sql, kVersion4SqlSystem, kVersion4SqlMemo,
  };
  return std::find(kText.begin(), kText.end(), version) != kText.end();
}

uint8_t dbf_generation_version(int generation, bool memo) {
  // Tested before `memo`, since dBASE II has no version byte for memo fields: (2, true) still
  // gives 0x02. A generation other than 2, 4 and 7 ends as dBASE III, with or without memo.
  if (generation == 2) return kVersion2;
  if (!memo) return kVersion3;
  if (generation == 4) return kVersion4Memo;
  if (generation == 7) return kVersion7Memo;
  return kVersion3Memo;
}

uint32_t dbf_terminator_offset(uint8_t version, int16_t field_count) {
  return descriptor_offset(version, std::max<int16_t>(field_count, 0));
}

FieldKind dbf_field_kind(char type, uint16_t length, uint8_t /*version*/) {
  switch (type) {
    case 'I': case 'Y': case 'T': case 'O': case '@': case '+': case '0': case 'Q': case 'V':
      return FieldKind::binary;
    // B is the one letter here whose length chooses between three kinds: 10 is a memo pointer in
    // digits, 8 a double, and another length, such as 4, is taken as text and so judged.
    case 'B':
      if (length == kDbaseBinaryMemoLength) return FieldKind::memo_text;
      return length == kFoxProDoubleLength ? FieldKind::binary : FieldKind::text;
    case 'M': case 'G': case 'W': case 'P':
      return length == kBinaryMemoPointerLength ? FieldKind::memo_binary : FieldKind::memo_text;
    case 'C': case 'N': case 'F': case 'D': case 'L':
      return FieldKind::text;
    default:
      // A type no generation known here writes may hold anything (Visual
      // FoxPro has kept binary timestamps in such fields): what is not known
      // to be text is left as it is.
      return FieldKind::binary;
  }
}

bool dbf_is_memo_type(char type) { return type == kMemoType; }

bool dbf_is_number_type(char type) { return type == 'N' || type == 'F'; }

bool dbf_is_known_type(char type) {
  constexpr std::string_view kTypes = "CNFDLMBGPYTIVWQ0+O@";
  return type != '\0' && kTypes.find(type) != std::string_view::npos;
}

uint32_t dbf_field_length(char type, uint16_t length, uint16_t decimals) {
  // The sum is made in 32 bits, so a large decimal count cannot wrap it. Length byte 44 with
  // decimal byte 1 gives 44 + 256 * 1 = 300.
  if (type == 'C') return length + kLengthHighByte * decimals;
  return length;
}

uint8_t dbf_decimal_byte(char type, uint16_t length, uint16_t decimals) {
  // For a long character field `decimals` is ignored and the high byte comes from the length
  // itself: 300 / 256 gives 1, even when the caller passes 0.
  if (type == 'C' && length >= kLengthHighByte) return static_cast<uint8_t>(length / kLengthHighByte);
  return static_cast<uint8_t>(decimals & 0xFF);
}

bool dbf_takes_long_fields(uint32_t plain_record, uint32_t whole_record, uint16_t record_length) {
  // When both sums are equal no field has a high byte to add, so the answer is false although the
  // record length agrees.
  return whole_record != plain_record && whole_record == record_length;
}

DbfOffset dbf_whole_records(DbfOffset file_size, DbfOffset header_length,
                            DbfOffset record_length, bool ends_with_eof) {
  // Must come before the division and the remainder below, which a record length of 0 would make
  // undefined.
  if (record_length <= 0 || file_size < header_length) return -1;
  const DbfOffset body = file_size - header_length;
  // Where the final byte would complete a record, it is taken as that
  // record's last byte, so that no record's bytes are left out of the count;
  // a record of one byte is its deletion flag alone, which 0x1A never is.
  const bool marker_apart = ends_with_eof && body > 0 &&
                            (body % record_length != 0 || record_length == 1);
  return (body - (marker_apart ? 1 : 0)) / record_length;
}

int64_t dbf_records_within(int64_t size, DbfOffset header_length, DbfOffset record_length) {
  if (record_length <= 0 || header_length < 0) return 0;
  // A header longer than `size` makes this negative, which the next line turns into 0. Unlike
  // dbf_whole_records, the marker's byte is always set aside: header 65 and records of 20 give 3
  // in 126 bytes, but 2 in 125.
  const int64_t room = size - header_length - 1;  // the end-of-file byte
  return room < record_length ? 0 : room / record_length;
}

std::string dbf_part_name(const std::string& table_file, int64_t part) {
  const char* extension = path_extension(table_file.c_str());
  // Without an extension the split point is the end of the name, so the number goes last and the
  // final append adds nothing.
  const std::size_t at = extension == nullptr
                             ? table_file.size()
                             : static_cast<std::size_t>(extension - table_file.c_str());
  // Built by append: GCC 12's -O3 takes a concatenation of substrings for an
  // overlapping copy.
  std::string name(table_file, 0, at);
  name.push_back('-');
  name.append(std::to_string(part));
  name.append(table_file, at, std::string::npos);
  return name;
}

int64_t dbf_count_as_read(uint32_t stored, DbfOffset file_size) {
  if (file_size > kLargestClassicFile) return int64_t{stored};
  // The cast to 32 signed bits comes before the widening, so that 0xFFFFFFFF becomes -1 and not
  // 4294967295.
  return int64_t{static_cast<int32_t>(stored)};
}

MemoKind dbf_memo_kind(uint8_t version) {
  if (dbf_is_visual_foxpro(version) || version == kVersion7Memo) return MemoKind::fpt;
  if (version == kVersion4Memo || version == kVersion4SqlMemo) return MemoKind::dbt4;
  if (version == kVersion3Memo) return MemoKind::dbt3;
  return MemoKind::none;
}

const char* dbf_memo_extension(MemoKind kind) {
  return kind == MemoKind::fpt ? ".fpt" : ".dbt";
}

const char* dbf_memo_kind_text(MemoKind kind) {
  switch (kind) {
    case MemoKind::dbt3: return "dBASE III .dbt";
    case MemoKind::dbt4: return "dBASE IV .dbt";
    case MemoKind::fpt: return "FoxPro .fpt";
    case MemoKind::none: break;
  }
  return "no memo file";
}

std::string dbf_memo_file_name(const std::string& table_file, MemoKind kind) {
  return name_of_path(path_of_name(table_file).stem()) + dbf_memo_extension(kind);
}

std::vector<std::string> dbf_files_beside(const std::string& table_file, const char* extension) {
  namespace fs = std::filesystem;
  const fs::path folder = path_of_name(table_file).parent_path();
  const std::string wanted = name_of_path(path_of_name(table_file).stem()) + extension;
  std::vector<std::string> found;
  std::error_code error;
  // A bare file name has an empty folder, which is searched as "." but joined to the results as it
  // is, so they stay bare too. The error_code forms do not throw: a folder that cannot be opened
  // gives an empty list, and an error on the way ends the loop with the names found so far.
  for (fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error), end;
       !error && entry != end; entry.increment(error)) {
    const fs::path name = entry->path().filename();
    if (same_name_ignoring_case(name_of_path(name), wanted)) found.push_back(name_of_path(folder / name));
  }
  // Directory order is unspecified; sorting makes the first name, which dbf_file_beside returns,
  // the same on each call for the same files.
  std::sort(found.begin(), found.end());
  return found;
}

std::string dbf_file_beside(const std::string& table_file, const char* extension) {
  const std::vector<std::string> found = dbf_files_beside(table_file, extension);
  return found.empty() ? "" : found.front();
}

bool dbf_companion_file_exists(const std::string& table_file, const char* extension) {
  return !dbf_file_beside(table_file, extension).empty();
}

bool dbf_memo_file_exists(const std::string& table_file, MemoKind kind) {
  return dbf_companion_file_exists(table_file, dbf_memo_extension(kind));
}

const char* dbf_index_extension(uint8_t version) {
  return dbf_memo_kind(version) == MemoKind::fpt ? ".cdx" : ".mdx";
}

bool dbf_index_file_exists(const std::string& table_file) {
  return dbf_companion_file_exists(table_file, ".mdx") ||
         dbf_companion_file_exists(table_file, ".cdx");
}

bool dbf_is_calendar_date(uint8_t year, uint8_t month, uint8_t day) {
  constexpr std::array<uint8_t, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  constexpr int kBaseYear = 1900;
  const auto is_leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  if (month < 1 || month > 12 || day < 1) return false;
  // The second century matters for year byte 0 alone: 1900 was no leap year but 2000 was, so
  // February 29 passes. For 1 to 99 both centuries agree.
  const bool leap = is_leap(kBaseYear + year) || (year < 100 && is_leap(2000 + year));
  const int days = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  return day <= days;
}

bool dbf_is_memo_file_name(const std::string& file) {
  const std::string extension = name_of_path(path_of_name(file).extension());
  // Two comparisons cover the three kinds, since dbt3 and dbt4 share ".dbt".
  return same_name_ignoring_case(extension, dbf_memo_extension(MemoKind::dbt3)) ||
         same_name_ignoring_case(extension, dbf_memo_extension(MemoKind::fpt));
}
