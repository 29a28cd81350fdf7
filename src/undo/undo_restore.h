// Putting a table and its memo file back as they were before the newest
// repair in place, from its undo entry, and saying beforehand what that
// would do.
//
// Nothing is written unless every file the entry names is in one of the
// states the repair can have left it in, or a restore cut short: each file's
// rest (its bytes outside the regions) hashes as before the repair, each
// piece of each region holds either its original bytes or those the repair
// wrote, its size lies between its size before the repair and after it, and
// a file the repair created may be there or not. Otherwise the restore is
// refused with kChanged ("changed since the repair") and changes nothing.
//
// The restore then writes every region's original bytes back, cuts each
// file to its size before the repair, syncs them, removes the files the
// repair created, and only then takes the entry off the undo file (removing
// the file with its last entry). Since the checks accept every state a
// restore passes through, one cut short at any point can be run again and
// completes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "undo/undo_result.h"

struct UndoFilePlan {
  std::string name;          // the file, as the restore opens it
  bool table = false;        // the table itself (else a file beside it)
  bool created = false;      // the repair created it: the restore removes it
  bool exists = false;       // it is there now
  int64_t size_now = -1;     // -1 when it is not there
  int64_t size_before = 0;   // its size before the repair, which it gets back
  int64_t size_after = 0;    // its size after the repair
  uint64_t region_count = 0;
  uint64_t region_bytes = 0;
};

struct UndoRegionPlan {
  uint32_t file = 0;  // index into UndoPlan::files
  int64_t offset = 0;
  int64_t length = 0;
};

// What /U without /C tells: the newest entry and whether it can be restored.
struct UndoPlan {
  // kOk: the newest entry can be restored. kNone: the table has no undo
  // file. Otherwise why a restore would be refused (kChanged and the file
  // and offset where it shows, kDamaged, kForeign, ...).
  UndoResult check;
  uint32_t entries = 0;      // how many the undo file holds
  int64_t written_at = 0;    // when the newest was written, seconds since 1970 UTC
  std::vector<UndoFilePlan> files;
  std::vector<UndoRegionPlan> regions;  // in the entry's order, adjacent ones joined
};

// Reads the undo file of `table_name` and checks the files against its
// newest entry; writes nothing.
UndoPlan undo_plan(const std::string& table_name);

// Restores the newest entry of the undo file of `table_name`: kOk, kNone
// (no undo file), a refusal with nothing changed (kChanged, kDamaged,
// kForeign, kNewerVersion, kUnreadable, kLocked), or kRestoreFailed when a
// write, a truncation, a removal or the undo file's update failed part way
// (the files are between, and it can be run again).
//
// For tests of a restore cut short: with `stop_after_steps` >= 0 it stops,
// as a crash would, once that many steps are done (kStopped). The steps:
// each region written back, each file synced and cut, each created file
// removed, the undo file updated.
UndoResult undo_restore(const std::string& table_name, int64_t stop_after_steps = -1);
