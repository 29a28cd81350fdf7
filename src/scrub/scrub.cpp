#include "scrub/scrub.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>

#include "table/dbf_layout.h"

namespace {

using dbf_layout::kActiveFlag;
using dbf_layout::kBlank;
using dbf_layout::kDeletedFlag;
using dbf_layout::kEndOfFile;

// A byte b is bad exactly when (b - 0x20) mod 256 reaches the limit: control
// bytes wrap round to 0xE0..0xFF, and with check_high 0x7F..0xFF land on
// 0x5F..0xDF. One unsigned compare per byte, the same for both rules.
constexpr uint8_t kLimitControl = 0xE0;
constexpr uint8_t kLimitControlAndHigh = 0x5F;

// Field bytes are judged in runs whose length is rounded down to a multiple of
// kLanes; that rounding is what lets GCC's -O2 cost model vectorise a loop,
// as it then needs no scalar epilogue. The bytes left over are checked as one
// more block of kLanes bytes that ends with the span and overlaps the run, and
// repaired one by one.
constexpr std::size_t kLanes = 16;

uint8_t bad_limit(bool check_high) { return check_high ? kLimitControlAndHigh : kLimitControl; }

uint8_t distance(uint8_t b) { return static_cast<uint8_t>(b - kBlank); }

// Which bytes are judged: an AND mask for byte j, counted from where the rule
// starts, and the same rule for a start `offset` bytes further on.
struct AllJudged {
  uint8_t operator()(std::size_t) const { return 0xFF; }
  AllJudged from(std::size_t) const { return *this; }
};

// A plan entry of 1 (judged) becomes the mask 0xFF.
struct PlanJudged {
  const uint8_t* judged;
  uint8_t operator()(std::size_t j) const { return static_cast<uint8_t>(0 - judged[j]); }
  PlanJudged from(std::size_t offset) const { return {judged + offset}; }
};

// 0xFF for the first kLanes bytes, then 0x00: read from kLanes - n on, it
// marks exactly the lanes below n.
constexpr std::array<uint8_t, 2 * kLanes> window_edge() {
  std::array<uint8_t, 2 * kLanes> edge{};
  for (std::size_t k = 0; k < kLanes; ++k) edge[k] = 0xFF;
  return edge;
}
constexpr std::array<uint8_t, 2 * kLanes> kWindowEdge = window_edge();

// Lanes [low, high) of one block, with low <= high <= kLanes: two table loads
// instead of compares, which the vectoriser would turn into branches.
struct LaneWindow {
  const uint8_t* below_high;
  const uint8_t* below_low;
  uint8_t operator()(std::size_t j) const {
    return static_cast<uint8_t>(below_high[j] & ~below_low[j]);
  }
  LaneWindow from(std::size_t) const { return *this; }
};

LaneWindow lanes_between(std::size_t low, std::size_t high) {
  return {kWindowEdge.data() + kLanes - high, kWindowEdge.data() + kLanes - low};
}

// Largest judged distance from a blank over the whole blocks of a run; a byte
// is bad when its distance reaches the limit. Max is idempotent, so a block
// that overlaps the run changes nothing.
template <typename Judge>
uint8_t run_max(const uint8_t* run, std::size_t count, uint8_t top, Judge judge) {
  const std::size_t whole = count & ~(kLanes - 1);
  for (std::size_t j = 0; j < whole; ++j)
    top = std::max(top, static_cast<uint8_t>(distance(run[j]) & judge(j)));
  return top;
}

// Blanks the judged bad bytes in the whole blocks of a run and counts them.
// Skipped bytes are stored back unchanged. `restrict` tells the vectoriser
// that the plan's entries are not the run's bytes.
template <typename Judge>
int run_repair(uint8_t* __restrict run, std::size_t count, uint8_t limit, Judge judge) {
  const std::size_t whole = count & ~(kLanes - 1);
  int total = 0;
  for (std::size_t j = 0; j < whole; ++j) {
    const bool bad = static_cast<uint8_t>(distance(run[j]) & judge(j)) >= limit;
    run[j] = bad ? kBlank : run[j];
    total += bad;
  }
  return total;
}

// Whether one block of kLanes bytes holds a judged bad byte. The compares
// are folded into two words rather than reduced lane by lane, which is
// cheaper for a single block.
template <typename Judge>
bool block_holds_bad(const uint8_t* block, uint8_t limit, Judge judge) {
  std::array<uint8_t, kLanes> hits;
  for (std::size_t k = 0; k < kLanes; ++k)
    hits[k] = static_cast<uint8_t>(distance(block[k]) & judge(k)) >= limit ? 0xFF : 0x00;
  uint64_t low = 0;
  uint64_t high = 0;
  std::memcpy(&low, hits.data(), sizeof low);
  std::memcpy(&high, hits.data() + sizeof low, sizeof high);
  return (low | high) != 0;
}

// [begin, end), at least one block long, as a run and, when bytes are left
// over, one more block that ends at `end` and overlaps the run. The run goes
// first: with the block's test ahead of it, GCC at -O2 no longer sees that
// the run is whole blocks long and leaves it scalar.
template <typename Judge>
bool blocks_hold_bad(const uint8_t* buffer, std::size_t begin, std::size_t end, uint8_t limit,
                     Judge judge) {
  const std::size_t count = end - begin;
  if (run_max(buffer + begin, count, 0, judge.from(begin)) >= limit) return true;
  return count % kLanes != 0 &&
         block_holds_bad(buffer + end - kLanes, limit, judge.from(end - kLanes));
}

// Byte by byte, for records too short for one block of field bytes and for
// the bytes a repair run leaves over.
template <typename Judge>
bool bytes_hold_bad(const uint8_t* buffer, std::size_t begin, std::size_t end, uint8_t limit,
                    Judge judge) {
  uint8_t top = 0;
  for (std::size_t i = begin; i < end; ++i)
    top = std::max(top, static_cast<uint8_t>(distance(buffer[i]) & judge(i)));
  return top >= limit;
}

template <typename Judge>
int repair_bytes(uint8_t* buffer, std::size_t begin, std::size_t end, uint8_t limit, Judge judge) {
  int count = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const bool bad = static_cast<uint8_t>(distance(buffer[i]) & judge(i)) >= limit;
    buffer[i] = bad ? kBlank : buffer[i];
    count += bad;
  }
  return count;
}

// The bytes left over after the run are repaired one by one rather than as
// an overlapping block: a block load across the run's fresh stores would
// stall on store forwarding.
template <typename Judge>
int repair_blocks(uint8_t* buffer, std::size_t begin, std::size_t end, uint8_t limit,
                  Judge judge) {
  const std::size_t count = end - begin;
  const std::size_t whole = count & ~(kLanes - 1);
  return run_repair(buffer + begin, count, limit, judge.from(begin)) +
         repair_bytes(buffer, begin + whole, end, limit, judge);
}

// The field bytes [1, length) of a record, judged by a plan or all of them.
template <typename Judge>
int scrub_fields(uint8_t* buffer, std::size_t length, uint8_t limit, Judge judge) {
  if (length <= kLanes) {
    if (!bytes_hold_bad(buffer, 1, length, limit, judge)) return 0;
    return repair_bytes(buffer, 1, length, limit, judge);
  }
  if (!blocks_hold_bad(buffer, 1, length, limit, judge)) [[likely]]
    return 0;
  return repair_blocks(buffer, 1, length, limit, judge);
}

// A span of field bytes in a record of more than kLanes bytes, which has room
// for a block of field bytes round any span shorter than a block.
struct FieldSpan {
  std::size_t begin;
  std::size_t end;
};

// The block inside [1, length) that holds a span shorter than a block.
std::size_t window_start(FieldSpan span, std::size_t length) {
  return std::min(span.begin, length - kLanes);
}

bool span_holds_bad(const uint8_t* buffer, FieldSpan span, std::size_t length, uint8_t limit) {
  if (span.end - span.begin >= kLanes)
    return blocks_hold_bad(buffer, span.begin, span.end, limit, AllJudged{});
  if (span.begin == span.end) return false;
  const std::size_t at = window_start(span, length);
  return block_holds_bad(buffer + at, limit, lanes_between(span.begin - at, span.end - at));
}

int repair_span(uint8_t* buffer, FieldSpan span, std::size_t length, uint8_t limit) {
  if (span.end - span.begin >= kLanes)
    return repair_blocks(buffer, span.begin, span.end, limit, AllJudged{});
  if (span.begin == span.end) return 0;
  const std::size_t at = window_start(span, length);
  return repair_blocks(buffer, at, at + kLanes, limit,
                       lanes_between(span.begin - at, span.end - at));
}

// Byte 0: anything but an active or deleted flag is one repair.
int scrub_deletion_flag(uint8_t* buffer, bool* eof_flag) {
  const uint8_t flag = buffer[0];
  if (flag == kActiveFlag || flag == kDeletedFlag) return 0;
  if (eof_flag != nullptr) *eof_flag = flag == kEndOfFile;
  buffer[0] = kBlank;
  return 1;
}

// Position of `at` in the buffer, cut to [0, length]. std::less orders any
// two pointers, so no pointer outside the buffer is ever subtracted.
std::size_t position_in(const uint8_t* buffer, std::size_t length, const uint8_t* at) {
  const std::less<const uint8_t*> before;
  if (at == nullptr || before(at, buffer)) return 0;
  if (before(buffer + length, at)) return length;
  return static_cast<std::size_t>(at - buffer);
}

// The lock range as positions, cut to the field bytes [1, length); an empty
// range sits at `length`. The judged bytes are [1, begin) and [end, length).
struct LockRange {
  std::size_t begin;
  std::size_t end;
};

LockRange cut_lock_range(const uint8_t* buffer, std::size_t length, const uint8_t* lock_start,
                         const uint8_t* lock_end) {
  if (lock_start == nullptr || length < 2) return {length, length};
  const std::size_t begin = std::max<std::size_t>(1, position_in(buffer, length, lock_start));
  const std::size_t end = std::max(begin, position_in(buffer, length, lock_end));
  return {begin, end};
}

void clear_flag(bool* eof_flag) {
  if (eof_flag != nullptr) *eof_flag = false;
}

}  // namespace

int scrub_record(uint8_t* buffer, uint16_t record_length, bool check_high, bool* eof_flag,
                 const uint8_t* lock_start, const uint8_t* lock_end) {
  clear_flag(eof_flag);
  if (buffer == nullptr || record_length == 0) return 0;
  const int flag_repairs = scrub_deletion_flag(buffer, eof_flag);
  const std::size_t length = record_length;
  const LockRange lock = cut_lock_range(buffer, length, lock_start, lock_end);
  const uint8_t limit = bad_limit(check_high);
  if (length <= kLanes) {
    if (!bytes_hold_bad(buffer, 1, lock.begin, limit, AllJudged{}) &&
        !bytes_hold_bad(buffer, lock.end, length, limit, AllJudged{}))
      return flag_repairs;
    return flag_repairs + repair_bytes(buffer, 1, lock.begin, limit, AllJudged{}) +
           repair_bytes(buffer, lock.end, length, limit, AllJudged{});
  }
  const FieldSpan before{1, lock.begin};
  const FieldSpan after{lock.end, length};
  if (!span_holds_bad(buffer, before, length, limit) &&
      !span_holds_bad(buffer, after, length, limit)) [[likely]]
    return flag_repairs;
  return flag_repairs + repair_span(buffer, before, length, limit) +
         repair_span(buffer, after, length, limit);
}

ScrubPlan scrub_plan(uint16_t record_length, const std::vector<SkipRange>& skips) {
  ScrubPlan plan;
  plan.record_length = record_length;
  plan.judged.assign(record_length, 1);
  for (const SkipRange& skip : skips) {
    const uint16_t begin = std::max<uint16_t>(skip.begin, 1);
    const uint16_t end = std::min(skip.end, record_length);
    if (begin >= end) continue;
    std::fill(plan.judged.begin() + begin, plan.judged.begin() + end, uint8_t{0});
    plan.skips_any = true;
  }
  return plan;
}

int scrub_record_planned(uint8_t* buffer, const ScrubPlan& plan, bool check_high, bool* eof_flag) {
  clear_flag(eof_flag);
  // A plan whose mask is shorter than its record judges no byte it has no entry for.
  const std::size_t length = std::min<std::size_t>(plan.record_length, plan.judged.size());
  if (buffer == nullptr || length == 0) return 0;
  const int flag_repairs = scrub_deletion_flag(buffer, eof_flag);
  const uint8_t limit = bad_limit(check_high);
  if (!plan.skips_any) return flag_repairs + scrub_fields(buffer, length, limit, AllJudged{});
  return flag_repairs + scrub_fields(buffer, length, limit, PlanJudged{plan.judged.data()});
}
