/*
 * Works out how to mend a damaged table header and says what would change, without writing
 * anything itself. A table is first judged (where its records start, how long and how many they
 * are), then facts from outside the header are gathered: memo and index files beside it, today's
 * date, a count given by the caller. The plan puts both into one DbfHeaderFix holding each old
 * value next to its new one. The findings, text lines, notes and the yes-or-no test read only that
 * plan, so they need it finished first. An unfamiliar version byte is worked out from the field
 * types and memo files.
 */
#include "table/dbf_header_fix.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "support/helpers.h"
#include "table/dbf_format.h"
#include "table/dbf_internal.h"
#include "table/dbf_text_view.h"

using namespace dbf_layout;

namespace {

constexpr int kBaseYear = 1900;

// Prints the bytes unchecked, so a finding can show an impossible date as it stood: {124, 13, 40}
// becomes 2024-13-40.
std::string date_text(const std::array<uint8_t, 3>& date) {
  return text_of("%d-%02u-%02u", kBaseYear + date[0], unsigned{date[1]}, unsigned{date[2]});
}

// Bytes beyond a header cut short read as 0 instead of running past the span.
std::array<uint8_t, 3> stored_date(std::span<const uint8_t> header, bool v2) {
  const auto at = [&](std::size_t i) -> uint8_t { return i < header.size() ? header[i] : 0; };
  if (v2) return {at(v2::kYear), at(v2::kMonth), at(v2::kDay)};
  return {at(v3::kYear), at(v3::kMonth), at(v3::kDay)};
}

}  // namespace

// Gives 0 where there is no memo kind. The calls below pass a .dbt content only after checking
// that it is dbt3 or dbt4, so that 0 never ends up as a version byte.
uint8_t dbf_memo_version(MemoKind kind) {
  switch (kind) {
    case MemoKind::dbt3: return kVersion3Memo;
    case MemoKind::dbt4: return kVersion4Memo;
    case MemoKind::fpt: return kVersion7Memo;
    case MemoKind::none: break;
  }
  return 0;
}

namespace {

// Autoincrement is left out on purpose: dbf_version_facts lets that flag stand only when one of
// these four marks is there too, so it adds no evidence of its own.
bool foxpro_marks(const DbfVersionFacts& f) {
  return f.binary_pointers || f.foxpro_types || f.varying_types || f.backlink;
}

// A known version byte, given back the version of the memo file beside the
// table where its own kind of memo file is not there (see the header).
uint8_t known_version_repaired(uint8_t version, const DbfVersionFacts& f) {
  const bool plain = version == kVersion3 || version == kVersion3Memo ||
                     version == kVersion4Memo || version == kVersion7Memo;
  // Without memo fields a memo file beside the table says nothing about its version, and with
  // FoxPro marks the plain dBASE versions are no answer. Either way the byte stays.
  if (!plain || !f.memo_fields || foxpro_marks(f)) return version;
  const MemoKind own = dbf_memo_kind(version);
  // A known byte is overruled only by a memo file whose kind was read from an actual memo. That
  // the file exists, or what it otherwise seems to hold, is not enough.
  const bool dbt_shown = f.dbt_found && f.dbt_content_from_a_memo &&
                         (f.dbt_content == MemoKind::dbt3 || f.dbt_content == MemoKind::dbt4);
  const bool fpt_shown = f.fpt_found && f.fpt_content_from_a_memo && f.fpt_content == MemoKind::fpt;
  if (own == MemoKind::fpt) {
    if (f.fpt_found) return version;  // its own file, whatever it shows
    return dbt_shown ? dbf_memo_version(f.dbt_content) : version;
  }
  if (own != MemoKind::none && f.dbt_found) {
    // A .dbt of the other dBASE layout: the layout decides, not the name.
    return dbt_shown ? dbf_memo_version(f.dbt_content) : version;
  }
  // Reached when the version has no memo kind of its own, or expects a .dbt that is not there. If
  // both files show a memo, the .dbt wins because it is asked first.
  if (dbt_shown) return dbf_memo_version(f.dbt_content);
  if (fpt_shown) return kVersion7Memo;
  return version;
}

}  // namespace

// The order of the tests matters: dBASE 7 is returned untouched, a known byte changes only on
// strong evidence, and only an unknown byte is built up from the facts. An unknown 0x07 over a
// table with no memo fields and no FoxPro marks becomes kVersion3.
uint8_t dbf_repaired_version(uint8_t version, const DbfVersionFacts& f) {
  if (dbf_is_dbase7(version)) return version;
  if (dbf_is_known_version(version)) return known_version_repaired(version, f);
  if (foxpro_marks(f)) {
    // Varying types are asked about before autoincrement, so a table with both gets the Varchar
    // version.
    if (f.varying_types) return kVersionVisualFoxProVarchar;
    return f.autoincrement ? kVersionVisualFoxProAutoIncrement : kVersionVisualFoxPro;
  }
  if (!f.memo_fields) return kVersion3;
  // There is no trustworthy byte to keep here, so the content of a memo file counts even if it was
  // not read from a memo.
  if (f.dbt_content == MemoKind::dbt4) return kVersion4Memo;
  if (f.dbt_content == MemoKind::dbt3) return kVersion3Memo;
  if (f.fpt_content == MemoKind::fpt) return kVersion7Memo;
  // No content helped, so the file names decide: a lone .fpt gives kVersion7Memo, while both files
  // or neither give kVersion3Memo.
  return f.fpt_found && !f.dbt_found ? kVersion7Memo : kVersion3Memo;
}

// Old values come from what the header states, new ones from the judgement and the count. Wherever
// a pair is equal there is nothing to change, which is what dbf_header_fix_changes and the
// findings test for.
DbfHeaderFix dbf_plan_header_fix(const DbfGeometry& geometry, const DbfRecordSpan& span,
                                 std::span<const uint8_t> header, const DbfFixContext& context) {
  DbfHeaderFix fix;
  fix.v2 = is_v2(geometry.version);
  fix.version = geometry.version;
  fix.header_length = geometry.stated_header_length;
  fix.record_length = geometry.stated_record_length;
  fix.record_count = geometry.stated_record_count;
  fix.field_count = geometry.field_count;
  fix.memo_fields = context.memo_fields;
  fix.today = context.today;
  fix.date = stored_date(header, fix.v2);

  // A given count replaces the counted one. The partial bytes belong to the counted last record,
  // so they are dropped with it, and no end-of-file byte is planned below either.
  fix.new_record_count =
      context.given_count >= 0 ? context.given_count : span.record_count;
  fix.partial_bytes = context.given_count >= 0 ? 0 : span.partial_bytes;
  fix.eof_offset = span.eof_offset;
  // In place the end-of-file byte goes after the records, never over other
  // data that stands there.
  if (span.eof_offset < 0 && span.other_bytes == 0 && context.given_count < 0) {
    // With records from 161, length 39 and 5 records the byte goes to 161 + 5 * 39 = 356. A
    // partial last record is already in the count, so 6 records put it at 395, behind the
    // blank-filled one.
    fix.eof_added = true;
    fix.eof_offset =
        int64_t{geometry.records_start} + int64_t{span.record_count} * geometry.record_length;
  }
  // The fixed dBASE II header keeps everything else as it stands.
  fix.new_version = fix.version;
  fix.new_header_length = fix.header_length;
  fix.new_record_length = fix.record_length;
  fix.terminator_offset = geometry.descriptors_end;
  fix.terminator = geometry.terminator;
  if (fix.v2) return fix;

  fix.new_version = dbf_repaired_version(fix.version, dbf_version_facts(geometry, header, context));
  fix.transfer = geometry.transfer;
  fix.transfer_places = geometry.transfer_places;
  fix.joined_offset = span.joined_offset;
  fix.joined_version = span.joined_version;
  // A second table starts where the records end, with no end-of-file byte between. An added 0x1A
  // would land on that table's first byte, so the addition planned above is withdrawn.
  fix.joined_at_records_end = span.joined_offset >= 0 && span.eof_offset < 0;
  if (fix.joined_at_records_end) fix.eof_added = false;
  fix.new_header_length = static_cast<uint16_t>(geometry.records_start);
  fix.new_record_length = geometry.record_length;
  fix.date_invalid = !dbf_is_calendar_date(fix.date[0], fix.date[1], fix.date[2]);
  const bool indexed = v3::kProductionMdx < header.size() && (header[v3::kProductionMdx] & 1) != 0;
  // The flag goes when the index file is absent or cannot be used; index_unusable then tells the
  // two apart for the finding's text.
  fix.index_flag_cleared = indexed && (!context.index_found || context.index_unusable);
  fix.index_unusable = fix.index_flag_cleared && context.index_found;
  // Asks the repaired version, not the stored one, so a byte corrected above is not reported as
  // lacking the memo file of its old kind.
  const MemoKind memo = dbf_memo_kind(fix.new_version);
  // With a memo file of the other kind beside it, the memos may well be there
  // (and the version byte wrong): no pointer is cleared on a guess.
  const bool none_found = !context.dbt_found && !context.fpt_found;
  // Only one of the two is set. memo_lost is a change and shows up in the findings; memo_missing
  // changes nothing and is only told by dbf_header_fix_notes.
  if (context.memo_fields && memo != MemoKind::none && none_found) {
    (context.clear_lost_memo ? fix.memo_lost : fix.memo_missing) = memo;
  }
  return fix;
}

// Has to keep step with the findings: a new kind of change must be added in both. They differ on a
// second table that follows an end-of-file byte, which gets a finding but is no reason to rewrite
// the header.
bool dbf_header_fix_changes(const DbfHeaderFix& fix) {
  return fix.transfer != DbfTransfer::kNone || fix.joined_at_records_end ||
         fix.new_version != fix.version || fix.new_header_length != fix.header_length ||
         fix.new_record_length != fix.record_length || fix.new_record_count != fix.record_count ||
         fix.date_invalid || (!fix.v2 && fix.terminator != kHeaderTerminator) || fix.eof_added ||
         fix.partial_bytes > 0 || fix.index_flag_cleared || fix.memo_lost != MemoKind::none;
}

std::vector<Finding> dbf_header_fix_findings(const DbfHeaderFix& fix) {
  std::vector<Finding> changes;
  // Each change a finding of its own kind: what it was, and what it becomes.
  const auto change = [&changes](const char* code, std::string text,
                                 std::optional<int64_t> was = std::nullopt,
                                 std::optional<int64_t> becomes = std::nullopt) {
    Finding f = make_finding(code, std::move(text), Repair::kHeaderFix);
    f.found = was;
    f.expected = becomes;
    changes.push_back(std::move(f));
  };
  if (fix.transfer != DbfTransfer::kNone) {
    change("header_fix.transfer",
           text_of("text-mode transfer (%s) -> undone at %zu %s", dbf_transfer_text(fix.transfer),
                   fix.transfer_places, fix.transfer_places == 1 ? "place" : "places"));
  }
  if (fix.new_version != fix.version) {
    change("header_fix.version",
           text_of("version byte 0x%02X -> 0x%02X", unsigned{fix.version}, unsigned{fix.new_version}),
           fix.version, fix.new_version);
  }
  if (fix.new_header_length != fix.header_length) {
    change("header_fix.header_length",
           text_of("header length %u -> %u", unsigned{fix.header_length},
                   unsigned{fix.new_header_length}),
           fix.header_length, fix.new_header_length);
  }
  if (fix.new_record_length != fix.record_length) {
    change("header_fix.record_length",
           text_of("record length %u -> %u", unsigned{fix.record_length},
                   unsigned{fix.new_record_length}),
           fix.record_length, fix.new_record_length);
  }
  if (fix.new_record_count != int64_t{fix.record_count}) {
    change("header_fix.record_count",
           text_of("record count %lu -> %lld", static_cast<unsigned long>(fix.record_count),
                   static_cast<long long>(fix.new_record_count)),
           int64_t{fix.record_count}, fix.new_record_count);
  }
  if (fix.date_invalid) {
    change("header_fix.date", "last update " + date_text(fix.date) + " -> " + date_text(fix.today));
  }
  if (!fix.v2 && fix.terminator != kHeaderTerminator) {
    const std::string was =
        fix.terminator < 0 ? std::string("none") : text_of("0x%02X", unsigned(fix.terminator));
    change("header_fix.terminator",
           text_of("header terminator at offset %lu %s -> 0x0D",
                   static_cast<unsigned long>(fix.terminator_offset), was.c_str()));
    // The offset goes on the finding just added, so this must directly follow its change() call.
    // The same holds for the record and offsets set below.
    changes.back().offset = fix.terminator_offset;
  }
  if (fix.partial_bytes > 0) {
    change("header_fix.partial_record",
           text_of("partial last record %lld (%lu of %u bytes) -> blank-filled",
                   static_cast<long long>(fix.new_record_count),
                   static_cast<unsigned long>(fix.partial_bytes), unsigned{fix.new_record_length}));
    // Counted from 1: with 6 records the partial one is record 6, where dbf_partial_record gives
    // the index 5.
    changes.back().record = fix.new_record_count;
  }
  if (fix.eof_added) {
    change("header_fix.eof", text_of("end-of-file byte 0x1A -> added at offset %lld",
                                     static_cast<long long>(fix.eof_offset)));
    changes.back().offset = fix.eof_offset;
  }
  if (fix.joined_offset >= 0) {
    change("header_fix.joined_table",
           text_of("second table (version byte 0x%02X) at offset %lld -> not counted",
                   unsigned{fix.joined_version}, static_cast<long long>(fix.joined_offset)));
    changes.back().offset = fix.joined_offset;
  }
  if (fix.index_flag_cleared) {
    change("header_fix.index_flag",
           fix.index_unusable
               ? "production index flag YES -> NO: its index file is damaged beyond reading"
               : "production index flag YES -> NO: no index file beside the table");
  }
  if (fix.memo_lost != MemoKind::none) {
    // A negative memo_pointers means that no number is known, so the text leaves it out. The plan
    // does not fill this field in.
    change("header_fix.memo_created",
           fix.memo_pointers < 0
               ? text_of("memo file none -> an empty %s, memo pointers cleared",
                         dbf_memo_extension(fix.memo_lost))
               : text_of("memo file none -> an empty %s, %lld memo %s cleared",
                         dbf_memo_extension(fix.memo_lost),
                         static_cast<long long>(fix.memo_pointers),
                         fix.memo_pointers == 1 ? "pointer" : "pointers"));
  }
  return changes;
}

std::vector<std::string> dbf_header_fix_lines(const DbfHeaderFix& fix) {
  std::vector<std::string> lines;
  for (const Finding& change : dbf_header_fix_findings(fix)) lines.push_back(change.text);
  return lines;
}

std::vector<std::string> dbf_header_fix_notes(const DbfHeaderFix& fix) {
  if (fix.memo_missing == MemoKind::none) return {};
  const char* extension = dbf_memo_extension(fix.memo_missing);
  if (fix.memo_pointers < 0) {
    return {text_of("memo file none -> none: the memo pointers kept (with /M: an empty %s, the "
                    "pointers cleared)",
                    extension)};
  }
  return {text_of("memo file none -> none: %lld memo %s kept (with /M: an empty %s, the "
                  "pointers cleared)",
                  static_cast<long long>(fix.memo_pointers),
                  fix.memo_pointers == 1 ? "pointer" : "pointers", extension)};
}

// The index from 0 of the record to blank-fill, or -1 if the last record is whole.
int64_t dbf_partial_record(const DbfHeaderFix& fix) {
  return fix.partial_bytes > 0 ? fix.new_record_count - 1 : -1;
}

// ---- On an open table ----

namespace {

bool has_memo_fields(const DbfGeometry& g, std::span<const uint8_t> header) {
  const bool v2 = is_v2(g.version);
  for (int16_t i = 0; i < g.field_count; ++i) {
    const std::size_t at = descriptor_offset(g.version, i);
    const std::size_t type = at + (v2 ? v2::kFieldType : v3::kFieldType);
    const std::size_t length = at + (v2 ? v2::kFieldLength : v3::kFieldLength);
    // The length byte lies after the type byte in both layouts, so this one test keeps both reads
    // inside the header. Descriptors cut off are not looked at.
    if (length >= header.size()) break;
    const FieldKind kind =
        dbf_field_kind(static_cast<char>(header[type]), header[length], g.version);
    if (dbf_is_memo_kind(kind)) return true;
  }
  return false;
}

constexpr std::size_t kFieldFlags = 18;  // Visual FoxPro: the field's flags
constexpr uint8_t kAutoIncrementFlag = 0x08;
constexpr uint8_t kFoxProDoubleLength = 8;

// dBASE II stores the count in 2 bytes, later versions in 4. The array starts zeroed, so the bytes
// 09 00 read as 9 either way, and bytes that cannot be read count as 0.
uint32_t stated_count_of(const DbfByteReader& read, uint8_t version) {
  std::array<uint8_t, 4> count{};
  const bool v2 = is_v2(version);
  read(static_cast<int64_t>(v2 ? v2::kRecordCount : v3::kRecordCount), count.data(), v2 ? 2 : 4);
  return get_le32(count.data());
}

std::array<uint8_t, 3> today_or_zero() {
  const std::optional<CalendarDay> today = local_today();
  if (!today) return {};
  return {static_cast<uint8_t>(today->years_since_1900), static_cast<uint8_t>(today->month),
          static_cast<uint8_t>(today->day)};
}

}  // namespace

DbfVersionFacts dbf_version_facts(const DbfGeometry& g, std::span<const uint8_t> header,
                                  const DbfFixContext& context) {
  DbfVersionFacts f;
  f.memo_fields = context.memo_fields;
  f.dbt_found = context.dbt_found;
  f.fpt_found = context.fpt_found;
  f.dbt_content = context.dbt_content;
  f.fpt_content = context.fpt_content;
  f.dbt_content_from_a_memo = context.dbt_content_from_a_memo;
  f.fpt_content_from_a_memo = context.fpt_content_from_a_memo;
  // The backlink is 263 bytes and is found by distance alone. With the terminator at 160, records
  // at 160 + 1 + 263 = 424 show it. The second form is for writers that count the terminator into
  // the 263 bytes, which puts the records one byte earlier.
  f.backlink =
      g.records_start == g.descriptors_end + 1 + kBacklinkSize ||
      (g.terminator == kHeaderTerminator && g.records_start == g.descriptors_end + kBacklinkSize);
  if (is_v2(g.version)) return f;
  for (int16_t i = 0; i < g.field_count; ++i) {
    const std::size_t at = descriptor_offset(g.version, i);
    // The whole descriptor has to be there, which also covers the flags byte read at its offset
    // 18.
    if (at + v3::kDescriptorSize > header.size()) break;
    const char type = static_cast<char>(header[at + v3::kFieldType]);
    const uint8_t length = header[at + v3::kFieldLength];
    const FieldKind kind = dbf_field_kind(type, length, g.version);
    f.binary_pointers = f.binary_pointers || kind == FieldKind::memo_binary;
    f.varying_types = f.varying_types || type == 'V' || type == 'Q' || type == 'W';
    f.foxpro_types = f.foxpro_types || type == 'I' || type == 'T' || type == 'Y' || type == '@' ||
                     type == '+' || type == '0' || (type == 'B' && length == kFoxProDoubleLength);
    // Gathered as it stands and weighed only after the loop, because the field that marks the
    // table as FoxPro's may come after the one with the flag.
    f.autoincrement = f.autoincrement || (header[at + kFieldFlags] & kAutoIncrementFlag) != 0;
  }
  // The flags byte means something only in Visual FoxPro's descriptors.
  f.autoincrement =
      f.autoincrement && (f.binary_pointers || f.foxpro_types || f.varying_types || f.backlink);
  return f;
}

// The reader keeps only the pointer, so the table must outlive it and any view reader built on top
// of it.
DbfByteReader dbf_table_reader(const DbfTable* table) {
  return [table](int64_t offset, uint8_t* out, std::size_t count) -> std::size_t {
    return dbf_read_at(table, offset, out, count);
  };
}

// With header_file, the descriptors come from another table's header (a twin) while size and
// records are still this table's. The span keeps its defaults if no count is asked for, or if the
// judgement gives nothing to count by.
DbfJudgement dbf_judge_table(const DbfTable* table, const char* header_file, bool count) {
  DbfJudgement j;
  DbfByteReader read = dbf_table_reader(table);
  DbfOffset size = dbf_file_size(table);
  j.header = header_file == nullptr ? dbf_file_bytes(table, 0, kGeometryHeaderBytes)
                                    : dbf_named_file_bytes(header_file, 0, kGeometryHeaderBytes);
  j.geometry = dbf_judge_geometry(j.header, dbf_version(table), size, read,
                                  header_file == nullptr ? &j.view : nullptr);
  if (j.view != nullptr) {
    // From here on the table is the one the view shows.
    read = dbf_view_reader(j.view, read);
    size = j.view->size();
    // The header is read again through the view, so that its offsets match the geometry just
    // judged. It is made full size for the read, then cut to the bytes that came.
    j.header.resize(kGeometryHeaderBytes);
    j.header.resize(read(0, j.header.data(), j.header.size()));
  }
  // A twin's descriptors stand whatever the judge made of them on this file.
  const bool refused = j.geometry.refusal != DbfRefusal::kNone && header_file == nullptr;
  if (!count || !j.geometry.judged || j.geometry.no_descriptors || refused) return j;
  // A twin's record count describes the twin, so the count is taken from this table's own header
  // bytes.
  const uint32_t stated = header_file == nullptr ? j.geometry.stated_record_count
                                                 : stated_count_of(read, j.geometry.version);
  j.span =
      dbf_count_records(j.geometry.records_start, j.geometry.record_length, stated, size, read);
  return j;
}

// Looks only at which files exist. What the memo files contain, whether the index is usable and
// whether lost memos may be cleared are not set here.
DbfFixContext dbf_fix_context(const DbfTable* table, const DbfGeometry& geometry,
                              std::span<const uint8_t> header, int64_t given_count) {
  DbfFixContext c;
  const char* name = dbf_name(table);
  c.memo_fields = has_memo_fields(geometry, header);
  // One lookup serves both .dbt layouts; dbt_content is what tells them apart.
  c.dbt_found = c.memo_fields && dbf_memo_file_exists(name, MemoKind::dbt3);
  c.fpt_found = c.memo_fields && dbf_memo_file_exists(name, MemoKind::fpt);
  c.index_found = dbf_index_file_exists(name);
  c.given_count = given_count;
  c.today = today_or_zero();
  return c;
}
