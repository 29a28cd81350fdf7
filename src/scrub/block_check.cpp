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
constexpr std::size_t kChunkBytes = 2048;
constexpr std::size_t kLanes = 16;
constexpr std::size_t kWide = 2 * kLanes;

// As in the record check: a byte is bad when its distance from a blank,
// taken modulo 256, reaches the limit.
constexpr uint8_t kLimitControl = 0xE0;
constexpr uint8_t kLimitControlAndHigh = 0x5F;

uint8_t bad_limit(bool check_high) { return check_high ? kLimitControlAndHigh : kLimitControl; }

// Distance of byte i from a blank, with the plan's mask, or without one
// where the plan judges every byte (the mask would be all ones).
template <bool kMasked>
uint8_t judged_distance(const uint8_t* bytes, const uint8_t* mask, std::size_t i) {
  const auto distance = static_cast<uint8_t>(bytes[i] - kBlank);
  if constexpr (kMasked) return static_cast<uint8_t>(distance & mask[i]);
  return distance;
}

// Largest judged distance over the kLanes bytes from `at`.
template <bool kMasked>
uint8_t vector_top(const uint8_t* bytes, const uint8_t* mask, std::size_t at) {
  uint8_t top = 0;
  for (std::size_t k = 0; k < kLanes; ++k)
    top = std::max(top, judged_distance<kMasked>(bytes, mask, at + k));
  return top;
}

// Largest judged distance over n bytes (n >= kLanes). The main loop keeps
// kWide running maxima, so that consecutive vectors do not wait on each
// other; the bytes left over are taken as up to two more vectors, the last
// one ending with the span. Max is idempotent, so overlaps change nothing.
template <bool kMasked>
uint8_t judged_top(const uint8_t* bytes, const uint8_t* mask, std::size_t n) {
  std::array<uint8_t, kWide> tops{};
  const std::size_t whole = n & ~(kWide - 1);
  for (std::size_t j = 0; j < whole; j += kWide) {
    for (std::size_t k = 0; k < kWide; ++k)
      tops[k] = std::max(tops[k], judged_distance<kMasked>(bytes, mask, j + k));
  }
  uint8_t top = 0;
  for (uint8_t t : tops) top = std::max(top, t);
  if (whole == n) return top;
  const std::size_t last = n - kLanes;
  return std::max({top, vector_top<kMasked>(bytes, mask, std::min(whole, last)),
                   vector_top<kMasked>(bytes, mask, last)});
}

// Byte by byte, for spans shorter than one vector.
template <bool kMasked>
uint8_t judged_top_short(const uint8_t* bytes, const uint8_t* mask, std::size_t n) {
  uint8_t top = 0;
  for (std::size_t j = 0; j < n; ++j) top = std::max(top, judged_distance<kMasked>(bytes, mask, j));
  return top;
}

template <bool kMasked>
bool fields_hold_bad(const uint8_t* bytes, const uint8_t* mask, std::size_t n, uint8_t limit) {
  const uint8_t top = n >= kLanes ? judged_top<kMasked>(bytes, mask, n)
                                  : judged_top_short<kMasked>(bytes, mask, n);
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

template <bool kMasked>
bool record_suspect(const BlockCheckPlan& plan, const uint8_t* record, uint8_t limit) {
  if (bad_flag(record[0])) return true;
  return fields_hold_bad<kMasked>(record, plan.mask.data(), plan.record_length, limit);
}

template <bool kMasked>
std::size_t first_suspect(const BlockCheckPlan& plan, const uint8_t* records, std::size_t count,
                          uint8_t limit) {
  const std::size_t length = plan.record_length;
  for (std::size_t first = 0; first < count; first += plan.chunk_records) {
    const std::size_t in_chunk = std::min(plan.chunk_records, count - first);
    const uint8_t* chunk = records + first * length;
    if (!fields_hold_bad<kMasked>(chunk, plan.mask.data(), in_chunk * length, limit) &&
        !flags_hold_bad(chunk, length, in_chunk)) [[likely]]
      continue;
    for (std::size_t r = 0; r < in_chunk; ++r) {
      if (record_suspect<kMasked>(plan, chunk + r * length, limit)) return first + r;
    }
  }
  return count;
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
  check.judges_all = std::all_of(record_mask.begin(), record_mask.end(),
                                 [](uint8_t m) { return m == 0xFF; });
  check.judges_flag_only = check.judges_flag && std::all_of(record_mask.begin() + 1, record_mask.end(),
                                                            [](uint8_t m) { return m == 0x00; });
  return check;
}

std::size_t first_suspect_record(const BlockCheckPlan& plan, const uint8_t* records,
                                 std::size_t count, bool check_high) {
  if (records == nullptr || plan.record_length == 0 || !plan.judges_flag) return count;
  if (plan.judges_flag_only) {
    // A flag is bad when it is neither active nor deleted, whatever /X says.
    for (std::size_t r = 0; r < count; ++r) {
      if (bad_flag(records[r * plan.record_length])) return r;
    }
    return count;
  }
  const uint8_t limit = bad_limit(check_high);
  if (plan.judges_all) return first_suspect<false>(plan, records, count, limit);
  return first_suspect<true>(plan, records, count, limit);
}
