// The run's plan: every decision a run makes from the request and the facts
// of its tables, made once, without I/O, as plain data, so that it can be
// judged (and tested) before anything is written.
//
//   plan_open    the target (none, in place, a new file) and the layout the
//                table is opened in: a twin's version (/H), a /V switch's
//                layout, or the file's own.
//   plan_run     the version read and the version written and where each
//                comes from, the record count and why, the first record, the
//                header-fix plan and the record-check plan.
//   plan_memo    what becomes of the memo file: carried, repaired in place,
//                created afresh for a lost one, left alone, or refused.
//
// A twin's version and a /V switch stay apart: the switch forces a layout
// and, for a table with memo fields, a memo version; the twin lends its own
// version, which stays unless it keeps no memo file for the memo fields.
#pragma once

#include <cstdint>
#include <optional>

#include "run/request.h"
#include "table/dbf_format.h"

enum class Target : uint8_t {
  kNone,     // a check run: nothing is written
  kInPlace,  // /C: the table itself
  kNewFile,  // /C /O: a new table
};

enum class VersionSource : uint8_t {
  kFile,    // the table's own header
  kTwin,    // the healthy twin's header (/H)
  kSwitch,  // a /V switch (read) or a /2 /3 /4 /7 switch (written)
};

enum class CountSource : uint8_t {
  kHeader,     // the header's count, as read
  kSwitch,     // /R x
  kWorkedOut,  // from the file's size: /R?, or a twin's header (its count is not this table's)
  kHeaderFix,  // /F works the count out with the rest of the header
};

struct OpenPlan {
  Target target = Target::kNone;
  bool for_update = false;  // in place: the table is opened for reading and writing
  bool twin = false;        // /H: the twin is opened first, for its header
  // The version byte the table is opened with; 0 for the file's own. A twin's
  // version is known only once the twin is open: plan_open takes it.
  uint8_t layout = 0;
  VersionSource layout_source = VersionSource::kFile;
  // A damaged header is what a twin or /F is for: only a file that cannot be
  // opened or measured stops the run then.
  bool damaged_header_allowed = false;
};

// `twin_version`: the version byte of the open twin, 0 without /H.
OpenPlan plan_open(const Request& request, uint8_t twin_version);

// What the run knows of the table once it is open, as its header is read
// (the twin's header with /H, the worked-out one with /F).
struct TableFacts {
  uint8_t version = 0;       // as opened
  bool memo_fields = false;  // a field of the memo type, which gives a table its memo version
  int64_t file_size = 0;
  int64_t header_length = 0;
  int64_t record_length = 0;
  int64_t header_count = 0;     // the count the header gives
  bool ends_with_eof = false;   // the file's last byte is the end-of-file byte
};

struct VersionPlan {
  uint8_t value = 0;
  VersionSource source = VersionSource::kFile;
  // A table with memo fields read as the memo version of the generation a
  // /V switch asks (dBASE III unless /V4, /V7), or as dBASE III for a twin
  // whose version keeps no memo file.
  bool memo_version_forced = false;
};

struct CountPlan {
  int64_t value = 0;
  CountSource source = CountSource::kHeader;
  // Asked to work the count out (/R?, or implied by a twin): a header that
  // counts records of no length is then at fault even when it says 0.
  bool worked_out = false;
};

struct HeaderFixPlan {
  bool active = false;                 // /F
  std::optional<int64_t> given_count;  // /R x, which the worked-out header takes
  bool twin = false;                   // the twin's descriptors stand
  // /P: the flag of a production index damaged beyond reading is cleared
  // too; asked for whether or not /F was (without it the gate refuses).
  bool clear_unusable_index = false;
};

struct RecordCheckPlan {
  bool high_bytes = false;         // /X: bytes from 0x7F up are damage too
  bool find_zero_records = false;  // records of nothing but zero bytes are looked for
  bool report_zero_records = false;  // ... and named after the scan (/D)
  bool mark_zero_deleted = false;    // ... and marked deleted (/F)
};

struct RunPlan {
  Target target = Target::kNone;
  VersionPlan read;
  VersionPlan written;
  CountPlan count;
  int64_t first_record = 0;  // from 0
  HeaderFixPlan header_fix;
  RecordCheckPlan record_check;
  // /S: the most bytes each part of the new table (and of its memo file)
  // holds; 0 for a new table in one file.
  // Without a new table /S has no effect, as the layout switches have none.
  int64_t part_limit = 0;
  bool diagnose = false;  // /D: the header check and an exit status that tells
  // The header is judged (geometry, header check) when anything is to be
  // written, worked out or told.
  bool judge = false;

  bool clean() const { return target != Target::kNone; }
  bool in_place() const { return target == Target::kInPlace; }
  bool new_file() const { return target == Target::kNewFile; }
};

// Whether the header is judged: for a clean run, /F and /D.
bool plan_judges(const Request& request);

// The whole plan. `facts` as the table is read once the twin's header or the
// header fix stands, before any version or count of the run is applied.
RunPlan plan_run(const Request& request, const OpenPlan& open, const TableFacts& facts);

// ---- The memo file ----

enum class MemoAction : uint8_t {
  kNone,           // no memo file is read or written: the pointers stay as they are
  kRepairInPlace,  // the memo file beside the table, mended in place
  kRepairIntoNew,  // carried into a new memo file beside the new table
  kCreateLost,     // a lost memo file, created empty; every pointer cleared
  kRefuse,         // the run is refused before anything is written
  kNameTaken,      // the new memo file's name is taken: the run stops
};

struct MemoFacts {
  bool pointer_fields = false;  // the table has memo pointer fields that lie whole in its record
  bool file_is_dbase7 = false;  // the table's own file says dBASE 7, whatever it is read as
  // Why a new table of the written version cannot carry the memo fields; nullptr when it can.
  const char* conversion_refusal = nullptr;
  MemoKind kind = MemoKind::none;  // the memo kind the run reads (planned_memo_kind)
  bool memo_found = false;         // a memo file of that kind beside the table
  MemoKind lost = MemoKind::none;  // /F found the memo file missing: the kind to create
  bool new_name_taken = false;     // a file is under the name the new memo file would take
  bool fields_placed = true;       // the memo fields end where the record ends
};

struct MemoPlan {
  MemoAction action = MemoAction::kNone;
  MemoKind kind = MemoKind::none;
  const char* refusal = nullptr;  // kRefuse: the reason
};

// The kind of memo file the run reads: the read version's, or for a new
// table of a version that keeps none, the written version's.
MemoKind planned_memo_kind(const RunPlan& plan);
// Whether the memo file is one /F found lost and the run creates it.
bool memo_creates_lost(const MemoFacts& facts);
MemoPlan plan_memo(const RunPlan& plan, const MemoFacts& facts);
// After the memo file was opened for the plan: one whose header cannot be
// used is refused for a new table and left alone in place.
MemoPlan plan_unusable_memo(const RunPlan& plan, const MemoPlan& memo);
