#include "table/dbf_record_flags.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "table/dbf_layout.h"

namespace {

// Records are read a block at a time: one transfer for many flags.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

bool is_record_flag(uint8_t flag) {
  return flag == dbf_layout::kActiveFlag || flag == dbf_layout::kDeletedFlag;
}

}  // namespace

namespace {

// Walks the flags of the whole records [from, to), a block at a time; `each`
// returns false to stop. Gives the records walked.
template <typename Each>
int64_t walk_flags(const DbfTable* table, int64_t from, int64_t to, Each each) {
  const int64_t length = dbf_record_length(table);
  const int64_t size = dbf_file_size(table);
  const int64_t header = dbf_header_length(table);
  if (length == 0 || from < 0 || size < header) return 0;
  const int64_t last = std::min(to, (size - header) / length);
  const auto per_block =
      static_cast<int64_t>(std::max<std::size_t>(1, kBlockBytes / static_cast<std::size_t>(length)));
  int64_t walked = 0;
  for (int64_t record = from; record < last;) {
    const int64_t records = std::min(per_block, last - record);
    const std::vector<uint8_t> bytes =
        dbf_file_bytes(table, header + record * length, static_cast<std::size_t>(records * length));
    const int64_t got = static_cast<int64_t>(bytes.size()) / length;
    for (int64_t i = 0; i < got; ++i) {
      if (!each(bytes[static_cast<std::size_t>(i * length)])) return walked;
      ++walked;
    }
    if (got < records) return walked;
    record += records;
  }
  return walked;
}

}  // namespace

int64_t dbf_flagged_records_from(const DbfTable* table, int64_t from) {
  return walk_flags(table, from, INT64_MAX, [](uint8_t flag) { return is_record_flag(flag); });
}

int64_t dbf_flagged_records(const DbfTable* table, int64_t count) {
  int64_t flagged = 0;
  walk_flags(table, 0, count, [&flagged](uint8_t flag) {
    if (is_record_flag(flag)) ++flagged;
    return true;
  });
  return flagged;
}
