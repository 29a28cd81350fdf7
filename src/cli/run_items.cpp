/*
 * Gathers what a run reports about one table into lists and counts that are read once the run is
 * over. Findings go to one list and are counted by severity, while repairs already made go to
 * another and are not counted. Record findings pass through add_record, which tallies them and
 * keeps only a limited number. The repairs offered for records must be told before the records,
 * since they are copied into each finding as it arrives. The opening summary must come before any
 * progress, which needs its record length, and totals must follow the records to account for those
 * not kept.
 */
#include "cli/run_items.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace {

// Progress is handed on in pieces of at least this many bytes: the scan
// tells every record, and the meter takes a lock.
constexpr uint64_t kProgressPiece = 256 * 1024;

constexpr int64_t kBlank = 0x20;  // what the record check puts in a bad byte's place

std::string hex_byte(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", unsigned{value});
  return text;
}

std::string plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* byte_code(ByteFault fault) {
  switch (fault) {
    case ByteFault::kFlag:
      return "record.flag";
    case ByteFault::kControl:
      return "record.byte.control";
    case ByteFault::kHigh:
      return "record.byte.high";
    case ByteFault::kNumberPadding:
      return "record.byte.number_padding";
  }
  return "record.byte.control";
}

}  // namespace

std::string bad_byte_text(int64_t record, const BadByte& bad) {
  std::string text = "record " + std::to_string(record);
  if (bad.fault == ByteFault::kFlag) return text + " deletion flag: " + hex_byte(bad.value);
  // Without a field name the position counts within the record, with one it counts within that
  // field.
  if (bad.field.empty()) {
    text += " byte " + std::to_string(bad.at);
  } else {
    text += " field " + bad.field + " byte " + std::to_string(bad.in_field);
  }
  return text + ": " + hex_byte(bad.value);
}

RunItems::RunItems(bool verbose, std::function<void(uint64_t)> progress)
    : verbose_(verbose), progress_(std::move(progress)) {}

void RunItems::summary(const TableSummary& summary) {
  // The first summary is the table as opened; a later one goes to written_ and replaces what is
  // there.
  if (!opened_) {
    opened_ = summary;
  } else {
    written_ = summary;
  }
}

void RunItems::add_finding(Finding finding) {
  if (finding.severity == Severity::kNote) {
    ++notes_;
  } else {
    ++damage_;
  }
  findings_.push_back(std::move(finding));
}

void RunItems::header_check(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) add_finding(finding);
}

void RunItems::memo_file(const MemoFileSummary& memo) {
  memo_ = memo;
}

void RunItems::record_repairs(Repair in_place, Repair into_new) {
  record_repair_ = in_place;
  record_repair_into_new_ = into_new;
}

void RunItems::header_repairs(const std::vector<Finding>& repairs, bool clean) {
  for (Finding repair : repairs) {
    // A dry run of /F tells what the header fix would change: findings.
    if (clean) {
      repairs_.push_back(std::move(repair));
    } else {
      add_finding(std::move(repair));
    }
  }
}

// Nothing pending means no call, even with `all`, so the callback never hears of zero bytes. The
// count is cleared even when no callback is set.
void RunItems::flush_progress(bool all) {
  if (unreported_bytes_ == 0 || (!all && unreported_bytes_ < kProgressPiece)) return;
  if (progress_) progress_(unreported_bytes_);
  unreported_bytes_ = 0;
}

// With records of 100 bytes, a call for 0 to 1000 adds 100000 bytes, which stay pending below
// 262144. A third such call makes 300000, and the whole sum is handed on.
void RunItems::progress(int64_t from, int64_t to) {
  if (!opened_ || to <= from) return;
  unreported_bytes_ += static_cast<uint64_t>(to - from) * opened_->record_length;
  flush_progress(false);
}

// Hands on the last piece, which may be too small for progress() to have told it.
void RunItems::scan_ends() {
  flush_progress(true);
}

// One finding for each record, one for each of its severities, or with
// -v one for each bad byte.
void RunItems::add_record(const RecordFinding& finding) {
  int64_t damage = 0;
  int64_t notes = 0;
  for (const BadByte& bad : finding.bytes) {
    if (byte_fault_severity(bad.fault) == Severity::kNote) {
      ++notes;
    } else {
      ++damage;
    }
  }
  // Without the bytes (none gathered), every repair counts as damage.
  if (finding.bytes.empty()) damage = finding.repairs;
  // A record with both severities enters both tallies. This comes before the cap in `keep`, so the
  // tallies cover records whose findings are not kept.
  for (const auto& [count, tally] :
       {std::pair{damage, &damage_records_}, {notes, &note_records_}}) {
    if (count == 0) continue;
    ++tally->records;
    tally->bytes += count;
  }
  // Counts before it tests the cap, so damage_ and notes_ include the hidden findings. The repairs
  // set here replace the Repair::kClean that the callers below pass to make_finding.
  const auto keep = [&](Finding f, Severity severity) {
    if (severity == Severity::kNote) {
      ++notes_;
    } else {
      ++damage_;
    }
    if (record_findings_ >= kMaxRecordFindings) {
      ++(severity == Severity::kNote ? hidden_notes_ : hidden_damage_);
      return;
    }
    ++record_findings_;
    f.severity = severity;
    f.record = finding.record;
    f.repair = record_repair_;
    f.repair_into_new = record_repair_into_new_;
    findings_.push_back(std::move(f));
  };
  if (verbose_) {
    for (const BadByte& bad : finding.bytes) {
      Finding f =
          make_finding(byte_code(bad.fault), bad_byte_text(finding.record, bad), Repair::kClean);
      f.field = bad.field;
      f.offset = bad.offset;
      f.found = bad.value;
      f.expected = kBlank;
      keep(std::move(f), byte_fault_severity(bad.fault));
    }
    // With no bytes gathered there is nothing to list one by one, so even a verbose run goes on to
    // the finding for the whole record.
    if (!finding.bytes.empty()) return;
  }
  // Works back from the first bad byte to the record's start: offset 1034 with `at` 10 gives 1024.
  const int64_t start =
      finding.bytes.empty() ? -1 : finding.bytes.front().offset - finding.bytes.front().at;
  const std::string label = "record " + std::to_string(finding.record) + ": ";
  if (damage > 0) {
    std::string text = label + plural(damage, "bad byte", "bad bytes");
    if (finding.eof_flag) text += ", its deletion flag an end-of-file byte 0x1A";
    Finding f = make_finding("record.bad_bytes", std::move(text), Repair::kClean);
    f.offset = start;
    f.found = damage;
    keep(std::move(f), Severity::kDamage);
  }
  if (notes > 0) {
    Finding f =
        make_finding("record.number_padding",
                     label + plural(notes, "zero byte", "zero bytes") + " padding number fields",
                     Repair::kClean);
    f.offset = start;
    f.found = notes;
    keep(std::move(f), Severity::kNote);
  }
}

void RunItems::record(const RecordFinding& finding) {
  add_record(finding);
}

void RunItems::block(int64_t from, int64_t to, std::span<const RecordFinding> findings,
                     bool /*fixed*/) {
  for (const RecordFinding& finding : findings) add_record(finding);
  progress(from, to);
}

void RunItems::record_fixed(const RecordFinding& /*finding*/) {}

void RunItems::memo_repair(const std::string& repair) {
  repairs_.push_back(make_finding("memo.repair", repair, Repair::kClean));
}

// These runs carry the same repairs as record findings but do not count towards
// kMaxRecordFindings.
void RunItems::zero_records(const std::vector<Finding>& runs) {
  for (Finding run : runs) {
    run.repair = record_repair_;
    run.repair_into_new = record_repair_into_new_;
    add_finding(std::move(run));
  }
}

void RunItems::index_check(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) add_finding(finding);
}

void RunItems::zero_records_marked(const std::vector<Finding>& runs, bool clean) {
  for (const Finding& run : runs) {
    Finding marked = run;
    marked.code = "records.zero.marked";
    marked.text = run.text + (clean ? ", marked deleted" : ", to be marked deleted");
    if (clean) {
      // A clean run has made the change, so it is kept as a repair and leaves the damage and note
      // counts alone; a dry run counts it as a finding.
      repairs_.push_back(std::move(marked));
    } else {
      add_finding(std::move(marked));
    }
  }
}

void RunItems::totals(const RunTotals& totals) {
  totals_ = totals;
  if (hidden_damage_ + hidden_notes_ == 0) return;
  const int64_t hidden = hidden_damage_ + hidden_notes_;
  // One finding stands for all the hidden ones and is damage if any of them is: 3 damage and 2
  // notes give a damage finding with `found` 5.
  Finding more = make_finding(
      "record.more", plural(hidden, "more record finding", "more record findings") + " not shown",
      record_repair_, hidden_damage_ > 0 ? Severity::kDamage : Severity::kNote);
  more.repair_into_new = record_repair_into_new_;
  more.found = hidden;
  // Pushed directly because `keep` has already counted each hidden finding; add_finding would
  // count one more. Clearing the hidden counts keeps a second call from adding this line again.
  findings_.push_back(std::move(more));
  hidden_damage_ = 0;
  hidden_notes_ = 0;
}

// Index files left behind are kept apart from findings_ and do not change the damage or note
// counts.
void RunItems::index_rebuilds(const std::vector<Finding>& findings) {
  indexes_left_.insert(indexes_left_.end(), findings.begin(), findings.end());
}

void RunItems::indexes_not_carried(const std::vector<Finding>& findings) {
  indexes_left_.insert(indexes_left_.end(), findings.begin(), findings.end());
}

void RunItems::undo_entry(const UndoPlan& plan, const std::string& undo_file, bool /*restoring*/) {
  undo_file_ = undo_file;
  undo_plan_ = plan;
}
