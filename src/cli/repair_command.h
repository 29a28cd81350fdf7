// The repair a subcommand recommends for a table, and its words.
//
// A run of the subcommands is the classic run: its options become the
// classic switches, which the classic parser turns into the run's Request
// (request_for). A finding's repair is a Request too: the first run that
// the safety gate names for it and passes on this very table (repair_runs
// in run/gate.h, of the finding's repair into a new table where the gate
// passes that, else of its hint), and the recommended next command is that
// Request in the words of the new command line (repair_command).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "run/request.h"
#include "support/finding.h"

// The classic switches of `options` for one table, in the order the classic
// command line takes them: how the table is read (/H, /R, /J, /V, /X), and
// with `clean` what a repair writes (/C, /F, /2 /3 /4 /7, /O `output`).
// Without `clean`, /D: the header check.
std::vector<std::string> classic_switches(const CliOptions& options, bool clean,
                                          const std::optional<std::string>& output);

// The Request the classic parser makes of `switches` for `table`; none when
// it refuses one (a value it cannot take).
std::optional<Request> request_of(const std::string& table,
                                  const std::vector<std::string>& switches);

std::optional<Request> request_for(const CliOptions& options, const std::string& table, bool clean,
                                   const std::optional<std::string>& output);

// The clean run that mends `finding` on the table checked with `checked`
// (how the check read it stays: its twin, count, start, version), writing a
// new table `output` where the run writes one. None for a finding whose
// repair names no run (an index file's, a dBASE 7 header's). `needs_twin`:
// only a healthy twin table's header mends it, which the user must name;
// the request then names none.
struct RepairRun {
  Request request;
  bool needs_twin = false;
  // It mends notes only: a repair leaves notes alone unless asked to count
  // them as damage (--strict).
  bool notes_only = false;
};
std::optional<RepairRun> repair_run_for(const Finding& finding, const Request& checked,
                                        const std::string& output);
// The same for a repair alone (a header that cannot be read: kTwin).
std::optional<RepairRun> repair_run_for(Repair repair, const Request& checked,
                                        const std::string& output);

// The run in place that mends `finding` (repair --in-place): the first run
// of the finding's hint, as the safety gate passed it for this table, that
// writes the table itself. None where the hint names no run in place (only
// a new table mends it, or no run does).
std::optional<RepairRun> repair_run_in_place(const Finding& finding, const Request& checked);
// The same for a repair alone (kClean: the plain clean run in place).
std::optional<RepairRun> repair_run_in_place(Repair repair, const Request& checked);

// The new file a recommended repair writes: the table's name with "-fixed"
// before its extension (t.dbf: t-fixed.dbf), beside it.
std::string fixed_name(const std::string& table);

// `run` in the words of the new command line, the table and the new file
// as the user named them: "hdrmedic repair --count auto t.dbf -o
// t-fixed.dbf"; TWIN stands for the twin the user is to name.
std::string repair_command(const RepairRun& run, const std::string& table,
                           const std::string& output);

// `word` as one word of a command line that a shell or cmd.exe gives back
// unchanged: as it is when it holds nothing the shell would act on, else
// quoted.
std::string command_word_quoted(const std::string& word);
