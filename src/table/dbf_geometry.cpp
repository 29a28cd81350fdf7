#include "table/dbf_geometry.h"

#include <algorithm>
#include <array>
#include <vector>

#include "table/dbf_format.h"
#include "table/dbf_layout.h"

using namespace dbf_layout;

namespace {

constexpr uint8_t kDeleteCharacter = 0x7F;
// Deletion flags looked at for one record start: the first records, and as
// many spread over the rest of the file.
constexpr uint32_t kLeadingFlags = 16;
constexpr uint32_t kSpreadFlags = 16;
constexpr std::size_t kSearchChunk = 64 * 1024;

bool is_printable(uint8_t byte) {
  return byte >= 0x20 && byte != kDeleteCharacter;
}

uint16_t le16_at(std::span<const uint8_t> bytes, std::size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t le32_at(std::span<const uint8_t> bytes, std::size_t at) {
  if (at + 4 > bytes.size()) return 0;
  return static_cast<uint32_t>(le16_at(bytes, at)) |
         (static_cast<uint32_t>(le16_at(bytes, at + 2)) << 16);
}

int byte_at(const DbfByteReader& read, int64_t offset) {
  uint8_t byte = 0;
  if (offset < 0 || read(offset, &byte, 1) != 1) return -1;
  return byte;
}

// 1 to 10 printable characters ended by a zero byte at the latest in byte 10;
// what follows that zero is not looked at (some writers leave bytes there).
bool plausible_name(const uint8_t* name) {
  if (name[0] == kBlank || !is_printable(name[0])) return false;
  for (std::size_t i = 1; i <= kFieldNameLength; ++i) {
    if (name[i] == 0) return true;
    if (!is_printable(name[i])) return false;
  }
  return false;
}

bool plausible_v2_descriptor(const uint8_t* slot) {
  return plausible_name(slot) && dbf_is_known_type(static_cast<char>(slot[v2::kFieldType])) &&
         slot[v2::kFieldLength] > 0;
}

// ---- The descriptors ----

struct Descriptors {
  uint32_t end = 0;
  int16_t count = 0;
  int terminator = -1;
  uint32_t record_length = 1;
  bool damaged = false;  // a slot before the terminator has no descriptor's name
};

void add_field(Descriptors& d, const uint8_t* slot, bool v2) {
  const char type = static_cast<char>(slot[v2 ? v2::kFieldType : v3::kFieldType]);
  const uint8_t length = slot[v2 ? v2::kFieldLength : v3::kFieldLength];
  const uint8_t decimals = slot[v2 ? v2::kFieldDecimals : v3::kFieldDecimals];
  d.record_length += v2 ? length : dbf_field_length(type, length, decimals);
  ++d.count;
}

// dBASE II: at most 32 slots of 16 bytes from offset 8.
Descriptors walk_v2(std::span<const uint8_t> header) {
  Descriptors d;
  d.end = static_cast<uint32_t>(v2::kPrefixSize);
  while (d.count < v2::kSlots && d.end + v2::kDescriptorSize <= header.size()) {
    const uint8_t* slot = header.data() + d.end;
    if (slot[0] == kHeaderTerminator || !plausible_v2_descriptor(slot)) break;
    add_field(d, slot, true);
    d.end += static_cast<uint32_t>(v2::kDescriptorSize);
  }
  if (d.end < header.size()) d.terminator = header[d.end];
  return d;
}

// dBASE III/IV: slots of 32 bytes from offset 32 up to the terminator or the
// first slot that is no descriptor. When that slot is followed, inside the
// stated header, by a terminator on a slot boundary, the slots up to it are
// descriptors too (damaged ones, which the header check names).
Descriptors walk_v3(std::span<const uint8_t> header, uint16_t stated_length) {
  Descriptors d;
  d.end = static_cast<uint32_t>(v3::kPrefixSize);
  const auto fits = [&](uint32_t at) { return at + v3::kDescriptorSize <= header.size(); };
  while (d.count < kMaxFields && fits(d.end)) {
    const uint8_t* slot = header.data() + d.end;
    if (slot[0] == kHeaderTerminator || !dbf_plausible_descriptor(slot)) break;
    add_field(d, slot, false);
    d.end += static_cast<uint32_t>(v3::kDescriptorSize);
  }
  if (d.end < header.size() && header[d.end] != kHeaderTerminator) {
    for (uint32_t at = d.end + static_cast<uint32_t>(v3::kDescriptorSize);
         at < stated_length && at < header.size();
         at += static_cast<uint32_t>(v3::kDescriptorSize)) {
      if (header[at] != kHeaderTerminator) continue;
      for (uint32_t slot = d.end; slot < at && d.count < kMaxFields;
           slot += static_cast<uint32_t>(v3::kDescriptorSize)) {
        if (!plausible_name(header.data() + slot)) d.damaged = true;
        add_field(d, header.data() + slot, false);
      }
      d.end = at;
      break;
    }
  }
  if (d.end < header.size()) d.terminator = header[d.end];
  return d;
}

// ---- Where the records start, and their length ----

struct FileView {
  int64_t size;
  const DbfByteReader& read;
  uint32_t stated_count;
};

// Whether the file bears out records of `length` from `start`: the stated
// count ends at the end of the file or at an end-of-file byte, or the file
// holds whole records only, with or without a final end-of-file byte.
bool file_fits(const FileView& file, int64_t start, uint32_t length) {
  if (length == 0 || start > file.size) return false;
  const int64_t end = start + int64_t{file.stated_count} * length;
  if (end == file.size) return true;
  if (end < file.size && byte_at(file.read, end) == kEndOfFile) return true;
  const int64_t body = file.size - start;
  if (body % length == 0) return true;
  return (body - 1) % length == 0 && byte_at(file.read, file.size - 1) == kEndOfFile;
}

struct FlagSample {
  uint32_t good = 0;  // blank or '*'
  uint32_t seen = 0;
  bool mostly_good() const { return seen > 0 && good * 2 > seen; }
  bool mostly_bad() const { return seen > 0 && good * 2 < seen; }
};

FlagSample sample_flags(const FileView& file, int64_t start, uint32_t length) {
  FlagSample sample;
  if (length == 0 || start >= file.size) return sample;
  const int64_t whole = dbf_whole_records(file.size, start, length, false);
  std::vector<int64_t> picks;
  for (int64_t k = 0; k < whole && k < kLeadingFlags; ++k) picks.push_back(k);
  if (whole > kLeadingFlags) {
    const int64_t rest = whole - kLeadingFlags;
    for (uint32_t i = 0; i < kSpreadFlags && i < rest; ++i) {
      picks.push_back(kLeadingFlags + rest * (2 * i + 1) / (2 * int64_t{kSpreadFlags}));
    }
  }
  picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
  for (const int64_t k : picks) {
    const int flag = byte_at(file.read, start + k * length);
    if (flag < 0) continue;
    ++sample.seen;
    if (flag == kActiveFlag || flag == kDeletedFlag) ++sample.good;
  }
  return sample;
}

struct Placement {
  uint32_t start = 0;
  uint16_t length = 0;
  bool length_from_size = false;  // the field lengths won on the file size
  bool fits = false;
  FlagSample flags;
};

// The record length for records from `start`: the stated one, unless the
// file bears out 1 + the field lengths and not it, or (when it bears out
// neither) only the field lengths put the deletion flags on blank or '*'.
Placement place(const FileView& file, uint32_t start, uint16_t stated, uint32_t fields) {
  Placement p;
  p.start = start;
  p.length = stated;
  if (fields != stated && fields <= UINT16_MAX) {
    const bool stated_fits = file_fits(file, start, stated);
    const bool fields_fit = file_fits(file, start, fields);
    if (stated == 0 || (fields_fit && !stated_fits)) {
      p.length = static_cast<uint16_t>(fields);
      p.length_from_size = stated != 0;
    } else if (!stated_fits && !fields_fit && sample_flags(file, start, fields).mostly_good() &&
               !sample_flags(file, start, stated).mostly_good()) {
      p.length = static_cast<uint16_t>(fields);
    }
  }
  p.fits = file_fits(file, start, p.length);
  p.flags = sample_flags(file, start, p.length);
  return p;
}

bool better(const Placement& a, const Placement& b) {
  const uint64_t left = uint64_t{a.flags.good} * std::max<uint32_t>(b.flags.seen, 1);
  const uint64_t right = uint64_t{b.flags.good} * std::max<uint32_t>(a.flags.seen, 1);
  if (left != right) return left > right;
  return a.fits && !b.fits;
}

void judge_v3_records(DbfGeometry& g, const Descriptors& d, const FileView& file) {
  const uint32_t stated = g.stated_header_length;
  const bool terminated = d.terminator == kHeaderTerminator;
  const uint32_t first_possible = terminated ? d.end + 1 : d.end;

  // The other starts the records may have, in order of preference on a tie.
  std::vector<uint32_t> others;
  // Some writers count the terminator among the backlink's 263 bytes.
  if (dbf_has_backlink(g.version)) {
    others.push_back(d.end + 1 + dbf_layout::kBacklinkSize);
    others.push_back(d.end + dbf_layout::kBacklinkSize);
  }
  others.push_back(d.end + 1);
  if (!terminated) others.push_back(d.end);
  std::vector<Placement> alternatives;
  for (const uint32_t start : others) {
    if (start == stated || start > file.size) continue;
    alternatives.push_back(place(file, start, g.stated_record_length, g.field_record_length));
  }
  const auto best_alternative = [&]() -> const Placement* {
    const Placement* best = nullptr;
    for (const Placement& p : alternatives) {
      if (best == nullptr || better(p, *best)) best = &p;
    }
    return best;
  };

  Placement chosen;
  if (stated < first_possible || stated > file.size) {
    g.misplaced = stated < first_possible ? Misplacement::kHeaderInsideDescriptors
                                          : Misplacement::kHeaderBeyondFile;
    const Placement* best = best_alternative();
    chosen = best != nullptr
                 ? *best
                 : place(file, first_possible, g.stated_record_length, g.field_record_length);
  } else {
    chosen = place(file, stated, g.stated_record_length, g.field_record_length);
    const Placement* best = best_alternative();
    if (chosen.flags.mostly_bad() && best != nullptr && best->flags.mostly_good()) {
      chosen = *best;
      g.misplaced = Misplacement::kRecordsElsewhere;
    } else if (chosen.length_from_size) {
      g.misplaced = Misplacement::kRecordLength;
    }
  }
  g.records_start = chosen.start;
  g.record_length = chosen.length;
}

// ---- Counting ----

// The last record boundary from `start` at which a 0x1A stands, searched
// backwards from the end of the file a chunk at a time; -1 when none does.
int64_t last_eof_boundary(int64_t start, uint32_t length, int64_t size, const DbfByteReader& read) {
  std::vector<uint8_t> chunk;
  int64_t k = (size - 1 - start) / length;  // the last boundary before the end
  while (k >= 0) {
    const int64_t high = start + k * int64_t{length} + 1;  // one past the boundary
    const int64_t low = std::max(start, high - static_cast<int64_t>(kSearchChunk));
    chunk.resize(static_cast<std::size_t>(high - low));
    const std::size_t got = read(low, chunk.data(), chunk.size());
    for (; k >= 0; --k) {
      const int64_t at = start + k * int64_t{length};
      if (at < low) break;
      const auto index = static_cast<std::size_t>(at - low);
      if (index < got && chunk[index] == kEndOfFile) return k;
    }
  }
  return -1;
}

// Whether the `length` bytes at `offset` are all 0x1A.
bool all_end_of_file(const DbfByteReader& read, int64_t offset, uint32_t length) {
  std::vector<uint8_t> bytes(length);
  return read(offset, bytes.data(), length) == length &&
         std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kEndOfFile; });
}

}  // namespace

bool dbf_plausible_descriptor(const uint8_t* slot) {
  return plausible_name(slot) && dbf_is_known_type(static_cast<char>(slot[v3::kFieldType])) &&
         slot[v3::kFieldLength] > 0;
}

DbfGeometry dbf_judge_geometry(std::span<const uint8_t> header, uint8_t forced_version,
                               int64_t file_size, const DbfByteReader& read) {
  DbfGeometry g;
  if (header.empty()) return g;
  g.version = forced_version != 0 ? forced_version : header[0];
  if (dbf_is_dbase7(g.version)) return g;
  g.judged = true;
  header = header.first(std::min(header.size(), kGeometryHeaderBytes));

  const bool v2 = is_v2(g.version);
  if (v2) {
    g.stated_header_length = v2::kHeaderLength;
    g.stated_record_length = le16_at(header, v2::kRecordLength);
    g.stated_record_count = le16_at(header, v2::kRecordCount);
  } else {
    g.stated_header_length = le16_at(header, v3::kHeaderLength);
    g.stated_record_length = le16_at(header, v3::kRecordLength);
    g.stated_record_count = le32_at(header, v3::kRecordCount);
  }
  const Descriptors d = v2 ? walk_v2(header) : walk_v3(header, g.stated_header_length);
  g.descriptors_end = d.end;
  g.field_count = d.count;
  g.terminator = d.terminator;
  g.field_record_length = d.record_length;
  g.no_descriptors = d.count == 0 && d.terminator != kHeaderTerminator;
  g.damaged_descriptors = d.damaged;

  // The dBASE II header is fixed: only its record length is stated.
  g.records_start = g.stated_header_length;
  g.record_length = g.stated_record_length;
  if (!v2 && !g.no_descriptors) {
    judge_v3_records(g, d, FileView{file_size, read, g.stated_record_count});
  }
  return g;
}

DbfRecordSpan dbf_count_records(uint32_t records_start, uint16_t record_length,
                                uint32_t stated_count, int64_t file_size,
                                const DbfByteReader& read) {
  DbfRecordSpan span;
  if (record_length == 0 || records_start >= file_size) return span;
  const int64_t stated_end = records_start + int64_t{stated_count} * record_length;
  if (stated_end < file_size && byte_at(read, stated_end) == kEndOfFile) {
    span.record_count = stated_count;
    span.eof_offset = stated_end;
    span.bytes_after_eof = file_size - stated_end - 1;
    return span;
  }
  if (stated_end == file_size) {
    span.record_count = stated_count;
    return span;
  }
  if (int64_t k = last_eof_boundary(records_start, record_length, file_size, read); k >= 0) {
    // Padding of 0x1A (as old copies filled a last disk block) is no records.
    while (k > 0 && all_end_of_file(read, records_start + (k - 1) * int64_t{record_length},
                                    record_length)) {
      --k;
    }
    span.record_count = static_cast<uint32_t>(k);
    span.eof_offset = records_start + k * int64_t{record_length};
    span.bytes_after_eof = file_size - span.eof_offset - 1;
    return span;
  }
  // No end-of-file byte: every whole record, and one the file ends inside.
  const DbfOffset whole = dbf_whole_records(file_size, records_start, record_length, false);
  span.partial_bytes =
      static_cast<uint32_t>(file_size - records_start - whole * int64_t{record_length});
  span.record_count = static_cast<uint32_t>(whole + (span.partial_bytes > 0 ? 1 : 0));
  return span;
}

bool dbf_is_zero_record(const uint8_t* record, std::size_t length) {
  return length > 0 && std::all_of(record, record + length, [](uint8_t b) { return b == 0; });
}
