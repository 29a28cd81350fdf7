// The Report of the subcommands: what the run tells of one table, gathered
// as data while it goes (findings, record findings, the repairs a clean run
// made, the summaries), for the runner to turn into the table's items once
// the run is over. The run's own checks and repairs, told as the classic
// console tells them, only kept instead of printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/report.h"
#include "support/finding.h"

// Record findings kept for one table. The driver holds a table's whole
// output until its turn, so a table with bad bytes in every record must not
// grow it without end: past this many the rest are counted, not kept.
inline constexpr std::size_t kMaxRecordFindings = 10000;

class RunItems final : public Report {
 public:
  // `verbose`: a record finding for each bad byte, else one for each record
  // (and severity). `progress` hears the bytes of the records scanned.
  RunItems(bool verbose, std::function<void(uint64_t bytes)> progress);

  void banner() override {}
  void usage() override {}
  void version() override {}
  void summary(const TableSummary& summary) override;
  void header_check(const std::vector<Finding>& findings) override;
  void memo_file(const MemoFileSummary& memo) override;
  void record_repairs(Repair in_place, Repair into_new) override;
  void header_repairs(const std::vector<Finding>& repairs, bool clean) override;
  void scan_begins() override {}
  void progress(int64_t from, int64_t to) override;
  void record(const RecordFinding& finding) override;
  void block(int64_t from, int64_t to, std::span<const RecordFinding> findings,
             bool fixed) override;
  void record_fixed(const RecordFinding& finding) override;
  void memo_repair(const std::string& repair) override;
  void scan_ends() override;
  void zero_records(const std::vector<Finding>& runs) override;
  void index_check(const std::vector<Finding>& findings) override;
  void zero_records_marked(const std::vector<Finding>& runs, bool clean) override;
  void undo_written(const std::string& undo_file) override { undo_written_ = undo_file; }
  void undo_entry(const UndoPlan& plan, const std::string& undo_file, bool restoring) override;
  void undo_none(const std::string& undo_file) override { undo_file_ = undo_file; }
  void undo_restored(const UndoPlan& /*plan*/) override { restored_ = true; }
  void tail_begins() override {}
  void totals(const RunTotals& totals) override;
  void index_rebuilds(const std::vector<Finding>& findings) override;
  void indexes_not_carried(const std::vector<Finding>& findings) override;
  bool delivered() override { return true; }
  bool wants_bytes() const override { return true; }

  // The header check's findings, the record findings in the order of the
  // records, the zero-record runs and the index files' findings (at most kMaxRecordFindings of
  // them; a last one counts the rest).
  const std::vector<Finding>& findings() const { return findings_; }
  // What a clean run changed beside the records: the header worked out from
  // the file, the memo pointers and the memo file's header, the zero-byte
  // records marked deleted.
  const std::vector<Finding>& repairs() const { return repairs_; }
  // Every finding, those past the cap included.
  int64_t damage() const { return damage_; }
  int64_t notes() const { return notes_; }
  // The records with bad bytes of each severity, and their bytes.
  struct RecordCounts {
    int64_t records = 0;
    int64_t bytes = 0;
  };
  const RecordCounts& record_counts(Severity severity) const {
    return severity == Severity::kNote ? note_records_ : damage_records_;
  }

  // The table as opened, and as written by a clean run.
  const std::optional<TableSummary>& opened() const { return opened_; }
  const std::optional<TableSummary>& written() const { return written_; }
  const std::optional<MemoFileSummary>& memo() const { return memo_; }
  const RunTotals& run_totals() const { return totals_; }
  // After a repair: each index file it left behind, then each one not
  // carried to a new table (a note). No index file is ever written.
  const std::vector<Finding>& indexes_left() const { return indexes_left_; }

  // A repair in place: the undo file its entry went to, before its first
  // write; none when it wrote none.
  const std::optional<std::string>& undo_written() const { return undo_written_; }
  // /U: the undo file read (or looked for, when there is none), its newest
  // entry as the dry run tells it, and whether the entry was put back.
  const std::optional<std::string>& undo_file() const { return undo_file_; }
  const std::optional<UndoPlan>& undo_plan() const { return undo_plan_; }
  bool restored() const { return restored_; }

 private:
  void add_finding(Finding finding);
  void add_record(const RecordFinding& finding);
  void flush_progress(bool all);

  bool verbose_;
  std::function<void(uint64_t)> progress_;
  uint64_t unreported_bytes_ = 0;
  std::vector<Finding> findings_;
  std::vector<Finding> repairs_;
  int64_t damage_ = 0;
  int64_t notes_ = 0;
  std::size_t record_findings_ = 0;
  int64_t hidden_damage_ = 0;
  int64_t hidden_notes_ = 0;
  RecordCounts damage_records_;
  RecordCounts note_records_;
  std::optional<TableSummary> opened_;
  std::optional<TableSummary> written_;
  std::optional<MemoFileSummary> memo_;
  RunTotals totals_;
  std::vector<Finding> indexes_left_;
  std::optional<std::string> undo_written_;
  std::optional<std::string> undo_file_;
  std::optional<UndoPlan> undo_plan_;
  bool restored_ = false;
  Repair record_repair_ = Repair::kClean;
  Repair record_repair_into_new_ = Repair::kCleanIntoNew;
};

// The words of a bad byte: "record 10 field NAME byte 3: 0x00", "record 10
// deletion flag: 0x1A".
std::string bad_byte_text(int64_t record, const BadByte& bad);
