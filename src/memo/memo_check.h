// A table's memo pointers held against its memo file, record by record: the
// check of /D (read only), and the repairs of a clean run, in place or into a
// new memo file beside a new table.
//
// What fails: a pointer that is not a number, lies below the first data
// block or at or past the file's end, or whose block header is not of its
// kind or gives a length past the end; a pointer to a block that an earlier
// record's pointer already claimed. A dBASE III text that runs to the file's
// end without its 0x1A is cut: kept. The header fails when its next free
// block lies in the header, below a block in use or beyond the file's end.
//
// The repairs: a failing pointer is cleared (blanks, or zero in a 4-byte
// field); a block claimed twice stays so in place, both pointers kept and
// the line saying so, since the files cannot tell which record owns it (the
// first to claim it may well be the one whose pointer was damaged); in a new
// memo file the later record gets a copy of its own. In place the memo file changes
// only in its next free block and, after a cut text, by the 0x1A 0x1A that
// ends it; a new memo file gets every memo that passes in fresh sequential
// blocks, and a sound header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "support/finding.h"
#include "table/dbf_table.h"

struct MemoPointerField {
  std::string name;
  uint16_t offset = 0;  // in the record
  uint16_t length = 0;  // 10: digits, 4: binary
};

// The fields of `table` that hold memo pointers and lie whole in its record.
std::vector<MemoPointerField> memo_pointer_fields(const DbfTable* table);
// Whether the fields, as the handle places them, end where the record ends.
// Where they do not (long character fields whose length takes its high byte
// from the decimal count, or a damaged record length), a pointer may lie
// elsewhere: no pointer is judged, let alone cleared, in the wrong bytes.
bool memo_fields_placed(const DbfTable* table);

// How many memo pointers in the records of `table` (its count, as many
// whole records as its file holds) lead somewhere: what clearing every
// pointer would clear. Read through the table layer; its position stays.
int64_t memo_pointers_present(const DbfTable* table);

// The memo file of `kind` beside `table_file` (same base name, the kind's
// extension, any letter case), or "" when there is none.
std::string memo_file_beside(const std::string& table_file, MemoKind kind);
// The name of the memo file of a new table `table_file`, whose extension
// takes the letter case of `like` (the input's memo file).
std::string memo_file_for(const std::string& table_file, const std::string& like);

// The name a lost memo file of `kind` gets beside `table_file`: the table's
// base name, the kind's extension in the letter case of the table's own.
std::string memo_file_lost(const std::string& table_file, MemoKind kind);

enum class MemoPassMode : uint8_t { kCheck, kRepairInPlace, kRepairIntoNew };

// One pointer that fails, is cut, or claims a block claimed before.
struct MemoEvent {
  int64_t record = 0;  // from 1
  std::size_t field = 0;
  MemoExtent extent;
  int64_t shared_with = 0;  // the record that claimed the block first
};

struct MemoPass {
  MemoPassMode mode = MemoPassMode::kCheck;
  MemoFile file;
  std::vector<MemoPointerField> fields;
  MemoBlockClaims claims;
  uint64_t used_end = 0;  // past the last block a kept memo uses
  bool cut = false;
  MemoWriter writer;  // kRepairIntoNew
  int64_t repairs = 0;
  int64_t memos = 0;  // pointers that name a memo the pass keeps
  bool header_repaired = false;
  uint32_t next_free_before = 0;
  uint64_t next_free_after = 0;
  bool lost = false;  // the table's memo file was missing: held against an empty one
};

// Opens the memo file (read only) for a pass over `table`'s records. A memo
// file whose header cannot be used opens; memo_pass_usable says so, and
// nothing is judged then.
int16_t memo_pass_open(MemoPass* pass, const DbfTable* table, const char* memo_name,
                       MemoKind kind, MemoPassMode mode);
// For a table whose memo file is missing: a kRepairIntoNew pass held
// against an empty memo file of `kind` (memo_empty_file), so that every
// pointer is cleared, and memo_pass_create writes that empty file as
// `new_memo` (beside the table in place, or beside a new table).
void memo_pass_open_lost(MemoPass* pass, const DbfTable* table, const char* new_memo,
                         MemoKind kind);
// kRepairIntoNew, before the first record: creates `new_memo` under a
// temporary name (memo_create), with the header of the pass's memo file.
int16_t memo_pass_create(MemoPass* pass, const char* new_memo);
bool memo_pass_usable(const MemoPass& pass);

// Judges the pointers in `record` (record_length bytes), and in the repair
// modes mends them there; adds an event for each pointer that fails, is cut
// or shares a block. Gives the number of pointers changed in `record`.
int16_t memo_pass_record(MemoPass* pass, uint8_t* record, uint16_t record_length, int64_t number,
                         std::vector<MemoEvent>* events, int32_t* changed);

// The bytes the memos of `record` would take in the new memo file of a
// kRepairIntoNew pass, as memo_pass_record copies them there; nothing is
// changed or counted. 0 in the other modes. Fails only when the memo file
// cannot be read.
int16_t memo_pass_record_bytes(const MemoPass* pass, const uint8_t* record,
                               uint16_t record_length, uint64_t* bytes);

// The header's next free block, judged against the blocks in use so far:
// nothing when sound, else the finding.
std::optional<Finding> memo_pass_header_finding(const MemoPass& pass);

// Forgets what the pass judged of the records so far, as if it had just
// been opened, the memo file still open: for a run that judges every record
// once to learn what it will write, and then again as it writes. False, and
// nothing forgotten, for a pass that has copied memos into its new memo
// file, which cannot be taken back.
bool memo_pass_restart(MemoPass* pass);

// One write of a pass's mends: `bytes` at `offset` of the memo file.
struct MemoWrite {
  int64_t offset = 0;
  std::vector<uint8_t> bytes;
};
// What memo_pass_close would write to the memo file of a pass in place,
// judged from the records so far, in ascending order of offset: the next
// free block in the header, the end of a cut text at the file's end. None
// when it mends nothing (and for every other mode).
std::vector<MemoWrite> memo_pass_mends(const MemoPass& pass);

// Ends the pass. In place: ends a cut text and sets a failing next free block
// (the file reopened for update only then; when its size or stored next free
// block is no longer what the pass read, nothing is written: ERR_MUST_STOP,
// object "changed by another program"). Into a new file: writes its
// header; memo_pass_commit then gives it its name. Always closes the memo file.
int16_t memo_pass_close(MemoPass* pass);
// Gives the new memo file of a closed kRepairIntoNew pass its name (memo_commit).
int16_t memo_pass_commit(MemoPass* pass);
// As memo_pass_commit, the new memo file held under its name until
// fs_release_held (memo_commit_held).
int16_t memo_pass_commit_held(MemoPass* pass);
// After a failure: closes everything, writes nothing more.
void memo_pass_abandon(MemoPass* pass);

// "memo file <name>: ..." when its header cannot be used, else nothing.
std::optional<Finding> memo_pass_unusable_finding(const MemoPass& pass);
// The check's finding for `event`.
Finding memo_event_finding(const MemoPass& pass, const MemoEvent& event);
// A clean run's line for `event`: what was done.
std::string memo_event_repair(const MemoPass& pass, const MemoEvent& event);
// The clean run's line for the header repair, or "" when none was made.
std::string memo_header_repair(const MemoPass& pass);

// The check of /D over every whole record of `table` and `memo_name`, read
// only: the header finding, at most `shown` pointer findings and a count of
// the rest. The pointers are left out where the fields are not placed.
// `memos`, when given, gets how many memos the pointers name.
std::vector<Finding> memo_check_table(const DbfTable* table, const char* memo_name,
                                      MemoKind kind, std::size_t shown,
                                      int64_t* memos = nullptr);

// Why a table of `source_version` with memo pointer `fields` cannot be
// carried into a new table of `target_version` with its memo file (the
// reason of the refusal), or nullptr when it can.
const char* memo_conversion_refusal(const std::vector<MemoPointerField>& fields,
                                    uint8_t source_version, uint8_t target_version);
