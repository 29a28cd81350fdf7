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

// The lock range as one skipped range of the record, cut to [0, length];
// scrub_plan cuts it further to the field bytes.
std::vector<SkipRange> lock_skip(const uint8_t* buffer, std::size_t length,
                                 const uint8_t* lock_start, const uint8_t* lock_end) {
  if (lock_start == nullptr) return {};
  return {{static_cast<uint16_t>(position_in(buffer, length, lock_start)),
           static_cast<uint16_t>(position_in(buffer, length, lock_end))}};
}

void clear_flag(bool* eof_flag) {
  if (eof_flag != nullptr) *eof_flag = false;
}

}  // namespace

int scrub_record(uint8_t* buffer, uint16_t record_length, bool check_high, bool* eof_flag,
                 const uint8_t* lock_start, const uint8_t* lock_end) {
  if (buffer == nullptr) {
    clear_flag(eof_flag);
    return 0;
  }
  const ScrubPlan plan =
      scrub_plan(record_length, lock_skip(buffer, record_length, lock_start, lock_end));
  return scrub_record_planned(buffer, plan, check_high, eof_flag);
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
  plan.judges_fields = plan.judged.size() > 1 &&
                       std::any_of(plan.judged.begin() + 1, plan.judged.end(),
                                   [](uint8_t j) { return j != 0; });
  return plan;
}

int scrub_record_planned(uint8_t* buffer, const ScrubPlan& plan, bool check_high, bool* eof_flag) {
  clear_flag(eof_flag);
  // A plan whose mask is shorter than its record judges no byte it has no entry for.
  const std::size_t length = std::min<std::size_t>(plan.record_length, plan.judged.size());
  if (buffer == nullptr || length == 0) return 0;
  const int flag_repairs = scrub_deletion_flag(buffer, eof_flag);
  // Every field binary (or skipped): a record of any length costs its flag.
  if (!plan.judges_fields) return flag_repairs;
  const uint8_t limit = bad_limit(check_high);
  if (!plan.skips_any) return flag_repairs + scrub_fields(buffer, length, limit, AllJudged{});
  return flag_repairs + scrub_fields(buffer, length, limit, PlanJudged{plan.judged.data()});
}

namespace {

// Whether the zero byte at `at` of a number field [begin, end) pads it: only
// zero bytes lie between it and one end of the field.
bool pads_number(const uint8_t* buffer, std::size_t begin, std::size_t end, std::size_t at) {
  const auto zero = [](uint8_t b) { return b == 0; };
  return std::all_of(buffer + begin, buffer + at, zero) ||
         std::all_of(buffer + at + 1, buffer + end, zero);
}

ByteFault field_fault(const uint8_t* buffer, const ScrubPlan& plan, std::size_t at) {
  const uint8_t value = buffer[at];
  if (value >= kBlank) return ByteFault::kHigh;
  if (value != 0) return ByteFault::kControl;
  for (const SkipRange& number : plan.numbers) {
    const std::size_t end = std::min<std::size_t>(number.end, plan.record_length);
    if (at < number.begin || at >= end) continue;
    return pads_number(buffer, number.begin, end, at) ? ByteFault::kNumberPadding
                                                      : ByteFault::kControl;
  }
  return ByteFault::kControl;
}

}  // namespace

Severity byte_fault_severity(ByteFault fault) {
  return fault == ByteFault::kNumberPadding ? Severity::kNote : Severity::kDamage;
}

void scrub_record_faults(const uint8_t* buffer, const ScrubPlan& plan, bool check_high,
                         std::vector<ByteFaultAt>& faults) {
  const std::size_t length = std::min<std::size_t>(plan.record_length, plan.judged.size());
  if (buffer == nullptr || length == 0) return;
  const uint8_t flag = buffer[0];
  if (flag != kActiveFlag && flag != kDeletedFlag) faults.push_back({0, flag, ByteFault::kFlag});
  const uint8_t limit = bad_limit(check_high);
  for (std::size_t i = 1; i < length; ++i) {
    const uint8_t judged = plan.skips_any ? static_cast<uint8_t>(0 - plan.judged[i]) : 0xFF;
    if (static_cast<uint8_t>(distance(buffer[i]) & judged) < limit) continue;
    faults.push_back({static_cast<uint16_t>(i), buffer[i], field_fault(buffer, plan, i)});
  }
}
