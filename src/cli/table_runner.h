// The work of check and repair on one table: the run the classic command
// line drives (run/run.h), with the options as its switches, told through
// the subcommands' report (RunItems) and turned into the table's findings,
// repairs, refusals, errors and verdict.
//
//   check   the header check and the record check (/D), writing nothing.
//   repair  the same check; then, where it found damage (with --strict,
//           notes too), the clean run that its gravest finding's repair
//           names, with the options given (they win over what the repair
//           names), into the new file; then the check of what was written,
//           which gives each finding as repaired or left and the verdict.
//
// The program's entry hands run_table to cli_main as its TableRunner.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_main.h"
#include "support/status.h"

TableResult run_table(TableRun& run);

// A failed run as the subcommands tell it: a stable code ("cannot-open",
// "cannot-read", "refused", ...) and the words after the table's name,
// the system's reason where it has one ("cannot open: No such file or
// directory"). `table` is the file the run was asked to open: a failure
// about another file names it.
struct RunError {
  std::string code;
  std::string message;
  bool refusal = false;  // a run that would have harmed, refused before anything was written
  bool header = false;   // the table's header cannot be read as it stands
  Repair way_on = Repair::kNone;  // a refusal's safe way on, as the gate names it
};
RunError run_error(const Status& status, const std::string& table);
