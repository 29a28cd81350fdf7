// The subcommands' exit status: a bitmask, so that a script learns from the
// status alone what a run over many tables found, and each table adds its
// bits to the others'.
//
//    0  nothing found
//    1  check: damage found (with --strict, notes too);
//       repair, undo: changes made (undo --dry-run: changes it would make)
//    4  repair: damage left unrepaired (with --strict, notes too)
//    8  an operational error: a table could not be read, a refused run, a
//       report that could not be written
//   16  a usage error: nothing was run
//
// 2 is never given, so a script can tell these runs from the classic command
// line's, whose errors exit with 2.
#pragma once

#include <cstdint>

#include "cli/command.h"

enum ExitBit : int {
  kExitNothingFound = 0,
  kExitFound = 1,
  kExitDamageLeft = 4,
  kExitOperational = 8,
  kExitUsage = 16,
};

// What one table's run came to, as counts.
struct TableTally {
  int64_t damage_found = 0;
  int64_t notes_found = 0;
  int64_t changes_made = 0;  // repairs applied; for undo, regions restored
  int64_t damage_left = 0;   // repair: damage still in the table afterwards
  int64_t notes_left = 0;
  bool failed = false;  // could not be read, refused, or stopped by an error
};

int table_exit_status(Command command, const TableTally& tally, bool strict);

// The status of a run over several tables: every bit any table set.
constexpr int combined_exit_status(int so_far, int table_status) {
  return so_far | table_status;
}
