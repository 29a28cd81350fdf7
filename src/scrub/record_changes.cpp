#include "scrub/record_changes.h"

#include <algorithm>

void RecordChanges::note(int64_t record, const uint8_t* before, const uint8_t* after) {
  const std::size_t length = changed_.size();
  if (length == 0) return;
  if (before[0] != after[0]) deletion_changed_.push_back(record);
  // No branch per byte: one pass the compiler can do many bytes at a time.
  uint8_t* changed = changed_.data();
  for (std::size_t i = 1; i < length; ++i) {
    changed[i] = static_cast<uint8_t>(changed[i] | (before[i] != after[i] ? 1 : 0));
  }
}

void RecordChanges::note_made(std::size_t begin, std::size_t end) {
  end = std::min(end, changed_.size());
  begin = std::max<std::size_t>(begin, 1);
  if (begin < end) std::fill(changed_.begin() + static_cast<std::ptrdiff_t>(begin),
                             changed_.begin() + static_cast<std::ptrdiff_t>(end), uint8_t{1});
}
