// The subcommands from their arguments to their exit status: the options
// parsed, the help texts, the tables found, usage judged over the whole call
// before any table is touched, each table's work run (on threads, output
// kept together and in order), the summary, the statuses combined.
//
// The work on one table is the run's: the program's entry hands it in as a
// TableRunner, which learns what was asked and where the table is, says what
// it finds through the table's report and tells its progress in bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/exit_status.h"
#include "cli/progress.h"
#include "cli/table_discovery.h"
#include "cli/table_driver.h"
#include "cli/table_report.h"

// Progress of one table, in bytes of its file.
class TableProgress {
 public:
  explicit TableProgress(ProgressMeter& meter) : meter_(meter) {}
  void advance(uint64_t bytes) {
    told_ += bytes;
    meter_.advance(bytes);
  }
  uint64_t told() const { return told_; }

 private:
  ProgressMeter& meter_;
  uint64_t told_ = 0;
};

// What the runner is given for one table.
struct TableRun {
  const CliOptions& options;
  const TableTarget& target;  // never one with a problem
  TableReport& report;
  TableProgress& progress;
  // Where a repair writes the table: -o's file, or under --output-dir DIR
  // its path under the folder given (whose folders the run makes) or its
  // own name; none in place, for check and for undo.
  std::optional<std::string> output;
};

struct TableResult {
  std::optional<Verdict> verdict;  // none: the table failed before one (an error says why)
  TableTally tally;
};

// Runs on the driver's threads, several at once unless CliEnvironment says
// otherwise.
using TableRunner = std::function<TableResult(TableRun& run)>;

struct CliEnvironment {
  OutputTarget& output;  // standard output and error
  TableRunner run_table;
  bool error_is_terminal = false;  // progress is shown only then
  unsigned max_jobs = 0;           // 0: as many as asked; 1: a runner for one thread
  bool expand_wildcards = kProgramExpandsWildcards;
  ProgressMeter::Clock clock = std::chrono::steady_clock::now;
};

// `args` begin with the subcommand word.
int cli_main(const std::vector<std::string>& args, const CliEnvironment& env);

// The summary of a run over several tables, without "hdrmedic: ":
// "12 tables: 9 ok, 1 notes, 1 damaged, 1 error".
std::string summary_text(std::size_t tables, const std::vector<std::optional<Verdict>>& verdicts);
