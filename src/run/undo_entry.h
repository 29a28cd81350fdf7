// The undo entry of a repair in place, as the run makes it before its first
// write, the thread its survey reads and hashes blocks on, and the lines an
// undo file's faults end a run with.
//
// The run surveys first: it goes through every record as the repair will,
// reading only, and tells this entry each region the repair will overwrite
// (with its bytes now and the bytes it will write) and, in file order, the
// table's bytes for the rest hash, or the hash of a whole block it took
// itself. Once the entry is committed (synced and named) the repair may
// write.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "run/report.h"
#include "support/status.h"
#include "table/dbf_table.h"
#include "undo/undo_result.h"
#include "undo/undo_writer.h"

// The line a failed undo file operation ends the run with. `repairing`: the
// run is a repair in place, whose way on past an undo file it must not touch
// is a repair into a new file.
Status undo_failure(const UndoResult& result, bool repairing);

class RepairUndo {
 public:
  RepairUndo() = default;
  RepairUndo(const RepairUndo&) = delete;
  RepairUndo& operator=(const RepairUndo&) = delete;

  // Starts the entry for the table open for update in `table`: an undo file
  // that is not ours, damaged, of a later version or unreadable refuses the
  // run (nothing is written). `written_at`: seconds since 1970 UTC.
  Status begin(const DbfTable* table, int64_t written_at);
  // The memo file beside the table that the repair mends in place, open in
  // `slot` and `size` bytes long; or, with `slot` -1 and `size` -1, the one
  // it creates. Before the first region.
  Status add_memo(const std::string& name, int16_t slot, int64_t size);
  // The segments the table's rest hash is taken in (undo_format.h): the
  // first ends at `first_end`, the others are `length` long. Before the
  // table's first byte is fed.
  Status set_table_segments(int64_t first_end, int64_t length);

  // A region of the table at `offset`: the bytes the repair writes there,
  // and the bytes there now (`original`, as many as lie below the table's
  // size) or, without them, read from the table.
  Status add_table_region(int64_t offset, std::span<const uint8_t> repaired,
                          std::span<const uint8_t> original);
  Status add_table_region(int64_t offset, std::span<const uint8_t> repaired);
  Status add_memo_region(int64_t offset, std::span<const uint8_t> repaired);

  // The table's bytes at `offset` for the rest hash; every region inside
  // them must have been added before.
  Status feed_table(int64_t offset, std::span<const uint8_t> bytes);
  // The table's bytes from where the feed stopped up to `offset`, read.
  Status feed_table_to(int64_t offset);
  // The table's next segment, up to `end`, hashed by the caller
  // (UndoWriter::feed_rest_segment).
  Status feed_table_segment(int64_t end, uint64_t segment_hash);

  // The rest of the table and of the memo file, read, and the entry made to
  // last: the repair may write once this succeeds.
  Status commit();

  const std::string& undo_name() const { return writer_.undo_name(); }

 private:
  Status failure();
  Status read_original(int16_t slot, int64_t size, int64_t offset, std::size_t n,
                       const std::string& name);

  UndoWriter writer_;
  std::string table_name_;
  std::string memo_name_;
  int table_ = -1;
  int memo_ = -1;
  int16_t table_slot_ = -1;
  int16_t memo_slot_ = -1;
  int64_t table_size_ = 0;
  int64_t memo_size_ = 0;
  int64_t fed_ = 0;  // the table's bytes below this are fed
  std::vector<uint8_t> original_;
};

// A thread that takes one job at a time: the survey reads, checks and
// hashes every other block on it. Each side spins a while before it sleeps:
// the survey hands a block over every hundred microseconds or so, and a
// thread that slept would take tens of them to wake (more on a virtual
// machine). A thread that cannot be had runs each job at once, in run().
class SurveyThread {
 public:
  SurveyThread();
  ~SurveyThread();
  SurveyThread(const SurveyThread&) = delete;
  SurveyThread& operator=(const SurveyThread&) = delete;

  // Starts `job`, the one before it being done (wait()).
  void run(std::function<void()> job);
  // Returns once the job last started is done.
  void wait();

 private:
  void loop();

  std::function<void()> job_;
  std::thread thread_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  alignas(64) std::atomic<bool> pending_{false};  // a job is handed over and not yet done
  alignas(64) std::atomic<bool> stopping_{false};
  alignas(64) char apart_ = 0;  // nothing else on their cache lines
};

// A report that passes everything on to another, except the lines of a run
// while it is muted: the survey goes through the scan's own steps and must
// tell nothing.
class MutedReport final : public Report {
 public:
  explicit MutedReport(Report& out) : out_(out) {}
  void mute(bool on) { muted_ = on; }

  void banner() override { out_.banner(); }
  void usage() override { out_.usage(); }
  void version() override { out_.version(); }
  void summary(const TableSummary& s) override {
    if (!muted_) out_.summary(s);
  }
  void header_check(const std::vector<Finding>& findings) override {
    if (!muted_) out_.header_check(findings);
  }
  void memo_file(const MemoFileSummary& memo) override {
    if (!muted_) out_.memo_file(memo);
  }
  void record_repairs(Repair in_place, Repair into_new) override {
    if (!muted_) out_.record_repairs(in_place, into_new);
  }
  void header_repairs(const std::vector<Finding>& repairs, bool clean) override {
    if (!muted_) out_.header_repairs(repairs, clean);
  }
  void scan_begins() override {
    if (!muted_) out_.scan_begins();
  }
  void progress(int64_t from, int64_t to) override {
    if (!muted_) out_.progress(from, to);
  }
  void record(const RecordFinding& finding) override {
    if (!muted_) out_.record(finding);
  }
  void block(int64_t from, int64_t to, std::span<const RecordFinding> findings,
             bool fixed) override {
    if (!muted_) out_.block(from, to, findings, fixed);
  }
  void record_fixed(const RecordFinding& finding) override {
    if (!muted_) out_.record_fixed(finding);
  }
  void memo_repair(const std::string& repair) override {
    if (!muted_) out_.memo_repair(repair);
  }
  void scan_ends() override {
    if (!muted_) out_.scan_ends();
  }
  void zero_records(const std::vector<Finding>& runs) override {
    if (!muted_) out_.zero_records(runs);
  }
  void index_check(const std::vector<Finding>& findings) override {
    if (!muted_) out_.index_check(findings);
  }
  void zero_records_marked(const std::vector<Finding>& runs, bool clean) override {
    if (!muted_) out_.zero_records_marked(runs, clean);
  }
  void undo_written(const std::string& undo_file) override {
    if (!muted_) out_.undo_written(undo_file);
  }
  void undo_entry(const UndoPlan& plan, const std::string& undo_file, bool restoring) override {
    if (!muted_) out_.undo_entry(plan, undo_file, restoring);
  }
  void undo_none(const std::string& undo_file) override {
    if (!muted_) out_.undo_none(undo_file);
  }
  void undo_restored(const UndoPlan& plan) override {
    if (!muted_) out_.undo_restored(plan);
  }
  void tail_begins() override {
    if (!muted_) out_.tail_begins();
  }
  void totals(const RunTotals& totals) override {
    if (!muted_) out_.totals(totals);
  }
  void index_rebuilds(const std::vector<Finding>& findings) override {
    if (!muted_) out_.index_rebuilds(findings);
  }
  void indexes_not_carried(const std::vector<Finding>& findings) override {
    if (!muted_) out_.indexes_not_carried(findings);
  }
  bool delivered() override { return out_.delivered(); }
  bool wants_bytes() const override { return out_.wants_bytes(); }

 private:
  Report& out_;
  bool muted_ = false;
};
