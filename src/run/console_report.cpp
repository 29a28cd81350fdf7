/*
 * Turns what a run finds into lines of console text, mostly through printf with hand-padded
 * labels. A table's values are first copied into a plain TableSummary, and findings become text
 * with their repair hint appended, so the printing methods need no table. A scan runs from
 * scan_begins through block, which interleaves progress, record and record_fixed, to scan_ends,
 * which wipes the last progress line. Progress goes to standard error and the results to standard
 * output, so redirecting the results leaves the progress on the screen. The later part prints an
 * undo plan file by file, and delivered tells at the end whether standard output took it all.
 */
#include "run/console_report.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "run/diagnose.h"
#include "run/options.h"
#include "run/report_lines.h"

namespace {

constexpr const char kBreakKeys[] = "CTRL-C or CTRL-BREAK";
constexpr char kRepairLabel[] = "\t  header repair: ";
// Counted in records. progress relies on it both for its first stop and for its stride.
constexpr int64_t kProgressEvery = 50;

}  // namespace

// Each hint but the empty one starts with a blank, so it can be appended straight to a finding's
// text. The switch has no default, which lets a compiler warn when a new Repair value gets no case
// here. The strings are literals: the caller may keep the pointer and must not free it.
const char* repair_hint(Repair repair) {
  switch (repair) {
    case Repair::kNone:
      return "";
    case Repair::kClean:
      return " (repair: /C)";
    case Repair::kCleanIntoNew:
      return " (repair: /C with /O)";
    case Repair::kRecount:
      return " (repair: /R? with /C)";
    case Repair::kTwin:
      return " (repair: /H with a healthy twin table)";
    case Repair::kTwinOrCleanIntoNew:
      return " (repair: /H with a healthy twin table, or /C with /O)";
    case Repair::kReadAsVersion:
      return " (repair: /V3 or /V4 with /C, or /C with /O and /3 or /4)";
    case Repair::kHeaderFix:
      return " (repair: /F)";
    case Repair::kHeaderFixOrTwin:
      return " (repair: /F, or /H with a healthy twin table)";
    case Repair::kHeaderFixIntoNew:
      return " (repair: /F /C with /O)";
    case Repair::kCleanEndsText:
      return " (repair: /C ends it, keeping the text)";
    case Repair::kCopyOrClear:
      return " (repair: /C with /O gives it a copy of its own, /C clears it)";
    case Repair::kNoneNewPairRefused:
      return " (repair: none; /C with /O refused)";
    case Repair::kRebuildIndex:
      return " (rebuild the index)";
    case Repair::kHeaderFixClearIndex:
      return " (repair: /F /P)";
    case Repair::kNoSafeRun:
      return " (repair: /H with a healthy twin table; no run without one is safe here)";
    case Repair::kReadAsVersionInPlace:
      return " (repair: /V3 or /V4 with /C)";
    case Repair::kReadAsVersionIntoNew:
      return " (repair: /C with /O and /3 or /4)";
    case Repair::kCopyShared:
      return " (repair: /C with /O gives it a copy of its own)";
    case Repair::kClearShared:
      return " (repair: /C clears it)";
    case Repair::kRecountIntoNew:
      return " (repair: /R? with /C and /O)";
    case Repair::kReadAsVersion3:
      return " (repair: /V3 with /C, or /C with /O and /3)";
    case Repair::kReadAsVersion4:
      return " (repair: /V4 with /C, or /C with /O and /4)";
    case Repair::kMemoFileBack:
      return " (repair: put the memo file back beside the table)";
  }
  // Reached only by a value that none of the cases names; such a finding then shows without a
  // hint.
  return "";
}

// With Repair::kNone the hint is empty, so the line is the bare text with no trailing blank.
std::string finding_line(const Finding& finding) { return finding.text + repair_hint(finding.repair); }

// Leaves past_classic_limit at its default: whoever wants the note under the summary sets it on
// the returned struct, whatever file_size says.
TableSummary table_summary(const DbfTable* table) {
  TableSummary s;
  s.name = dbf_name(table);
  s.version = dbf_version(table);
  s.file_size = dbf_file_size(table);
  s.record_length = dbf_record_length(table);
  s.header_length = dbf_header_length(table);
  s.record_count = dbf_record_count(table);
  s.field_count = dbf_field_count(table);
  s.production_index = dbf_production_mdx(table) != 0;
  return s;
}

void ConsoleReport::banner() {
  print_banner(kProgramName, kProgramVersion, kProgramDate, kProgramAuthor, kProgramDescription);
}

void ConsoleReport::usage() { print_usage(option_table, kProgramName, "<dbf file>"); }

void ConsoleReport::version() {
  std::printf("%s v%s %s by %s\n%s %s\n", kProgramName, kProgramVersion, kProgramDate,
              kProgramAuthor, kPackageName, kPackageVersion);
}

// The count shows as the header's 32 bits, unsigned: a count read as
// negative shows as the large number the header holds. A count worked out
// beyond 32 bits (/R? over more records than a header counts) shows whole.
void ConsoleReport::summary(const TableSummary& s) {
  // The labels of this block are padded by hand so that their colons stand in one column; a new
  // line needs the same 16 characters up to its colon.
  std::printf("\t       DBF name: %s\n", s.name.c_str());
  std::printf("\t       DBF type: %s\n", dbf_type_text(s.version));
  std::printf("\t       DBF size: %lld bytes\n", static_cast<long long>(s.file_size));
  std::printf("\t    record size: %u bytes\n", static_cast<unsigned>(s.record_length));
  std::printf("\t    header size: %u bytes\n", static_cast<unsigned>(s.header_length));
  // The narrowing to 32 bits must come before the widening: -1 becomes 4294967295, where a direct
  // cast to uint64_t would give 18446744073709551615. A count of zero or more takes the other
  // branch and keeps its upper bits.
  const uint64_t count = s.record_count < 0 ? uint64_t{static_cast<uint32_t>(s.record_count)}
                                             : static_cast<uint64_t>(s.record_count);
  std::printf("\t   # of records: %llu\n", static_cast<unsigned long long>(count));
  std::printf("\t    # of fields: %d\n", s.field_count);
  // The blank after NO makes it as wide as YES, and it is part of the expected output.
  std::printf("\t production MDX: %s\n", s.production_index ? "YES" : "NO ");
  if (s.past_classic_limit) {
    std::printf("\t           note: 2 GiB or more, which dBASE and FoxPro do not open (parts they "
                "open: /C with /O and /S)\n");
  }
}

// The list is handed on even when it is empty, so what a header without findings shows is decided
// in diagnose_print.
void ConsoleReport::header_check(const std::vector<Finding>& findings) {
  std::vector<std::string> lines;
  lines.reserve(findings.size());
  for (const Finding& finding : findings) lines.push_back(finding_line(finding));
  diagnose_print(stdout, lines);
}

// Prints the text of each repair without its hint. An empty list returns early, so the reminder
// about /C appears only where there was something to write.
void ConsoleReport::header_repairs(const std::vector<Finding>& repairs, bool clean) {
  if (repairs.empty()) {
    std::printf("%sheader agrees with the file\n", kRepairLabel);
    return;
  }
  for (const Finding& line : repairs) std::printf("%s%s\n", kRepairLabel, line.text.c_str());
  if (!clean) std::printf("%snothing written without /C\n", kRepairLabel);
}

void ConsoleReport::scan_begins() {
  std::printf("\n");
  std::fprintf(stderr, "\tReading ...... (Hit %s to break)\n", kBreakKeys);
  std::printf("%10s  %11s  %11s\n", "Record", "Error-Count", "EOF Marker?");
  // Ends in a carriage return instead of a newline, so the next text on standard error starts over
  // the same screen line.
  std::fprintf(stderr, "\tWait ......... \r");
}

// A progress line at every 50th record, numbered from 1.
void ConsoleReport::progress(int64_t from, int64_t to) {
  // Rounds up to the first index in [from, to) whose number, counted from 1, is a multiple of 50.
  // From 0 this gives 49, shown as 50; from 49 it stays at 49; from 50 it goes to 99. An empty
  // range prints nothing.
  int64_t i = from + (kProgressEvery - 1 - from % kProgressEvery) % kProgressEvery;
  for (; i < to; i += kProgressEvery) put_line(stderr, progress_line(i + 1));
}

void ConsoleReport::record(const RecordFinding& finding) {
  put_line(stdout, record_line(finding.record, finding.repairs, finding.eof_flag));
}

void ConsoleReport::record_fixed(const RecordFinding&) {
  std::fputs("\tErrors in DBF fixed.\n", stdout);
}

// Expects the findings in ascending record order within [from, to). With one out of order, next
// would move back and progress lines already shown would come again.
void ConsoleReport::block(int64_t from, int64_t to, std::span<const RecordFinding> findings,
                          bool fixed) {
  int64_t next = from;
  for (const RecordFinding& finding : findings) {
    progress(next, finding.record);
    // Not one further: progress stops short of its end, so the finding's own record is still to be
    // covered. In a block from 0 to 100 with a finding at 49, its record line comes first, then
    // the progress lines for 50 and 100.
    next = finding.record;
    record(finding);
    if (fixed) record_fixed(finding);
  }
  progress(next, to);
}

void ConsoleReport::memo_repair(const std::string& repair) {
  std::printf("\t%s.\n", repair.c_str());
}

// The line that clears the last progress line, which ends in a carriage return.
void ConsoleReport::scan_ends() {
  // Overwrites 30 columns with blanks (10, 2, 11, 2 and 5) and returns to the left edge, so what
  // follows starts on a clean screen line.
  std::fprintf(stderr, "%10s  %-11.11s  %-5.5s\r", "", "", "");
  // The text ends without a newline, so it is pushed out before other output can follow.
  std::fflush(stderr);
}

// Passes on the bare texts, without repair hints, and leaves the layout to diagnose_print_records.
void ConsoleReport::zero_records(const std::vector<Finding>& runs) {
  std::vector<std::string> lines;
  lines.reserve(runs.size());
  for (const Finding& run : runs) lines.push_back(run.text);
  diagnose_print_records(stdout, lines);
}

void ConsoleReport::index_check(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    std::printf("\t   index check: %s\n", finding_line(finding).c_str());
  }
}

// Here clean tells whether the marking is done or merely announced; the runs listed are the same
// either way.
void ConsoleReport::zero_records_marked(const std::vector<Finding>& runs, bool clean) {
  const char* done = clean ? " -> marked deleted" : " -> to be marked deleted";
  for (const Finding& run : runs) std::printf("%s%s%s\n", kRepairLabel, run.text.c_str(), done);
}

void ConsoleReport::tail_begins() { std::printf("\n"); }

// Memo repairs are counted on a line of their own: the totals count bytes.
void ConsoleReport::totals(const RunTotals& totals) {
  // Returns before the blank line too, so a run with nothing to total leaves no gap in the output.
  if (!totals.any()) return;
  std::printf("\n");
  if (totals.errors != 0) {
    // The '\a' sounds the terminal's bell after the count. It is an ordinary byte of the output,
    // so it also ends up in a redirected file.
    std::printf("\t   total errors: %lld %c\n", static_cast<long long>(totals.errors), '\a');
    std::printf("\t    total fixed: %lld\n", static_cast<long long>(totals.fixed));
  }
  if (totals.memo_repairs != 0) {
    std::printf("\t   memo repairs: %lld\n", static_cast<long long>(totals.memo_repairs));
  }
}

void ConsoleReport::index_rebuilds(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    std::printf("\t  index rebuild: %s\n", finding_line(finding).c_str());
  }
}

void ConsoleReport::indexes_not_carried(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    std::printf("\t      new table: %s\n", finding_line(finding).c_str());
  }
}

// The error indicator stays set, so a write that failed earlier is seen too.
bool ConsoleReport::delivered() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

// ---- The undo file ----

namespace {

constexpr char kUndoLabel[] = "\t   undo restore: ";
// Regions shown for each file; the rest are counted.
constexpr std::size_t kShownRegions = 10;

// int64_t is long on some platforms and long long on others; these casts make the arguments match
// %lld and %llu on both.
long long ll(int64_t value) { return static_cast<long long>(value); }
unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

// The value comes from a file: the platform may not be able to tell it.
std::string utc_text(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm parts{};
#if defined(_WIN32)
  // gmtime_s takes its arguments the other way round from gmtime_r and reports success as 0, where
  // gmtime_r returns a pointer.
  const bool known = gmtime_s(&parts, &t) == 0;
#else
  const bool known = gmtime_r(&t, &parts) != nullptr;
#endif
  // A four-digit year needs 24 bytes with the terminator; the rest is room for longer years.
  // strftime returns 0 when the text does not fit, and the buffer must not be used then.
  std::array<char, 40> text{};
  if (!known || std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
    return "?";
  }
  return text.data();
}

void ConsoleReport::undo_written(const std::string& undo_file) {
  std::printf("\t      undo file: %s (restore: /U /C)\n", undo_file.c_str());
}

void ConsoleReport::undo_none(const std::string& undo_file) {
  std::printf("\t      undo file: %s: none, nothing to restore\n", undo_file.c_str());
}

// The plan holds one flat list of regions, each naming its file by index into plan.files, so the
// list is gone through once per file. The same lines are printed whether or not the restore is
// carried out; only the closing line differs.
void ConsoleReport::undo_entry(const UndoPlan& plan, const std::string& undo_file, bool restoring) {
  std::printf("\t      undo file: %s\n", undo_file.c_str());
  std::printf("\t   undo entries: %lu, the newest written %s\n",
              static_cast<unsigned long>(plan.entries), utc_text(plan.written_at).c_str());
  for (std::size_t f = 0; f < plan.files.size(); ++f) {
    const UndoFilePlan& file = plan.files[f];
    const char* name = file.name.c_str();
    // A file the repair created has no earlier contents to go back to, so its sizes and regions
    // are left out.
    if (file.created) {
      std::printf("%s%s: created by the repair, %s\n", kUndoLabel, name,
                  file.exists ? "removed" : "not there");
      continue;
    }
    // These point into plan.regions, which stays unchanged for the whole call. They are collected
    // first because the heading line needs their number and byte total before any region is
    // listed.
    std::vector<const UndoRegionPlan*> regions;
    uint64_t bytes = 0;
    for (const UndoRegionPlan& region : plan.regions) {
      if (region.file != f) continue;
      regions.push_back(&region);
      bytes += static_cast<uint64_t>(region.length);
    }
    const std::string now = file.exists ? "now " + std::to_string(file.size_now) : "not there";
    std::printf("%s%s: back to %lld bytes (%s), %zu region%s of %llu bytes\n", kUndoLabel, name,
                ll(file.size_before), now.c_str(), regions.size(), regions.size() == 1 ? "" : "s",
                ull(bytes));
    // Twelve regions give ten lines here and "2 more regions" below; with ten or fewer the second
    // part is skipped.
    for (std::size_t r = 0; r < regions.size() && r < kShownRegions; ++r) {
      std::printf("%s%s: %lld byte%s at offset %lld\n", kUndoLabel, name, ll(regions[r]->length),
                  regions[r]->length == 1 ? "" : "s", ll(regions[r]->offset));
    }
    if (regions.size() > kShownRegions) {
      const std::size_t more = regions.size() - kShownRegions;
      std::printf("%s%s: %zu more region%s\n", kUndoLabel, name, more, more == 1 ? "" : "s");
    }
  }
  if (!restoring) std::printf("%snothing written without /C\n", kUndoLabel);
}

void ConsoleReport::undo_restored(const UndoPlan& plan) {
  // plan.entries counts the entries before the restore, which uses up one. The test for zero keeps
  // the unsigned subtraction from wrapping round to a huge count.
  const unsigned long left = plan.entries > 0 ? plan.entries - 1 : 0;
  if (left == 0) {
    std::printf("%sdone, the undo file removed with its last entry\n", kUndoLabel);
  } else {
    std::printf("%sdone, %lu older entr%s left in the undo file\n", kUndoLabel, left,
                left == 1 ? "y" : "ies");
  }
}
