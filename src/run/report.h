// What a run tells, as data, and the one interface it tells it through. The
// run writes nothing itself: a console report renders the classic texts
// (run/console_report.h); another renderer can give the same run as
// machine-readable lines. Each run has its own report, so that runs on
// several tables can each keep their lines together.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scrub/scrub.h"
#include "support/finding.h"
#include "table/dbf_table.h"
#include "undo/undo_restore.h"

// The header summary of a table, as the run shows it before and after.
struct TableSummary {
  std::string name;
  uint8_t version = 0;
  int64_t file_size = 0;
  uint32_t record_length = 0;
  uint32_t header_length = 0;
  int64_t record_count = 0;
  int field_count = 0;
  bool production_index = false;
  // The file is larger than dBASE and FoxPro open (kLargestClassicFile):
  // told once, with the first summary of the run's table.
  bool past_classic_limit = false;
};

TableSummary table_summary(const DbfTable* table);

// A time in seconds since 1970 as "2026-12-25 21:50:00 UTC" (an undo
// entry's), or "?" where the platform cannot show it.
std::string utc_text(int64_t seconds);

// A byte the record check replaces, and where it lies.
struct BadByte {
  int64_t offset = 0;  // in the table's file
  uint16_t at = 0;     // in the record, from 0 (the deletion flag)
  uint8_t value = 0;   // as found
  ByteFault fault = ByteFault::kControl;
  std::string field;     // the name of the field that holds it; empty for the flag
  uint16_t in_field = 0;  // its place in that field, from 1
};

// A record the record check found bad bytes in.
struct RecordFinding {
  int64_t record = 0;     // from 1
  int repairs = 0;        // bytes repaired
  bool eof_flag = false;  // its deletion flag was the end-of-file byte
  // Each byte, for a report that wants them (Report::wants_bytes); else none.
  std::vector<BadByte> bytes;
};

// The memo file a table's memo pointers were held against by the header
// check, and how many memos they name.
struct MemoFileSummary {
  std::string name;
  int64_t memos = 0;
};

struct RunTotals {
  int64_t errors = 0;  // bytes found bad by the record check
  int64_t fixed = 0;   // of them, written back repaired
  int64_t memo_repairs = 0;

  // Whether there is anything to total: a run of no bad bytes and no memo
  // repair has no totals to tell.
  bool any() const { return errors != 0 || memo_repairs != 0; }
};

class Report {
 public:
  virtual ~Report() = default;
  Report() = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Before anything is opened.
  virtual void banner() = 0;
  virtual void usage() = 0;
  virtual void version() = 0;

  virtual void summary(const TableSummary& summary) = 0;
  // /D: the header check's findings; none when the header is consistent.
  virtual void header_check(const std::vector<Finding>& findings) = 0;
  // /D, after the header check: the memo file it held the pointers against.
  virtual void memo_file(const MemoFileSummary& /*memo*/) {}
  // /D, after the header check: the repair of the records' bad bytes (and
  // of zero-byte records) as a hint names it, and as a run into a new table,
  // both as the safety gate passes them.
  virtual void record_repairs(Repair /*in_place*/, Repair /*into_new*/) {}
  // /F: the header repairs planned (written when `clean`); none when the
  // header agrees with the file.
  virtual void header_repairs(const std::vector<Finding>& repairs, bool clean) = 0;

  virtual void scan_begins() = 0;
  // Records [from, to), counted from 0, were reached: progress, for whoever
  // watches. Told once for a stretch of records, so that a renderer pays
  // nothing per record.
  virtual void progress(int64_t from, int64_t to) = 0;
  virtual void record(const RecordFinding& finding) = 0;
  // Records [from, to), counted from 0, were scanned as one block, and
  // `findings` (in ascending order) are those of them with bad bytes; with
  // `fixed` each was written back repaired. As progress, record and fixed
  // lines in the order of the records.
  virtual void block(int64_t from, int64_t to, std::span<const RecordFinding> findings,
                     bool fixed) = 0;
  // The record was written back repaired (after its memo lines, if any).
  virtual void record_fixed(const RecordFinding& finding) = 0;
  // A memo pointer mended, or the memo file's header mended.
  virtual void memo_repair(const std::string& repair) = 0;
  virtual void scan_ends() = 0;
  // /D: runs of records of nothing but zero bytes.
  virtual void zero_records(const std::vector<Finding>& runs) = 0;
  // /D: the index files beside the table, judged; none when there are none.
  virtual void index_check(const std::vector<Finding>& findings) = 0;
  // /F: the same runs, marked deleted (when `clean`).
  virtual void zero_records_marked(const std::vector<Finding>& runs, bool clean) = 0;

  // A repair in place made its undo file's entry, before its first write.
  virtual void undo_written(const std::string& undo_file) = 0;
  // /U: the newest entry of `undo_file` and what restoring it does; with
  // `restoring` (/C) it is about to be restored, else nothing is written.
  virtual void undo_entry(const UndoPlan& plan, const std::string& undo_file, bool restoring) = 0;
  // /U: the table has no undo file, so nothing to restore.
  virtual void undo_none(const std::string& undo_file) = 0;
  // /U /C: the entry was restored and left the undo file.
  virtual void undo_restored(const UndoPlan& plan) = 0;

  // After the scan, before the summary of what was written.
  virtual void tail_begins() = 0;
  virtual void totals(const RunTotals& totals) = 0;
  // After a repair: each index it leaves behind, one finding each
  // (Repair::kRebuildIndex), told after the totals, or where there are none
  // (RunTotals::any) after the scan's lines; after a repair in place that an
  // error ended part way, every index, before the error is told. Nothing
  // when none is left behind.
  virtual void index_rebuilds(const std::vector<Finding>& findings) = 0;
  // After a repair into a new table: each index of the input, not carried
  // to it, one note each, after the indexes left behind.
  virtual void indexes_not_carried(const std::vector<Finding>& findings) = 0;

  // Whether everything told so far reached its reader: a report that did
  // not is a failed run, never a success.
  virtual bool delivered() = 0;

  // Whether the record findings are to name each bad byte: gathering them
  // costs the record check a second look at each bad record.
  virtual bool wants_bytes() const { return false; }
};
