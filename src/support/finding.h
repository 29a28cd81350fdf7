// A finding of a check, as data: a stable code, how grave it is, where it
// applies, what was found in words, and the repair that mends it as a code.
// The rooms that judge files (table/, memo/) produce findings; they name no
// switch. A report renders the repair: the console as the switches that do
// it, a machine-readable report as the code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

enum class Severity : uint8_t {
  kDamage,  // something is wrong with the file
  kNote,    // worth knowing, nothing to mend
};

// What mends a finding.
enum class Repair : uint8_t {
  kNone,                // nothing to name
  kClean,               // a clean run rewrites it
  kCleanIntoNew,        // a clean run into a new table
  kRecount,             // a clean run with the count worked out from the file
  kTwin,                // a healthy twin table's header
  kTwinOrCleanIntoNew,  // a twin's header, or a clean run into a new table
  kReadAsVersion,       // read as dBASE III or IV and cleaned, or cleaned into a new table of either
  kHeaderFix,           // the header worked out from the file
  kHeaderFixOrTwin,     // the header worked out from the file, or a twin's
  kHeaderFixIntoNew,    // the header worked out from the file, cleaned into a new table
  kCleanEndsText,       // a memo text: a clean run ends it, keeping the text
  // A shared memo block: a new pair copies it, in place it is cleared. No
  // finding names it now: in place a shared block is kept (kCopyShared).
  kCopyOrClear,
  kNoneNewPairRefused,  // no repair, and a clean run into a new pair is refused
  kRebuildIndex,        // an index file: rebuilt by the program that uses it
  // A production index damaged beyond reading: the header worked out from
  // the file with the flag cleared, so that its program opens the table.
  kHeaderFixClearIndex,
  // What a repair above becomes where some of the runs it names would be
  // refused as harmful on this very table:
  kNoSafeRun,             // none of them is safe: only a healthy twin table's header
  kReadAsVersionInPlace,  // read as dBASE III or IV and cleaned in place
  kReadAsVersionIntoNew,  // cleaned into a new table of dBASE III or IV
  kCopyShared,            // a shared memo block: a new pair copies it
  kClearShared,           // a shared memo block: in place it is cleared
  kRecountIntoNew,        // a clean run into a new table with the count worked out from the file
  kReadAsVersion3,        // read as dBASE III and cleaned, or cleaned into a new dBASE III table
  kReadAsVersion4,        // read as dBASE IV and cleaned, or cleaned into a new dBASE IV table
  // No run of this program: the table's memo file, missing, put back beside it.
  kMemoFileBack,
};

struct Finding {
  std::string code;  // stable, for example "memo.pointer.bad"
  Severity severity = Severity::kDamage;
  std::string text;  // what was found, in words; the repair is not named in it
  Repair repair = Repair::kNone;
  // The same repair as a run into a new table, where that is safe too (the
  // new command line names it first; the classic hint stays `repair`).
  Repair repair_into_new = Repair::kNone;
  int64_t record = -1;  // from 1; -1 where no record applies
  std::string field;    // the field's name, where one applies
  int64_t offset = -1;  // in the file the finding concerns; -1 where none applies
  std::optional<int64_t> found;     // the number found, where there is one
  std::optional<int64_t> expected;  // the number it should be, where known
};

inline Finding make_finding(std::string code, std::string text, Repair repair = Repair::kNone,
                            Severity severity = Severity::kDamage) {
  Finding f;
  f.code = std::move(code);
  f.severity = severity;
  f.text = std::move(text);
  f.repair = repair;
  return f;
}
