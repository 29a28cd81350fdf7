#include "scrub/record_changes.h"

#include <algorithm>

namespace {

// Bytes taken as one block, as the record check takes them: a loop whose
// count is a whole number of blocks is one GCC's -O2 cost model vectorises,
// as it needs no scalar epilogue.
constexpr std::size_t kLanes = 16;

// out[i] |= a[i] ^ b[i]: non-zero where the two differ, with no compare or
// branch per byte. `restrict` tells the vectoriser the marks are neither.
void mark_differences(uint8_t* __restrict out, const uint8_t* a, const uint8_t* b,
                      std::size_t count) {
  const std::size_t whole = count & ~(kLanes - 1);
  for (std::size_t i = 0; i < whole; ++i) out[i] = static_cast<uint8_t>(out[i] | (a[i] ^ b[i]));
  for (std::size_t i = whole; i < count; ++i) out[i] = static_cast<uint8_t>(out[i] | (a[i] ^ b[i]));
}

}  // namespace

void RecordChanges::note(int64_t record, const uint8_t* before, const uint8_t* after) {
  const std::size_t length = changed_.size();
  if (length == 0) return;
  if (before[0] != after[0]) deletion_changed_.push_back(record);
  mark_differences(changed_.data() + 1, before + 1, after + 1, length - 1);
}

void RecordChanges::note_made(std::size_t begin, std::size_t end) {
  end = std::min(end, changed_.size());
  begin = std::max<std::size_t>(begin, 1);
  if (begin < end) std::fill(changed_.begin() + static_cast<std::ptrdiff_t>(begin),
                             changed_.begin() + static_cast<std::ptrdiff_t>(end), uint8_t{1});
}
