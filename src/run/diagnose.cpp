#include "run/diagnose.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "table/dbf_layout.h"

namespace {

using dbf_layout::kEndOfFile;
using dbf_layout::kHeaderTerminator;

constexpr char kLabel[] = "\t   header check: ";
constexpr char kConsistent[] = "header consistent with the file";

constexpr char kRepairRecount[] = " (repair: /R? with /C)";
constexpr char kRepairCopy[] = " (repair: /C with /O)";
constexpr char kRepairRewrite[] = " (repair: /C)";
constexpr char kRepairTwin[] = " (repair: /H with a healthy twin table)";
constexpr char kRepairTwinOrCopy[] = " (repair: /H with a healthy twin table, or /C with /O)";
constexpr char kRepairVersion[] = " (repair: /V3 or /V4 with /C, or /C with /O and /3 or /4)";

// A damaged header can make every descriptor look wrong; beyond this many
// field findings one line counts the rest.
constexpr std::size_t kMaxFieldFindings = 8;
// Visual FoxPro keeps the path of its database container after the terminator.
constexpr uint32_t kBacklinkSize = 263;
constexpr uint8_t kDeleteCharacter = 0x7F;
constexpr int kBaseYear = 1900;

[[gnu::format(printf, 1, 2)]] std::string text_of(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

std::string count_text(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool is_dbase7(uint8_t version) {
  return version == 0x04 || version == 0x8C;
}

bool is_visual_foxpro(uint8_t version) {
  return version == 0x30 || version == 0x31 || version == 0x32;
}

bool keeps_fpt_memos(uint8_t version) {
  return is_visual_foxpro(version) || version == dbf_layout::kVersion7Memo;
}

bool is_known_version(uint8_t version) {
  constexpr std::array<uint8_t, 11> kKnown{
      0x02, 0x03, 0x83, 0x8B, 0xF5,  // the generations written here
      0x30, 0x31, 0x32,              // Visual FoxPro
      0x43, 0x63, 0xCB,              // dBASE IV SQL tables
  };
  return std::find(kKnown.begin(), kKnown.end(), version) != kKnown.end();
}

// Every type letter of the xBase family, whichever generation uses it.
bool is_known_type(char type) {
  constexpr std::string_view kTypes = "CNFDLMBGPYTIVWQ0+O@";
  return type != '\0' && kTypes.find(type) != std::string_view::npos;
}

bool is_printable(uint8_t byte) {
  return byte >= 0x20 && byte != kDeleteCharacter;
}

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Writers that keep only two digits of the year store 2000 as 0, so a year
// byte below 100 may stand for either century.
bool is_calendar_date(uint8_t year, uint8_t month, uint8_t day) {
  constexpr std::array<uint8_t, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = is_leap(kBaseYear + year) || (year < 100 && is_leap(2000 + year));
  const int days = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  return day <= days;
}

int16_t listed_fields(const DbfTable* table) {
  return std::max(dbf_field_count(table), int16_t{0});
}

// Where the terminator belongs in the layout the table was read in.
uint32_t terminator_offset(const DbfTable* table) {
  return dbf_layout::descriptor_offset(dbf_version(table), listed_fields(table));
}

int64_t records_end(const DbfTable* table) {
  const auto count = static_cast<uint32_t>(dbf_record_count(table));
  return int64_t{dbf_header_length(table)} + int64_t{count} * dbf_record_length(table);
}

// The file's own version byte: a /V switch changes only the handle's.
uint8_t file_version(const DbfTable* table, const HeaderFacts& facts) {
  return facts.header.empty() ? dbf_version(table) : facts.header[0];
}

bool has_memo_fields(const DbfTable* table) {
  for (int16_t i = 0; i < listed_fields(table); ++i) {
    const FieldDesc* field = dbf_field(table, i);
    if (field != nullptr && diagnose_is_memo_field(field_type(field), field_length(field))) {
      return true;
    }
  }
  return false;
}

// The byte at `offset` of the table's file, or -1 when the facts do not hold it.
int byte_at(const HeaderFacts& facts, int64_t offset, int64_t expected_end) {
  if (offset == expected_end) return facts.byte_at_records_end;
  if (offset < facts.tail_offset) return -1;
  const auto index = static_cast<uint64_t>(offset - facts.tail_offset);
  return index < facts.tail.size() ? facts.tail[index] : -1;
}

int last_byte(const HeaderFacts& facts) {
  return facts.file_size > 0 ? byte_at(facts, facts.file_size - 1, -1) : -1;
}

// ---- The checks, each adding its findings ----

using Findings = std::vector<std::string>;

void check_version(uint8_t version, Findings& findings) {
  if (is_dbase7(version)) {
    findings.push_back(text_of(
        "version byte 0x%02X is dBASE 7, whose layout is read only in part: fields not checked",
        version));
  } else if (!is_known_version(version)) {
    findings.push_back(text_of("unknown version byte 0x%02X%s", version, kRepairVersion));
  }
}

void check_date(const DbfTable* table, Findings& findings) {
  const std::array<uint8_t, 3> date = dbf_update_date(table);
  if (is_calendar_date(date[0], date[1], date[2])) return;
  findings.push_back(text_of("last update %d-%02u-%02u is not a calendar date%s",
                             kBaseYear + date[0], unsigned{date[1]}, unsigned{date[2]},
                             kRepairRewrite));
}

void check_header_fits(const DbfTable* table, const HeaderFacts& facts, Findings& findings) {
  const uint16_t length = dbf_header_length(table);
  if (length <= facts.file_size) return;
  findings.push_back(text_of("header length %u exceeds the file size %lld", unsigned{length},
                             static_cast<long long>(facts.file_size)));
}

void check_terminator(const DbfTable* table, const HeaderFacts& facts, uint8_t version,
                      Findings& findings) {
  const uint32_t at = terminator_offset(table);
  const uint16_t length = dbf_header_length(table);
  if (length < at + 1) {
    findings.push_back(
        text_of("header terminator missing: header length %u leaves no room at offset %lu%s",
                unsigned{length}, static_cast<unsigned long>(at), kRepairCopy));
    return;
  }
  if (at < facts.header.size() && facts.header[at] != kHeaderTerminator) {
    findings.push_back(text_of("header terminator at offset %lu is 0x%02X, not 0x0D%s",
                               static_cast<unsigned long>(at), unsigned{facts.header[at]},
                               kRepairRewrite));
  }
  if (is_visual_foxpro(version) && length < at + 1 + kBacklinkSize) {
    findings.push_back(
        text_of("header length %u leaves no room for the %lu-byte backlink after offset %lu%s",
                unsigned{length}, static_cast<unsigned long>(kBacklinkSize),
                static_cast<unsigned long>(at), kRepairTwin));
  }
}

std::string type_text(char type) {
  const auto byte = static_cast<uint8_t>(type);
  if (byte > 0x20 && byte < kDeleteCharacter) return std::string("'") + type + "'";
  return text_of("0x%02X", unsigned{byte});
}

// "field 3 NAME", or "field 3" for a name that cannot be shown; the name's
// own findings go to `findings`.
std::string field_label(int16_t index, const char* name, Findings& findings) {
  const std::string number = "field " + std::to_string(index + 1);
  const std::string_view text(name);
  const auto bad = std::find_if(text.begin(), text.end(),
                                [](char c) { return !is_printable(static_cast<uint8_t>(c)); });
  if (bad != text.end()) {
    findings.push_back(text_of("%s: non-printable byte 0x%02X in the name%s", number.c_str(),
                               unsigned{static_cast<uint8_t>(*bad)}, kRepairTwin));
    return number;
  }
  if (text.find_first_not_of(' ') == std::string_view::npos) {
    findings.push_back(number + ": empty name" + kRepairTwin);
    return number;
  }
  return number + " " + std::string(text);
}

void check_fields(const DbfTable* table, Findings& findings) {
  Findings found;
  for (int16_t i = 0; i < listed_fields(table); ++i) {
    const FieldDesc* field = dbf_field(table, i);
    if (field == nullptr) continue;
    const std::string label = field_label(i, field_name(field), found);
    if (!is_known_type(field_type(field))) {
      found.push_back(label + ": unknown type " + type_text(field_type(field)) + kRepairTwin);
    }
    if (field_length(field) == 0) found.push_back(label + ": length 0" + kRepairTwin);
  }
  const std::size_t shown = std::min(found.size(), kMaxFieldFindings);
  findings.insert(findings.end(), found.begin(),
                  found.begin() + static_cast<std::ptrdiff_t>(shown));
  if (found.size() > shown) {
    findings.push_back(text_of("%zu more field findings not shown", found.size() - shown));
  }
}

// FoxPro and Clipper keep the high byte of a character field's length in its
// decimal count; a record length that adds up that way is consistent too.
void check_record_length(const DbfTable* table, Findings& findings) {
  if (dbf_field_count(table) < 0) return;
  int64_t plain = 1;
  int64_t extended = 1;
  for (int16_t i = 0; i < listed_fields(table); ++i) {
    const FieldDesc* field = dbf_field(table, i);
    if (field == nullptr) continue;
    plain += field_length(field);
    extended += field_length(field);
    if (field_type(field) == 'C') extended += int64_t{256} * field_decimals(field);
  }
  const uint16_t length = dbf_record_length(table);
  if (length == plain || length == extended) return;
  findings.push_back(text_of("record length %u, but 1 + the field lengths = %lld%s",
                             unsigned{length}, static_cast<long long>(plain), kRepairTwinOrCopy));
}

std::string memo_file_name(const std::string& table_file, bool fpt) {
  return std::filesystem::path(table_file).stem().string() + (fpt ? ".fpt" : ".dbt");
}

void check_memo_file(const DbfTable* table, const HeaderFacts& facts, uint8_t version,
                     Findings& findings) {
  if (!has_memo_fields(table)) return;
  const bool fpt = keeps_fpt_memos(version);
  if (fpt ? facts.fpt_found : facts.dbt_found) return;
  findings.push_back("memo fields, but no memo file " + memo_file_name(facts.table_file, fpt) +
                     " beside the table");
}

// The records end where the header says when the file ends there or the
// end-of-file byte stands there (whatever follows it); otherwise the file
// holds as many whole records as fit before a final end-of-file byte.
// What follows the last whole record is judged either way.
void check_records_and_end(const DbfTable* table, const HeaderFacts& facts, Findings& findings) {
  const int64_t size = facts.file_size;
  const int64_t header = dbf_header_length(table);
  const int64_t length = dbf_record_length(table);
  if (length == 0 || size < header) return;
  const int64_t count = static_cast<uint32_t>(dbf_record_count(table));
  const int64_t expected_end = records_end(table);
  int64_t whole = count;
  const bool count_fits =
      expected_end == size || (expected_end < size && facts.byte_at_records_end == kEndOfFile);
  if (!count_fits) {
    const int64_t body = size - header;
    const int64_t marker = body > 0 && last_byte(facts) == kEndOfFile ? 1 : 0;
    whole = (body - marker) / length;
    if (whole != count) {
      findings.push_back(
          text_of("record count %lld, but the file holds %s%s", static_cast<long long>(count),
                  count_text(whole, "whole record", "whole records").c_str(), kRepairRecount));
    }
  }
  const int64_t end = header + whole * length;
  const int64_t rest = size - end;
  const char* repair = whole > 0 ? kRepairCopy : "";
  if (rest == 0) {
    findings.push_back(text_of("end-of-file byte 0x1A missing: the file ends at offset %lld%s",
                               static_cast<long long>(end), repair));
  } else if (byte_at(facts, end, expected_end) != kEndOfFile) {
    findings.push_back(text_of("end-of-file byte 0x1A missing: %s of other data from offset %lld%s",
                               count_text(rest, "byte", "bytes").c_str(),
                               static_cast<long long>(end), repair));
  } else if (rest > 1) {
    findings.push_back(text_of("%s after the end-of-file byte 0x1A at offset %lld%s",
                               count_text(rest - 1, "byte", "bytes").c_str(),
                               static_cast<long long>(end), repair));
  }
}

// ---- Reading the facts ----

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using ReadOnlyFile = std::unique_ptr<std::FILE, FileCloser>;

ReadOnlyFile open_read_only(const char* name) {
  return ReadOnlyFile(std::fopen(name, "rb"));
}

int64_t measured_size(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  return std::ftell(file);
}

// Bytes [offset, offset + count) of `file`, or fewer where it ends.
std::vector<uint8_t> read_bytes(std::FILE* file, int64_t offset, std::size_t count) {
  if (count == 0 || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return {};
  std::vector<uint8_t> bytes(count);
  bytes.resize(std::fread(bytes.data(), 1, count, file));
  return bytes;
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

void find_memo_files(HeaderFacts& facts) {
  namespace fs = std::filesystem;
  const fs::path table(facts.table_file);
  fs::path folder = table.parent_path();
  if (folder.empty()) folder = ".";
  const std::string dbt = memo_file_name(facts.table_file, false);
  const std::string fpt = memo_file_name(facts.table_file, true);
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (same_name_ignoring_case(name, dbt)) facts.dbt_found = true;
    if (same_name_ignoring_case(name, fpt)) facts.fpt_found = true;
  }
}

}  // namespace

bool diagnose_is_memo_field(char type, uint16_t length) {
  switch (type) {
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      return true;
    case 'B':
      return length == 10;
    default:
      return false;
  }
}

HeaderFacts diagnose_read_facts(const DbfTable* table, const char* table_file,
                                const char* header_file) {
  HeaderFacts facts;
  facts.table_file = table_file;
  const ReadOnlyFile data = open_read_only(table_file);
  if (!data) return facts;
  const int64_t size = measured_size(data.get());
  if (size < 0) return facts;
  facts.readable = true;
  facts.file_size = size;

  const std::size_t wanted =
      std::max<std::size_t>(dbf_header_length(table), terminator_offset(table) + 1);
  if (header_file == nullptr || std::string_view(header_file) == table_file) {
    facts.header = read_bytes(data.get(), 0, wanted);
  } else if (const ReadOnlyFile twin = open_read_only(header_file)) {
    facts.header = read_bytes(twin.get(), 0, wanted);
  }

  if (const int64_t end = records_end(table); end < size) {
    const std::vector<uint8_t> byte = read_bytes(data.get(), end, 1);
    if (byte.size() == 1) facts.byte_at_records_end = byte[0];
  }
  const auto window =
      static_cast<std::size_t>(std::min<int64_t>(size, int64_t{dbf_record_length(table)} + 1));
  facts.tail_offset = size - static_cast<int64_t>(window);
  facts.tail = read_bytes(data.get(), facts.tail_offset, window);

  if (has_memo_fields(table)) find_memo_files(facts);
  return facts;
}

std::vector<std::string> diagnose_header(const DbfTable* table, const HeaderFacts& facts) {
  Findings findings;
  if (!facts.readable) {
    findings.push_back("the table file cannot be read again for the check");
    return findings;
  }
  const uint8_t version = file_version(table, facts);
  check_version(version, findings);
  check_date(table, findings);
  check_header_fits(table, facts, findings);
  // Read in the III/IV layout, a dBASE 7 header's descriptors are not its fields.
  if (!is_dbase7(version)) {
    check_terminator(table, facts, version, findings);
    check_fields(table, findings);
    check_record_length(table, findings);
    check_memo_file(table, facts, version, findings);
  }
  check_records_and_end(table, facts, findings);
  return findings;
}

std::vector<std::string> diagnose_table(const DbfTable* table, const char* header_file) {
  const char* name = dbf_name(table);
  return diagnose_header(
      table, diagnose_read_facts(table, name, header_file != nullptr ? header_file : name));
}

void diagnose_print(std::FILE* out, const std::vector<std::string>& findings) {
  if (findings.empty()) {
    std::fprintf(out, "%s%s\n", kLabel, kConsistent);
    return;
  }
  for (const std::string& finding : findings) std::fprintf(out, "%s%s\n", kLabel, finding.c_str());
}
