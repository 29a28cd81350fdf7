// What an undo file operation gives back: a code, the file it concerns and
// where in it, as plain data for the run to word and to pick an exit status
// from. Nothing here prints.
#pragma once

#include <cstdint>
#include <string>

#include "support/os_files.h"

enum class UndoCode : int16_t {
  kOk = 0,
  kNone,           // no undo file: nothing to restore (a repair makes a new one)
  kForeign,        // something other than an undo file is under the undo file's name
  kNewerVersion,   // an undo file of a later version of the program
  kDamaged,        // an undo file whose bytes are not as they were written
  kUnreadable,     // the undo file, or a file its entry names, cannot be opened or read
  kLocked,         // another process holds a file the restore must write
  kChanged,        // a file is neither as before the repair nor as it left it
  kWriteFailed,    // the undo file could not be written completely
  kRestoreFailed,  // a write of the restore failed; the files are between, and it may be run again
  kMisuse,         // the writer was called against its contract (a fault of the caller)
  kStopped,        // stopped after the step it was asked to stop after (tests)
};

struct UndoResult {
  UndoCode code = UndoCode::kOk;
  // The file concerned, under the name it was opened by: the undo file, or a
  // file an entry names. Empty where none is meant.
  std::string file;
  // Where in `file` the fault lies, or -1.
  int64_t offset = -1;
  // What the platform said, for an open, a creation or a rename.
  OsRefusal os = OsRefusal::kNone;

  bool ok() const { return code == UndoCode::kOk; }
};
