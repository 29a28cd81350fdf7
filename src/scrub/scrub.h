// Check and repair of one record buffer.
//
// Byte 0 is the deletion flag: anything but ' ' or '*' is one repair and
// becomes ' ' (an end-of-file byte there sets the eof flag). Every other byte
// below 0x20, and with check_high every byte from 0x7F up, becomes ' '.
// Bytes in a skipped range (the lock field, binary fields) are neither judged
// nor changed.
#pragma once

#include <cstdint>
#include <vector>

// A byte range [begin, end) of a record that the check leaves alone.
struct SkipRange {
  uint16_t begin;
  uint16_t end;
};

// Which bytes of a record are judged, built once per table so that the per
// record check is a single pass with no allocation.
struct ScrubPlan {
  uint16_t record_length = 0;
  std::vector<uint8_t> judged;  // 1 for each byte from 1 on that is judged; judged[0] unused
  bool skips_any = false;
};

// Ranges are cut to the record; byte 0 is always judged as the deletion flag.
ScrubPlan scrub_plan(uint16_t record_length, const std::vector<SkipRange>& skips);

// As scrub_record, with the plan's skipped ranges. `buffer` holds plan.record_length bytes.
int scrub_record_planned(uint8_t* buffer, const ScrubPlan& plan, bool check_high, bool* eof_flag);

// The check with one skipped range, the lock range [lock_start, lock_end) given
// by pointers (lock_start == nullptr for none; pointers outside `buffer` are cut
// to it). Returns the number of bytes replaced. It builds a plan on each call:
// a loop over a table's records builds one plan and calls scrub_record_planned.
int scrub_record(uint8_t* buffer, uint16_t record_length, bool check_high, bool* eof_flag,
                 const uint8_t* lock_start, const uint8_t* lock_end);
