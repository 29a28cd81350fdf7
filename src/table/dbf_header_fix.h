// The header worked out from the file (/F): each value as the header states
// it and as the file bears it out, the lines that tell the changes, and the
// handle made to read the table that way.
//
// Worked out: the version byte (an unknown one becomes a known one), the
// header length (where the records really start), the record length, the
// record count (records up to the end-of-file byte, a partial last one
// included), a date that is no calendar date, the terminator, the
// end-of-file byte, the production index flag when no index file lies
// beside the table (or, asked, when the one there is damaged beyond
// reading), and a memo file that memo fields need but that is not
// there (created empty by the run, the pointers cleared). The dBASE II
// header is fixed: there only the count, the end-of-file byte and a partial
// last record are worked out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/finding.h"
#include "table/dbf_geometry.h"
#include "table/dbf_table.h"

// What lies beside the table, and what the run says besides.
struct DbfFixContext {
  bool memo_fields = false;  // the descriptors hold fields whose values are in a memo file
  bool dbt_found = false;    // a memo file of either kind of the table's name beside it
  bool fpt_found = false;
  // The layout each of them shows by its own bytes (memo/memo_kind.h);
  // MemoKind::none when it is not there or shows none.
  MemoKind dbt_content = MemoKind::none;
  MemoKind fpt_content = MemoKind::none;
  // The layout was shown by a memo's block, not by the header alone.
  bool dbt_content_from_a_memo = false;
  bool fpt_content_from_a_memo = false;
  bool index_found = false;        // an .mdx or .cdx of the table's name beside it
  // The production index beside the table is damaged beyond reading and
  // the run was asked to clear the flag for it (the index room judges it).
  bool index_unusable = false;
  int64_t given_count = -1;        // /R x: the count stands; -1 when none was given
  // A memo file the memo fields need and that is not there is lost for good
  // (the user says so): created empty, the pointers cleared. Without it the
  // pointers stay: a memo file left behind in a copy is the common case.
  bool clear_lost_memo = false;
  std::array<uint8_t, 3> today{};  // year since 1900, month, day
};

struct DbfHeaderFix {
  bool v2 = false;
  uint8_t version = 0;
  uint8_t new_version = 0;
  uint16_t header_length = 0;
  uint16_t new_header_length = 0;
  uint16_t record_length = 0;
  uint16_t new_record_length = 0;
  uint32_t record_count = 0;
  // Worked out from the file: beyond kMaxHeaderCount, no header can hold it.
  int64_t new_record_count = 0;
  int16_t field_count = 0;
  std::array<uint8_t, 3> date{};  // as stored: year since 1900, month, day
  bool date_invalid = false;      // no calendar date: today's is written
  std::array<uint8_t, 3> today{};
  uint32_t terminator_offset = 0;
  int terminator = -1;         // the byte there; -1 beyond the file
  bool eof_added = false;      // the records end where the file does
  int64_t eof_offset = -1;     // where the end-of-file byte stands or goes
  uint32_t partial_bytes = 0;  // of the last record; 0 when it is whole
  bool index_flag_cleared = false;
  bool index_unusable = false;  // ... for an index file damaged beyond reading, not a missing one
  bool memo_fields = false;
  // The memo file the worked-out version needs, missing and none of the
  // other kind beside: memo_lost when it is to be created empty and the
  // pointers cleared, else memo_missing, the pointers kept.
  MemoKind memo_lost = MemoKind::none;
  MemoKind memo_missing = MemoKind::none;
  // The memo pointers that lead somewhere, where the run counted them; -1 when not.
  int64_t memo_pointers = -1;
  // The records are read with a text-mode transfer undone, which touched
  // that many places.
  DbfTransfer transfer = DbfTransfer::kNone;
  std::size_t transfer_places = 0;
  // A second table's header where the records end; -1 when none.
  int64_t joined_offset = -1;
  uint8_t joined_version = 0;
  // With joined_offset: the records end at it, no end-of-file byte between.
  bool joined_at_records_end = false;
};

// The fix for a judged geometry. `header` holds the header's first bytes, as
// given to dbf_judge_geometry; `span` counts the records of the geometry.
DbfHeaderFix dbf_plan_header_fix(const DbfGeometry& geometry, const DbfRecordSpan& span,
                                 std::span<const uint8_t> header, const DbfFixContext& context);

// Whether anything in the header or the file would change.
bool dbf_header_fix_changes(const DbfHeaderFix& fix);

// One text per change, in a fixed order ("record count 10 -> 5").
std::vector<std::string> dbf_header_fix_lines(const DbfHeaderFix& fix);
// What /F leaves as it is and says so: a missing memo file whose pointers
// it keeps. No change.
std::vector<std::string> dbf_header_fix_notes(const DbfHeaderFix& fix);
// The same changes as data, in the same order: each a finding of its own
// code ("header_fix.record_count"), its text the line's, with the value it
// was and the one it becomes where they are numbers.
std::vector<Finding> dbf_header_fix_findings(const DbfHeaderFix& fix);

// The record number, from 0, of a partial last record, or -1 when the last
// record is whole.
int64_t dbf_partial_record(const DbfHeaderFix& fix);

// What the descriptors, the header and the memo files beside the table say
// of the version it was written as.
struct DbfVersionFacts {
  bool memo_fields = false;      // fields whose values are in a memo file
  bool binary_pointers = false;  // 4-byte memo pointers: Visual FoxPro's
  bool foxpro_types = false;     // I, T, Y, an 8-byte B, @, +, 0: Visual FoxPro's
  bool varying_types = false;    // V, Q, W: which only 0x32 tables have
  bool autoincrement = false;    // a field flagged to count up: a 0x31 table's
  bool backlink = false;         // the records start after a 263-byte backlink
  bool dbt_found = false;
  bool fpt_found = false;
  MemoKind dbt_content = MemoKind::none;  // as in DbfFixContext
  MemoKind fpt_content = MemoKind::none;
  bool dbt_content_from_a_memo = false;
  bool fpt_content_from_a_memo = false;
};

// The version a table gets when its own byte is unknown. Visual FoxPro's
// marks (4-byte memo pointers, its field types, the backlink) give 0x32 for
// V, Q or W fields, else 0x31 for a field that counts up, else 0x30. Other
// memo fields take the memo file beside them by its content: 0x8B for a
// dBASE IV .dbt, 0x83 for a dBASE III one, 0xF5 for an .fpt; with no memo
// file that shows its layout, 0xF5 when only an .fpt lies beside, else 0x83
// (with the empty .dbt the run creates). Without memo fields, 0x03.
//
// A known version byte stays, but one of 0x03, 0x83, 0x8B and 0xF5 on a
// table with memo fields and no marks of Visual FoxPro whose own kind of
// memo file is not beside it, or is a .dbt of the other dBASE layout, while
// a memo file beside it shows its layout by a memo of its own: that byte
// went wrong, and the memo file's layout gives it back (0x83, 0x8B, 0xF5).
uint8_t dbf_repaired_version(uint8_t version, const DbfVersionFacts& facts);

// The version byte that keeps its memos in a memo file of `kind`: 0x83,
// 0x8B or 0xF5; 0 for none.
uint8_t dbf_memo_version(MemoKind kind);

// The facts of a judged geometry, from the header bytes it was judged from.
DbfVersionFacts dbf_version_facts(const DbfGeometry& geometry, std::span<const uint8_t> header,
                                  const DbfFixContext& context);

// ---- On an open table ----

// Reads the table's file through the table layer; the file position stays.
DbfByteReader dbf_table_reader(const DbfTable* table);
struct DbfJudgement {
  std::vector<uint8_t> header;  // the header bytes judged (through the view when there is one)
  DbfGeometry geometry;
  DbfRecordSpan span;
  // The view the records are to be read through (dbf_read_through), when
  // the judge found a text-mode transfer; empty otherwise.
  std::shared_ptr<const DbfTextView> view;
};

// Judges the open `table` in the layout of its version: the header bytes
// from `header_file` (a healthy twin's) when given, else from the table's
// own file; the records, and the stated count they are counted from, always
// from the table's own file. The file position stays.
// With `count`, the records are counted too (which may read the whole file
// when its end-of-file byte is lost), unless the judge refuses; without,
// `span` stays empty. A header of the table's own file is also weighed read
// with a text-mode transfer undone.
DbfJudgement dbf_judge_table(const DbfTable* table, const char* header_file, bool count);

// Makes the handle read the table as `fix` works it out: version, header
// length, record length and count, date and index flag; the descriptors are
// read again from the file up to the worked-out count, unless `keep_fields`
// (a twin's descriptors stand) or the layout is dBASE II. Ends positioned at
// record 0. 0, or non-zero with the error state set.
int16_t dbf_apply_header_fix(DbfTable* table, const DbfHeaderFix& fix, bool keep_fields);

// The context of `table` for dbf_plan_header_fix, today's date included.
DbfFixContext dbf_fix_context(const DbfTable* table, const DbfGeometry& geometry,
                              std::span<const uint8_t> header, int64_t given_count);
