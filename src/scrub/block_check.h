// The record check's rule applied to many records at once, to find the few
// that need it.
//
// A block holds whole records laid one after the other, each
// plan.record_length bytes long. A record is suspect when the record check
// (scrub_record_planned) would repair it: its deletion flag is neither ' '
// nor '*', or a judged field byte lies below 0x20 (with check_high: below
// 0x20 or from 0x7F up). Records found clean need no per-record call at all;
// the test is exact, so every suspect record has at least one repair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scrub/scrub.h"

// Built once per table from its scrub plan.
struct BlockCheckPlan {
  uint16_t record_length = 0;
  std::size_t chunk_records = 0;  // records judged together in one pass
  // One entry per byte of chunk_records records: 0xFF for a byte judged by
  // the field rule (the deletion flag included, which no good flag fails),
  // 0x00 for a skipped one.
  std::vector<uint8_t> mask;
  bool judges_flag = false;  // false only for a plan that judges no byte at all
  bool judges_all = false;   // every byte judged: the mask is all ones
  // Only the deletion flag judged (every field binary, or skipped): the pass
  // reads one byte a record, however long the records (a table of binary
  // fields past 4 GiB is read in moments).
  bool judges_flag_only = false;
};

BlockCheckPlan block_check_plan(const ScrubPlan& plan);

// Index of the first suspect record among the `count` records at `records`,
// or `count` when none is.
std::size_t first_suspect_record(const BlockCheckPlan& plan, const uint8_t* records,
                                 std::size_t count, bool check_high);
