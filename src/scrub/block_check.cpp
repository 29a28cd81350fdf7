#include "scrub/block_check.h"

#include <algorithm>
#include <array>

#include "table/dbf_layout.h"

namespace {

using dbf_layout::kActiveFlag;
using dbf_layout::kBlank;
using dbf_layout::kDeletedFlag;

// Records are judged in chunks of about this many bytes: large enough that
// the pass over them runs in whole vectors, small enough that the mask stays
// in the first-level cache and a suspect record is found again quickly.
constexpr std::size_t kChunkBytes = 512;
constexpr std::size_t kLanes = 16;
constexpr std::size_t kWide = 2 * kLanes;

// As in the record check: a byte is bad when its distance from a blank,
// taken modulo 256, reaches the limit.
constexpr uint8_t kLimitControl = 0xE0;
constexpr uint8_t kLimitControlAndHigh = 0x5F;

uint8_t bad_limit(bool check_high) { return check_high ? kLimitControlAndHigh : kLimitControl; }

uint8_t masked_distance(uint8_t b, uint8_t mask) {
  return static_cast<uint8_t>(static_cast<uint8_t>(b - kBlank) & mask);
}

// Largest masked distance over the kLanes bytes from `at`.
uint8_t vector_top(const uint8_t* bytes, const uint8_t* mask, std::size_t at) {
  uint8_t top = 0;
  for (std::size_t k = 0; k < kLanes; ++k)
    top = std::max(top, masked_distance(bytes[at + k], mask[at + k]));
  return top;
}

// Largest masked distance over n bytes (n >= kLanes). The main loop keeps
// kWide running maxima, so that consecutive vectors do not wait on each
// other; the bytes left over are taken as up to two more vectors, the last
// one ending with the span. Max is idempotent, so overlaps change nothing.
uint8_t masked_top(const uint8_t* bytes, const uint8_t* mask, std::size_t n) {
  std::array<uint8_t, kWide> tops{};
  const std::size_t whole = n & ~(kWide - 1);
  for (std::size_t j = 0; j < whole; j += kWide) {
    for (std::size_t k = 0; k < kWide; ++k)
      tops[k] = std::max(tops[k], masked_distance(bytes[j + k], mask[j + k]));
  }
  uint8_t top = 0;
  for (uint8_t t : tops) top = std::max(top, t);
  if (whole == n) return top;
  const std::size_t last = n - kLanes;
  return std::max({top, vector_top(bytes, mask, std::min(whole, last)),
                   vector_top(bytes, mask, last)});
}

// Byte by byte, for spans shorter than one vector.
uint8_t masked_top_short(const uint8_t* bytes, const uint8_t* mask, std::size_t n) {
  uint8_t top = 0;
  for (std::size_t j = 0; j < n; ++j)
    top = std::max(top, masked_distance(bytes[j], mask[j]));
  return top;
}

bool fields_hold_bad(const uint8_t* bytes, const uint8_t* mask, std::size_t n, uint8_t limit) {
  const uint8_t top = n >= kLanes ? masked_top(bytes, mask, n) : masked_top_short(bytes, mask, n);
  return top >= limit;
}

bool bad_flag(uint8_t flag) { return flag != kActiveFlag && flag != kDeletedFlag; }

// Whether any of `count` records has a deletion flag that is neither active
// nor deleted; the field rule has already caught flags below a blank.
bool flags_hold_bad(const uint8_t* records, std::size_t length, std::size_t count) {
  bool bad = false;
  for (std::size_t r = 0; r < count; ++r) bad |= bad_flag(records[r * length]);
  return bad;
}

bool record_suspect(const BlockCheckPlan& plan, const uint8_t* record, uint8_t limit) {
  if (plan.judges_flag && bad_flag(record[0])) return true;
  return fields_hold_bad(record, plan.mask.data(), plan.record_length, limit);
}

}  // namespace

BlockCheckPlan block_check_plan(const ScrubPlan& plan) {
  BlockCheckPlan check;
  const std::size_t length = plan.record_length;
  check.record_length = plan.record_length;
  if (length == 0) return check;
  check.chunk_records = std::max<std::size_t>(1, kChunkBytes / length);
  // Bytes the plan has no entry for are judged by no one.
  const std::size_t judged = std::min(length, plan.judged.size());
  check.judges_flag = judged > 0;
  std::vector<uint8_t> record_mask(length, 0x00);
  if (judged > 0) record_mask[0] = 0xFF;
  for (std::size_t j = 1; j < judged; ++j) record_mask[j] = plan.judged[j] != 0 ? 0xFF : 0x00;
  check.mask.reserve(check.chunk_records * length);
  for (std::size_t r = 0; r < check.chunk_records; ++r)
    check.mask.insert(check.mask.end(), record_mask.begin(), record_mask.end());
  return check;
}

std::size_t first_suspect_record(const BlockCheckPlan& plan, const uint8_t* records,
                                 std::size_t count, bool check_high) {
  const std::size_t length = plan.record_length;
  if (records == nullptr || length == 0 || !plan.judges_flag) return count;
  const uint8_t limit = bad_limit(check_high);
  for (std::size_t first = 0; first < count; first += plan.chunk_records) {
    const std::size_t in_chunk = std::min(plan.chunk_records, count - first);
    const uint8_t* chunk = records + first * length;
    if (!fields_hold_bad(chunk, plan.mask.data(), in_chunk * length, limit) &&
        !flags_hold_bad(chunk, length, in_chunk)) [[likely]]
      continue;
    for (std::size_t r = 0; r < in_chunk; ++r) {
      if (record_suspect(plan, chunk + r * length, limit)) return first + r;
    }
  }
  return count;
}
