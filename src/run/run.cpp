// The run of one table, as named phases over one RunContext. Each phase
// returns a Status; the first that fails ends the run, and only the
// program's entry (run_program) tells the fatal line and picks the exit
// status. Everything the run tells goes through its Report.
//
//   open     the twin (/H) for its header, then the table (in place: for
//            update), read through the twin's header when there is one
//   judge    the header's geometry and, with /D, the header check, both of
//            the header the table is read with, before the run changes it,
//            and the index files of the table (beside it, and those /I names)
//   plan     /F's header worked out and applied, the table's facts read,
//            the plan made (run/plan.h) and its version and count applied
//   head     the summary, the header check, the header repairs
//   refuse   whatever the plan would write that could harm is refused,
//            before anything is written
//   prepare  the memo file opened, the new table and memo file created, the
//            record writer set up
//   undo     in place: the undo entry of everything the run will write, made
//            by a silent survey of the records and written before the first
//            write
//   scan     the records: in blocks where it can, one at a time where /F or
//            the memo file needs it; beside index files, what a repair
//            changes of them is noted
//   finish   the table's count and size checked in place, /F's end-of-file
//            byte, the header rewrite, the memo file's header
//   tail     the summary of what was written, the totals, the indexes the
//            repair leaves behind (and those /O does not carry), the files
//            closed and the new ones named
#include "run/run.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memo/memo_check.h"
#include "memo/memo_kind.h"
#include "memo/memo_transfer.h"
#include "run/console_report.h"
#include "run/diagnose.h"
#include "run/field_scan.h"
#include "run/gate.h"
#include "run/header_fix.h"
#include "run/index_check.h"
#include "run/options.h"
#include "run/plan.h"
#include "run/report.h"
#include "run/request.h"
#include "run/stream_watch.h"
#include "run/undo_entry.h"
#include "run/undo_run.h"
#include "scrub/block_check.h"
#include "scrub/record_changes.h"
#include "scrub/scrub.h"
#include "support/errors.h"
#include "support/file_slots.h"
#include "support/helpers.h"
#include "support/os_files.h"
#include "support/status.h"
#include "table/dbf_blocks.h"
#include "table/dbf_descriptors.h"
#include "table/dbf_format.h"
#include "table/dbf_geometry.h"
#include "table/dbf_layout.h"
#include "table/dbf_record_flags.h"
#include "table/dbf_text_view.h"
#include "table/dbf_table.h"
#include "undo/undo_format.h"
#include "undo/undo_hash.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFound = 1;  // with /D: the header check or the record scan found something
constexpr int kExitStop = 2;

constexpr std::size_t kUnwatchedErrorBuffer = 4096;

// Records go through the scan in blocks of about this many bytes (at least
// one record): large transfers, and memory that stays small at any size.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// In place, repaired records closer than this are written back as one run,
// the records between them rewritten with the very bytes just read.
constexpr std::size_t kRepairGapBytes = 64 * 1024;
constexpr std::size_t kPageSize = 4096;


// Standard error is unbuffered, so each progress line is a write of its own:
// on short records that was a good part of the run. Where nobody watches the
// lines come, a buffer gives the same bytes in a few writes; the rest of the
// time they go out one by one, as before. Decided once for the process,
// before anything is written to it, whichever thread asks first; the scan
// flushes at its end.
void buffer_unwatched_stderr() {
  static std::once_flag decided;
  static std::array<char, kUnwatchedErrorBuffer> buffer;
  std::call_once(decided, [] {
    if (stream_unwatched(stderr, stdout)) {
      std::setvbuf(stderr, buffer.data(), _IOFBF, buffer.size());
    }
  });
}

// A table, memo or file call that must succeed: its failure, as the library
// left it in the error state.
Status checked(int16_t result) { return result == 0 ? Status{} : Status::from_error_state(); }

#define RUN_TRY(expression)                       \
  do {                                            \
    if (Status status_ = (expression); !status_.ok()) return status_; \
  } while (0)

// A report that did not reach its reader is a failed run, never a success:
// checked before the first write to a table, after the scan and before a new
// table gets its name.
Status delivered(Report& report) {
  if (report.delivered()) return {};
  return Status::failure(ERR_WRITE, "", "standard output");
}

// The tables of one run. Whatever is still held when the run ends early is
// closed and released here, so that a caller can go on.
struct RunTables {
  DbfTable* input = nullptr;
  DbfTable* header = nullptr;
  DbfTable* output = nullptr;  // a new /O table; nullptr when the input is written in place
  DbfStamp opened{};           // the input as opened for update, to see another writer
  uint8_t twin_version = 0;    // the twin's own version byte (/H)

  RunTables() = default;
  RunTables(const RunTables&) = delete;
  RunTables& operator=(const RunTables&) = delete;
  ~RunTables() {
    for (DbfTable* table : {input, header, output}) {
      if (table != nullptr && dbf_is_open(table)) dbf_close(table);
    }
    dbf_free(input);
    dbf_free(output);
    dbf_free(header);
  }
};

// The memo file of a clean run: judged record by record, and with /O copied
// into a new memo file beside the new table.
struct RunMemo {
  bool active = false;
  MemoPass pass;
  std::string new_name;  // the new memo file's name (/O, or a lost one created)
  std::vector<MemoEvent> events;
  // A new pair reads a memo file that passed through a text-mode transfer as
  // it was: the line that says so, "" when it does not.
  std::string transfer_line;

  RunMemo() = default;
  RunMemo(const RunMemo&) = delete;
  RunMemo& operator=(const RunMemo&) = delete;
  // A run that ends early closes the memo files; a new one not yet given its
  // name goes with its temporary file.
  ~RunMemo() { memo_pass_abandon(&pass); }
};

struct ScanTotals {
  int64_t errors = 0;
  int64_t fixed = 0;
};

// ---- Record writers ----
//
// The two ways records go out of a clean run. Each owns its table's
// end-of-file upkeep: off while records stream out, on for the last record,
// so that a new table gets its end-of-file byte and count with it.

// In place: every write to the table goes through here, the records written
// back, the end-of-file byte /F adds and the header rewrite. While the
// survey that makes the undo entry runs (surveying), it writes nothing and
// hands each write to the entry as a region instead: the survey goes through
// the very steps that write, so the entry holds what the writes will be.
class InPlaceWriter {
 public:
  explicit InPlaceWriter(DbfTable* table) : table_(table) { dbf_set_eof_upkeep(table_, false); }

  void survey_into(RepairUndo* undo) { survey_ = undo; }
  bool surveying() const { return survey_ != nullptr; }

  // The record just read back over itself.
  Status write_current(bool last) {
    if (survey_ != nullptr) {
      const int64_t record = int64_t{table_->current_record} - 1;
      return survey_->add_table_region(dbf_record_offset(table_, record), current_record());
    }
    RUN_TRY(checked(dbf_seek_record(table_, -1, SEEK_RECORD_RELATIVE)));
    if (last) dbf_set_eof_upkeep(table_, true);
    RUN_TRY(checked(dbf_write_record(table_)));
    // A stream open for update needs a positioning between a write and the next read.
    return checked(dbf_seek_record(table_, 0, SEEK_RECORD_RELATIVE));
  }

  // `count` records from `records` over records `first` on: how many reached
  // the file whole.
  int32_t write_records(int64_t first, const uint8_t* records, int32_t count) {
    return dbf_write_records(table_, first, records, count);
  }

  Status finish_header_fix(const HeaderFixRun& fix) {
    if (survey_ != nullptr) {
      if (!header_fix_adds_eof(table_, false, fix)) return {};
      static constexpr std::array<uint8_t, 1> kMarker{dbf_layout::kEndOfFile};
      return survey_->add_table_region(dbf_record_offset(table_, dbf_record_count(table_)), kMarker);
    }
    return checked(::finish_header_fix(table_, false, fix));
  }

  // The header rewrite, in one write of its image: the one planned before
  // the first write (plan_header) when there is one, else made now.
  Status write_header(uint8_t version) {
    if (!planned_header_) RUN_TRY(plan_header(version));
    dbf_set_version(table_, version);
    return checked(dbf_write_header_image(table_, *planned_header_, header_date_));
  }

  // Works out the bytes the header rewrite will write, dated today.
  Status plan_header(uint8_t version) {
    header_date_ = dbf_rewrite_date(table_);
    std::vector<uint8_t> image = dbf_header_image(table_, version, header_date_);
    if (image.empty()) return Status::from_error_state();
    planned_header_ = std::move(image);
    return {};
  }
  // The header rewrite as the entry's first region: it lies at offset 0.
  Status survey_header(uint8_t version) {
    RUN_TRY(plan_header(version));
    return survey_->add_table_region(0, *planned_header_);
  }

 private:
  std::span<const uint8_t> current_record() const {
    return {dbf_record(table_), dbf_record_length(table_)};
  }

  DbfTable* table_;
  RepairUndo* survey_ = nullptr;
  std::optional<std::vector<uint8_t>> planned_header_;
  DbfDate header_date_{};
};

// What a new table is made as: its name, its version, the name of its memo
// file, and with /S the most bytes a part holds.
struct NewTableSpec {
  std::string name;
  uint8_t version = 0;
  std::string memo_name;
  int64_t part_limit = 0;  // 0: one table
  // With part_limit: the new table's header and record lengths, and the
  // most records a part holds.
  int64_t header_length = 0;
  int64_t record_length = 0;
  int64_t part_records = 0;
};

// The parts of a new table split by /S, each complete and set aside under
// its temporary names until the last one is: then named in order, its memo
// file just before it, or, when one part holds the whole table, under the
// names asked for. Whatever was not named with the whole set is removed.
class TableParts {
 public:
  TableParts() = default;
  TableParts(const TableParts&) = delete;
  TableParts& operator=(const TableParts&) = delete;
  ~TableParts() {
    for (const Part& part : parts_) {
      fs_discard_parked(part.table);
      if (part.memo >= 0) fs_discard_parked(part.memo);
    }
  }

  void add(int table, int memo, const TableSummary& summary) {
    parts_.push_back({table, memo, summary});
  }
  std::size_t count() const { return parts_.size(); }

  // The names of part `index` (from 0) of `total`.
  static std::string table_name(const NewTableSpec& spec, std::size_t index, std::size_t total) {
    if (total == 1) return spec.name;
    return dbf_part_name(spec.name, static_cast<int64_t>(index) + 1);
  }
  static std::string memo_name(const NewTableSpec& spec, std::size_t index, std::size_t total) {
    return memo_file_for(table_name(spec, index, total), spec.memo_name);
  }

  // The summaries of the parts, named as they will be among `total`.
  std::vector<TableSummary> summaries(const NewTableSpec& spec, std::size_t total) const {
    std::vector<TableSummary> shown;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      shown.push_back(parts_[i].summary);
      shown.back().name = table_name(spec, i, total);
    }
    return shown;
  }

  // Names every part in order; on a failure every part goes, those named
  // before it too.
  Status commit(const NewTableSpec& spec) {
    const std::size_t total = parts_.size();
    for (std::size_t i = 0; i < total; ++i) {
      const Part& part = parts_[i];
      if (part.memo >= 0) {
        const std::string memo = memo_name(spec, i, total);
        if (dbf_commit_parked(part.memo, memo.c_str()) != 0) return Status::from_error_state();
      }
      const std::string table = table_name(spec, i, total);
      if (dbf_commit_parked(part.table, table.c_str()) != 0) return Status::from_error_state();
    }
    for (const Part& part : parts_) {
      fs_release_parked(part.table);
      if (part.memo >= 0) fs_release_parked(part.memo);
    }
    parts_.clear();
    return {};
  }

 private:
  struct Part {
    int table;
    int memo;  // -1: none
    TableSummary summary;
  };
  std::vector<Part> parts_;
};

// A new table: records appended in order, the end-of-file byte and the count
// following the last one. With /S the records go into parts: when the next
// record (or its memos) would make the part larger than the limit, the part
// is finished as a table of its own (its count, end-of-file byte and header)
// with its memo file, set aside, and the next begun. Record numbers given to
// it are the new table's, from 0, whichever part they fall in.
class NewFileWriter {
 public:
  NewFileWriter(RunTables& t, RunMemo& memo, NewTableSpec spec)
      : t_(t), memo_(memo), spec_(std::move(spec)) {}

  // Creates the new table (its first part).
  Status open() {
    RUN_TRY(create_part());
    part_first_ = 0;
    part_records_ = 0;
    return {};
  }

  bool splitting() const { return spec_.part_limit > 0; }
  bool copies_record() const { return copy_record_; }

  Status write_current(bool last) {
    if (!failed_.ok()) return failed_;
    if (splitting() && part_records_ >= spec_.part_records) RUN_TRY(cut());
    if (last) dbf_set_eof_upkeep(t_.output, true);
    if (copy_record_) {
      std::memcpy(dbf_record(t_.output), dbf_record(t_.input), dbf_record_length(t_.input));
    }
    RUN_TRY(checked(dbf_write_record(t_.output)));
    ++part_records_;
    return {};
  }

  // `count` records from `records` as the new table's records `first` on:
  // how many reached the file whole. A part that could not be begun stops
  // it; write_current then tells why.
  int32_t write_records(int64_t first, const uint8_t* records, int32_t count) {
    const std::size_t length = dbf_record_length(t_.output);
    int32_t done = 0;
    while (done < count && failed_.ok()) {
      if (splitting() && part_records_ >= spec_.part_records && !cut().ok()) break;
      int32_t now = count - done;
      if (splitting()) now = static_cast<int32_t>(std::min<int64_t>(now, spec_.part_records - part_records_));
      const int32_t whole = dbf_write_records(t_.output, first + done - part_first_,
                                              records + static_cast<std::size_t>(done) * length, now);
      done += whole;
      part_records_ += whole;
      if (whole < now) break;
    }
    return done;
  }

  // The new table positioned at the place of its record `record`.
  Status position_at(int64_t record) {
    if (!failed_.ok()) return failed_;
    return checked(dbf_seek_record(t_.output, record - part_first_, SEEK_RECORD_ABSOLUTE));
  }

  // The new table's record that the next write is.
  int64_t next_record() const { return part_first_ + part_records_; }

  // Before the memos of `record` (the new table's record `number`, from 0)
  // are copied: a part whose memo file they would make larger than the limit
  // is finished first. Memos that no part could hold are refused.
  Status make_room(const uint8_t* record, int64_t number) {
    if (!splitting() || !memo_.active || memo_.pass.writer.slot < 0) return {};
    uint64_t bytes = 0;
    RUN_TRY(checked(memo_pass_record_bytes(&memo_.pass, record, dbf_record_length(t_.input), &bytes)));
    const auto limit = static_cast<uint64_t>(spec_.part_limit);
    const auto fits = [&] { return memo_written_bytes(memo_.pass.writer) + bytes <= limit; };
    if (!failed_.ok()) return failed_;
    if (part_records_ >= spec_.part_records || (part_records_ > 0 && !fits())) RUN_TRY(cut());
    if (!fits()) {
      const std::string reason =
          text_of("memos of record %lld larger than a part of %lld bytes (give /S a larger size)",
                  static_cast<long long>(number + 1), static_cast<long long>(spec_.part_limit));
      return Status::failure(ERR_PARAM, "", reason);
    }
    return {};
  }

  Status finish_header_fix(const HeaderFixRun& fix) {
    return checked(::finish_header_fix(t_.output, true, fix));
  }

  Status write_header(uint8_t version) {
    dbf_set_version(t_.output, version);
    RUN_TRY(checked(dbf_write_fields(t_.output)));
    return checked(dbf_write_header(t_.output));
  }

  // The summaries of what was written, read back from the files (a failed
  // reread is not told: the summary shows what the handle holds).
  std::vector<TableSummary> written_summaries() {
    dbf_reread(t_.output);
    if (parts_.count() == 0) return {table_summary(t_.output)};
    std::vector<TableSummary> shown = parts_.summaries(spec_, parts_.count() + 1);
    shown.push_back(table_summary(t_.output));
    shown.back().name = TableParts::table_name(spec_, parts_.count(), parts_.count() + 1);
    return shown;
  }

  // Names the new table and its memo file (memo_pass_close has finished it),
  // the memo file first, so that the table never appears without it; should
  // the table then fail to take its name, the memo file goes too. Parts are
  // named when the last is set aside with the others.
  Status commit() {
    const bool memo_pending = memo_.active && memo_.pass.writer.slot >= 0;
    if (parts_.count() > 0) {
      int memo = -1;
      if (memo_pending) RUN_TRY(checked(memo_park(&memo_.pass.writer, &memo)));
      RUN_TRY(park_table(memo, table_summary(t_.output)));
      return parts_.commit(spec_);
    }
    // Until the table has its name, a signal that ends the run removes the
    // memo file under its new name too.
    if (memo_pending) RUN_TRY(checked(memo_pass_commit_held(&memo_.pass)));
    const int16_t result = dbf_commit(t_.output);
    if (result == 0) {
      if (memo_pending) fs_release_held(memo_.new_name.c_str());
      return {};
    }
    Status failed = Status::from_error_state();
    if (memo_pending) {
      fs_delete(memo_.new_name.c_str());
      fs_release_held(memo_.new_name.c_str());
    }
    return failed;
  }

 private:
  // The new table works on the input's record buffer. Only when its records
  // are longer than the input's does it keep a buffer of its own, blank
  // beyond the input's bytes, into which each record is copied.
  Status create_part() {
    t_.output = dbf_new();
    if (t_.output == nullptr) return Status::from_error_state();
    dbf_inherit_header(t_.output, t_.input);
    const int16_t fields = std::max(dbf_field_count(t_.input), int16_t{0});
    RUN_TRY(checked(dbf_create_staged(t_.output, spec_.name.c_str(), spec_.version,
                                      dbf_fields(t_.input), fields)));
    dbf_set_eof_upkeep(t_.output, false);
    copy_record_ = dbf_record_length(t_.output) > dbf_record_length(t_.input);
    if (!copy_record_) dbf_set_record(t_.output, dbf_record(t_.input), 1);
    return {};
  }

  // Sets the current part aside with memo file `memo` (-1: none).
  Status park_table(int memo, const TableSummary& summary) {
    int table = -1;
    const int16_t parked = dbf_park(t_.output, &table);
    dbf_free(t_.output);
    t_.output = nullptr;
    if (parked != 0) {
      if (memo >= 0) fs_discard_parked(memo);
      return Status::from_error_state();
    }
    parts_.add(table, memo, summary);
    return {};
  }

  // The part is full: finished as a table of its own, its memo file with
  // it, both set aside; the next part begun, with a memo file of its own.
  // A failure part way is kept: the writer takes nothing more.
  Status cut() {
    failed_ = finish_and_begin();
    return failed_;
  }

  Status finish_and_begin() {
    DbfTable* part = t_.output;
    dbf_set_record_count(part, part_records_);
    RUN_TRY(checked(dbf_write_eof_marker(part)));
    RUN_TRY(write_header(spec_.version));
    dbf_reread(part);
    const TableSummary summary = table_summary(part);
    int memo = -1;
    const bool memo_pending = memo_.active && memo_.pass.writer.slot >= 0;
    if (memo_pending) {
      RUN_TRY(checked(memo_finish(&memo_.pass.writer)));
      RUN_TRY(checked(memo_park(&memo_.pass.writer, &memo)));
    }
    RUN_TRY(park_table(memo, summary));
    part_first_ += part_records_;
    part_records_ = 0;
    RUN_TRY(create_part());
    if (memo_pending) RUN_TRY(checked(memo_pass_create(&memo_.pass, spec_.memo_name.c_str())));
    return {};
  }

  RunTables& t_;
  RunMemo& memo_;
  const NewTableSpec spec_;
  bool copy_record_ = false;
  int64_t part_first_ = 0;    // the new table's number of the part's first record
  int64_t part_records_ = 0;  // records written into the part
  TableParts parts_;
  Status failed_;  // a part that could not be finished or begun
};

// What the survey found among the records the scan takes in blocks, for the
// writing pass: the records it repairs and, where asked, those of nothing but
// zero bytes, so that only those are read again. Past kMaxSurveyed of them
// none are kept, and the writing pass checks every block again. A repaired
// record that goes out in a write of its own keeps its repaired bytes too
// (up to kKeptBytes of them): reading it again would cost a transfer of its
// own, where a run of records costs one for all.
struct SurveyedRepair {
  int64_t record;
  int count;
  bool eof_flag;
  std::vector<BadByte> bytes;  // for a report that wants them
};
struct BlockSurvey {
  bool kept = true;
  int64_t end = 0;  // the first record the blocks did not reach
  std::vector<int64_t> repaired;
  std::vector<int64_t> zeros;
  std::vector<SurveyedRepair> alone;  // repaired, written alone, with their bytes in `bytes`
  std::vector<uint8_t> bytes;
};
constexpr std::size_t kMaxSurveyed = std::size_t{1} << 18;
constexpr std::size_t kKeptBytes = std::size_t{2} << 20;

// Of the repaired records at indexes [k, n) of a block (`at(i)` gives the
// place of the i-th in the block), the last that goes out in one write with
// the k-th: repaired records closer than kRepairGapBytes are written as one
// run, the records between them rewritten with the very bytes just read.
template <typename At>
std::size_t last_in_write(std::size_t k, std::size_t n, std::size_t record_length, At at) {
  const std::size_t gap_records = std::max<std::size_t>(1, kRepairGapBytes / record_length);
  std::size_t last = k;
  while (last + 1 < n && static_cast<std::size_t>(at(last + 1) - at(last)) <= gap_records) ++last;
  return last;
}

// ---- The run's context ----

struct RunContext {
  RunContext(const Request& r, Report& out) : request(r), report(out) {}

  const Request& request;
  Report& report;
  OpenPlan open;
  RunPlan plan;
  RunTables t;
  std::string twin_file;  // the twin's name as opened
  DbfJudgement judgement;
  TableFacts as_read;             // the table's facts before the plan's version and count
  std::vector<Finding> findings;  // /D: the header check's
  IndexCheck indexes;             // the index files of the table (/D, a repair, /F /P)
  std::optional<MemoFileSummary> memo_file;  // /D: the memo file the check read
  // /D: what mends bad bytes in records, as a hint names it (a clean run),
  // and as a run into a new table (kNone where the gate passes none).
  Repair record_repair = Repair::kClean;
  Repair record_repair_into_new = Repair::kCleanIntoNew;
  DbfFileHeader own;              // the table's own header, as its file stated it when opened
  // A repair with index files: what it changed of the records, and the
  // record as read, for the scan one record at a time.
  std::optional<RecordChanges> changes;
  std::vector<uint8_t> before;
  bool indexes_told = false;  // the lines about indexes after a repair are out
  HeaderFixRun fix;
  FieldScan fields;
  RunMemo memo;
  ZeroRecordRuns zero_runs;
  ScanTotals totals;
  // The bad bytes of the record just checked, for a report that names them.
  std::vector<BadByte> bad_bytes;
  std::optional<InPlaceWriter> in_place;
  std::optional<NewFileWriter> new_file;
  std::optional<BlockSurvey> surveyed;  // in place, from the survey for the undo entry

  const char* twin() const { return t.header != nullptr ? twin_file.c_str() : nullptr; }
  // The table the run's records and header go to.
  DbfTable* written() const { return t.output != nullptr ? t.output : t.input; }
};

// ---- open ----

Status open_twin(RunContext& c) {
  c.t.header = dbf_new();
  if (c.t.header == nullptr) return Status::from_error_state();
  RUN_TRY(checked(dbf_open(c.t.header, c.request.twin->c_str(), 0)));
  RUN_TRY(checked(dbf_close(c.t.header)));
  c.t.twin_version = dbf_version(c.t.header);
  return {};
}

Status open_tables(RunContext& c) {
  c.t.input = dbf_new();
  if (c.t.input == nullptr) return Status::from_error_state();
  if (c.request.twin) RUN_TRY(open_twin(c));
  c.open = plan_open(c.request, c.t.twin_version);
  dbf_set_version(c.t.input, c.open.layout);
  if (dbf_open(c.t.input, c.request.table.c_str(), c.open.for_update ? 1 : 0) != 0) {
    // With a healthy twin header at hand, or with /F, only a file that cannot
    // be opened or measured stops the run; a damaged header is what they are for.
    if (!c.open.damaged_header_allowed || err_code() == ERR_OPEN || err_code() == ERR_FILESIZE) {
      return Status::from_error_state();
    }
  }
  if (c.open.for_update) c.t.opened = dbf_stamp(c.t.input);
  if (c.t.header != nullptr) {
    c.twin_file = dbf_name(c.t.header);
    dbf_take_header(c.t.input, c.t.header);
  }
  return {};
}

// ---- judge ----

DbfTwinFit twin_fit(const DbfTable* input, const DbfJudgement& judgement) {
  return dbf_twin_fit(judgement.header, dbf_version(input), dbf_file_size(input),
                      dbf_table_reader(input));
}

// /D with a twin whose header the table's file does not bear out: every
// repair its findings name would read the records at the twin's stride.
void diagnose_twin_fit(const RunContext& c, std::vector<Finding>& findings) {
  const DbfTwinFit fit = twin_fit(c.t.input, c.judgement);
  if (fit.fits) return;
  for (Finding& f : findings) {
    if (f.repair != Repair::kNone) f.repair = Repair::kTwin;
  }
  findings.insert(findings.begin(), make_finding("twin.unborne", dbf_twin_fit_text(fit),
                                                 Repair::kTwin));
}

// The index files are judged for /D, for a repair (to name those it leaves
// behind) and for /F /P (whether the production index is beyond reading).
bool judges_indexes(const Request& request) {
  return request.diagnose || request.clean || (request.fix_header && request.clear_unusable_index);
}

// The header check and the geometry judge the header the table is read
// with, before the run changes its version or count: with /H the twin's,
// read from its own file. The table's own header, as its file states it,
// is kept for what a repair changes of it.
Status judge_header(RunContext& c) {
  c.own = dbf_file_header(c.t.input);
  if (plan_judges(c.request)) {
    c.judgement = dbf_judge_table(c.t.input, c.twin(), true);
  }
  if (c.request.diagnose) {
    const char* name = dbf_name(c.t.input);
    const HeaderFacts facts =
        diagnose_read_facts(c.t.input, name, c.twin() != nullptr ? c.twin() : name);
    c.findings = diagnose_header(c.t.input, facts);
    diagnose_geometry(c.judgement.geometry, c.findings);
    diagnose_judgement(c.t.input, c.judgement, c.twin() != nullptr, c.findings);
    if (c.twin() != nullptr) diagnose_twin_fit(c, c.findings);
    if (!facts.memo_file.empty()) c.memo_file = MemoFileSummary{facts.memo_file, facts.memos};
  }
  if (judges_indexes(c.request)) {
    c.indexes = index_check_table(c.t.input, c.request.index_files, c.request.diagnose);
  }
  return {};
}

// ---- plan ----

TableFacts table_facts(const DbfTable* input, const FieldScan& fields) {
  TableFacts f;
  f.version = dbf_version(input);
  f.memo_fields = fields.memo_found;
  f.file_size = dbf_file_size(input);
  f.header_length = dbf_header_length(input);
  f.record_length = dbf_record_length(input);
  f.header_count = dbf_record_count(input);
  f.ends_with_eof = dbf_last_byte(input) == dbf_layout::kEndOfFile;
  return f;
}

Status plan_the_run(RunContext& c) {
  if (c.request.fix_header) {
    const std::string reason =
        header_fix_refusal(c.judgement.geometry, c.judgement.span, c.twin() != nullptr,
                           c.open.target == Target::kInPlace);
    if (!reason.empty()) {
      return Status::refused("header_fix.refused", ERR_PARAM, "", reason, Repair::kTwin);
    }
    const int64_t given = c.request.count_number ? *c.request.count_number : -1;
    HeaderFixAsked asked;
    asked.clear_lost_memo = c.request.clear_lost_memo;
    asked.clear_unusable_index =
        c.request.clear_unusable_index && !c.indexes.unusable_production.empty();
    RUN_TRY(checked(
        apply_header_fix(c.t.input, c.judgement, c.twin() != nullptr, given, asked, c.fix)));
  }
  c.fields = scan_fields(c.t.input);
  c.as_read = table_facts(c.t.input, c.fields);
  c.plan = plan_run(c.request, c.open, c.as_read);
  dbf_set_version(c.t.input, c.plan.read.value);
  if (c.plan.count.source != CountSource::kHeaderFix) {
    dbf_set_record_count(c.t.input, c.plan.count.value);
  }
  return {};
}

// ---- head ----

Status report_head(RunContext& c) {
  TableSummary summary = table_summary(c.t.input);
  summary.past_classic_limit = dbf_file_size(c.t.input) > kLargestClassicFile;
  c.report.summary(summary);
  if (c.plan.diagnose) c.report.header_check(c.findings);
  if (c.plan.diagnose) c.report.record_repairs(c.record_repair, c.record_repair_into_new);
  if (c.plan.diagnose && c.memo_file) c.report.memo_file(*c.memo_file);
  if (c.plan.header_fix.active) {
    // What /F keeps as it is goes with its changes, told as they are.
    std::vector<Finding> told = c.fix.line_findings;
    for (const std::string& note : c.fix.notes) {
      told.push_back(make_finding("header_fix.memo_kept", note, Repair::kNone, Severity::kNote));
    }
    c.report.header_repairs(told, c.plan.clean());
  }
  return delivered(c.report);
}

// ---- refuse ----

uint16_t longest_field(const DbfTable* input) {
  uint16_t longest = 0;
  for (int16_t i = 0; i < dbf_field_count(input); ++i) {
    if (const FieldDesc* field = dbf_field(input, i)) longest = std::max(longest, field_length(field));
  }
  return longest;
}

// The version byte of the table's own file, whatever /V or /H make of it;
// 0 when it cannot be read.
uint8_t file_version_byte(const char* name) {
  const int16_t slot = fs_open(name, FS_READ | FS_BINARY);
  if (slot < 0) return 0;
  uint8_t version = 0;
  if (fs_read(slot, &version, 1) != 1) version = 0;
  fs_close(slot);
  return version;
}

std::string new_table_name(const Request& request) {
  std::string name = *request.output;
  if (path_extension(name.c_str()) == nullptr) name += kDefaultExtension;
  return name;
}

// What the memo plan needs to know of the files, read once. `memo_name`:
// the memo file found beside the table.
MemoFacts memo_facts(RunContext& c, std::string& memo_name) {
  const DbfTable* input = c.t.input;
  MemoFacts f;
  const std::vector<MemoPointerField> fields = memo_pointer_fields(input);
  f.pointer_fields = !fields.empty();
  if (!f.pointer_fields) return f;
  f.file_is_dbase7 = dbf_is_dbase7(file_version_byte(dbf_name(input)));
  if (f.file_is_dbase7) return f;
  if (c.plan.new_file()) {
    f.conversion_refusal = memo_conversion_refusal(fields, dbf_version(input), c.plan.written.value);
  }
  f.kind = planned_memo_kind(c.plan);
  memo_name = memo_file_beside(dbf_name(input), f.kind);
  f.memo_found = !memo_name.empty();
  f.lost = c.plan.header_fix.active ? c.fix.fix.memo_lost : MemoKind::none;
  const bool create_lost = memo_creates_lost(f);
  if (!f.memo_found && !create_lost) return f;
  const std::string like = create_lost ? memo_file_lost(dbf_name(input), f.kind) : memo_name;
  if (c.plan.new_file()) {
    c.memo.new_name = memo_file_for(new_table_name(c.request), like);
  } else if (create_lost) {
    c.memo.new_name = like;
  }
  if (c.plan.new_file() || create_lost) {
    f.new_name_taken = !memo_file_beside(c.memo.new_name, f.kind).empty() ||
                       fs_name_taken(c.memo.new_name.c_str());
  }
  f.fields_placed = memo_fields_placed(input);
  return f;
}

// Whether the file bears out the record length the table is read with: the
// records of the header's count end where the file does or at an end-of-file
// byte, and most of them begin with a deletion flag (read at a wrong length,
// the flags of all but the first fall inside other records' bytes). Read
// only for a record length that disagrees with the fields: it may read the
// whole table.
bool records_end_borne(const DbfTable* input) {
  const auto count = static_cast<uint32_t>(dbf_record_count(input));
  const DbfOffset end =
      DbfOffset{dbf_header_length(input)} + DbfOffset{count} * dbf_record_length(input);
  const DbfOffset size = dbf_file_size(input);
  if (end > size) return false;
  if (end < size) {
    const std::vector<uint8_t> byte = dbf_file_bytes(input, end, 1);
    if (byte.size() != 1 || byte[0] != dbf_layout::kEndOfFile) return false;
  }
  return count == 0 || 2 * dbf_flagged_records(input, count) > DbfOffset{count};
}

// The table as the gate judges it: as the run will read it, its plan (and
// `fix`, /F's header, where there is one) applied.
GateTable gate_table_of(const DbfTable* input, const HeaderFixRun* fix) {
  GateTable t;
  t.name = dbf_name(input);
  t.named_memo_file = dbf_is_memo_file_name(t.name);
  t.file_version = file_version_byte(t.name.c_str());
  t.encrypted = dbf_is_encrypted(input);
  t.file_size = dbf_file_size(input);
  t.header_length = dbf_header_length(input);
  t.record_length = dbf_record_length(input);
  t.field_count = std::max(dbf_field_count(input), int16_t{0});
  t.longest_field = longest_field(input);
  t.binary_fields = !dbf_is_text_generation(t.file_version);
  for (int16_t i = 0; i < t.field_count; ++i) {
    const FieldDesc* field = dbf_field(input, i);
    if (field == nullptr) continue;
    if (field_length(field) == 0) t.zero_length_field = true;
    if (dbf_is_binary_kind(dbf_field_kind(field_type(field), field_length(field),
                                          dbf_version(input)))) {
      t.binary_fields = true;
    }
    t.field_record_length += field_length(field);
    t.long_field_record_length +=
        dbf_field_length(field_type(field), field_length(field), field_decimals(field));
  }
  const bool covered = t.field_record_length == t.record_length ||
                       t.long_field_record_length == t.record_length;
  t.records_end_borne = covered || records_end_borne(input);
  if (fix != nullptr) {
    t.padded_record = fix->partial_record;
    t.header_fix_growth = (fix->fix.eof_added ? 1 : 0) +
                          (fix->fix.partial_bytes != 0
                               ? int64_t{fix->fix.new_record_length} - fix->fix.partial_bytes
                               : 0);
    t.header_fix_version_worked_out = fix->fix.new_version != fix->fix.version;
  }
  return t;
}

GateTable gate_table(const RunContext& c) {
  return gate_table_of(c.t.input, c.plan.header_fix.active ? &c.fix : nullptr);
}

bool fix_length_unborne(const DbfHeaderFix& fix) {
  return !fix.v2 && fix.new_record_length != fix.record_length && fix.partial_bytes != 0;
}

GateHeader gate_header_of(const DbfTable* input, const DbfJudgement& judgement,
                          const RunPlan& plan, const HeaderFixRun* fix) {
  GateHeader h;
  if (fix != nullptr) h.header_fix_length_unborne = fix_length_unborne(fix->fix);
  h.geometry = judgement.geometry;
  h.span = judgement.span;
  if (plan.header_fix.twin && plan.clean()) h.twin_fit = twin_fit(input, judgement);
  const DbfDescriptorSpan span = dbf_descriptor_span(judgement.header, judgement.geometry.version,
                                                     judgement.geometry.stated_header_length);
  h.last_descriptor_end = span.last_end;
  h.overwritten_descriptors = span.overwritten;
  // Where the header rewrite puts its terminator: after the fields read. A
  // descriptor that reaches over that place, or stands after it, is one of
  // the table's fields the rewrite would cut off.
  const uint32_t terminator =
      dbf_terminator_offset(plan.written.value, std::max(dbf_field_count(input), int16_t{0}));
  const std::size_t header_end =
      std::max<std::size_t>(dbf_header_length(input), judgement.geometry.stated_header_length);
  h.descriptor_after_terminator =
      !dbf_layout::is_v2(plan.written.value) &&
      dbf_descriptor_between(judgement.header, terminator > 31 ? terminator - 31 : 0, header_end);
  // Only a new table of the header's count could leave records out.
  if ((plan.new_file() || plan.diagnose) && plan.count.source == CountSource::kHeader) {
    h.records_beyond_count = dbf_flagged_records_from(input, plan.count.value);
  }
  return h;
}

GateHeader gate_header(const RunContext& c) {
  return gate_header_of(c.t.input, c.judgement, c.plan,
                        c.plan.header_fix.active ? &c.fix : nullptr);
}

// Whether the memo file open as `file` passed through a text-mode transfer,
// judged by the table's pointers, put down in `memo` for the gate.
MemoTransfer judge_memo_transfer(const DbfTable* input, const std::string& memo_name,
                                 const MemoFile& file, GateMemo& memo) {
  MemoTransfer transfer = memo_judge_transfer(file, memo_sampled_pointers(input));
  memo.transfer = transfer.transfer;
  memo.transfer_exact = transfer.exact;
  if (transfer.found()) memo.transfer_text = memo_transfer_text(memo_name, transfer);
  return transfer;
}

// The memo file as the gate judges it. A memo file the run repairs in place
// is opened for update here, and so locked, before anything is written; one
// carried into a new memo file is opened to see whether its header can be used.
Status gate_memo(RunContext& c, std::string& memo_name, GateMemo& memo) {
  memo.facts = memo_facts(c, memo_name);
  memo.new_name = c.memo.new_name;
  if (memo.facts.pointer_fields && !memo.facts.file_is_dbase7) {
    const std::string table = dbf_name(c.t.input);
    if (memo.facts.kind != MemoKind::none) {
      memo.beside = dbf_files_beside(table, dbf_memo_extension(memo.facts.kind));
    }
    // The memo file the table has, of either kind, judged by what it holds.
    std::string any = memo_name;
    if (any.empty()) any = memo_file_beside(table, MemoKind::fpt);
    if (any.empty()) any = memo_file_beside(table, MemoKind::dbt3);
    if (!any.empty()) {
      memo.content_kind = memo_file_kind_by_content(any, &memo.content_from_a_memo);
      memo.content_file = any;
    }
  }
  const MemoPlan plan = plan_memo(c.plan, memo.facts);
  if (plan.action != MemoAction::kRepairInPlace && plan.action != MemoAction::kRepairIntoNew) {
    return {};
  }
  const MemoPassMode mode = plan.action == MemoAction::kRepairIntoNew ? MemoPassMode::kRepairIntoNew
                                                                      : MemoPassMode::kRepairInPlace;
  if (memo_pass_open(&c.memo.pass, c.t.input, memo_name.c_str(), plan.kind, mode) != 0) {
    if (mode == MemoPassMode::kRepairInPlace && fs_last_refusal() == OsRefusal::kLocked) {
      memo.locked_by_other = memo_name;
      return {};
    }
    // One that can be read but not written: a copy, which only reads it, is the way on.
    if (mode == MemoPassMode::kRepairInPlace) {
      const Status failed = Status::from_error_state();
      MemoPass reading;
      const bool readable =
          memo_pass_open(&reading, c.t.input, memo_name.c_str(), plan.kind, MemoPassMode::kCheck) == 0;
      memo_pass_abandon(&reading);
      if (readable) {
        memo.read_only = memo_name;
        return {};
      }
      return failed;
    }
    return Status::from_error_state();
  }
  const MemoTransfer transfer = judge_memo_transfer(c.t.input, memo_name, c.memo.pass.file, memo);
  if (transfer.found() && transfer.exact && mode == MemoPassMode::kRepairIntoNew) {
    RUN_TRY(checked(memo_read_through(&c.memo.pass.file, transfer.view)));
    c.memo.transfer_line =
        text_of("memo file %s: text-mode transfer (%s) undone at %zu %s, its memos read as they "
                "were",
                path_name(memo_name.c_str()), dbf_transfer_text(transfer.transfer),
                transfer.places, transfer.places == 1 ? "place" : "places");
  }
  memo.header_usable = memo_pass_usable(c.memo.pass);
  return {};
}

// With /S: what the new table's header and records make of the part size.
NewTableSpec new_table_spec(const RunContext& c) {
  NewTableSpec spec;
  spec.name = new_table_name(c.request);
  spec.version = c.plan.written.value;
  spec.memo_name = c.memo.new_name;
  spec.part_limit = c.plan.part_limit;
  if (spec.part_limit <= 0) return spec;
  const DbfTable* input = c.t.input;
  const int16_t fields = std::max(dbf_field_count(input), int16_t{0});
  spec.header_length = dbf_new_header_length(spec.version, fields);
  spec.record_length = dbf_new_record_length(dbf_fields(input), fields);
  const int64_t most = dbf_layout::is_v2(spec.version) ? int64_t{dbf_layout::v2::kMaxRecords}
                                                        : kMaxHeaderCount;
  spec.part_records = std::min(
      most, dbf_records_within(spec.part_limit, spec.header_length, spec.record_length));
  return spec;
}

// With /S, the parts as the gate judges them: their lengths and records, the
// memo file each gets, and the first of their names that is taken.
GateParts gate_parts(const RunContext& c, const NewTableSpec& spec, const MemoPlan& memo) {
  GateParts p;
  p.header_length = spec.header_length;
  p.record_length = spec.record_length;
  p.part_records = spec.part_records;
  if (memo.action == MemoAction::kRepairIntoNew && memo_pass_usable(c.memo.pass)) {
    p.memo_header_bytes = memo_header_bytes(c.memo.pass.file);
  } else if (memo.action == MemoAction::kCreateLost) {
    p.memo_header_bytes = memo_header_bytes(memo_empty_file(memo.kind, ""));
  }
  if (spec.part_records <= 0) return p;
  const int64_t records = std::max<int64_t>(dbf_record_count(c.t.input) - c.plan.first_record, 0);
  const int64_t parts = (records + spec.part_records - 1) / spec.part_records;
  // One part is the new table itself, whose names the gate judges already.
  if (parts <= 1 || parts > kGateMaxParts) return p;
  const auto total = static_cast<std::size_t>(parts);
  for (std::size_t i = 0; i < total && p.taken_name.empty(); ++i) {
    const std::string table = TableParts::table_name(spec, i, total);
    const std::string memo_file = TableParts::memo_name(spec, i, total);
    if (fs_name_taken(table.c_str())) {
      p.taken_name = table;
    } else if (p.memo_header_bytes > 0 &&
               (fs_name_taken(memo_file.c_str()) ||
                !memo_file_beside(memo_file, memo.kind).empty())) {
      p.taken_name = memo_file;
    }
  }
  return p;
}

// The gate, once, before anything is written.
Status refuse_unsafe(RunContext& c, MemoPlan& memo, std::string& memo_name) {
  GateFacts facts;
  facts.table = gate_table(c);
  facts.header = gate_header(c);
  facts.count_not_a_number = c.request.count_not_a_number;
  facts.start_not_a_number = c.request.start_not_a_number;
  facts.read_layout_unclear = c.request.read_layout_unclear;
  if (c.plan.clean() && c.t.input != nullptr) RUN_TRY(gate_memo(c, memo_name, facts.memo));
  if (c.plan.part_limit > 0) {
    facts.parts = gate_parts(c, new_table_spec(c), plan_memo(c.plan, facts.memo.facts));
  }
  const GateVerdict verdict = gate_judge(c.plan, facts);
  if (!verdict.passes()) {
    return Status::refused(verdict.code, verdict.error, verdict.file, verdict.message,
                           verdict.way_on);
  }
  if (c.plan.clean()) memo = plan_memo(c.plan, facts.memo.facts);
  return {};
}

// ---- hints ----

// The memo file as the gate judges the runs a hint names, each of which may
// read another memo kind or write another version.
GateMemo hint_memo(const DbfTable* input) {
  const std::string table = dbf_name(input);
  GateMemo memo;
  memo.pointer_fields = memo_pointer_fields(input);
  memo.facts.pointer_fields = !memo.pointer_fields.empty();
  if (!memo.facts.pointer_fields) return memo;
  memo.facts.file_is_dbase7 = dbf_is_dbase7(file_version_byte(table.c_str()));
  if (memo.facts.file_is_dbase7) return memo;
  memo.facts.fields_placed = memo_fields_placed(input);
  memo.dbt_found = dbf_memo_file_exists(table, MemoKind::dbt3);
  memo.fpt_found = dbf_memo_file_exists(table, MemoKind::fpt);
  const MemoKind kind = dbf_memo_kind(dbf_version(input));
  if (kind != MemoKind::none) memo.beside = dbf_files_beside(table, dbf_memo_extension(kind));
  const std::string name = memo_file_beside(table, kind);
  // Judged by what it holds, the run's own memo file or else one of the
  // other kind: each hint's run reads its own.
  std::string any = name;
  if (any.empty()) any = memo_file_beside(table, MemoKind::fpt);
  if (any.empty()) any = memo_file_beside(table, MemoKind::dbt3);
  if (!any.empty()) {
    memo.content_kind = memo_file_kind_by_content(any, &memo.content_from_a_memo);
    memo.content_file = any;
  }
  if (name.empty()) return memo;
  MemoPass pass;
  if (memo_pass_open(&pass, input, name.c_str(), kind, MemoPassMode::kCheck) == 0) {
    const MemoTransfer transfer = judge_memo_transfer(input, name, pass.file, memo);
    if (transfer.found() && transfer.exact) memo_read_through(&pass.file, transfer.view);
    memo.header_usable = memo_pass_usable(pass);
  }
  memo_pass_abandon(&pass);
  return memo;
}

// The run /F /C would be, worked out on a handle of its own over the same
// file (read only): its header fixed as /F fixes it, the facts the gate
// judges that run by. Nothing when /F could not work a header out.
std::optional<HintFix> hint_header_fix(const RunContext& c) {
  const DbfGeometry& g = c.judgement.geometry;
  if (!g.judged || !header_fix_refusal(g, c.judgement.span, false, false).empty()) return std::nullopt;
  RunTables own;
  own.input = dbf_new();
  if (own.input == nullptr) return std::nullopt;
  if (dbf_open(own.input, dbf_name(c.t.input), 0) != 0 &&
      (err_code() == ERR_OPEN || err_code() == ERR_FILESIZE)) {
    return std::nullopt;
  }
  HeaderFixRun fix;
  if (apply_header_fix(own.input, c.judgement, false, -1, {}, fix) != 0) return std::nullopt;
  Request run;
  run.table = dbf_name(c.t.input);
  run.clean = true;
  run.fix_header = true;
  HintFix hint;
  hint.as_fixed = table_facts(own.input, scan_fields(own.input));
  const RunPlan plan = plan_run(run, plan_open(run, 0), hint.as_fixed);
  dbf_set_version(own.input, plan.read.value);
  hint.facts.table = gate_table_of(own.input, &fix);
  hint.facts.header = gate_header_of(own.input, c.judgement, plan, &fix);
  hint.facts.memo = hint_memo(own.input);
  hint.facts.memo.facts.lost = fix.fix.memo_lost;
  return hint;
}

// Each repair /D names is a run planned for this very table and passed by
// the gate; where the run it named would be refused, the hint names what
// passes, or says nothing does. The hints are for the table as it stands:
// with a twin's header, a /V layout or /F the classic hints stay.
void make_hints_safe(RunContext& c) {
  for (Finding& f : c.findings) f.repair_into_new = repair_into_new(f.repair);
  if (!c.plan.diagnose || c.twin() != nullptr || c.request.read_layout != 0 ||
      c.request.fix_header) {
    return;
  }
  GateFacts facts;
  facts.table = gate_table(c);
  facts.header = gate_header(c);
  facts.memo = hint_memo(c.t.input);
  const std::optional<HintFix> fixed = hint_header_fix(c);
  // No clean run takes a dBASE 7 header, with a twin or without: its
  // findings name no repair then.
  const bool any_run = c.judgement.geometry.judged;
  const HintFix* fix = fixed ? &*fixed : nullptr;
  for (Finding& f : c.findings) {
    const Repair named = f.repair;
    f.repair = safe_repair(named, c.as_read, facts, fix);
    if (!any_run && f.repair == Repair::kNoSafeRun) f.repair = Repair::kNone;
    f.repair_into_new = any_run ? safe_repair_into_new(named, c.as_read, facts, fix) : Repair::kNone;
  }
  // The bad bytes of records are a clean run's to mend, judged the same way.
  c.record_repair = safe_repair(Repair::kClean, c.as_read, facts, fix);
  if (!any_run && c.record_repair == Repair::kNoSafeRun) c.record_repair = Repair::kNone;
  c.record_repair_into_new =
      any_run ? safe_repair_into_new(Repair::kClean, c.as_read, facts, fix) : Repair::kNone;
  // A production index beyond reading: /F /P, where the gate passes it.
  for (Finding& f : c.indexes.findings) {
    if (f.repair != Repair::kHeaderFixClearIndex) continue;
    f.repair = safe_repair(f.repair, c.as_read, facts, fix);
    if (!any_run && f.repair == Repair::kNoSafeRun) f.repair = Repair::kNone;
  }
}

// ---- prepare ----

// The memo file of a repair was opened by the gate's look at it; one whose
// header cannot be used is left alone in place (the gate refused it for a
// new table).
Status open_memo(RunContext& c, const MemoPlan& memo) {
  switch (memo.action) {
    case MemoAction::kCreateLost:
      memo_pass_open_lost(&c.memo.pass, c.t.input, c.memo.new_name.c_str(), memo.kind);
      c.memo.active = true;
      return {};
    case MemoAction::kRepairInPlace:
    case MemoAction::kRepairIntoNew:
      if (!memo_pass_usable(c.memo.pass)) {
        memo_pass_abandon(&c.memo.pass);
        return {};
      }
      c.memo.active = true;
      return {};
    case MemoAction::kNone:
    case MemoAction::kRefuse:
    case MemoAction::kNameTaken:
      break;
  }
  return {};
}

Status prepare_writes(RunContext& c, const MemoPlan& memo) {
  if (!c.plan.clean()) return {};
  // Only a repair beside index files needs to know what it changed; records
  // of no length have nothing to change.
  if (!c.indexes.indexes.empty() && dbf_record_length(c.t.input) != 0) {
    c.changes.emplace(dbf_record_length(c.t.input));
    c.before.resize(dbf_record_length(c.t.input));
  }
  RUN_TRY(open_memo(c, memo));
  if (c.plan.new_file()) {
    c.new_file.emplace(c.t, c.memo, new_table_spec(c));
    RUN_TRY(c.new_file->open());
  } else {
    c.in_place.emplace(c.t.input);
  }
  if (c.memo.active && c.memo.pass.mode == MemoPassMode::kRepairIntoNew) {
    RUN_TRY(checked(memo_pass_create(&c.memo.pass, c.memo.new_name.c_str())));
    if (!c.memo.transfer_line.empty()) {
      c.report.memo_repair(c.memo.transfer_line);
      ++c.memo.pass.repairs;
    }
  }
  return {};
}

// ---- scan ----

// Whether `record` holds nothing but zero bytes, when someone asked. A zero
// deletion flag comes first, so other records cost one test.
bool zero_record(const uint8_t* record, std::size_t length, bool asked) {
  return asked && record[0] == 0 && dbf_is_zero_record(record, length);
}

// The bytes the record check will replace in `record`, named with their
// fields, read before the check repairs them; their offsets are in the
// record until place_bad_bytes gives them their place in the file. Touches
// nothing of the run's: the survey's second thread may call it.
std::vector<BadByte> bad_bytes_of(const RunContext& c, const uint8_t* record,
                                  const ScrubPlan& plan) {
  std::vector<ByteFaultAt> faults;
  scrub_record_faults(record, plan, c.plan.record_check.high_bytes, faults);
  std::vector<BadByte> bytes;
  bytes.reserve(faults.size());
  for (const ByteFaultAt& fault : faults) {
    BadByte bad;
    bad.offset = fault.at;
    bad.at = fault.at;
    bad.value = fault.value;
    bad.fault = fault.fault;
    if (const FieldSpan* span = field_at(c.fields, fault.at)) {
      bad.field = span->name;
      bad.in_field = static_cast<uint16_t>(fault.at - span->begin + 1);
    }
    bytes.push_back(std::move(bad));
  }
  return bytes;
}

// The bad bytes of record `index` (from 0) at their offsets in the table's file.
void place_bad_bytes(const RunContext& c, int64_t index, std::vector<BadByte>& bytes) {
  const int64_t start =
      int64_t{dbf_header_length(c.t.input)} + index * int64_t{dbf_record_length(c.t.input)};
  for (BadByte& bad : bytes) bad.offset = start + bad.at;
}

Status write_current(RunContext& c, bool last) {
  return c.new_file ? c.new_file->write_current(last) : c.in_place->write_current(last);
}

// The memo pointers of the record just read, judged and mended; the number
// of pointers changed in it.
Status scan_memo_pointers(RunContext& c, int64_t index, int32_t& changed) {
  RunMemo& memo = c.memo;
  memo.events.clear();
  RUN_TRY(checked(memo_pass_record(&memo.pass, dbf_record(c.t.input), dbf_record_length(c.t.input),
                                   index + 1, &memo.events, &changed)));
  for (const MemoEvent& event : memo.events) c.report.memo_repair(memo_event_repair(memo.pass, event));
  return {};
}

// The scan's lines for one record after it was checked: its record line when
// it held bad bytes, its memo pointers' lines, and in a clean run its
// write-back. `partial`: this is the partial last record /F reads padded.
Status finish_record(RunContext& c, int64_t i, int64_t n, int count, bool eof_flag, bool partial) {
  const bool clean = c.plan.clean();
  const bool copying = c.plan.new_file();
  c.totals.errors += count;
  RecordFinding finding{i + 1, count, eof_flag, {}};
  if (count != 0) finding.bytes = std::move(c.bad_bytes);
  c.bad_bytes.clear();
  if (count != 0) c.report.record(finding);
  int32_t memo_changed = 0;
  if (c.memo.active) {
    if (c.new_file) RUN_TRY(c.new_file->make_room(dbf_record(c.t.input), i));
    RUN_TRY(scan_memo_pointers(c, i, memo_changed));
  }
  if (clean && (count != 0 || copying || partial || memo_changed != 0)) {
    RUN_TRY(write_current(c, i == n - 1));
    if (partial && !copying) c.fix.grown += dbf_record_length(c.t.input) - c.fix.fix.partial_bytes;
    if (count != 0) {
      c.report.record_fixed(finding);
      c.totals.fixed += count;
    }
  }
  return {};
}

// Records [from, n) one at a time, each read into the table's record buffer.
Status scan_singly(RunContext& c, const ScrubPlan& plan, int64_t from, int64_t n) {
  DbfTable* input = c.t.input;
  const RecordCheckPlan& check = c.plan.record_check;
  const bool fixing = check.mark_zero_deleted;
  for (int64_t i = from; i < n; ++i) {
    c.report.progress(i, i + 1);
    const bool partial = fixing && i == c.fix.partial_record;
    RUN_TRY(checked(partial ? dbf_read_record_padded(input) : dbf_read_record(input)));
    if (c.changes) std::memcpy(c.before.data(), dbf_record(input), c.before.size());
    const bool zeroed =
        zero_record(dbf_record(input), dbf_record_length(input), check.find_zero_records);
    if (zeroed && check.report_zero_records) c.zero_runs.add(i + 1);
    bool eof_flag = false;
    if (c.report.wants_bytes()) {
      c.bad_bytes = bad_bytes_of(c, dbf_record(input), plan);
      place_bad_bytes(c, i, c.bad_bytes);
    }
    const int count = scrub_record_planned(dbf_record(input), plan, check.high_bytes, &eof_flag);
    if (zeroed && fixing) {
      dbf_record(input)[0] = dbf_layout::kDeletedFlag;
      c.fix.zero_runs.add(i + 1);
    }
    RUN_TRY(finish_record(c, i, n, count, eof_flag, partial));
    if (c.changes) {
      c.changes->note(int64_t{i} + 1, c.before.data(), dbf_record(input));
      // The bytes past the file's end were blanks made by the run, not read.
      if (partial) c.changes->note_made(c.fix.fix.partial_bytes, c.before.size());
    }
  }
  return {};
}

// Page-aligned room for a block of records: the platform copies into it at
// full speed.
struct alignas(kPageSize) BlockPage {
  std::array<uint8_t, kPageSize> bytes;
};

class RecordBlock {
 public:
  explicit RecordBlock(std::size_t bytes) : pages_((bytes + kPageSize - 1) / kPageSize) {}
  uint8_t* data() { return pages_.front().bytes.data(); }
  const uint8_t* data() const { return pages_.front().bytes.data(); }

 private:
  std::vector<BlockPage> pages_;
};

// A record of a block that the record check repaired.
struct BlockRepair {
  int32_t at;  // index in the block
  int count;
  bool eof_flag;
  std::vector<BadByte> bytes;  // for a report that wants them
};

// The scan in blocks. Each block of records is read in one transfer; the
// whole-block check finds the few records that need the record check; in
// place the repaired records go back in a few positioned writes, and with /O
// the block goes into the new file in one write. Then the block's lines are
// told, record by record, exactly as the scan one record at a time tells them.
//
// The survey of a repair in place (survey) reads and checks the blocks the
// same way, two at a time on two threads, and writes nothing: each repaired
// record becomes a region of the undo entry, with its bytes as read, and
// each block a segment of the entry's rest hash. The writing pass then reads
// again only the runs of records it writes.
class BlockScan {
 public:
  BlockScan(RunContext& c, const ScrubPlan& plan)
      : c_(c), plan_(plan), check_(block_check_plan(plan)),
        high_bytes_(c.plan.record_check.high_bytes),
        zero_asked_(c.plan.record_check.report_zero_records),
        wants_bytes_(c.report.wants_bytes()),
        length_(dbf_record_length(c.t.input)),
        out_length_(copying() ? dbf_record_length(c.t.output) : length_),
        per_block_(static_cast<int32_t>(
            std::max<std::size_t>(1, kBlockBytes / std::max(length_, out_length_)))),
        block_(static_cast<std::size_t>(per_block_) * length_),
        out_block_(separate_out_block() ? static_cast<std::size_t>(per_block_) * out_length_ : 1) {
    if (separate_out_block()) lay_out_block_tails();
    repairs_.reserve(static_cast<std::size_t>(per_block_));
    findings_.reserve(static_cast<std::size_t>(per_block_));
  }

  // Scans records [start, n - 1), the table positioned at `start`, and sets
  // `rest` to the first record left to the scan one record at a time: the
  // last record, whose write-back ends the table, or the one where a block
  // came up short or a write failed part way. The tables are then
  // positioned at that record, as the scan one record at a time expects.
  Status run(int64_t start, int64_t n, int64_t& rest) {
    start_ = start;
    out_start_ = copying() ? c_.new_file->next_record() : 0;
    const BlockSurvey* surveyed = c_.surveyed && c_.surveyed->kept ? &*c_.surveyed : nullptr;
    const int64_t stop = n - 1;
    int64_t i = start;
    while (i < stop) {
      const auto want = static_cast<int32_t>(std::min<int64_t>(per_block_, stop - i));
      int32_t got = 0;
      if (surveyed != nullptr) {
        got = take_surveyed(*surveyed, i, want);
      } else {
        got = dbf_read_records(c_.t.input, i, block_.data(), want);
        find_repairs(i, got);
      }
      const int32_t written = clean() ? write_block(i, got) : got;
      report(i, written);
      if (written < got) return hand_over(i, written, n, rest);
      i += got;
      if (got < want) break;
    }
    RUN_TRY(position_tables(i, i));
    rest = i;
    return {};
  }

  // The survey of records [start, n - 1) for `undo`, as run() would scan
  // them: it sets `rest` as run() does and leaves what the writing pass
  // needs in the run's context. Block j goes to lane j % 2: the even ones
  // are read, checked and hashed on this thread, the odd ones on a thread
  // of their own, each block a segment of the rest hash of its own; the
  // blocks go to the entry in their order. The table's bytes before `start`
  // (its header) go to the rest hash first, read.
  Status survey(RepairUndo& undo, int64_t start, int64_t n, int64_t& rest) {
    const std::size_t bytes = static_cast<std::size_t>(per_block_) * length_;
    // This thread's lane reads into the scan's own block; without the
    // other lane's memory, the survey one record at a time does all.
    SurveyLane mine(block_.data());
    std::optional<RecordBlock> room;
    try {
      room.emplace(bytes);
    } catch (const std::bad_alloc&) {
      rest = start;
      return {};
    }
    SurveyLane theirs(room->data());
    // Declared after the lanes: it ends, done with its job, before they go.
    SurveyThread thread;
    const int64_t first_end = dbf_record_offset(c_.t.input, start);
    segments_ = static_cast<int64_t>(bytes) >= undo_format::kMinSegment;
    if (segments_) RUN_TRY(undo.set_table_segments(first_end, static_cast<int64_t>(bytes)));
    RUN_TRY(undo.feed_table_to(first_end));

    const int64_t stop = n - 1;
    const auto place = [&](SurveyLane& lane, int64_t j) {
      const int64_t first = start + j * per_block_;
      if (first >= stop) return false;
      lane.first = first;
      lane.want = static_cast<int32_t>(std::min<int64_t>(per_block_, stop - first));
      return true;
    };
    std::array<bool, 2> placed{place(mine, 0), place(theirs, 1)};
    if (placed[1]) thread.run([this, &theirs] { survey_lane(theirs); });
    if (placed[0]) survey_lane(mine);
    BlockSurvey list;
    int64_t i = start;
    for (int64_t j = 0; placed[static_cast<std::size_t>(j % 2)]; ++j) {
      const bool even = j % 2 == 0;
      SurveyLane& lane = even ? mine : theirs;
      if (!even) thread.wait();
      RUN_TRY(commit_lane(undo, list, lane));
      i = lane.first + lane.got;
      if (lane.got < lane.want) break;
      // The lane takes block j + 2; this thread's own while the other one
      // works on block j + 1.
      placed[static_cast<std::size_t>(j % 2)] = place(lane, j + 2);
      if (!placed[static_cast<std::size_t>(j % 2)]) continue;
      if (even) {
        survey_lane(mine);
      } else {
        thread.run([this, &theirs] { survey_lane(theirs); });
      }
    }
    thread.wait();
    list.end = i;
    c_.surveyed = std::move(list);
    // The lanes read round the table's stream: it is put where the scan one
    // record at a time goes on.
    RUN_TRY(checked(dbf_seek_record(c_.t.input, i, SEEK_RECORD_ABSOLUTE)));
    rest = i;
    return {};
  }

 private:
  // One block of the survey, read, checked and hashed by one thread.
  struct SurveyLane {
    explicit SurveyLane(uint8_t* room) : block(room) {}
    uint8_t* block;  // room for a block
    int64_t first = 0;
    int32_t want = 0;
    int32_t got = 0;
    std::vector<BlockRepair> repairs;
    std::vector<int32_t> zeros;
    std::vector<uint8_t> originals;  // the repaired records' bytes as read
    std::optional<uint64_t> segment_hash;  // when the block is a whole segment
  };

  // Safe on any thread: it reads the table round its stream and touches
  // nothing but the lane.
  void survey_lane(SurveyLane& lane) const {
    lane.got = dbf_read_records_shared(c_.t.input, lane.first, lane.block, lane.want);
    check_block(lane.block, lane.got, lane.repairs, lane.zeros, &lane.originals);
    lane.segment_hash.reset();
    if (!segments_ || lane.want != per_block_ || lane.got != lane.want) return;
    Hash64 hash(undo_format::kSegmentSeed);
    std::size_t at = 0;
    for (const BlockRepair& repair : lane.repairs) {
      const std::size_t from = static_cast<std::size_t>(repair.at) * length_;
      hash.update(lane.block + at, from - at);
      at = from + length_;
    }
    hash.update(lane.block + at, static_cast<std::size_t>(lane.got) * length_ - at);
    lane.segment_hash = hash.digest();
  }

  // The lane's block to the entry: its regions (repaired records next to
  // each other are one), then its bytes for the rest hash, or its segment's
  // hash; and to the list for the writing pass.
  Status commit_lane(RepairUndo& undo, BlockSurvey& list, const SurveyLane& lane) {
    const int64_t base = dbf_record_offset(c_.t.input, lane.first);
    const uint8_t* block = lane.block;
    for (std::size_t k = 0; k < lane.repairs.size();) {
      std::size_t last = k;
      while (last + 1 < lane.repairs.size() &&
             lane.repairs[last + 1].at == lane.repairs[last].at + 1) {
        ++last;
      }
      const std::size_t bytes = (last - k + 1) * length_;
      const std::size_t from = static_cast<std::size_t>(lane.repairs[k].at) * length_;
      RUN_TRY(undo.add_table_region(base + static_cast<int64_t>(from), {block + from, bytes},
                                    {lane.originals.data() + k * length_, bytes}));
      k = last + 1;
    }
    if (list.kept) keep_for_writing(list, lane);
    // The writing pass takes the repairs from the list without their bytes
    // as read, so what they change is noted here.
    if (c_.changes) note_repairs(lane.first, block, lane.repairs, lane.originals);
    const std::size_t bytes = static_cast<std::size_t>(lane.got) * length_;
    if (lane.segment_hash) {
      return undo.feed_table_segment(base + static_cast<int64_t>(bytes), *lane.segment_hash);
    }
    return undo.feed_table(base, {block, bytes});
  }

  // The block's repaired records and records of zero bytes in the list for
  // the writing pass, and the bytes of those it writes alone; past
  // kMaxSurveyed records the list goes, and the writing pass checks every
  // block again.
  void keep_for_writing(BlockSurvey& list, const SurveyLane& lane) const {
    const std::vector<BlockRepair>& repairs = lane.repairs;
    for (const BlockRepair& repair : repairs) list.repaired.push_back(lane.first + repair.at);
    for (const int32_t zero : lane.zeros) list.zeros.push_back(lane.first + zero);
    const auto at = [&repairs](std::size_t k) { return repairs[k].at; };
    for (std::size_t k = 0; k < repairs.size(); ++k) {
      const std::size_t last = last_in_write(k, repairs.size(), length_, at);
      if (last == k && list.bytes.size() + length_ <= kKeptBytes) {
        const BlockRepair& repair = repairs[k];
        const uint8_t* record = lane.block + static_cast<std::size_t>(repair.at) * length_;
        list.alone.push_back({lane.first + repair.at, repair.count, repair.eof_flag, repair.bytes});
        list.bytes.insert(list.bytes.end(), record, record + length_);
      }
      k = last;
    }
    if (list.repaired.size() + list.zeros.size() > kMaxSurveyed) {
      list = BlockSurvey{};
      list.kept = false;
    }
  }

  bool clean() const { return c_.plan.clean(); }
  bool copying() const { return c_.plan.new_file(); }
  bool separate_out_block() const { return copying() && out_length_ != length_; }
  uint8_t* record_at(int32_t at) { return block_.data() + static_cast<std::size_t>(at) * length_; }

  // The new file's records are longer than the input's: each keeps the rest
  // of the output's own record buffer (blanks) after the input's bytes.
  void lay_out_block_tails() {
    if (out_length_ <= length_) return;
    const uint8_t* tail = dbf_record(c_.t.output) + length_;
    for (int32_t r = 0; r < per_block_; ++r) {
      uint8_t* out = out_block_.data() + static_cast<std::size_t>(r) * out_length_;
      std::memcpy(out + length_, tail, out_length_ - length_);
    }
  }

  // The record check of the `got` records of `block`: the records it
  // repairs (repaired there), those of nothing but zero bytes, and with
  // `originals` the repaired records' bytes as read. A record of zero bytes
  // has a zero deletion flag, so it is always among the suspects. Touches
  // nothing of the scan's, so any thread may call it.
  void check_block(uint8_t* block, int32_t got, std::vector<BlockRepair>& repairs,
                   std::vector<int32_t>& zeros, std::vector<uint8_t>* originals) const {
    repairs.clear();
    zeros.clear();
    if (originals != nullptr) originals->clear();
    const auto count = static_cast<std::size_t>(got);
    const auto record = [&](std::size_t r) { return block + r * length_; };
    std::size_t r = 0;
    while (r < count) {
      r += first_suspect_record(check_, record(r), count - r, high_bytes_);
      if (r >= count) break;
      const auto at = static_cast<int32_t>(r);
      if (zero_record(record(r), length_, zero_asked_)) zeros.push_back(at);
      const std::size_t kept = originals != nullptr ? originals->size() : 0;
      if (originals != nullptr) originals->insert(originals->end(), record(r), record(r) + length_);
      bool eof_flag = false;
      std::vector<BadByte> bytes;
      if (wants_bytes_) bytes = bad_bytes_of(c_, record(r), plan_);
      const int repaired = scrub_record_planned(record(r), plan_, high_bytes_, &eof_flag);
      if (repaired != 0) {
        repairs.push_back({at, repaired, eof_flag, std::move(bytes)});
      } else if (originals != nullptr) {
        originals->resize(kept);
      }
      ++r;
    }
  }

  // Block records `first` on; with a repair beside index files, the
  // repaired records' bytes as read are kept, to note what changed in them.
  void find_repairs(int64_t first, int32_t got) {
    const bool noting = c_.changes.has_value();
    check_block(block_.data(), got, repairs_, zero_records_, noting ? &originals_ : nullptr);
    if (noting) note_repairs(first, block_.data(), repairs_, originals_);
  }

  // The repaired records of a block, each against its bytes as read
  // (`originals`, one record each in the order of `repairs`).
  void note_repairs(int64_t first, const uint8_t* block, const std::vector<BlockRepair>& repairs,
                    const std::vector<uint8_t>& originals) {
    for (std::size_t k = 0; k < repairs.size(); ++k) {
      const std::size_t at = static_cast<std::size_t>(repairs[k].at);
      c_.changes->note(int64_t{first} + repairs[k].at + 1, originals.data() + k * length_,
                       block + at * length_);
    }
  }

  // The writing pass's block [first, first + want) from the survey: the
  // records it repairs, each run of them that goes out as one write
  // (write_repairs_in_place) read again with the records between and
  // repaired again, or a record written alone taken from the bytes the
  // survey kept. How many records the block holds: fewer than `want` where
  // the survey's blocks ended, or where a read now comes up short (the scan
  // one record at a time takes over there, as after a short block).
  int32_t take_surveyed(const BlockSurvey& list, int64_t first, int32_t want) {
    auto got = static_cast<int32_t>(std::clamp<int64_t>(list.end - first, 0, want));
    repairs_.clear();
    zero_records_.clear();
    while (next_zero_ < list.zeros.size() && list.zeros[next_zero_] < first + got) {
      zero_records_.push_back(static_cast<int32_t>(list.zeros[next_zero_++] - first));
    }
    const std::size_t begin = next_repaired_;
    while (next_repaired_ < list.repaired.size() && list.repaired[next_repaired_] < first + got) {
      ++next_repaired_;
    }
    const auto at = [&](std::size_t k) { return static_cast<int32_t>(list.repaired[k] - first); };
    for (std::size_t k = begin; k < next_repaired_;) {
      const std::size_t last = last_in_write(k, next_repaired_, length_, at);
      const int32_t from = at(k);
      while (next_alone_ < list.alone.size() && list.alone[next_alone_].record < first + from) {
        ++next_alone_;
      }
      if (last == k && next_alone_ < list.alone.size() &&
          list.alone[next_alone_].record == first + from) {
        const SurveyedRepair& alone = list.alone[next_alone_];
        std::memcpy(record_at(from), list.bytes.data() + next_alone_ * length_, length_);
        repairs_.push_back({from, alone.count, alone.eof_flag, alone.bytes});
        ++next_alone_;
        ++k;
        continue;
      }
      const int32_t records = at(last) - from + 1;
      if (dbf_read_records(c_.t.input, first + from, record_at(from), records) < records) {
        got = from;
        break;
      }
      for (; k <= last; ++k) {
        bool eof_flag = false;
        std::vector<BadByte> bytes;
        if (wants_bytes_) bytes = bad_bytes_of(c_, record_at(at(k)), plan_);
        const int repaired = scrub_record_planned(record_at(at(k)), plan_, high_bytes_, &eof_flag);
        if (repaired != 0) repairs_.push_back({at(k), repaired, eof_flag, std::move(bytes)});
      }
    }
    std::erase_if(zero_records_, [got](int32_t zero) { return zero >= got; });
    return got;
  }

  // Returns how many of the block's records were written as the scan one
  // record at a time would have them: all of them, or those before the
  // record where a write failed.
  int32_t write_block(int64_t first, int32_t got) {
    return copying() ? write_into_new_file(first, got) : write_repairs_in_place(first, got);
  }

  int32_t write_into_new_file(int64_t first, int32_t got) {
    const uint8_t* out = block_.data();
    if (separate_out_block()) {
      const std::size_t kept = std::min(length_, out_length_);
      for (int32_t r = 0; r < got; ++r) {
        std::memcpy(out_block_.data() + static_cast<std::size_t>(r) * out_length_, record_at(r),
                    kept);
      }
      out = out_block_.data();
    }
    return c_.new_file->write_records(out_record(first), out, got);
  }

  // Runs of repaired records closer together than kRepairGapBytes go out as
  // one write; unrepaired records are otherwise never written.
  int32_t write_repairs_in_place(int64_t first, int32_t got) {
    const auto at = [this](std::size_t k) { return repairs_[k].at; };
    std::size_t k = 0;
    while (k < repairs_.size()) {
      const std::size_t last = last_in_write(k, repairs_.size(), length_, at);
      const int32_t from = repairs_[k].at;
      const int32_t records = repairs_[last].at - from + 1;
      const int32_t whole = c_.in_place->write_records(first + from, record_at(from), records);
      if (whole < records) {
        // The first repaired record that did not reach the file whole.
        while (repairs_[k].at < from + whole) ++k;
        return repairs_[k].at;
      }
      k = last + 1;
    }
    return got;
  }

  int64_t out_record(int64_t i) const { return out_start_ + (i - start_); }

  // Progress and record lines of the block's records [0, count), from record
  // number `first` on.
  void report(int64_t first, int32_t count) {
    note_zero_records(first, 0, count);
    findings_.clear();
    for (BlockRepair& repair : repairs_) {
      if (repair.at >= count) break;
      c_.totals.errors += repair.count;
      if (clean()) c_.totals.fixed += repair.count;
      place_bad_bytes(c_, first + repair.at, repair.bytes);
      findings_.push_back({first + repair.at + 1, repair.count, repair.eof_flag, std::move(repair.bytes)});
    }
    c_.report.block(first, first + count, findings_, clean());
  }

  // The zero records among the block's records [from, to), numbered from `first`.
  void note_zero_records(int64_t first, int32_t from, int32_t to) {
    for (int32_t at : zero_records_) {
      if (at >= from && at < to) c_.zero_runs.add(first + at + 1);
    }
  }

  // The input positioned at `input_record`, the new file at the place of
  // record `record` in it; the count in memory follows what was written.
  Status position_tables(int64_t input_record, int64_t record) {
    RUN_TRY(checked(dbf_seek_record(c_.t.input, input_record, SEEK_RECORD_ABSOLUTE)));
    if (copying()) {
      RUN_TRY(c_.new_file->position_at(out_record(record)));
    }
    return {};
  }

  // A write failed at the block's record `at`: the records before it were
  // reported; it is written again, from the record buffer, as the scan one
  // record at a time writes it, which reports the failure as it always has.
  Status hand_over(int64_t first, int32_t at, int64_t n, int64_t& rest) {
    const int64_t i = first + at;
    note_zero_records(first, at, at + 1);
    RUN_TRY(position_tables(i + 1, i));
    std::memcpy(dbf_record(c_.t.input), record_at(at), length_);
    int count = 0;
    bool eof_flag = false;
    for (BlockRepair& repair : repairs_) {
      if (repair.at != at) continue;
      count = repair.count;
      eof_flag = repair.eof_flag;
      c_.bad_bytes = std::move(repair.bytes);
      place_bad_bytes(c_, i, c_.bad_bytes);
    }
    c_.report.progress(i, i + 1);
    RUN_TRY(finish_record(c_, i, n, count, eof_flag, false));
    rest = i + 1;
    return {};
  }

  RunContext& c_;
  const ScrubPlan& plan_;
  const BlockCheckPlan check_;
  const bool high_bytes_;
  const bool zero_asked_;
  const bool wants_bytes_;
  const std::size_t length_;
  const std::size_t out_length_;
  const int32_t per_block_;
  RecordBlock block_;
  RecordBlock out_block_;
  std::vector<BlockRepair> repairs_;
  std::vector<RecordFinding> findings_;  // the repairs as told, record numbers from 1
  std::vector<int32_t> zero_records_;  // indexes in the block, found before their repair
  std::vector<uint8_t> originals_;     // the repaired records' bytes as read, when noted
  int64_t start_ = 0;
  int64_t out_start_ = 0;
  bool segments_ = false;               // the survey hashes each block as a segment
  std::size_t next_repaired_ = 0;       // the writing pass's place in the survey's lists
  std::size_t next_zero_ = 0;
  std::size_t next_alone_ = 0;
};

// The blocks' memory is small, but should it not be had, the scan one record
// at a time does all the work.
Status scan_in_blocks(RunContext& c, const ScrubPlan& plan, int64_t start, int64_t n,
                      int64_t& rest) {
  rest = start;
  if (n - start < 2) return {};
  std::optional<BlockScan> blocks;
  try {
    blocks.emplace(c, plan);
  } catch (const std::bad_alloc&) {
    return {};
  }
  return blocks->run(start, n, rest);
}

// The records the scan reads: the count in force. /D, which reads only,
// reads the whole records the file holds where the count goes beyond them:
// its header check names the count already.
int64_t records_to_scan(const RunContext& c) {
  const DbfTable* input = c.t.input;
  const int64_t count = dbf_record_count(input);
  if (!c.plan.diagnose || c.plan.clean() || c.plan.header_fix.active) return count;
  const DbfOffset length = dbf_record_length(input);
  const DbfOffset body = dbf_file_size(input) - DbfOffset{dbf_header_length(input)};
  if (length == 0 || body < 0) return count;
  return std::min<DbfOffset>(count, body / length);
}

// With /F a record may be read padded and is marked as it goes, and memo
// pointers are judged record by record: one at a time.
bool scans_in_blocks(const RunContext& c) {
  return !c.plan.header_fix.active && !c.memo.active;
}

Status scan_records(RunContext& c) {
  c.report.scan_begins();
  DbfTable* input = c.t.input;
  const int64_t n = records_to_scan(c);
  const int64_t start = c.plan.first_record;
  ScrubPlan plan = scrub_plan(dbf_record_length(input), c.fields.skips);
  plan.numbers = c.fields.numbers;
  RUN_TRY(checked(dbf_seek_record(input, start, SEEK_RECORD_ABSOLUTE)));
  int64_t rest = start;
  if (scans_in_blocks(c)) RUN_TRY(scan_in_blocks(c, plan, start, n, rest));
  RUN_TRY(scan_singly(c, plan, rest, n));
  c.report.scan_ends();
  if (c.plan.record_check.report_zero_records) c.report.zero_records(c.zero_runs.findings());
  if (c.plan.diagnose) c.report.index_check(c.indexes.findings);
  if (c.plan.record_check.mark_zero_deleted) {
    c.report.zero_records_marked(c.fix.zero_runs.findings(), c.plan.clean());
  }
  return delivered(c.report);
}

// ---- undo ----
//
// In place, before the first write: the undo entry of every byte the run
// will write (undo/undo_writer.h). A survey goes through the records with
// the scan's own steps, the report muted and the in-place writer handing
// each write to the entry instead of making it; the header rewrite, /F's
// end-of-file byte and the memo file's mends are worked out as the finish
// will make them. Once the entry is on the disk under its name, the scan
// runs again, writing, and tells everything as a run always has.

// What the scan tells and counts, set aside while the survey goes through
// the scan's steps, and put back for the writing pass.
struct ScanTally {
  ScanTotals totals;
  ZeroRecordRuns zero_runs;
  ZeroRecordRuns marked;
  int64_t grown = 0;
};

ScanTally tally_of(const RunContext& c) {
  return {c.totals, c.zero_runs, c.fix.zero_runs, c.fix.grown};
}

void put_back(RunContext& c, const ScanTally& tally) {
  c.totals = tally.totals;
  c.zero_runs = tally.zero_runs;
  c.fix.zero_runs = tally.marked;
  c.fix.grown = tally.grown;
}

Status survey_records(RunContext& c, RepairUndo& undo) {
  DbfTable* input = c.t.input;
  const int64_t n = dbf_record_count(input);
  const int64_t start = c.plan.first_record;
  const ScrubPlan plan = scrub_plan(dbf_record_length(input), c.fields.skips);
  RUN_TRY(checked(dbf_seek_record(input, start, SEEK_RECORD_ABSOLUTE)));
  int64_t rest = start;
  // As scan_in_blocks: without the blocks' memory, one record at a time.
  if (scans_in_blocks(c) && n - start >= 2) {
    std::optional<BlockScan> blocks;
    try {
      blocks.emplace(c, plan);
    } catch (const std::bad_alloc&) {
      blocks.reset();
    }
    if (blocks) RUN_TRY(blocks->survey(undo, start, n, rest));
  }
  RUN_TRY(scan_singly(c, plan, rest, n));
  if (c.plan.header_fix.active) RUN_TRY(c.in_place->finish_header_fix(c.fix));
  return {};
}

// The memo file's regions: the whole of one the run creates, else the mends
// its close will make. The pass then begins again for the writing pass.
Status survey_memo(RunContext& c, RepairUndo& undo) {
  MemoPass& pass = c.memo.pass;
  if (pass.lost) {
    RUN_TRY(undo.add_memo_region(0, memo_empty_file_bytes(pass.file)));
  } else {
    for (const MemoWrite& write : memo_pass_mends(pass)) {
      RUN_TRY(undo.add_memo_region(write.offset, write.bytes));
    }
  }
  if (!memo_pass_restart(&pass)) return Status::failure(ERR_PARAM, pass.file.name, "memo pass");
  return {};
}

Status write_undo_entry(RunContext& c, MutedReport& told) {
  if (!c.plan.in_place() || c.request.no_undo_file) return {};
  RepairUndo undo;
  RUN_TRY(undo.begin(c.t.input, static_cast<int64_t>(std::time(nullptr))));
  if (c.memo.active) {
    const MemoFile& memo = c.memo.pass.file;
    if (c.memo.pass.lost) {
      RUN_TRY(undo.add_memo(c.memo.new_name, -1, -1));
    } else {
      RUN_TRY(undo.add_memo(memo.name, memo.slot, memo.size));
    }
  }
  c.in_place->survey_into(&undo);
  Status surveyed = c.in_place->survey_header(c.plan.written.value);
  const ScanTally tally = tally_of(c);
  told.mute(true);
  if (surveyed.ok()) surveyed = survey_records(c, undo);
  told.mute(false);
  c.in_place->survey_into(nullptr);
  put_back(c, tally);
  RUN_TRY(surveyed);
  if (c.memo.active) RUN_TRY(survey_memo(c, undo));
  RUN_TRY(undo.commit());
  c.report.undo_written(undo.undo_name());
  return delivered(c.report);
}

// ---- finish ----

Status finish_writes(RunContext& c) {
  // In place, the header gets the run's count only over the table as it was
  // opened, grown only by the run's own writes: another program's records
  // must not be hidden behind it.
  if (c.plan.in_place()) {
    c.t.opened.file_size += c.fix.grown;
    RUN_TRY(checked(dbf_check_unchanged(c.t.input, c.t.opened)));
  }
  if (c.plan.clean() && c.plan.header_fix.active) {
    RUN_TRY(c.new_file ? c.new_file->finish_header_fix(c.fix) : c.in_place->finish_header_fix(c.fix));
  }
  if (c.plan.clean()) {
    const uint8_t version = c.plan.written.value;
    RUN_TRY(c.new_file ? c.new_file->write_header(version) : c.in_place->write_header(version));
  }
  if (c.memo.active) {
    RUN_TRY(checked(memo_pass_close(&c.memo.pass)));
    if (const std::string line = memo_header_repair(c.memo.pass); !line.empty()) {
      c.report.memo_repair(line);
    }
  }
  return {};
}

// ---- tail ----

// The summary of a new table is read back from the file as written; a failure
// of that reread is not reported, and the summary shows what the handle holds.
void report_written_summary(RunContext& c) {
  RunTables& t = c.t;
  if (t.output == nullptr) {
    // /F may have grown the table: a blank-filled last record, an end-of-file byte.
    const DbfOffset size = dbf_stamp(t.input).file_size;
    if (size >= 0) dbf_set_file_size(t.input, size);
    c.report.summary(table_summary(t.input));
    return;
  }
  // Read back through the files still open or set aside under their
  // temporary names, which get the asked-for names only once the whole
  // report is out: one summary for each part.
  for (const TableSummary& summary : c.new_file->written_summaries()) c.report.summary(summary);
}

// Closing flushes what is still buffered: a failure here is a lost write.
Status close_tables(RunContext& c) {
  RunTables& t = c.t;
  RUN_TRY(delivered(c.report));
  RUN_TRY(checked(dbf_close(t.input)));
  if (t.output != nullptr && dbf_is_open(t.output)) RUN_TRY(c.new_file->commit());
  // In place, a memo file /F creates takes its name once the table is whole.
  if (t.output == nullptr && c.memo.active && c.memo.pass.writer.slot >= 0) {
    RUN_TRY(checked(memo_pass_commit(&c.memo.pass)));
  }
  return {};
}

// Whether a reader of the table as its own header states it saw the records
// elsewhere, or other bytes in them, than the run read and wrote: a header
// length or record length the run took from /F, a twin or a /V layout, or
// a text-mode transfer undone. Every field then counts as changed.
bool records_read_otherwise(const RunContext& c) {
  if (!c.own.read) return true;
  if (c.plan.header_fix.active && c.fix.fix.transfer != DbfTransfer::kNone) return true;
  return c.own.header_length != dbf_header_length(c.t.input) ||
         c.own.record_length != dbf_record_length(c.t.input);
}

// What the repair changed that an index may hang on: the count the written
// table's header ends with against the one the table's own header stated,
// the deletion flags and the fields the scan changed.
IndexRepairChange repair_change(const RunContext& c) {
  IndexRepairChange r;
  r.new_table = c.plan.new_file();
  r.count_before = c.own.record_count;
  r.count_after = dbf_record_count(c.written());
  r.change.count_changed = !c.own.read || r.count_before != r.count_after;
  if (c.changes) {
    // The survey of a repair in place and its writing pass may both note
    // a record: each is told once.
    r.change.deletion_changed = c.changes->deletion_changed();
    std::sort(r.change.deletion_changed.begin(), r.change.deletion_changed.end());
    r.change.deletion_changed.erase(
        std::unique(r.change.deletion_changed.begin(), r.change.deletion_changed.end()),
        r.change.deletion_changed.end());
    r.change.fields_changed = dbf_fields_at(c.t.input, c.changes->offsets());
  }
  if (records_read_otherwise(c)) {
    r.change.fields_changed.clear();
    for (int16_t i = 0; i < dbf_field_count(c.t.input); ++i) {
      if (const FieldDesc* field = dbf_field(c.t.input, i)) {
        r.change.fields_changed.emplace_back(field_name(field));
      }
    }
  }
  return r;
}

// After a repair: the indexes it leaves behind, and with /O the input's
// indexes, which the new table does not have.
void report_indexes_left(RunContext& c) {
  if (!c.plan.clean() || c.indexes.indexes.empty()) return;
  c.indexes_told = true;
  const std::vector<Finding> rebuilds = index_rebuild_findings(c.indexes, repair_change(c));
  if (!rebuilds.empty()) c.report.index_rebuilds(rebuilds);
  if (c.plan.new_file()) c.report.indexes_not_carried(index_not_carried_findings(c.indexes));
}

Status report_tail(RunContext& c) {
  const int64_t memo_repairs = c.memo.active ? c.memo.pass.repairs : 0;
  const RunTotals totals{c.totals.errors, c.totals.fixed, memo_repairs};
  // After the totals, or where there are none after the scan's lines.
  if (!totals.any()) report_indexes_left(c);
  c.report.tail_begins();
  if (c.plan.clean()) report_written_summary(c);
  c.report.totals(totals);
  if (totals.any()) report_indexes_left(c);
  return close_tables(c);
}

int exit_status_of(const RunContext& c) {
  if (c.plan.diagnose &&
      (!c.findings.empty() || !c.zero_runs.empty() || c.totals.errors != 0 ||
       c.indexes.damage)) {
    return kExitFound;
  }
  // A dry run of /F tells whether /F /C would change anything.
  if (c.plan.header_fix.active && !c.plan.clean() && (c.fix.changes() || c.totals.errors != 0)) {
    return kExitFound;
  }
  return kExitDone;
}

// The phases that write and tell what was written.
Status write_and_tell(RunContext& c) {
  RUN_TRY(scan_records(c));
  RUN_TRY(finish_writes(c));
  return report_tail(c);
}

}  // namespace

Status run_request(const Request& request, Report& report, int& exit_status) {
  if (request.undo) return run_undo(request, report, exit_status);
  MutedReport told(report);
  RunContext c(request, told);
  RUN_TRY(open_tables(c));
  RUN_TRY(judge_header(c));
  RUN_TRY(plan_the_run(c));
  make_hints_safe(c);
  RUN_TRY(report_head(c));
  MemoPlan memo;
  std::string memo_name;
  RUN_TRY(refuse_unsafe(c, memo, memo_name));
  RUN_TRY(prepare_writes(c, memo));
  RUN_TRY(write_undo_entry(c, told));
  if (const Status wrote = write_and_tell(c); !wrote.ok()) {
    // In place, records may have been written before the error: every
    // index may be behind them. A new table goes with its failure.
    if (c.plan.in_place() && !c.indexes_told && !c.indexes.indexes.empty()) {
      c.report.index_rebuilds(index_part_way_findings(c.indexes));
    }
    return wrote;
  }
  exit_status = exit_status_of(c);
  return {};
}

namespace {

// The habits of both platforms' command lines, as the first argument: --help
// and -h show the usage screen as a successful run, --version names the
// program and its package version.
enum class Habit { kNone, kHelp, kVersion };

Habit habit_of(int argc, char** argv) {
  if (argc < 2) return Habit::kNone;
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") return Habit::kHelp;
  if (first == "--version") return Habit::kVersion;
  return Habit::kNone;
}

bool asks_for_usage(int argc, char** argv) {
  if (argc < 2) return true;
  const char* first = argv[1];
  return first[0] == '?' || (first[0] != '\0' && first[1] == '?');
}

Status parse_switches(int argc, char** argv, SwitchValues& values) {
  if (argc <= 2) return {};
  const int available = argc - 2;
  const auto count = static_cast<int16_t>(std::min(available, int{std::numeric_limits<int16_t>::max()}));
  int16_t refused = parse_options(option_table, count, argv + 2, values);
  if (refused < 0 && available > count) refused = count;
  if (refused >= 0) return Status::failure(ERR_PARAM, "", argv[2 + refused]);
  return {};
}

// A table named without its extension is "<name>.dbf"; where only
// "<name>.DBF" lies there, as on the systems these tables come from, where
// names ignore letter case, that is the one meant.
std::string classic_table_name(const std::string& table) {
  if (table.empty() || path_extension(table.c_str()) != nullptr) return table;
  const std::string lower = table + kDefaultExtension;
  std::string upper = lower;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper = table + upper.substr(table.size());
  if (fs_name_taken(lower.c_str()) || !fs_name_taken(upper.c_str())) return table;
  return upper;
}

// The fatal line, then the end of the process with exit status 2.
[[noreturn]] void stop(const Status& status) {
  std::fputs(status_line(status).c_str(), stderr);
  err_exit_fatal();
}

}  // namespace

int run_program(int argc, char** argv) {
  // Before anything is opened: a table must never get a standard descriptor.
  if (!os_guard_standard_streams()) return kExitStop;
  buffer_unwatched_stderr();
  ConsoleReport report;
  const Habit habit = habit_of(argc, argv);
  if (habit == Habit::kVersion) {
    report.version();
    return kExitDone;
  }
  report.banner();
  if (habit == Habit::kHelp) {
    report.usage();
    return kExitDone;
  }
  if (asks_for_usage(argc, argv)) {
    report.usage();
    return kExitStop;
  }
  SwitchValues switches;
  if (const Status parsed = parse_switches(argc, argv, switches); !parsed.ok()) stop(parsed);
  Request request = make_request(argv[1], switches);
  request.table = classic_table_name(request.table);
  int exit_status = kExitDone;
  if (const Status run = run_request(request, report, exit_status); !run.ok()) stop(run);
  return exit_status;
}
