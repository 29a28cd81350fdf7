#include "table/dbf_record_flags.h"

#include <algorithm>
#include <vector>

#include "table/dbf_layout.h"

namespace {

// Records are read a block at a time: one transfer for many flags.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

bool is_record_flag(uint8_t flag) {
  return flag == dbf_layout::kActiveFlag || flag == dbf_layout::kDeletedFlag;
}

}  // namespace

int64_t dbf_flagged_records_from(const DbfTable* table, int64_t from) {
  const int64_t length = dbf_record_length(table);
  const int64_t size = dbf_file_size(table);
  const int64_t header = dbf_header_length(table);
  if (length == 0 || from < 0 || size < header) return 0;
  const int64_t whole = (size - header) / length;
  const auto per_block = static_cast<int64_t>(std::max<std::size_t>(1, kBlockBytes / static_cast<std::size_t>(length)));
  int64_t counted = 0;
  for (int64_t record = from; record < whole;) {
    const int64_t records = std::min(per_block, whole - record);
    const std::vector<uint8_t> bytes =
        dbf_file_bytes(table, header + record * length, static_cast<std::size_t>(records * length));
    const int64_t got = static_cast<int64_t>(bytes.size()) / length;
    for (int64_t i = 0; i < got; ++i) {
      if (!is_record_flag(bytes[static_cast<std::size_t>(i * length)])) return counted;
      ++counted;
    }
    if (got < records) return counted;
    record += records;
  }
  return counted;
}
