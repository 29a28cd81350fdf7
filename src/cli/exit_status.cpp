/*
 * Turns one table's counts into exit bits: the subcommand decides which counts matter, `strict`
 * makes notes weigh like damage for check and repair, and a failure adds its bit to whatever was
 * set.
 */
#include "cli/exit_status.h"

int table_exit_status(Command command, const TableTally& tally, bool strict) {
  int status = kExitNothingFound;
  switch (command) {
    case Command::kCheck:
      if (tally.damage_found > 0 || (strict && tally.notes_found > 0)) status |= kExitFound;
      break;
    case Command::kRepair:
      if (tally.changes_made > 0) status |= kExitFound;
      if (tally.damage_left > 0 || (strict && tally.notes_left > 0)) status |= kExitDamageLeft;
      break;
    case Command::kUndo:
      if (tally.changes_made > 0) status |= kExitFound;
      break;
    case Command::kHelp:
      break;
  }
  if (tally.failed) status |= kExitOperational;
  return status;
}
