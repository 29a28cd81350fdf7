// The run's use of the header geometry: the clean run's refusal of a header
// that would make it read its records from the wrong place, and /F, the
// header worked out from the file for the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "run/diagnose.h"
#include "table/dbf_header_fix.h"
#include "table/dbf_table.h"

// The refusal text for a clean run on a table whose header misplaces its
// records (or that holds a second table after its records, when /R? would
// count them); empty when the judgement gives no reason to refuse.
std::string misplaced_records_refusal(const DbfGeometry& geometry, const DbfRecordSpan& span,
                                      bool counted_from_size);

// The refusal text for a clean run on a table whose records no header
// explains clearly (only a twin's header can say where they are), checked
// after the run's other refusals; empty when there is none, and always
// with a `twin`'s header.
std::string unexplained_records_refusal(const DbfGeometry& geometry, bool twin);

// The refusal text when /F cannot work out a header at all, or when the one
// it works out cannot be written `in_place`; empty when it can.
std::string header_fix_refusal(const DbfGeometry& geometry, const DbfRecordSpan& span, bool twin,
                               bool in_place);

// What the switches chose for /F.
struct HeaderFixAsked {
  bool clear_lost_memo = false;  // /M: a memo file found missing is lost for good
  // /P, with the production index beside the table damaged beyond reading:
  // its flag is cleared as a missing index's is.
  bool clear_unusable_index = false;
};

// The context for dbf_plan_header_fix, with the layout the memo files
// beside the table show by their own bytes, and what the switches chose.
DbfFixContext header_fix_context(const DbfTable* input, const DbfJudgement& judgement,
                                 int64_t given_count, HeaderFixAsked asked = {});

struct HeaderFixRun {
  DbfHeaderFix fix;
  std::vector<std::string> lines;
  std::vector<std::string> notes;  // told with the lines, but no change (dbf_header_fix_notes)
  std::vector<Finding> line_findings;  // the same, as data
  int64_t partial_record = -1;  // from 0; -1 when the last record is whole
  ZeroRecordRuns zero_runs;     // found by the record scan, marked deleted
  int64_t grown = 0;            // bytes a blank-filled last record added to the table in place

  // Whether /F changes the header or the records' file.
  bool changes() const { return !lines.empty() || !zero_runs.empty(); }
};

// Plans the fix of `input` from `judgement` and makes the handle read the
// table that way (through the judgement's view when it found a text-mode
// transfer); `twin` when a healthy twin's descriptors stand (/H),
// `given_count` the /R count or -1, and `asked` what the switches chose.
// Where the memo file is missing, the pointers it would clear are counted
// for the lines. 0, or non-zero with the error state set.
int16_t apply_header_fix(DbfTable* input, const DbfJudgement& judgement, bool twin,
                         int64_t given_count, HeaderFixAsked asked, HeaderFixRun& run);

// After the records of a clean run went to `written` (the input in place, or
// the new table): the end-of-file byte after them where /F adds it. In place
// the records end where they did; a new table has one after its last record
// already, and gets one when it has none. 0, or non-zero with the error state set.
int16_t finish_header_fix(DbfTable* written, bool new_table, const HeaderFixRun& run);
// Whether finish_header_fix writes the end-of-file byte (after record
// dbf_record_count(written) - 1).
bool header_fix_adds_eof(const DbfTable* written, bool new_table, const HeaderFixRun& run);

// The header check's findings of the judge: a text-mode transfer, a second
// table, the version /F works out for an unknown version byte, and the
// candidates weighed when none explains the file; the repairs of the other
// findings go where the judge's do. With a `twin`'s header nothing is added.
void diagnose_judgement(const DbfTable* input, const DbfJudgement& judgement, bool twin,
                        std::vector<Finding>& findings);
