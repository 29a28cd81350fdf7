// The classic console texts of a run: the banner and the usage screen, the
// header summary, the header-check and header-repair lines, the headings,
// the record lines and the progress on standard error, the memo lines, the
// totals. Byte for byte what the program has always printed.
#pragma once

#include <string>

#include "run/report.h"

// The switches that do `repair`, as the console names them after a finding:
// " (repair: /C)" and the rest; "" for none.
const char* repair_hint(Repair repair);

// A finding as the console shows it: its text, then its repair.
std::string finding_line(const Finding& finding);

class ConsoleReport final : public Report {
 public:
  void banner() override;
  void usage() override;
  void version() override;
  void summary(const TableSummary& summary) override;
  void header_check(const std::vector<Finding>& findings) override;
  void header_repairs(const std::vector<Finding>& repairs, bool clean) override;
  void scan_begins() override;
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
  void undo_written(const std::string& undo_file) override;
  void undo_entry(const UndoPlan& plan, const std::string& undo_file, bool restoring) override;
  void undo_none(const std::string& undo_file) override;
  void undo_restored(const UndoPlan& plan) override;
  void tail_begins() override;
  void totals(const RunTotals& totals) override;
  void index_rebuilds(const std::vector<Finding>& findings) override;
  void indexes_not_carried(const std::vector<Finding>& findings) override;
  bool delivered() override;
};
