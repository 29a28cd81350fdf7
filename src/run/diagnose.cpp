/*
 * Holds a table's header against what its file contains and turns each disagreement into a finding
 * with a code, a text and a suggested repair. It works in two stages: one function gathers header
 * bytes, a few bytes near the end of the records and the presence of memo and index files into a
 * HeaderFacts, then another runs the checks over those facts and the open handle. Memo contents
 * are the exception, checked while the facts are gathered and merged into the list later. The
 * geometry step has to come after both, because it rewrites repairs already in the list. Runs of
 * zero-byte records are collected separately, one record number at a time.
 */
#include "run/diagnose.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "memo/memo_check.h"
#include "support/helpers.h"
#include "table/dbf_format.h"
#include "table/dbf_layout.h"

namespace {

using dbf_layout::kEndOfFile;
using dbf_layout::kHeaderTerminator;

// The header documents the printed lines with these exact prefixes, so a change here has to be
// matched there.
constexpr char kLabel[] = "\t   header check: ";
constexpr char kRecordLabel[] = "\t   record check: ";
constexpr char kConsistent[] = "header consistent with the file";


// A damaged header can make every descriptor look wrong; beyond this many
// field findings one line counts the rest.
constexpr std::size_t kMaxFieldFindings = 8;
// Handed to memo_check_table as its limit; the cut at kMaxFieldFindings, by contrast, is made in
// check_fields.
constexpr std::size_t kMaxMemoPointerFindings = 8;
constexpr uint8_t kDeleteCharacter = 0x7F;
// The year byte is added to this, so a byte of 124 reads as 2024 and the highest possible year is
// 2155.
constexpr int kBaseYear = 1900;

// Only a count of exactly 1 takes the singular: 0 gives "0 records".
std::string count_text(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Bytes from 0x80 up pass, so letters of an 8-bit code page in a field name are not reported as
// damage.
bool is_printable(uint8_t byte) {
  return byte >= 0x20 && byte != kDeleteCharacter;
}

// The handle's field count can be negative; clamped to 0, it makes the loops over the fields run
// zero times.
int16_t listed_fields(const DbfTable* table) {
  return std::max(dbf_field_count(table), int16_t{0});
}

// Where the terminator belongs in the layout the table was read in.
uint32_t terminator_offset(const DbfTable* table) {
  return dbf_terminator_offset(dbf_version(table), dbf_field_count(table));
}

// Where the records end by the header's own numbers: header length 97 and 10 records of 20 bytes
// give 297. The count goes through uint32_t so that a high bit does not turn it negative, and is
// widened before the multiplication so that a large product does not wrap at 32 bits.
DbfOffset records_end(const DbfTable* table) {
  const auto count = static_cast<uint32_t>(dbf_record_count(table));
  return DbfOffset{dbf_header_length(table)} + DbfOffset{count} * dbf_record_length(table);
}

// The file's own version byte: a /V switch changes only the handle's.
uint8_t file_version(const DbfTable* table, const HeaderFacts& facts) {
  // The first header byte may come from another file when diagnose_read_facts was given one. With
  // no header bytes read, the handle's version is all there is.
  return facts.header.empty() ? dbf_version(table) : facts.header[0];
}

// Judged by the handle's version, the one the fields were read under, and not by the version byte
// in the file.
bool has_memo_fields(const DbfTable* table) {
  for (int16_t i = 0; i < listed_fields(table); ++i) {
    const FieldDesc* field = dbf_field(table, i);
    if (field != nullptr &&
        dbf_is_memo_kind(dbf_field_kind(field_type(field), field_length(field), dbf_version(table)))) {
      return true;
    }
  }
  return false;
}

// The byte at `offset` of the table's file, or -1 when the facts do not hold it.
int byte_at(const HeaderFacts& facts, DbfOffset offset, DbfOffset expected_end) {
  // Tested first because this byte was read on its own and may lie far ahead of the tail, where
  // the lookup below would give -1.
  if (offset == expected_end) return facts.byte_at_records_end;
  if (offset < facts.tail_offset) return -1;
  // The line above has ruled out a negative difference, so the cast cannot wrap. With a tail that
  // starts at 949, offset 999 is index 50.
  const auto index = static_cast<uint64_t>(offset - facts.tail_offset);
  return index < facts.tail.size() ? facts.tail[index] : -1;
}

int last_byte(const HeaderFacts& facts) {
  // Passing -1 as the expected end matches no real offset, so the byte is taken from the tail. An
  // empty file gives -1, which equals no byte value.
  return facts.file_size > 0 ? byte_at(facts, facts.file_size - 1, -1) : -1;
}

// ---- The checks, each adding its findings ----

using Findings = std::vector<Finding>;

// Callers set offset, found, expected and severity through findings.back() straight after the
// push, so nothing else may be pushed in between.
Finding finding(const char* code, std::string text, Repair repair = Repair::kNone) {
  return make_finding(code, std::move(text), repair);
}

void check_version(uint8_t version, Findings& findings) {
  // Tested before the known versions, so a dBASE 7 table gets this note whatever
  // dbf_is_known_version says of its byte.
  if (dbf_is_dbase7(version)) {
    findings.push_back(finding(
        "header.version.dbase7",
        text_of("version byte 0x%02X is dBASE 7, whose layout is read only in part: fields not "
                "checked",
                version)));
    findings.back().severity = Severity::kNote;
  } else if (!dbf_is_known_version(version)) {
    findings.push_back(finding("header.version.unknown",
                               text_of("unknown version byte 0x%02X", version),
                               Repair::kReadAsVersion));
    findings.back().offset = 0;
    findings.back().found = version;
  }
}

void check_encryption(const DbfTable* table, Findings& findings) {
  if (!dbf_is_encrypted(table)) return;
  findings.push_back(
      finding("header.encrypted",
              "prefix byte 15 marks the table encrypted: its records are ciphertext, which the "
              "record check cannot judge (a clean run refuses it)"));
  findings.back().offset = 15;
}

void check_date(const DbfTable* table, Findings& findings) {
  const std::array<uint8_t, 3> date = dbf_update_date(table);
  if (dbf_is_calendar_date(date[0], date[1], date[2])) return;
  // The raw values are printed as they stand, so bytes 99, 13, 1 show as 1999-13-01.
  findings.push_back(finding("header.date",
                             text_of("last update %d-%02u-%02u is not a calendar date",
                                     kBaseYear + date[0], unsigned{date[1]}, unsigned{date[2]}),
                             Repair::kClean));
  // Readers show the date, if at all; none fails on it.
  findings.back().severity = Severity::kNote;
  findings.back().offset = 1;
}

void check_header_fits(const DbfTable* table, const HeaderFacts& facts, Findings& findings) {
  const uint16_t length = dbf_header_length(table);
  // Equal lengths pass: a table without records may end right after its header. The finding
  // carries no repair, and diagnose_geometry leaves this case alone as well.
  if (length <= facts.file_size) return;
  findings.push_back(finding("header.length.beyond_file",
                             text_of("header length %u exceeds the file size %lld",
                                     unsigned{length}, static_cast<long long>(facts.file_size))));
  findings.back().found = length;
  findings.back().expected = facts.file_size;
}

void check_terminator(const DbfTable* table, const HeaderFacts& facts, uint8_t version,
                      Findings& findings) {
  const uint32_t at = terminator_offset(table);
  const uint16_t length = dbf_header_length(table);
  // The header must be at least one byte longer than the terminator's offset. With three 32-byte
  // descriptors after a 32-byte prefix the terminator belongs at 128, so 129 is the shortest
  // length that passes.
  if (length < at + 1) {
    findings.push_back(finding(
        "header.terminator.missing",
        text_of("header terminator missing: header length %u leaves no room at offset %lu",
                unsigned{length}, static_cast<unsigned long>(at)),
        Repair::kCleanIntoNew));
    findings.back().offset = at;
    // With no room for the terminator, the byte at that offset belongs to the records, and judging
    // it below would add a misleading second finding.
    return;
  }
  // The size test covers a file too short to supply the bytes asked for; the terminator is then
  // left unjudged.
  if (at < facts.header.size() && facts.header[at] != kHeaderTerminator) {
    findings.push_back(finding("header.terminator",
                               text_of("header terminator at offset %lu is 0x%02X, not 0x0D",
                                       static_cast<unsigned long>(at), unsigned{facts.header[at]}),
                               Repair::kClean));
    findings.back().offset = at;
    findings.back().found = facts.header[at];
    findings.back().expected = kHeaderTerminator;
    // A line feed for the carriage return is a writer's habit that readers
    // accept: they find the records by the header length.
    if (facts.header[at] == dbf_layout::kLineFeedTerminator) {
      findings.back().severity = Severity::kNote;
    }
  }
  // Checked even when the terminator byte was wrong, since the room for the backlink depends on
  // the header length alone.
  if (dbf_has_backlink(version) && length < at + 1 + dbf_layout::kBacklinkSize) {
    findings.push_back(finding(
        "header.backlink.missing",
        text_of("header length %u leaves no room for the %lu-byte backlink after offset %lu",
                unsigned{length}, static_cast<unsigned long>(dbf_layout::kBacklinkSize),
                static_cast<unsigned long>(at)),
        Repair::kTwin));
    findings.back().offset = at + 1;
  }
}

// Stricter than is_printable: a blank and bytes from 0x7F up are shown in hex, because between
// quotes they could not be told apart or might not display. 'C' stays 'C', while a blank becomes
// 0x20.
std::string type_text(char type) {
  const auto byte = static_cast<uint8_t>(type);
  if (byte > 0x20 && byte < kDeleteCharacter) return std::string("'") + type + "'";
  return text_of("0x%02X", unsigned{byte});
}

// "field 3 NAME", or "field 3" for a name that cannot be shown; the name's
// own findings go to `findings`.
std::string field_label(int16_t index, const char* name, Findings& findings) {
  // Indexes count from 0 but messages from 1, so index 2 is "field 3".
  const std::string number = "field " + std::to_string(index + 1);
  const std::string_view text(name);
  // Only the first bad byte is reported, so a garbled name costs one finding. The name is read as
  // a C string, so nothing after its first zero byte is looked at.
  const auto bad = std::find_if(text.begin(), text.end(),
                                [](char c) { return !is_printable(static_cast<uint8_t>(c)); });
  if (bad != text.end()) {
    findings.push_back(finding("field.name.unprintable",
                               text_of("%s: non-printable byte 0x%02X in the name", number.c_str(),
                                       unsigned{static_cast<uint8_t>(*bad)}),
                               Repair::kTwin));
    return number;
  }
  // True for a name of no characters as well as for one made up of blanks.
  if (text.find_first_not_of(' ') == std::string_view::npos) {
    findings.push_back(finding("field.name.empty", number + ": empty name", Repair::kTwin));
    return number;
  }
  return number + " " + std::string(text);
}

void check_fields(const DbfTable* table, Findings& findings) {
  // Collected apart from the caller's list so that the limit counts field findings alone. One
  // field can add up to three: name, type and length.
  Findings found;
  for (int16_t i = 0; i < listed_fields(table); ++i) {
    const FieldDesc* field = dbf_field(table, i);
    if (field == nullptr) continue;
    const std::string label = field_label(i, field_name(field), found);
    if (!dbf_is_known_type(field_type(field))) {
      found.push_back(finding("field.type.unknown",
                              label + ": unknown type " + type_text(field_type(field)),
                              Repair::kTwin));
      found.back().field = field_name(field);
    }
    if (field_length(field) == 0) {
      found.push_back(finding("field.length.zero", label + ": length 0", Repair::kTwin));
      found.back().field = field_name(field);
    }
  }
  // With 10 findings the first 8 are copied and the closing line reports 2 more; with 8 or fewer
  // there is no closing line.
  const std::size_t shown = std::min(found.size(), kMaxFieldFindings);
  findings.insert(findings.end(), found.begin(),
                  found.begin() + static_cast<std::ptrdiff_t>(shown));
  if (found.size() > shown) {
    findings.push_back(finding("field.more",
                               text_of("%zu more field findings not shown", found.size() - shown)));
    findings.back().severity = Severity::kNote;
  }
}

// A record length that adds up under the long-character convention is
// consistent too.
void check_record_length(const DbfTable* table, Findings& findings) {
  // Without a usable field count the sum would stay at 1, and nearly any record length would be
  // reported as wrong.
  if (dbf_field_count(table) < 0) return;
  // Both sums start at 1 for the deletion flag ahead of the fields: fields of 10 and 8 bytes make
  // a record of 19.
  DbfOffset plain = 1;
  DbfOffset extended = 1;
  for (int16_t i = 0; i < listed_fields(table); ++i) {
    const FieldDesc* field = dbf_field(table, i);
    if (field == nullptr) continue;
    plain += field_length(field);
    // Under the long-character convention the decimals byte is the high byte of a character
    // field's length. Length byte 44 with decimals byte 1 means 300, so a table with that one
    // field passes with a record length of 45 or 301.
    extended += dbf_field_length(field_type(field), field_length(field), field_decimals(field));
  }
  const uint16_t length = dbf_record_length(table);
  if (length == plain || length == extended) return;
  findings.push_back(finding("header.record_length",
                             text_of("record length %u, but 1 + the field lengths = %lld",
                                     unsigned{length}, static_cast<long long>(plain)),
                             Repair::kTwinOrCleanIntoNew));
  findings.back().found = length;
  // The plain sum is given as the expected value even when the extended one differs, in line with
  // the message text.
  findings.back().expected = plain;
  findings.back().offset = dbf_layout::is_v2(dbf_version(table)) ? dbf_layout::v2::kRecordLength
                                                                 : dbf_layout::v3::kRecordLength;
}

void check_memo_file(const DbfTable* table, const HeaderFacts& facts, uint8_t version,
                     Findings& findings) {
  if (!has_memo_fields(table)) return;
  const MemoKind kind = dbf_memo_kind(version);
  // An fpt table needs the fpt file; any other kind, MemoKind::none included, is answered by
  // dbt_found.
  if (kind == MemoKind::fpt ? facts.fpt_found : facts.dbt_found) {
    // These were prepared by check_memo_contents during the reading stage, and are merged here so
    // that they keep their place in the fixed order.
    findings.insert(findings.end(), facts.memo_findings.begin(), facts.memo_findings.end());
    return;
  }
  // A memo file that stayed behind in a copy is the common case: the way on
  // is to put it back. (/F with /M makes it an empty one, the pointers
  // cleared, where it is lost for good; no hint names that.)
  const bool none_beside = !facts.dbt_found && !facts.fpt_found && kind != MemoKind::none;
  // Putting the file back is suggested only when neither kind lies beside the table and the
  // version has a memo kind. If the other kind is there, the finding comes without a repair.
  findings.push_back(finding("memo.file.missing",
                             "memo fields, but no memo file " +
                                 dbf_memo_file_name(facts.table_file, kind) + " beside the table",
                             none_beside ? Repair::kMemoFileBack : Repair::kNone));
}

// dBASE and FoxPro refuse to open a table whose production index is missing.
// The index found is either kind, as /F judges it; the line names the one
// the table's version keeps.
void check_production_index(const HeaderFacts& facts, uint8_t version, Findings& findings) {
  // The size test has to precede the flag lookup below, which would otherwise index past a header
  // that was read short.
  if (dbf_layout::is_v2(version) || facts.header.size() <= dbf_layout::v3::kProductionMdx) return;
  // Only this one bit is looked at; other bits set in the same byte do not count as an index flag.
  if ((facts.header[dbf_layout::v3::kProductionMdx] & dbf_layout::v3::kProductionMdxBit) == 0) {
    return;
  }
  if (facts.index_found) return;
  findings.push_back(finding("header.production_index.missing",
                             "production index flag set, but no index file " +
                                 name_of_path(path_of_name(facts.table_file).stem()) +
                                 dbf_index_extension(version) + " beside the table",
                             Repair::kHeaderFix));
  findings.back().offset = dbf_layout::v3::kProductionMdx;
}

// The memo file's own check, for a table with memo fields and a memo file.
void check_memo_contents(const DbfTable* table, HeaderFacts& facts, uint8_t version) {
  const MemoKind kind = dbf_memo_kind(version);
  // The descriptors of a dBASE 7 header read in the III/IV layout are not its fields, so memo
  // pointers found through them would be meaningless.
  if (dbf_is_dbase7(version) || !has_memo_fields(table)) return;
  const std::string memo = memo_file_beside(facts.table_file, kind);
  // Leaves memo_file empty and memos at 0. The absence itself is reported by check_memo_file, from
  // the found flags.
  if (memo.empty()) return;
  facts.memo_file = memo;
  facts.memo_findings =
      memo_check_table(table, memo.c_str(), kind, kMaxMemoPointerFindings, &facts.memos);
}

// The records end where the header says when the file ends there or the
// end-of-file byte stands there (whatever follows it); otherwise the file
// holds as many whole records as fit before a final end-of-file byte.
// What follows the last whole record is judged either way.
void check_records_and_end(const DbfTable* table, const HeaderFacts& facts, Findings& findings) {
  // Signed 64-bit arithmetic from here on: size minus header can be negative, and a product of
  // count and length can exceed 32 bits.
  const DbfOffset size = facts.file_size;
  const DbfOffset header = dbf_header_length(table);
  const DbfOffset length = dbf_record_length(table);
  const DbfOffset count = static_cast<uint32_t>(dbf_record_count(table));
  if (length == 0) {
    // An empty table with at most one byte after its header, the room of an end-of-file byte, is
    // accepted in silence.
    if (count != 0 || size - header > 1) {
      findings.push_back(finding(
          "header.record_length.zero",
          text_of("record length 0, but the header counts %s and the file holds %lld bytes after "
                  "the header",
                  count_text(count, "record", "records").c_str(),
                  static_cast<long long>(std::max<DbfOffset>(size - header, 0))),
          Repair::kTwin));
    }
    // With length 0 no record position can be worked out, so the checks below are skipped whether
    // or not something was reported.
    return;
  }
  // check_header_fits has already reported this, and no records can be located in such a file.
  if (size < header) return;
  const DbfOffset expected_end = records_end(table);
  DbfOffset whole = count;
  // Take header 97, length 20 and count 10, so an expected end of 297. A size of 297 fits, and so
  // does 400 with 0x1A at 297; a size of 358 without 0x1A there does not.
  const bool count_fits =
      expected_end == size || (expected_end < size && facts.byte_at_records_end == kEndOfFile);
  if (!count_fits) {
    // In the example, a size of 358 with a final 0x1A leaves 260 bytes, or 13 whole records. A
    // size of 305 still gives 10: the count then stands, and the 8 bytes left over are judged
    // below.
    whole = dbf_whole_records(size, header, length, last_byte(facts) == kEndOfFile);
    if (whole != count) {
      findings.push_back(finding("header.record_count",
                                 text_of("record count %lld, but the file holds %s",
                                         static_cast<long long>(count),
                                         count_text(whole, "whole record", "whole records").c_str()),
                                 Repair::kRecount));
      findings.back().found = count;
      findings.back().expected = whole;
      findings.back().offset = dbf_layout::is_v2(dbf_version(table)) ? dbf_layout::v2::kRecordCount
                                                                     : dbf_layout::v3::kRecordCount;
    }
  }
  // If the count did not fit, at most one record length of bytes follows this point, so the byte
  // here lies within the tail of record length + 1 bytes. If it did fit, this is the expected end,
  // whose byte was read separately.
  const DbfOffset end = header + whole * length;
  const DbfOffset rest = size - end;
  // Without a single whole record there is nothing to carry over into a new table, so no repair is
  // offered.
  const Repair repair = whole > 0 ? Repair::kCleanIntoNew : Repair::kNone;
  if (rest == 0) {
    findings.push_back(finding("records.eof.missing",
                               text_of("end-of-file byte 0x1A missing: the file ends at offset %lld",
                                       static_cast<long long>(end)),
                               repair));
  } else if (byte_at(facts, end, expected_end) != kEndOfFile) {
    findings.push_back(
        finding("records.eof.buried",
                text_of("end-of-file byte 0x1A missing: %s of other data from offset %lld",
                        count_text(rest, "byte", "bytes").c_str(), static_cast<long long>(end)),
                repair));
  } else if (rest > 1) {
    // The end-of-file byte is itself part of the rest, hence the minus 1.
    findings.push_back(finding("records.after_eof",
                               text_of("%s after the end-of-file byte 0x1A at offset %lld",
                                       count_text(rest - 1, "byte", "bytes").c_str(),
                                       static_cast<long long>(end)),
                               repair));
  } else {
    // Exactly one byte, and it is 0x1A: the regular ending. The return is essential, as the lines
    // below change the last finding, which here would belong to another check or not exist at all.
    return;
  }
  // Readers take the header's count of records: what follows them, or a
  // missing end-of-file byte, is what many writers leave and none fails on.
  findings.back().severity = Severity::kNote;
  // Shared by the three endings above, each of which has just pushed its finding.
  findings.back().offset = end;
}

}  // namespace


HeaderFacts diagnose_read_facts(const DbfTable* table, const char* table_file,
                                const char* header_file) {
  // Starts out unreadable, so the early return below hands back facts that diagnose_header turns
  // into a single finding.
  HeaderFacts facts;
  facts.table_file = table_file;
  const DbfOffset size = dbf_file_size(table);
  if (!dbf_is_open(table) || size < 0) return facts;
  facts.readable = true;
  facts.file_size = size;

  // The larger of the two is read because a header length that is too small must not hide the
  // terminator: a stated 97 with the terminator at 128 still reads 129 bytes.
  const std::size_t wanted =
      std::max<std::size_t>(dbf_header_length(table), terminator_offset(table) + 1);
  // The null test comes first because a string_view cannot be built from a null pointer. The names
  // are compared as text, so another spelling of the same path is opened by name instead of being
  // read through the handle.
  if (header_file == nullptr || std::string_view(header_file) == table_file) {
    facts.header = dbf_file_bytes(table, 0, wanted);
  } else {
    facts.header = dbf_named_file_bytes(header_file, 0, wanted);
  }

  // When the records end at or beyond the end of the file there is no such byte, and the fact
  // keeps its -1, as it does if the read fails.
  if (const DbfOffset end = records_end(table); end < size) {
    const std::vector<uint8_t> byte = dbf_file_bytes(table, end, 1);
    if (byte.size() == 1) facts.byte_at_records_end = byte[0];
  }
  // One byte more than a record, to hold a partial last record together with a final end-of-file
  // byte. A file of 1000 bytes with records of 50 gives 51 bytes from offset 949; a smaller file
  // is taken whole.
  const auto window =
      static_cast<std::size_t>(std::min<DbfOffset>(size, DbfOffset{dbf_record_length(table)} + 1));
  facts.tail_offset = size - static_cast<DbfOffset>(window);
  facts.tail = dbf_file_bytes(table, facts.tail_offset, window);

  // Without memo fields both flags stay false, and check_memo_file returns before it looks at
  // them.
  if (has_memo_fields(table)) {
    facts.dbt_found = dbf_memo_file_exists(facts.table_file, MemoKind::dbt3);
    facts.fpt_found = dbf_memo_file_exists(facts.table_file, MemoKind::fpt);
  }
  // Has to follow the reading of the header bytes, since the version comes from the first of them.
  const uint8_t version = file_version(table, facts);
  facts.index_found = dbf_index_file_exists(facts.table_file);
  check_memo_contents(table, facts, version);
  return facts;
}

std::vector<Finding> diagnose_header(const DbfTable* table, const HeaderFacts& facts) {
  Findings findings;
  if (!facts.readable) {
    findings.push_back(finding("table.unreadable", "the table file cannot be read again for the check"));
    return findings;
  }
  const uint8_t version = file_version(table, facts);
  // The order of the calls is the order of the findings, which callers are promised to be fixed.
  check_version(version, findings);
  check_encryption(table, findings);
  check_date(table, findings);
  check_header_fits(table, facts, findings);
  // Read in the III/IV layout, a dBASE 7 header's descriptors are not its fields.
  if (!dbf_is_dbase7(version)) {
    check_terminator(table, facts, version, findings);
    check_fields(table, findings);
    check_record_length(table, findings);
    check_memo_file(table, facts, version, findings);
  }
  // Run for dBASE 7 as well: this check and the next use header values and file sizes, not the
  // field descriptors.
  check_production_index(facts, version, findings);
  check_records_and_end(table, facts, findings);
  return findings;
}

void diagnose_geometry(const DbfGeometry& geometry, std::vector<Finding>& findings) {
  // A header length beyond the file misplaces nothing a clean run would harm.
  // A text-mode transfer has findings of its own (run/header_fix.h).
  if (geometry.misplaced == Misplacement::kNone ||
      geometry.misplaced == Misplacement::kHeaderBeyondFile ||
      geometry.misplaced == Misplacement::kTextTransfer) {
    return;
  }
  // Every repair that would go through a clean run of the header as it
  // stands goes through the header worked out from the file instead.
  for (Finding& f : findings) {
    switch (f.repair) {
      case Repair::kRecount:
      case Repair::kCleanIntoNew:
      case Repair::kClean:
      case Repair::kReadAsVersion:
        f.repair = Repair::kHeaderFix;
        break;
      case Repair::kTwinOrCleanIntoNew:
        // The twin remains a valid way on here, so only the clean-run half of the choice is
        // replaced.
        f.repair = Repair::kHeaderFixOrTwin;
        break;
      default:
        break;
    }
  }
  const unsigned stated = geometry.stated_header_length;
  const auto start = static_cast<unsigned long>(geometry.records_start);
  // For example, a stated length of 97 with descriptors that end at 128 gives found 97 and
  // expected 128.
  if (geometry.misplaced == Misplacement::kHeaderInsideDescriptors) {
    Finding f = finding("header.length.inside_descriptors",
                        text_of("header length %u ends inside the field descriptors, which end "
                                "at offset %lu",
                                stated, static_cast<unsigned long>(geometry.descriptors_end)),
                        Repair::kHeaderFix);
    f.found = stated;
    f.expected = static_cast<int64_t>(geometry.descriptors_end);
    // Put at the front because it explains where the records are, which the findings after it
    // depend on.
    findings.insert(findings.begin(), std::move(f));
  } else if (geometry.misplaced == Misplacement::kRecordsElsewhere) {
    Finding f = finding("records.start.elsewhere",
                        text_of("the deletion flags fall on blank or '*' with the records from "
                                "offset %lu, not from the header length %u",
                                start, stated),
                        Repair::kHeaderFix);
    f.found = stated;
    f.expected = static_cast<int64_t>(geometry.records_start);
    findings.insert(findings.begin(), std::move(f));
  }
}

std::vector<Finding> diagnose_table(const DbfTable* table, const char* header_file) {
  const char* name = dbf_name(table);
  // A null header_file becomes the table's own name, which diagnose_read_facts recognises as equal
  // and reads through the handle.
  return diagnose_header(
      table, diagnose_read_facts(table, name, header_file != nullptr ? header_file : name));
}

void diagnose_print(std::FILE* out, const std::vector<std::string>& findings) {
  // An empty list still prints a line, so the reader can tell a check without findings from one
  // that did not run.
  if (findings.empty()) {
    std::fprintf(out, "%s%s\n", kLabel, kConsistent);
    return;
  }
  for (const std::string& finding : findings) std::fprintf(out, "%s%s\n", kLabel, finding.c_str());
}

// Numbers must arrive in ascending order, each once: a repeated number would open a new run.
// Adding 5, 6, 7 and 12 makes two runs, 5 to 7 and 12 alone.
void ZeroRecordRuns::add(int64_t number) {
  if (runs_ > 0 && number == last_ + 1) {
    // The last shown run grows only if it is the current one. Once kMaxShown runs are stored,
    // later runs are merely counted; without this test, record 51 after a hidden run at 50 would
    // stretch the eighth shown run.
    if (!shown_.empty() && shown_.back().last == last_) shown_.back().last = number;
  } else {
    // Counts hidden runs too, so the number left out can be worked out in findings().
    ++runs_;
    if (shown_.size() < kMaxShown) shown_.push_back({number, number});
  }
  last_ = number;
}

std::vector<Finding> ZeroRecordRuns::findings() const {
  std::vector<Finding> found;
  for (const Run& run : shown_) {
    std::string text;
    if (run.first == run.last) {
      text = text_of("record %lld holds nothing but zero bytes", static_cast<long long>(run.first));
    } else {
      text = text_of("records %lld to %lld hold nothing but zero bytes",
                     static_cast<long long>(run.first), static_cast<long long>(run.last));
    }
    found.push_back(finding("records.zero", std::move(text), Repair::kClean));
    found.back().record = run.first;
    // The length of the run in records: 5 to 7 gives 3.
    found.back().found = run.last - run.first + 1;
  }
  // With 10 runs counted and 8 stored, this is 2.
  const auto hidden = runs_ - static_cast<int64_t>(shown_.size());
  if (hidden > 0) {
    found.push_back(finding("records.zero.more",
                            count_text(hidden, "more run", "more runs") +
                                " of zero-byte records not shown",
                            Repair::kClean));
    // Here found counts runs, not records as in the findings above; the lengths of hidden runs are
    // not kept.
    found.back().found = hidden;
  }
  return found;
}

// Unlike diagnose_print, prints nothing for an empty list.
void diagnose_print_records(std::FILE* out, const std::vector<std::string>& findings) {
  for (const std::string& finding : findings) {
    std::fprintf(out, "%s%s\n", kRecordLabel, finding.c_str());
  }
}
