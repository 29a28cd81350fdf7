#include "run/run.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "memo/memo_check.h"
#include "run/diagnose.h"
#include "run/field_scan.h"
#include "run/header_fix.h"
#include "run/options.h"
#include "run/report_lines.h"
#include "run/stream_watch.h"
#include "scrub/block_check.h"
#include "scrub/scrub.h"
#include "support/errors.h"
#include "support/file_slots.h"
#include "support/helpers.h"
#include "support/os_files.h"
#include "table/dbf_blocks.h"
#include "table/dbf_format.h"
#include "table/dbf_geometry.h"
#include "table/dbf_layout.h"
#include "table/dbf_table.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFound = 1;  // with /D: the header check or the record scan found something
constexpr int kExitStop = 2;
constexpr int32_t kProgressEvery = 50;
constexpr const char kBreakKeys[] = "CTRL-C or CTRL-BREAK";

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
// time they go out one by one, as before. Decided once, before anything is
// written to it; the scan flushes at its end.
void buffer_unwatched_stderr() {
  static bool decided = false;
  static std::array<char, kUnwatchedErrorBuffer> buffer;
  if (decided) return;
  decided = true;
  if (stream_unwatched(stderr, stdout)) std::setvbuf(stderr, buffer.data(), _IOFBF, buffer.size());
}

[[noreturn]] void fatal() {
  err_report(1);
  std::exit(kExitStop);  // err_report(1) does not return; this keeps the compiler sure of it
}

// A table library call that must succeed: any failure ends the run.
void must(int16_t result) {
  if (result != 0) fatal();
}

// ERR_PARAM with no file: a refused switch, or a run that would do harm.
void refuse(const char* reason) {
  err_set_file("");
  err_set_object(reason);
  err_set_code(ERR_PARAM);
  fatal();
}

// A report that did not reach standard output is a failed run, never a
// success: checked before the first write to a table, after the scan and
// before a new table gets its name. The error indicator stays set, so a
// write that failed earlier is seen too.
void check_report_written() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
  err_set_code(0);
  err_set_file("");
  err_set_object("standard output");
  err_set_code(ERR_WRITE);
  fatal();
}

// The tables of one run. Whatever is still held when the run ends early (a
// fatal error whose handler does not end the process) is closed and released
// here, so that a caller can go on.
struct RunTables {
  DbfTable* input = nullptr;
  DbfTable* header = nullptr;
  DbfTable* output = nullptr;  // a new /O table; nullptr when the input is written in place
  DbfStamp opened{};           // the input as opened for update, to see another writer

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

struct ScanTotals {
  int32_t errors = 0;
  int32_t fixed = 0;
};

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

void print_version() {
  std::printf("%s v%s %s by %s\n%s %s\n", kProgramName, kProgramVersion, kProgramDate,
              kProgramAuthor, kPackageName, kPackageVersion);
}

// The memo file of a clean run: judged record by record, and with /O copied
// into a new memo file beside the new table. Only tables with memo fields and
// a memo file beside them have one.
struct RunMemo {
  bool active = false;
  MemoPass pass;
  std::string new_name;  // the new memo file's name (/O)
  std::vector<MemoEvent> events;

  RunMemo() = default;
  RunMemo(const RunMemo&) = delete;
  RunMemo& operator=(const RunMemo&) = delete;
  // A run that ends early closes the memo files; a new one not yet given its
  // name goes with its temporary file.
  ~RunMemo() { memo_pass_abandon(&pass); }
};

bool asks_for_usage(int argc, char** argv) {
  if (argc < 2) return true;
  const char* first = argv[1];
  return first[0] == '?' || (first[0] != '\0' && first[1] == '?');
}

void parse_switches(int argc, char** argv) {
  if (argc <= 2) return;
  const int available = argc - 2;
  const auto count = static_cast<int16_t>(std::min(available, int{std::numeric_limits<int16_t>::max()}));
  int16_t refused = parse_options(option_table, count, argv + 2, apply_option);
  if (refused < 0 && available > count) refused = count;
  if (refused >= 0) refuse(argv[2 + refused]);
}

// The header file is opened only to learn its version, which then decides how
// the input is read.
void open_header_table(RunTables& t) {
  t.header = dbf_new();
  if (t.header == nullptr) fatal();
  must(dbf_open(t.header, run_settings.header_name, 0));
  must(dbf_close(t.header));
  run_settings.forced_version = dbf_version(t.header);
}

void open_input_table(RunTables& t, const char* name, bool update) {
  dbf_set_version(t.input, run_settings.forced_version);
  if (dbf_open(t.input, name, update ? 1 : 0) == 0) return;
  // With a healthy twin header at hand, or with /F, only a file that cannot
  // be opened or measured stops the run; a damaged header is what they are for.
  const bool stand_in = t.header != nullptr || run_settings.fix_header != 0;
  if (!stand_in || err_code() == ERR_OPEN || err_code() == ERR_FILESIZE) fatal();
}

void take_header_from_twin(RunTables& t) {
  dbf_take_header(t.input, t.header);
  run_settings.guess_count = 1;
}

void force_memo_version(DbfTable* input, const FieldScan& scan) {
  if (run_settings.forced_version == 0 || !scan.memo_found) return;
  int generation = 3;
  if (run_settings.read_as_v4 != 0) {
    generation = 4;
  } else if (run_settings.read_as_v7 != 0) {
    generation = 7;
  }
  dbf_set_version(input, dbf_generation_version(generation, true));
}

// A negative guess (a file shorter than its header, or a record length that
// reads as negative) is no guess: the header's count stays in force.
void apply_record_count(DbfTable* input) {
  if (run_settings.guess_count != 0) {
    const DbfOffset record_length = dbf_record_length(input);
    const DbfOffset whole =
        dbf_whole_records(dbf_file_size(input), dbf_header_length(input), record_length,
                          dbf_last_byte(input) == dbf_layout::kEndOfFile);
    if (whole >= 0) run_settings.record_count = static_cast<int32_t>(whole);
  }
  if (run_settings.record_count != -1) dbf_set_record_count(input, run_settings.record_count);
}

// Records of 0 bytes cannot be read: with none to read the table is empty,
// but a header that counts records of that length, or whose count is to be
// worked out from a file that holds more than its header, is at fault.
void stop_on_records_of_no_length(const DbfTable* input) {
  if (dbf_record_length(input) != 0) return;
  const DbfOffset body = dbf_file_size(input) - DbfOffset{dbf_header_length(input)};
  const bool counted_from_size = run_settings.guess_count != 0 && body > 1;
  if (dbf_record_count(input) == 0 && !counted_from_size) return;
  err_set_code(0);
  err_set_file(dbf_name(input));
  err_set_object("dbf header info: record length 0");
  err_set_code(ERR_READ);
  fatal();
}

uint8_t new_file_version(uint8_t kept, bool memo_found) {
  const RunSettings& s = run_settings;
  if (s.make_v3 != 0) return dbf_generation_version(3, memo_found);
  if (s.make_v4 != 0) return dbf_generation_version(4, memo_found);
  if (s.make_v7 != 0) return dbf_generation_version(7, memo_found);
  if (s.make_v2 != 0) return dbf_generation_version(2, memo_found);
  return kept;
}

uint16_t longest_field(const DbfTable* input) {
  uint16_t longest = 0;
  for (int16_t i = 0; i < dbf_field_count(input); ++i) {
    if (const FieldDesc* field = dbf_field(input, i)) longest = std::max(longest, field_length(field));
  }
  return longest;
}

// A header longer than the file (a twin's, say) would be written over the
// records and past the file's end. A scan from `start` up to `count` that
// would read past the file's end fails there, after the records before it
// have been written back; in place, even a scan of nothing would leave that
// count in the header. /R? counts the records the file holds. `padded`: the
// record that /F reads blank-filled where the file ends inside it, or -1.
void refuse_beyond_file(const DbfTable* input, int32_t start, int32_t count, bool in_place,
                        int64_t padded) {
  const DbfOffset header = dbf_header_length(input);
  const DbfOffset size = dbf_file_size(input);
  if (header > size) refuse("header longer than the file");
  if (count <= start && !in_place) return;
  const DbfOffset record_length = dbf_record_length(input);
  if (record_length == 0) return;  // no records to read: an empty table
  DbfOffset readable = (size - header) / record_length;
  if (padded == readable) ++readable;
  if (count > readable) refuse("record count beyond the file (repair: /R?)");
}

// A clean run must never leave a table worse than it found it: whatever its
// header rewrite could not store faithfully is refused before anything is written.
// `padded`: as for refuse_beyond_file.
void refuse_unsafe_clean(const DbfTable* input, uint8_t target_version, int64_t padded) {
  const int32_t count = dbf_record_count(input);
  const int32_t start = std::max(run_settings.start_record, int32_t{0});
  const bool in_place = run_settings.output_name == nullptr;
  // Read as a table (a twin's header, /V2), a memo file's blocks would be
  // "repaired" and its header overwritten.
  if (in_place && dbf_is_memo_file_name(dbf_name(input))) {
    refuse("memo file, not a table (name its .dbf)");
  }
  if (dbf_is_dbase7(dbf_version(input))) refuse("dBASE 7 header");
  // Enciphered records would be "repaired" into garbage.
  if (dbf_is_encrypted(input)) refuse("encrypted table");
  if (count < 0) refuse("record count below 0");
  if (start > count) refuse("start record beyond the record count");
  const int16_t fields = std::max(dbf_field_count(input), int16_t{0});
  if (dbf_layout::is_v2(target_version)) {
    const int32_t written = in_place ? count : count - start;
    if (fields > dbf_layout::v2::kSlots) refuse("too many fields for dBASE II");
    if (longest_field(input) > dbf_layout::v2::kMaxFieldLength) {
      refuse("field too long for dBASE II");
    }
    if (written > static_cast<int32_t>(dbf_layout::v2::kMaxRecords)) {
      refuse("too many records for dBASE II");
    }
  }
  if (in_place) {
    const uint32_t needed = dbf_terminator_offset(target_version, fields) + 1;
    // Records that follow the descriptors straight away are copied whole into a new file.
    const bool copyable = dbf_header_length(input) >= dbf_layout::prefix_size(target_version);
    if (needed > dbf_header_length(input)) {
      refuse(copyable ? "header too short for its fields (repair: /C with /O)"
                      : "header too short for its fields");
    }
  }
  refuse_beyond_file(input, start, count, in_place, padded);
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

// The memo file of a clean run, judged before anything is written: a new
// table must be able to carry its memos, or the run is refused.
// `lost`: the kind of a memo file that /F found missing, to be created empty
// with the pointers cleared; MemoKind::none otherwise.
void open_run_memo(RunMemo& memo, const DbfTable* input, uint8_t out_version, MemoKind lost) {
  const RunSettings& s = run_settings;
  const bool into_new = s.output_name != nullptr;
  const std::vector<MemoPointerField> fields = memo_pointer_fields(input);
  if (fields.empty()) return;
  // A dBASE 7 memo file, read with /V as another level's, is not this
  // program's to mend or carry: in place its pointers and memo file stay as
  // they are, and a new table would lose its memos.
  if (dbf_is_dbase7(file_version_byte(dbf_name(input)))) {
    if (into_new) refuse("dBASE 7 memo fields, whose memo file is not carried (repair in place)");
    return;
  }
  if (into_new) {
    if (const char* reason = memo_conversion_refusal(fields, dbf_version(input), out_version)) {
      refuse(reason);
    }
  }
  MemoKind kind = dbf_memo_kind(dbf_version(input));
  if (kind == MemoKind::none) kind = into_new ? dbf_memo_kind(out_version) : kind;
  const std::string memo_name = memo_file_beside(dbf_name(input), kind);
  const bool create_lost = memo_name.empty() && lost != MemoKind::none && lost == kind;
  // Nothing to carry: the pointers stay as they are.
  if (memo_name.empty() && !create_lost) return;
  const std::string like = create_lost ? memo_file_lost(dbf_name(input), kind) : memo_name;
  if (into_new) {
    std::string new_table = s.output_name;
    if (path_extension(new_table.c_str()) == nullptr) new_table += kDefaultExtension;
    memo.new_name = memo_file_for(new_table, like);
  } else if (create_lost) {
    memo.new_name = like;
  }
  // A memo file of that name in any letter case would be overwritten, or be
  // taken for the new one.
  const bool creates = into_new || create_lost;
  if (creates && (!memo_file_beside(memo.new_name, kind).empty() ||
                  fs_name_taken(memo.new_name.c_str()))) {
    err_set_file(memo.new_name.c_str());
    err_set_object("create");
    err_set_code(ERR_EXISTS);
    fatal();
  }
  if (!memo_fields_placed(input)) {
    if (creates) {
      refuse("memo fields whose place in the record is not sure (repair the header first: /H "
             "with a healthy twin table)");
    }
    return;
  }
  if (create_lost) {
    memo_pass_open_lost(&memo.pass, input, memo.new_name.c_str(), kind);
    memo.active = true;
    return;
  }
  const MemoPassMode mode = into_new ? MemoPassMode::kRepairIntoNew : MemoPassMode::kRepairInPlace;
  // Opened read only here; the new memo file is created with the new table.
  must(memo_pass_open(&memo.pass, input, memo_name.c_str(), kind, mode));
  if (!memo_pass_usable(memo.pass)) {
    if (into_new) refuse("memo file header unusable (repair in place: /C without /O)");
    memo_pass_abandon(&memo.pass);
    return;
  }
  memo.active = true;
}

void create_run_memo(RunMemo& memo) {
  if (!memo.active || memo.pass.mode != MemoPassMode::kRepairIntoNew) return;
  must(memo_pass_create(&memo.pass, memo.new_name.c_str()));
}

// The memo pointers of the record just read, judged and mended; the number
// of pointers changed in it.
int32_t scan_memo_pointers(RunMemo& memo, DbfTable* input, int32_t index) {
  int32_t changed = 0;
  memo.events.clear();
  must(memo_pass_record(&memo.pass, dbf_record(input), dbf_record_length(input), index + 1,
                         &memo.events, &changed));
  for (const MemoEvent& event : memo.events) {
    std::printf("\t%s.\n", memo_event_repair(memo.pass, event).c_str());
  }
  return changed;
}

void close_run_memo(RunMemo& memo) {
  if (!memo.active) return;
  must(memo_pass_close(&memo.pass));
  if (const std::string line = memo_header_repair(memo.pass); !line.empty()) {
    std::printf("\t%s.\n", line.c_str());
  }
}

// The new memo file takes its name just before the new table does, so that
// the table never appears without it; should the table then fail to take its
// own, the memo file goes too.
int16_t commit_new_pair(RunTables& t, RunMemo& memo) {
  const bool memo_pending = memo.active && memo.pass.writer.slot >= 0;
  if (memo_pending) must(memo_pass_commit(&memo.pass));
  const int16_t result = dbf_commit(t.output);
  if (result != 0 && memo_pending) fs_delete(memo.new_name.c_str());
  return result;
}

// How the records reach a new /O table.
enum class RecordPassing {
  shared,  // the output works on the input's record buffer
  copied,  // its records are longer: each is copied into its own buffer, blank beyond
};

// The new /O table works on the input's record buffer. Only when its records
// are longer than the input's does it keep a buffer of its own, blank beyond
// the input's bytes, into which each record is copied.
RecordPassing create_output_table(RunTables& t, uint8_t version) {
  t.output = dbf_new();
  if (t.output == nullptr) fatal();
  dbf_inherit_header(t.output, t.input);
  const int16_t fields = std::max(dbf_field_count(t.input), int16_t{0});
  must(dbf_create_staged(t.output, run_settings.output_name, version, dbf_fields(t.input), fields));
  if (dbf_record_length(t.output) > dbf_record_length(t.input)) return RecordPassing::copied;
  dbf_set_record(t.output, dbf_record(t.input), 1);
  return RecordPassing::shared;
}

void print_headings() {
  std::printf("\n");
  std::fprintf(stderr, "\tReading ...... (Hit %s to break)\n", kBreakKeys);
  std::printf("%10s  %11s  %11s\n", "Record", "Error-Count", "EOF Marker?");
  std::fprintf(stderr, "\tWait ......... \r");
}

// Writes the record just read: over itself in place, or appended to the new
// table. The end-of-file byte and the count go out with the last record only.
void write_back(const RunTables& t, bool last, bool copy_record) {
  DbfTable* out = t.output != nullptr ? t.output : t.input;
  const bool in_place = t.output == nullptr;
  if (in_place) must(dbf_seek_record(out, -1, SEEK_RECORD_RELATIVE));
  if (last) dbf_set_eof_upkeep(1);
  if (copy_record) std::memcpy(dbf_record(out), dbf_record(t.input), dbf_record_length(t.input));
  must(dbf_write_record(out));
  // A stream open for update needs a positioning between a write and the next read.
  if (in_place) must(dbf_seek_record(out, 0, SEEK_RECORD_RELATIVE));
}

void print_fixed(ScanTotals& totals, int count) {
  std::fputs("\tErrors in DBF fixed.\n", stdout);
  totals.fixed += count;
}

// The scan's lines for one record after it was checked: its record line when
// it held bad bytes, its memo pointers' lines, and in a clean run its
// write-back. `partial`: the /F run when this is the partial last record it
// reads padded, else nullptr; `memo`: the run's memo pass when it is active.
void finish_record(const RunTables& t, int32_t i, int32_t n, int count, bool eof_flag,
                   bool copy_record, HeaderFixRun* partial, RunMemo* memo, ScanTotals& totals) {
  const bool clean = run_settings.clean != 0;
  const bool copying = clean && t.output != nullptr;
  totals.errors += count;
  if (count != 0) put_line(stdout, record_line(i + 1, count, eof_flag));
  const int32_t memo_changed = memo != nullptr ? scan_memo_pointers(*memo, t.input, i) : 0;
  if (clean && (count != 0 || copying || partial != nullptr || memo_changed != 0)) {
    write_back(t, i == n - 1, copy_record);
    if (partial != nullptr && !copying) {
      partial->grown += dbf_record_length(t.input) - partial->fix.partial_bytes;
    }
    if (count != 0) print_fixed(totals, count);
  }
}

bool progress_due(int32_t i) { return (i + 1) % kProgressEvery == 0; }

// Whether `record` holds nothing but zero bytes, when someone asked. A zero
// deletion flag comes first, so other records cost one test.
bool zero_record(const uint8_t* record, std::size_t length, bool asked) {
  return asked && record[0] == 0 && dbf_is_zero_record(record, length);
}

// Records [from, n) one at a time, each read into the table's record buffer.
// `zero_runs`, `fix`: as for scan_records.
void scan_singly(const RunTables& t, const ScrubPlan& plan, int32_t from, int32_t n,
                 bool copy_record, ZeroRecordRuns* zero_runs, HeaderFixRun* fix, RunMemo& memo,
                 ScanTotals& totals) {
  DbfTable* input = t.input;
  const bool check_high = run_settings.check_high != 0;
  for (int32_t i = from; i < n; ++i) {
    if (progress_due(i)) put_line(stderr, progress_line(i + 1));
    const bool partial = fix != nullptr && i == fix->partial_record;
    must(partial ? dbf_read_record_padded(input) : dbf_read_record(input));
    const bool zeroed = zero_record(dbf_record(input), dbf_record_length(input),
                                    zero_runs != nullptr || fix != nullptr);
    if (zeroed && zero_runs != nullptr) zero_runs->add(int64_t{i} + 1);
    bool eof_flag = false;
    const int count = scrub_record_planned(dbf_record(input), plan, check_high, &eof_flag);
    if (zeroed && fix != nullptr) {
      dbf_record(input)[0] = dbf_layout::kDeletedFlag;
      fix->zero_runs.add(int64_t{i} + 1);
    }
    finish_record(t, i, n, count, eof_flag, copy_record, partial ? fix : nullptr,
                  memo.active ? &memo : nullptr, totals);
  }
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

 private:
  std::vector<BlockPage> pages_;
};

// A record of a block that the record check repaired.
struct BlockRepair {
  int32_t at;  // index in the block
  int count;
  bool eof_flag;
};

// The scan in blocks. Each block of records is read in one transfer; the
// whole-block check finds the few records that need the record check; in
// place the repaired records go back in a few positioned writes, and with /O
// the block goes into the new file in one write. Then the block's lines are
// printed, record by record, exactly as the scan one record at a time prints
// them.
class BlockScan {
 public:
  BlockScan(const RunTables& t, const ScrubPlan& plan, bool copy_record, ZeroRecordRuns* zero_runs,
            ScanTotals& totals)
      : t_(t), plan_(plan), check_(block_check_plan(plan)), copy_record_(copy_record),
        zero_runs_(zero_runs), totals_(totals), length_(dbf_record_length(t.input)),
        out_length_(copying() ? dbf_record_length(t.output) : length_),
        per_block_(static_cast<int32_t>(
            std::max<std::size_t>(1, kBlockBytes / std::max(length_, out_length_)))),
        block_(static_cast<std::size_t>(per_block_) * length_),
        out_block_(separate_out_block() ? static_cast<std::size_t>(per_block_) * out_length_ : 1) {
    if (separate_out_block()) lay_out_block_tails();
    repairs_.reserve(static_cast<std::size_t>(per_block_));
  }

  // Scans records [start, n - 1), the table positioned at `start`, and
  // returns the first record left to the scan one record at a time: the
  // last record, which switches the end-of-file upkeep back on, or the one
  // where a block came up short or a write failed part way. The tables are
  // then positioned at that record, as the scan one record at a time expects.
  int32_t run(int32_t start, int32_t n) {
    start_ = start;
    out_start_ = copying() ? t_.output->current_record : 0;
    const int32_t stop = n - 1;
    int32_t i = start;
    while (i < stop) {
      const int32_t want = std::min(per_block_, stop - i);
      const int32_t got = dbf_read_records(t_.input, i, block_.data(), want);
      find_repairs(got);
      const int32_t written = clean() ? write_block(i, got) : got;
      report(i, written);
      if (written < got) return hand_over(i, written, n);
      i += got;
      if (got < want) break;
    }
    position_tables(i, i);
    return i;
  }

 private:
  bool clean() const { return run_settings.clean != 0; }
  bool copying() const { return clean() && t_.output != nullptr; }
  bool separate_out_block() const { return copying() && out_length_ != length_; }
  uint8_t* record_at(int32_t at) {
    return block_.data() + static_cast<std::size_t>(at) * length_;
  }

  // The new file's records are longer than the input's: each keeps the rest
  // of the output's own record buffer (blanks) after the input's bytes.
  void lay_out_block_tails() {
    if (out_length_ <= length_) return;
    const uint8_t* tail = dbf_record(t_.output) + length_;
    for (int32_t r = 0; r < per_block_; ++r) {
      uint8_t* out = out_block_.data() + static_cast<std::size_t>(r) * out_length_;
      std::memcpy(out + length_, tail, out_length_ - length_);
    }
  }

  // A record of zero bytes has a zero deletion flag, so it is always among
  // the suspects.
  void find_repairs(int32_t got) {
    repairs_.clear();
    zero_records_.clear();
    const bool check_high = run_settings.check_high != 0;
    const auto count = static_cast<std::size_t>(got);
    std::size_t r = 0;
    while (r < count) {
      r += first_suspect_record(check_, record_at(static_cast<int32_t>(r)), count - r, check_high);
      if (r >= count) break;
      const auto at = static_cast<int32_t>(r);
      if (zero_record(record_at(at), length_, zero_runs_ != nullptr)) zero_records_.push_back(at);
      bool eof_flag = false;
      const int repaired = scrub_record_planned(record_at(at), plan_, check_high, &eof_flag);
      if (repaired != 0) repairs_.push_back({at, repaired, eof_flag});
      ++r;
    }
  }

  // Returns how many of the block's records were written as the scan one
  // record at a time would have them: all of them, or those before the
  // record where a write failed.
  int32_t write_block(int32_t first, int32_t got) {
    return copying() ? write_into_new_file(first, got) : write_repairs_in_place(first, got);
  }

  int32_t write_into_new_file(int32_t first, int32_t got) {
    const uint8_t* out = block_.data();
    if (separate_out_block()) {
      const std::size_t kept = std::min(length_, out_length_);
      for (int32_t r = 0; r < got; ++r) {
        std::memcpy(out_block_.data() + static_cast<std::size_t>(r) * out_length_, record_at(r),
                    kept);
      }
      out = out_block_.data();
    }
    return dbf_write_records(t_.output, out_record(first), out, got);
  }

  // Runs of repaired records closer together than kRepairGapBytes go out as
  // one write; unrepaired records are otherwise never written.
  int32_t write_repairs_in_place(int32_t first, int32_t got) {
    const std::size_t gap_records = std::max<std::size_t>(1, kRepairGapBytes / length_);
    std::size_t k = 0;
    while (k < repairs_.size()) {
      std::size_t last = k;
      while (last + 1 < repairs_.size() &&
             static_cast<std::size_t>(repairs_[last + 1].at - repairs_[last].at) <= gap_records) {
        ++last;
      }
      const int32_t from = repairs_[k].at;
      const int32_t records = repairs_[last].at - from + 1;
      const int32_t whole = dbf_write_records(t_.input, first + from, record_at(from), records);
      if (whole < records) {
        // The first repaired record that did not reach the file whole.
        while (repairs_[k].at < from + whole) ++k;
        return repairs_[k].at;
      }
      k = last + 1;
    }
    return got;
  }

  int32_t out_record(int32_t i) const { return out_start_ + (i - start_); }

  // Progress and record lines of the block's records [0, count), from record
  // number `first` on.
  void report(int32_t first, int32_t count) {
    note_zero_records(first, 0, count);
    int32_t next = first;
    for (const BlockRepair& repair : repairs_) {
      if (repair.at >= count) break;
      progress_through(next, first + repair.at + 1);
      next = first + repair.at + 1;
      totals_.errors += repair.count;
      put_line(stdout, record_line(first + repair.at + 1, repair.count, repair.eof_flag));
      if (clean()) print_fixed(totals_, repair.count);
    }
    progress_through(next, first + count);
  }

  // The zero records among the block's records [from, to), numbered from `first`.
  void note_zero_records(int32_t first, int32_t from, int32_t to) {
    for (int32_t at : zero_records_) {
      if (at >= from && at < to) zero_runs_->add(int64_t{first} + at + 1);
    }
  }

  // Progress lines of records [from, to), 0-based.
  static void progress_through(int32_t from, int32_t to) {
    int64_t i = from + (kProgressEvery - 1 - from % kProgressEvery) % kProgressEvery;
    for (; i < to; i += kProgressEvery) put_line(stderr, progress_line(static_cast<int32_t>(i + 1)));
  }

  // The input positioned at `input_record`, the new file at the place of
  // record `record` in it; the count in memory follows what was written.
  void position_tables(int32_t input_record, int32_t record) {
    must(dbf_seek_record(t_.input, input_record, SEEK_RECORD_ABSOLUTE));
    if (copying()) must(dbf_seek_record(t_.output, out_record(record), SEEK_RECORD_ABSOLUTE));
  }

  // A write failed at the block's record `at`: the records before it were
  // reported; it is written again, from the record buffer, by the scan one
  // record at a time, which reports the failure as it always has.
  int32_t hand_over(int32_t first, int32_t at, int32_t n) {
    const int32_t i = first + at;
    note_zero_records(first, at, at + 1);
    position_tables(i + 1, i);
    std::memcpy(dbf_record(t_.input), record_at(at), length_);
    int count = 0;
    bool eof_flag = false;
    for (const BlockRepair& repair : repairs_) {
      if (repair.at != at) continue;
      count = repair.count;
      eof_flag = repair.eof_flag;
    }
    if (progress_due(i)) put_line(stderr, progress_line(i + 1));
    finish_record(t_, i, n, count, eof_flag, copy_record_, nullptr, nullptr, totals_);
    return i + 1;
  }

  const RunTables& t_;
  const ScrubPlan& plan_;
  const BlockCheckPlan check_;
  const bool copy_record_;
  ZeroRecordRuns* const zero_runs_;
  ScanTotals& totals_;
  const std::size_t length_;
  const std::size_t out_length_;
  const int32_t per_block_;
  RecordBlock block_;
  RecordBlock out_block_;
  std::vector<BlockRepair> repairs_;
  std::vector<int32_t> zero_records_;  // indexes in the block, found before their repair
  int32_t start_ = 0;
  int32_t out_start_ = 0;
};

// The blocks' memory is small, but should it not be had, the scan one record
// at a time does all the work.
int32_t scan_in_blocks(const RunTables& t, const ScrubPlan& plan, bool copy_record,
                       int32_t start, int32_t n, ZeroRecordRuns* zero_runs, ScanTotals& totals) {
  if (n - start < 2) return start;
  try {
    BlockScan blocks(t, plan, copy_record, zero_runs, totals);
    return blocks.run(start, n);
  } catch (const std::bad_alloc&) {
    return start;
  }
}

// `zero_runs`: where the records of nothing but zero bytes go, or nullptr
// when nobody asked for them; `fix`: the /F run, or nullptr without /F.
ScanTotals scan_records(const RunTables& t, const FieldScan& scan, bool copy_record,
                        ZeroRecordRuns* zero_runs, HeaderFixRun* fix, RunMemo& memo) {
  DbfTable* input = t.input;
  const RunSettings& s = run_settings;
  const int32_t n = dbf_record_count(input);
  const int32_t start = std::max(s.start_record, int32_t{0});
  const ScrubPlan plan = scrub_plan(dbf_record_length(input), scan.skips);
  ScanTotals totals;

  must(dbf_seek_record(input, start, SEEK_RECORD_ABSOLUTE));
  // With /F a record may be read padded and is marked as it goes, and memo
  // pointers are judged record by record: one at a time.
  const bool singly = fix != nullptr || memo.active;
  const int32_t rest =
      singly ? start : scan_in_blocks(t, plan, copy_record, start, n, zero_runs, totals);
  scan_singly(t, plan, rest, n, copy_record, zero_runs, fix, memo, totals);
  return totals;
}

void rewrite_header(DbfTable* out, uint8_t version) {
  dbf_set_version(out, version);
  must(dbf_write_fields(out));
  must(dbf_write_header(out));
}

// The summary of a new table is read back from the file as written; a failure
// of that open is not reported, and the summary shows what the handle holds.
void print_written_summary(RunTables& t) {
  if (t.output == nullptr) {
    // /F may have grown the table: a blank-filled last record, an end-of-file byte.
    const DbfOffset size = dbf_stamp(t.input).file_size;
    if (size >= 0) dbf_set_file_size(t.input, size);
    dbf_print_summary(t.input);
    return;
  }
  // Read back through the file still open under its temporary name, which
  // gets the asked-for name only once the whole report is out.
  dbf_reread(t.output);
  dbf_print_summary(t.output);
}

// Memo repairs are counted on a line of their own: the totals count bytes.
void print_totals(const ScanTotals& totals, const RunMemo& memo) {
  const int64_t memo_repairs = memo.active ? memo.pass.repairs : 0;
  if (totals.errors == 0 && memo_repairs == 0) return;
  std::printf("\n");
  if (totals.errors != 0) {
    std::printf("\t   total errors: %ld %c\n", static_cast<long>(totals.errors), '\a');
    std::printf("\t    total fixed: %ld\n", static_cast<long>(totals.fixed));
  }
  if (memo_repairs != 0) {
    std::printf("\t   memo repairs: %lld\n", static_cast<long long>(memo_repairs));
  }
}

// Closing flushes what is still buffered: a failure here is a lost write.
void release_tables(RunTables& t, RunMemo& memo) {
  check_report_written();
  must(dbf_close(t.input));
  if (t.output != nullptr && dbf_is_open(t.output)) must(commit_new_pair(t, memo));
  // In place, a memo file /F creates takes its name once the table is whole.
  if (t.output == nullptr && memo.active && memo.pass.writer.slot >= 0) {
    must(memo_pass_commit(&memo.pass));
  }
  dbf_free(t.input);
  t.input = nullptr;
  dbf_free(t.output);
  t.output = nullptr;
  dbf_free(t.header);
  t.header = nullptr;
}

int run_table(const char* table_name) {
  RunSettings& s = run_settings;
  RunTables t;
  t.input = dbf_new();
  if (t.input == nullptr) fatal();
  if (s.header_name != nullptr) open_header_table(t);
  if (s.clean == 0) s.output_name = nullptr;
  const bool clean = s.clean != 0;
  const bool in_place = clean && s.output_name == nullptr;
  open_input_table(t, table_name, in_place);
  if (in_place) t.opened = dbf_stamp(t.input);
  // The header check and the geometry judge the header the table is read
  // with, before the run changes its version or count: with /H the twin's,
  // read from its own file.
  const bool diagnose = s.diagnose != 0;
  const bool fixing = s.fix_header != 0;
  const std::string twin_file = t.header != nullptr ? dbf_name(t.header) : "";
  const char* twin = t.header != nullptr ? twin_file.c_str() : nullptr;
  if (t.header != nullptr) take_header_from_twin(t);
  DbfJudgement judgement;
  if (clean || fixing || diagnose) judgement = dbf_judge_table(t.input, twin, true);
  std::vector<std::string> findings;
  if (diagnose) {
    findings = diagnose_table(t.input, twin);
    diagnose_geometry(judgement.geometry, findings);
    diagnose_judgement(t.input, judgement, twin != nullptr, findings);
  }
  HeaderFixRun fix;
  if (fixing) {
    const char* reason = header_fix_refusal(judgement, twin != nullptr, in_place);
    if (reason != nullptr) refuse(reason);
    must(apply_header_fix(t.input, judgement, twin != nullptr, s.record_count, fix));
  }

  const FieldScan scan = scan_fields(t.input);
  force_memo_version(t.input, scan);
  if (!fixing) apply_record_count(t.input);
  dbf_print_summary(t.input);
  if (diagnose) diagnose_print(stdout, findings);
  if (fixing) print_header_fix(stdout, fix, clean);
  check_report_written();
  stop_on_records_of_no_length(t.input);

  uint8_t out_version = dbf_version(t.input);
  bool copy_record = false;
  RunMemo memo;
  if (clean) {
    if (s.output_name != nullptr) out_version = new_file_version(out_version, scan.memo_found);
    if (!fixing) {
      if (const char* reason = misplaced_records_refusal(judgement, s.guess_count != 0)) {
        refuse(reason);
      }
    }
    refuse_unsafe_clean(t.input, out_version, fixing ? fix.partial_record : -1);
    const char* unexplained = fixing ? nullptr : unexplained_records_refusal(judgement, twin != nullptr);
    if (unexplained != nullptr) refuse(unexplained);
    open_run_memo(memo, t.input, out_version, fixing ? fix.fix.memo_lost : MemoKind::none);
    if (s.output_name != nullptr) {
      copy_record = create_output_table(t, out_version) == RecordPassing::copied;
    }
    create_run_memo(memo);
    dbf_set_eof_upkeep(0);
  }

  print_headings();
  ZeroRecordRuns zero_runs;
  const ScanTotals totals = scan_records(t, scan, copy_record, diagnose ? &zero_runs : nullptr,
                                         fixing ? &fix : nullptr, memo);
  std::fprintf(stderr, "%10s  %-11.11s  %-5.5s\r", "", "", "");
  std::fflush(stderr);
  if (diagnose) diagnose_print_records(stdout, zero_runs.findings());
  if (fixing) print_zero_records(stdout, fix, clean);
  check_report_written();
  // In place, the header gets the run's count only over the table as it was
  // opened, grown only by the run's own writes: another program's records
  // must not be hidden behind it.
  if (in_place) {
    t.opened.file_size += fix.grown;
    must(dbf_check_unchanged(t.input, t.opened));
  }
  if (clean && fixing) {
    must(finish_header_fix(t.output != nullptr ? t.output : t.input, t.output != nullptr, fix));
  }
  if (clean) rewrite_header(t.output != nullptr ? t.output : t.input, out_version);
  close_run_memo(memo);
  std::printf("\n");
  if (clean) print_written_summary(t);
  print_totals(totals, memo);
  release_tables(t, memo);
  if (diagnose && (!findings.empty() || !zero_runs.empty() || totals.errors != 0)) {
    return kExitFound;
  }
  // A dry run of /F tells whether /F /C would change anything.
  if (fixing && !clean && (fix.changes() || totals.errors != 0)) return kExitFound;
  return kExitDone;
}

}  // namespace

int run_program(int argc, char** argv) {
  // Before anything is opened: a table must never get a standard descriptor.
  if (!os_guard_standard_streams()) return kExitStop;
  buffer_unwatched_stderr();
  const Habit habit = habit_of(argc, argv);
  if (habit == Habit::kVersion) {
    print_version();
    return kExitDone;
  }
  print_banner(kProgramName, kProgramVersion, kProgramDate, kProgramAuthor, kProgramDescription);
  if (habit == Habit::kHelp) {
    print_usage(option_table, kProgramName, "<dbf file>");
    return kExitDone;
  }
  if (asks_for_usage(argc, argv)) {
    print_usage(option_table, kProgramName, "<dbf file>");
    return kExitStop;
  }
  parse_switches(argc, argv);
  return run_table(argv[1]);
}
