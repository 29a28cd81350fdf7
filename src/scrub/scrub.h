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

#include "support/finding.h"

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
  // The ranges of the fields that hold numbers in digits, for telling their
  // zero padding from damage; the repair is the same.
  std::vector<SkipRange> numbers;
  bool judges_fields = true;  // a byte past the deletion flag is judged (scrub_plan sets it)
};

// Ranges are cut to the record; byte 0 is always judged as the deletion flag.
ScrubPlan scrub_plan(uint16_t record_length, const std::vector<SkipRange>& skips);

// As scrub_record, with the plan's skipped ranges. `buffer` holds plan.record_length bytes.
int scrub_record_planned(uint8_t* buffer, const ScrubPlan& plan, bool check_high, bool* eof_flag);

// Why the record check replaces a byte.
enum class ByteFault : uint8_t {
  kFlag,           // the deletion flag is neither blank nor '*'
  kControl,        // a control byte (below 0x20)
  kHigh,           // a byte of 127 and above, judged only with check_high
  kNumberPadding,  // a zero byte that pads a number field, at either end of it
};

// How grave a fault is: a reader fails on the flag, a control or a high
// byte, or shows it as part of the value; zero bytes that pad a number are
// what some writers leave, and readers take them for nothing.
Severity byte_fault_severity(ByteFault fault);

struct ByteFaultAt {
  uint16_t at;    // in the record, from 0 (the deletion flag)
  uint8_t value;  // the byte as found
  ByteFault fault;
};

// Every byte of `buffer` that scrub_record_planned would replace, in order,
// appended to `faults`, the buffer left as it is: the same bytes, so that
// what a report names is exactly what a clean run changes.
void scrub_record_faults(const uint8_t* buffer, const ScrubPlan& plan, bool check_high,
                         std::vector<ByteFaultAt>& faults);

// The check with one skipped range, the lock range [lock_start, lock_end) given
// by pointers (lock_start == nullptr for none; pointers outside `buffer` are cut
// to it). Returns the number of bytes replaced. It builds a plan on each call:
// a loop over a table's records builds one plan and calls scrub_record_planned.
int scrub_record(uint8_t* buffer, uint16_t record_length, bool check_high, bool* eof_flag,
                 const uint8_t* lock_start, const uint8_t* lock_end);
