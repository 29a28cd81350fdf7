// The run's use of the header geometry: the clean run's refusal of a header
// that would make it read its records from the wrong place, and /F, the
// header worked out from the file for the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run/diagnose.h"
#include "table/dbf_header_fix.h"
#include "table/dbf_table.h"

// The refusal text for a clean run on a table whose header misplaces its
// records; nullptr when the geometry gives no reason to refuse.
const char* misplaced_records_refusal(const DbfGeometry& geometry);

// The refusal text when /F cannot work out a header at all; nullptr when it can.
const char* header_fix_refusal(const DbfGeometry& geometry, bool twin);

struct HeaderFixRun {
  DbfHeaderFix fix;
  std::vector<std::string> lines;
  int64_t partial_record = -1;  // from 0; -1 when the last record is whole
  ZeroRecordRuns zero_runs;     // found by the record scan, marked deleted
  int64_t grown = 0;            // bytes a blank-filled last record added to the table in place

  // Whether /F changes the header or the records' file.
  bool changes() const { return !lines.empty() || !zero_runs.empty(); }
};

// Plans the fix of `input` from `judgement` and makes the handle read the
// table that way; `twin` when a healthy twin's descriptors stand (/H), and
// `given_count` the /R count or -1. 0, or non-zero with the error state set.
int16_t apply_header_fix(DbfTable* input, const DbfJudgement& judgement, bool twin,
                         int32_t given_count, HeaderFixRun& run);

// After the records of a clean run went to `written` (the input in place, or
// the new table): the end-of-file byte after them where /F adds it. In place
// the records end where they did; a new table has one after its last record
// already, and gets one when it has none. 0, or non-zero with the error state set.
int16_t finish_header_fix(DbfTable* written, bool new_table, const HeaderFixRun& run);
// Whether finish_header_fix writes the end-of-file byte (after record
// dbf_record_count(written) - 1).
bool header_fix_adds_eof(const DbfTable* written, bool new_table, const HeaderFixRun& run);

