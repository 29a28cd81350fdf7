// The safety gate: every plan is judged here, once, before anything is
// written. A run that could leave a table, its memo file or any other file
// worse than it found it is refused, with one line that names the safe way
// on, or says there is none.
//
// The gate is a pure function of the plan and of the facts of the files the
// run gathered (the table as it will be read, its header's geometry, the
// records the file holds beyond the count, the memo file, the locks and the
// sizes): no I/O, so that the same judgement serves the run and the repair
// hints of /D, which plan the run a hint would start and ask the gate
// whether it passes (repair_run_for below).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "memo/memo_check.h"
#include "run/plan.h"
#include "run/request.h"
#include "support/finding.h"
#include "table/dbf_geometry.h"

// The table as the run reads it once its plan stands: its own header, a
// twin's (/H), or the one /F works out.
struct GateTable {
  std::string name;              // as opened
  bool named_memo_file = false;  // the name is a memo file's, not a table's
  uint8_t file_version = 0;      // the version byte of the table's own file
  bool encrypted = false;        // prefix byte 15 marks the records enciphered
  int64_t file_size = 0;
  int64_t header_length = 0;
  int64_t record_length = 0;
  int16_t field_count = 0;       // the descriptors the handle read
  uint16_t longest_field = 0;
  bool zero_length_field = false;  // a descriptor gives a field of no bytes
  // A field the record check leaves alone as binary (a binary value, a
  // 4-byte memo pointer, a type not known to hold text), or a version whose
  // fields need not all hold text: where the fields do not cover the record,
  // its binary bytes may lie elsewhere than the fields place them.
  bool binary_fields = false;
  // What the fields cover of a record: 1 + the field lengths, as a new table
  // lays its records out, and under the long-character convention.
  int64_t field_record_length = 1;
  int64_t long_field_record_length = 1;
  // /F: the partial last record the scan reads blank-filled, or -1; the
  // bytes /F adds in place (that record's blanks, an end-of-file byte).
  int64_t padded_record = -1;
  int64_t header_fix_growth = 0;
  bool header_fix_version_worked_out = false;  // /F gives the table a version byte of its own
  // The records of the header's count end where the file does, or where an
  // end-of-file byte stands: the file bears the record length out.
  bool records_end_borne = true;
};

// What the judgement of the header found, of the header the table is read with.
struct GateHeader {
  DbfGeometry geometry;
  // What the file holds after the records the geometry places: the
  // end-of-file byte, a second table joined after them.
  DbfRecordSpan span;
  // The end of the last plausible descriptor inside the stated header
  // length, counted from the first slot; 0 when none stands there.
  uint32_t last_descriptor_end = 0;
  // Slots before that last descriptor whose name starts with a zero byte:
  // descriptors overwritten, whose fields the handle could not read.
  int16_t overwritten_descriptors = 0;
  // A descriptor stands, on its slot or moved off it, over or after the place
  // where the run's header rewrite puts its terminator, inside the header:
  // the rewrite would end the field list before fields the table has.
  bool descriptor_after_terminator = false;
  // Whole records after the header's count, before the end-of-file byte,
  // whose deletion flags are blank or '*': records a reader shows that a
  // new table of the header's count would leave out. -1: not counted.
  int64_t records_beyond_count = -1;
  // With /H: how the twin's header fits the table's file.
  DbfTwinFit twin_fit;
  // For the hints: the record length /F would work out, where it was
  // worked out (the header check of /D); 0 when not.
  int64_t header_fix_record_length = 0;
  // /F changes the record length to one that leaves a partial last record:
  // the file bears out neither the header's length nor the one worked out.
  bool header_fix_length_unborne = false;
};

// The memo file, as the run found it.
struct GateMemo {
  MemoFacts facts;
  std::string new_name;  // the name of the memo file the run would create, where it creates one
  // Every memo file of the run's kind beside the table, in any letter case:
  // two of them, differing only in case, make the one a run would act on a
  // matter of which the directory lists first.
  std::vector<std::string> beside;
  // The memo file's header can be used: a new table can carry its memos.
  bool header_usable = true;
  // Another program holds a lock on the memo file a repair in place would
  // write (its name), or "".
  std::string locked_by_other;
  // The memo file a repair in place would write cannot be opened for writing
  // but can be read (its name), or "".
  std::string read_only;
  // The memo file passed through a text-mode transfer (memo/memo_transfer.h):
  // whether it can be read as it was, and the words for it.
  DbfTransfer transfer = DbfTransfer::kNone;
  bool transfer_exact = true;
  std::string transfer_text;
  MemoKind content_kind = MemoKind::none;  // judged by its content; none when unknown
  // The file content_kind was judged from (the run's own memo file, else one
  // of another kind beside the table), and whether a memo's block showed it.
  std::string content_file;
  bool content_from_a_memo = false;
  // For the hints, which judge runs of other memo kinds and versions: a memo
  // file of each kind beside the table, and the table's memo pointer fields.
  bool dbt_found = false;
  bool fpt_found = false;
  std::vector<MemoPointerField> pointer_fields;
};

// The most parts /S makes of a new table: every part and its memo file wait
// together, held, until the last is complete (kHeldNames), and the
// temporary names beside one name run out at 100.
constexpr int64_t kGateMaxParts = 64;

// With /S: the parts the new table would be written as.
struct GateParts {
  int64_t header_length = 0;  // the new table's
  int64_t record_length = 0;
  // The most records a part holds with its header and end-of-file byte.
  int64_t part_records = 0;
  uint64_t memo_header_bytes = 0;  // of each part's memo file; 0 when none is written
  std::string taken_name;          // a part's name, or its memo file's, already taken; or ""
};

struct GateFacts {
  GateTable table;
  GateHeader header;
  GateMemo memo;
  GateParts parts;
  bool count_not_a_number = false;  // /R was given a value that is no number
  bool start_not_a_number = false;  // /J was given a value that is no number
  bool read_layout_unclear = false;  // a /V switch with more after its digit
};

struct GateVerdict {
  std::string code;  // stable, for example "gate.layout.zero_length"; empty: the plan passes
  // The library's error code of the classic line: ERR_PARAM for a run that
  // would do harm, ERR_READ for a header that cannot be read as it stands,
  // ERR_EXISTS for a name the run would create that is taken, ERR_OPEN for a
  // file of the run another program holds locked.
  int16_t error = 0;
  std::string file;     // the file the classic line names, "" for none
  std::string message;  // the classic text after the file
  // The repair that is the safe way on, as a finding would name it; kNone
  // when the message says it, or there is none.
  Repair way_on = Repair::kNone;

  bool passes() const { return code.empty(); }
};

// The judgement of `plan` over `facts`: a pass, or the refusal.
GateVerdict gate_judge(const RunPlan& plan, const GateFacts& facts);

// ---- Repair hints ----

// The runs a repair names for the table `table`, in the order its hint names
// them: each the request its switches give. None for a repair whose runs
// need what the table cannot give (a twin) or that names no run.
std::vector<Request> repair_runs(Repair repair, const std::string& table);

// The repair a finding's hint names on the table judged in `facts`: `repair`
// itself when every run it names passes the gate; where only some do, the
// repair that names those; where none does, kNoSafeRun (a healthy twin's
// header is the way on). `as_read` are the plan's facts of the table as read
// without any switch. A hint and the run it names cannot disagree: both are
// judged here.
// The table as /F would read it, for the hints that name /F: its plan's
// facts and the gate's, worked out with the header fixed.
struct HintFix {
  TableFacts as_fixed;
  GateFacts facts;
};
Repair safe_repair(Repair repair, const TableFacts& as_read, const GateFacts& facts,
                   const HintFix* fixed = nullptr);

// The repair whose runs are those of `repair` made into a new table (/C:
// /C /O, /R? /C: /R? /C /O, /F /C: /F /C /O, /V3 /C: /C /O /3, a shared
// memo block cleared: copied); `repair` itself where its runs write a new
// table already; kNone where none of them can (a twin, an index file).
Repair repair_into_new(Repair repair);

// repair_into_new(repair), where the gate passes its runs on this very
// table (safe_repair, which may name a repair into a new table of its own:
// the count worked out from the file); else kNone.
Repair safe_repair_into_new(Repair repair, const TableFacts& as_read, const GateFacts& facts,
                            const HintFix* fixed = nullptr);
