#include "table/dbf_geometry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "support/helpers.h"
#include "table/dbf_format.h"
#include "table/dbf_layout.h"
#include "table/dbf_text_view.h"

using namespace dbf_layout;

namespace {

constexpr uint8_t kDeleteCharacter = 0x7F;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
// Records sampled for one candidate: the first ones, and as many again spread
// over the rest of the file; of each, at most kSampleBytes are judged.
constexpr uint32_t kLeadingSamples = 16;
constexpr uint32_t kSpreadSamples = 48;
constexpr std::size_t kSampleBytes = 8192;
// Reads that walk the file go in blocks of this many bytes.
constexpr std::size_t kPassBlock = std::size_t{1} << 20;
// How far back the scoring follows a run of 0x1A padding.
constexpr int64_t kScoredPadding = int64_t{16} << 20;
// Where a text-mode transfer is looked for before a view is built: the
// header, and blocks spread over the file.
constexpr uint32_t kTransferProbes = 64;
// Record starts that must hold a flag for a stride to count.
constexpr std::size_t kStrideFlags = 8;
constexpr std::size_t kTransferProbeBytes = 4096;

constexpr int kFlagsWeight = 40;
constexpr int kValuesWeight = 30;
constexpr int kSizeWeight = 20;
constexpr int kEndWeight = 10;
// A candidate this good leaves no text-mode transfer to look for.
constexpr int kPlainEnough = 80;
constexpr uint32_t kNearlyAll = 20;
// Zero bytes a writer may leave between the terminator (or the backlink)
// and the first record.
constexpr int64_t kPadBytes = 3;

bool is_printable(uint8_t byte) {
  return byte >= 0x20 && byte != kDeleteCharacter;
}

bool is_flag(int byte) {
  return byte == kActiveFlag || byte == kDeletedFlag;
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

struct Field {
  char type;
  uint16_t length;  // the length byte
  uint32_t whole;   // with a character field's decimal byte as the high byte
};

struct Descriptors {
  uint32_t end = 0;
  int16_t count = 0;
  int terminator = -1;
  uint32_t record_length = 1;  // 1 + the field lengths (dbf_field_length)
  uint32_t plain_length = 1;   // 1 + the length bytes alone
  bool damaged = false;        // a slot among them has no descriptor's name
  int16_t damaged_first = 0;
  int16_t damaged_last = 0;
  bool damaged_zeroed = true;
  std::vector<Field> fields;
  bool terminated() const { return terminator == kHeaderTerminator; }
};

void add_field(Descriptors& d, const uint8_t* slot, bool v2) {
  const char type = static_cast<char>(slot[v2 ? v2::kFieldType : v3::kFieldType]);
  const uint8_t length = slot[v2 ? v2::kFieldLength : v3::kFieldLength];
  const uint8_t decimals = slot[v2 ? v2::kFieldDecimals : v3::kFieldDecimals];
  const uint32_t whole = v2 ? length : dbf_field_length(type, length, decimals);
  d.record_length += whole;
  d.plain_length += length;
  d.fields.push_back({type, length, whole});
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

constexpr auto kSlot = static_cast<uint32_t>(v3::kDescriptorSize);

// The walk stopped at `d.end`, a slot that is no descriptor. Where the
// stated header length or record length shows that more fields follow, or
// the next slot still reads as a descriptor, the slots up to a terminator on
// a slot boundary are descriptors too: damaged ones, whose fields cannot be
// known. Without such a terminator the walk ends where it stopped.
void walk_past_damage(Descriptors& d, std::span<const uint8_t> header, uint16_t stated_length,
                      uint16_t stated_record_length) {
  const uint32_t at = d.end;
  const bool header_goes_on = stated_length > at + kSlot;
  const bool record_goes_on = stated_record_length > d.plain_length;
  const bool next_reads =
      at + 2 * kSlot <= header.size() && dbf_plausible_descriptor(header.data() + at + kSlot);
  if (!header_goes_on && !record_goes_on && !next_reads) return;
  // Only the stated header length bounds the search when nothing else says
  // the descriptors go on.
  const std::size_t limit = record_goes_on || next_reads
                                ? header.size()
                                : std::min<std::size_t>(stated_length, header.size());
  for (uint32_t end = at + kSlot; end < limit; end += kSlot) {
    if (header[end] != kHeaderTerminator) continue;
    for (uint32_t slot = at; slot < end && d.count < kMaxFields; slot += kSlot) {
      const uint8_t* bytes = header.data() + slot;
      if (!plausible_name(bytes)) {
        const auto number = static_cast<int16_t>(d.count + 1);
        if (!d.damaged) d.damaged_first = number;
        d.damaged_last = number;
        d.damaged = true;
        d.damaged_zeroed =
            d.damaged_zeroed && std::all_of(bytes, bytes + kSlot, [](uint8_t b) { return b == 0; });
      }
      add_field(d, bytes, false);
    }
    d.end = end;
    return;
  }
  // Descriptors that go on past a slot no terminator ends are damaged all
  // the same; the walk keeps the ones before it.
  if (next_reads) {
    d.damaged = true;
    d.damaged_first = d.damaged_last = static_cast<int16_t>(d.count + 1);
    const uint8_t* bytes = header.data() + at;
    d.damaged_zeroed = std::all_of(bytes, bytes + kSlot, [](uint8_t b) { return b == 0; });
  }
}

// dBASE III/IV: slots of 32 bytes from offset 32 up to the terminator or the
// first slot that is no descriptor (see walk_past_damage).
Descriptors walk_v3(std::span<const uint8_t> header, uint16_t stated_length,
                    uint16_t stated_record_length) {
  Descriptors d;
  d.end = static_cast<uint32_t>(v3::kPrefixSize);
  while (d.count < kMaxFields && d.end + kSlot <= header.size()) {
    const uint8_t* slot = header.data() + d.end;
    if (slot[0] == kHeaderTerminator) break;
    if (!dbf_plausible_descriptor(slot)) {
      walk_past_damage(d, header, stated_length, stated_record_length);
      break;
    }
    add_field(d, slot, false);
    d.end += kSlot;
  }
  if (d.end < header.size()) d.terminator = header[d.end];
  return d;
}

// The records sampled from `whole` records: the first ones, then spread evenly.
std::vector<int64_t> sampled_records(int64_t whole) {
  std::vector<int64_t> picks;
  for (int64_t k = 0; k < whole && k < kLeadingSamples; ++k) picks.push_back(k);
  if (whole > kLeadingSamples) {
    const int64_t rest = whole - kLeadingSamples;
    for (uint32_t i = 0; i < kSpreadSamples && i < rest; ++i) {
      picks.push_back(kLeadingSamples + rest * (2 * i + 1) / (2 * int64_t{kSpreadSamples}));
    }
  }
  picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
  return picks;
}

// ---- Counting ----

// The last record boundary from `start` at which a 0x1A stands, searched
// backwards from the end of the file a block at a time; -1 when none does.
// With `reach`, only the last `reach` bytes of the file are searched.
int64_t last_eof_boundary(int64_t start, uint32_t length, int64_t size, const DbfByteReader& read,
                          int64_t reach = -1) {
  std::vector<uint8_t> chunk;
  if (size <= start) return -1;
  const int64_t floor = reach < 0 ? start : std::max(start, size - reach);
  int64_t k = (size - 1 - start) / length;  // the last boundary before the end
  while (k >= 0 && start + k * int64_t{length} >= floor) {
    const int64_t high = start + k * int64_t{length} + 1;  // one past the boundary
    const int64_t low = std::max(floor, high - static_cast<int64_t>(kPassBlock));
    chunk.resize(static_cast<std::size_t>(high - low));
    const std::size_t got = read(low, chunk.data(), chunk.size());
    for (; k >= 0; --k) {
      const int64_t at = start + k * int64_t{length};
      if (at < low) break;
      const auto index = static_cast<std::size_t>(at - low);
      if (index < got && chunk[index] == kEndOfFile) return k;
    }
    if (got == 0) break;
  }
  return -1;
}

// The index of the last byte of `bytes` that is not 0x1A, or bytes.size()
// when all are; compared eight bytes at a time, as padding runs to megabytes.
std::size_t last_other_than_end_of_file(const std::vector<uint8_t>& bytes) {
  constexpr uint64_t kAllEnd = 0x1A1A1A1A1A1A1A1AULL;
  std::size_t end = bytes.size();
  while (end >= sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + end - sizeof(uint64_t), sizeof(uint64_t));
    if (word != kAllEnd) break;
    end -= sizeof(uint64_t);
  }
  while (end > 0) {
    if (bytes[end - 1] != kEndOfFile) return end - 1;
    --end;
  }
  return bytes.size();
}

// The first record of the run of records of nothing but 0x1A that ends at
// record `k` (a copy that filled its last disk block so): read backwards a
// block at a time. With `reach`, no further back than that many bytes: the
// run is taken to start there.
int64_t padding_start(int64_t start, uint32_t length, int64_t k, const DbfByteReader& read,
                      int64_t reach = -1) {
  std::vector<uint8_t> chunk;
  int64_t high = start + k * int64_t{length};  // bytes before it are looked at
  const int64_t floor = reach < 0 ? start : std::max(start, high - reach);
  while (high > floor) {
    const int64_t low = std::max(floor, high - static_cast<int64_t>(kPassBlock));
    chunk.resize(static_cast<std::size_t>(high - low));
    if (read(low, chunk.data(), chunk.size()) != chunk.size()) return k;
    const std::size_t other = last_other_than_end_of_file(chunk);
    if (other != chunk.size()) {
      const int64_t last_other = low + static_cast<int64_t>(other);
      return (last_other - start) / length + 1;
    }
    high = low;
  }
  return high <= start ? 0 : (high - start + length - 1) / length;
}

// Whether records that fit the lattice follow record `k`: most of the
// sampled deletion flags of the whole records after it are blank or '*'. A
// partial last one counts only for them: a stray byte or two after the last
// record (a writer's 0x00 where the end-of-file byte belongs) is no record.
bool records_follow(int64_t start, uint32_t length, int64_t k, int64_t size,
                    const DbfByteReader& read) {
  const int64_t from = start + (k + 1) * int64_t{length};
  if (from >= size) return false;
  const int64_t whole = (size - from) / length;
  uint32_t good = 0;
  uint32_t seen = 0;
  for (const int64_t r : sampled_records(whole)) {
    const int flag = byte_at(read, from + r * length);
    if (flag < 0) continue;
    ++seen;
    if (is_flag(flag)) ++good;
  }
  if (from + whole * int64_t{length} < size && is_flag(byte_at(read, from + whole * length))) {
    ++seen;
    ++good;
  }
  return seen > 0 && good * 2 > seen;
}

// The first record boundary before `limit` at which a second table's header
// starts, read forwards a block at a time; -1 when none does.
int64_t joined_boundary(int64_t start, uint32_t length, int64_t limit, int64_t size,
                        const DbfByteReader& read) {
  const std::size_t per_block = std::max<std::size_t>(1, kPassBlock / length);
  std::vector<uint8_t> block(per_block * length);
  for (int64_t k = 0; start + k * int64_t{length} < limit;) {
    const int64_t at = start + k * int64_t{length};
    const auto want =
        static_cast<std::size_t>(std::min<int64_t>(limit - at, static_cast<int64_t>(block.size())));
    const std::size_t got = read(at, block.data(), want);
    for (std::size_t r = 0; r * length < got; ++r) {
      const uint8_t flag = block[r * length];
      if (is_flag(flag) || flag == kEndOfFile || !dbf_is_known_version(flag) || is_v2(flag))
        continue;
      const int64_t offset = at + static_cast<int64_t>(r) * length;
      if (dbf_table_header_at(read, offset, size)) return k + static_cast<int64_t>(r);
    }
    if (got < want || got == 0) break;
    k += static_cast<int64_t>((got + length - 1) / length);
  }
  return -1;
}

// ---- Field values ----

bool all_of_set(const uint8_t* v, std::size_t n, std::string_view set) {
  return std::all_of(v, v + n, [&](uint8_t b) {
    return set.find(static_cast<char>(b)) != std::string_view::npos;
  });
}

int two_digits(const uint8_t* v) {
  return (v[0] - '0') * 10 + (v[1] - '0');
}

// Whether a field value fits its type; nothing when the type is not judged
// (binary values, types of other generations).
std::optional<bool> value_fits(char type, const uint8_t* v, std::size_t n) {
  constexpr std::string_view kDigits = "0123456789";
  switch (type) {
    case 'N':
    case 'F':
      return all_of_set(v, n, "0123456789 +-.eE");
    case 'D': {
      if (n != 8) return std::nullopt;
      if (all_of_set(v, n, " ")) return true;
      if (!all_of_set(v, n, kDigits)) return false;
      if (all_of_set(v, n, "0")) return true;
      const int month = two_digits(v + 4);
      const int day = two_digits(v + 6);
      return month >= 1 && month <= 12 && day >= 1 && day <= 31;
    }
    case 'L':
      return n == 1 &&
             std::string_view("TtFfYyNn? ").find(static_cast<char>(v[0])) != std::string_view::npos;
    case 'C': {
      // Text, perhaps padded with zero bytes after it, but not zeros alone.
      std::size_t text = 0;
      while (text < n && v[text] >= 0x20) ++text;
      return text > 0 && std::all_of(v + text, v + n, [](uint8_t b) { return b == 0; });
    }
    case 'M':
    case 'G':
    case 'P':
    case 'B':
      if (n != 10) return std::nullopt;
      return all_of_set(v, n, "0123456789 ");
    default:
      return std::nullopt;
  }
}

// ---- The candidates ----

struct FileView {
  int64_t size;
  const DbfByteReader& read;
  uint32_t stated_count;
};

// Where each field lies in a record of `length`, placed by the whole lengths
// when the record length is theirs, else by the length bytes.
struct Shape {
  char type;
  uint32_t offset;
  uint32_t length;
};

std::vector<Shape> shapes_for(const Descriptors& d, uint32_t length) {
  const bool whole = length == d.record_length && d.record_length != d.plain_length;
  std::vector<Shape> shapes;
  uint32_t at = 1;
  for (const Field& f : d.fields) {
    const uint32_t n = whole ? f.whole : f.length;
    shapes.push_back({f.type, at, n});
    at += n;
  }
  return shapes;
}

bool last_is_end_of_file(const FileView& file) {
  return file.size > 0 && byte_at(file.read, file.size - 1) == kEndOfFile;
}

// How far a candidate's records go, as cheaply as the file allows: the
// stated count where it ends at the end of the file, at an end-of-file byte
// or at a second table; else an end-of-file byte at a record boundary in the
// file's last block, after any padding, where no records follow it; else
// every whole record.
struct Extent {
  int64_t records = 0;
  bool fits = false;    // the records end at the file's end, an end-of-file byte or a second table
  bool marked = false;  // by an end-of-file byte or a second table
};

Extent extent_of(const DbfCandidate& c, const FileView& file) {
  Extent e;
  const int64_t stated_end = c.start + int64_t{file.stated_count} * c.length;
  // Records that end where the file does, its last byte a 0x1A, take the
  // end-of-file byte for a byte of theirs: a slipped start or length.
  if (stated_end == file.size) return {file.stated_count, !last_is_end_of_file(file), false};
  if (stated_end < file.size && (byte_at(file.read, stated_end) == kEndOfFile ||
                                 dbf_table_header_at(file.read, stated_end, file.size))) {
    return {file.stated_count, true, true};
  }
  // The stated count ends less than a record before the file does, and what
  // stands there is no deletion flag: a stray byte or two where the
  // end-of-file byte belongs, after the records the header counts.
  if (stated_end < file.size && file.size - stated_end < c.length &&
      !is_flag(byte_at(file.read, stated_end))) {
    return {file.stated_count, true, false};
  }
  const int64_t whole =
      std::max<int64_t>(dbf_whole_records(file.size, c.start, c.length, false), 0);
  const int64_t k =
      last_eof_boundary(c.start, c.length, file.size, file.read, static_cast<int64_t>(kPassBlock));
  if (k >= 0 && !records_follow(c.start, c.length, k, file.size, file.read)) {
    e.records = std::min(k, padding_start(c.start, c.length, k, file.read, kScoredPadding));
    e.fits = true;
    e.marked = true;
    return e;
  }
  e.records = whole;
  // Whole records that end where the file does, its last byte a 0x1A, take
  // the end-of-file byte for a byte of theirs, as above.
  e.fits = file.size - c.start == whole * int64_t{c.length} && !last_is_end_of_file(file);
  return e;
}

void score(DbfCandidate& c, const Descriptors& d, const FileView& file) {
  const Extent extent = extent_of(c, file);
  const std::vector<Shape> shapes = shapes_for(d, c.length);
  std::vector<uint8_t> record(std::min<std::size_t>(c.length, kSampleBytes));
  for (const int64_t k : sampled_records(extent.records)) {
    const std::size_t got = file.read(c.start + k * c.length, record.data(), record.size());
    if (got == 0) continue;
    ++c.flags_seen;
    if (is_flag(record[0])) ++c.flags_good;
    for (const Shape& s : shapes) {
      if (s.offset + s.length > got || s.length == 0) continue;
      const std::optional<bool> fits = value_fits(s.type, record.data() + s.offset, s.length);
      if (!fits.has_value()) continue;
      ++c.values_seen;
      if (*fits) ++c.values_good;
    }
  }
  c.size_fits = extent.fits;
  c.end_marked = extent.marked;
  const auto part = [](int weight, uint32_t good, uint32_t seen) {
    return seen == 0 ? 0 : static_cast<int>(uint64_t{static_cast<uint32_t>(weight)} * good / seen);
  };
  const int flags = part(kFlagsWeight, c.flags_good, c.flags_seen);
  // Records in which no value can be judged say nothing for the candidate.
  const int values = part(kValuesWeight, c.values_good, c.values_seen);
  c.score = flags + values + (c.size_fits ? kSizeWeight : 0) + (c.end_marked ? kEndWeight : 0);
}

struct Layout {
  uint8_t version = 0;
  uint16_t stated_header_length = 0;
  uint16_t stated_record_length = 0;
  uint32_t stated_record_count = 0;
  Descriptors d;
};

Layout read_layout(std::span<const uint8_t> header, uint8_t version) {
  Layout l;
  l.version = version;
  if (is_v2(version)) {
    l.stated_header_length = v2::kHeaderLength;
    l.stated_record_length = le16_at(header, v2::kRecordLength);
    l.stated_record_count = le16_at(header, v2::kRecordCount);
    l.d = walk_v2(header);
  } else {
    l.stated_header_length = le16_at(header, v3::kHeaderLength);
    l.stated_record_length = le16_at(header, v3::kRecordLength);
    l.stated_record_count = le32_at(header, v3::kRecordCount);
    l.d = walk_v3(header, l.stated_header_length, l.stated_record_length);
  }
  return l;
}

uint32_t first_possible_start(const Descriptors& d) {
  return d.terminated() ? d.end + 1 : d.end;
}

// Whether the header's own numbers explain the file: the stated count of
// records of the stated length from the stated header length ends at the end
// of the file or at an end-of-file byte, and the deletion flags there are
// not mostly other bytes.
bool stated_explains(const Layout& l, const FileView& file, const DbfCandidate* stated) {
  if (l.stated_header_length < first_possible_start(l.d) || l.stated_header_length > file.size) {
    return false;
  }
  // An empty table of records of no length: nothing but the end-of-file byte follows.
  if (l.stated_record_length == 0) {
    return l.stated_record_count == 0 && file.size - l.stated_header_length <= 1;
  }
  const int64_t end =
      l.stated_header_length + int64_t{l.stated_record_count} * l.stated_record_length;
  const bool ends = (end == file.size && !last_is_end_of_file(file)) ||
                    (end < file.size && byte_at(file.read, end) == kEndOfFile);
  return ends && stated != nullptr && stated->flags_good * 2 >= stated->flags_seen;
}

// Whether the 263 bytes at `at` read as a backlink: the path of a database
// container, or none, padded with zero bytes to the end.
bool reads_as_backlink(uint32_t at, const FileView& file) {
  std::array<uint8_t, kBacklinkSize> bytes{};
  if (file.read(at, bytes.data(), bytes.size()) != bytes.size() || bytes.back() != 0) return false;
  const auto zeros = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return std::all_of(bytes.begin(), zeros, is_printable) &&
         std::all_of(zeros, bytes.end(), [](uint8_t b) { return b == 0; });
}

// The stride the deletion flags show from `start`: the least record length,
// no shorter than the fields' `least`, at which the next kStrideFlags record
// starts all hold blank or '*'; 0 when there is none within the first block.
uint32_t flag_stride(uint32_t start, uint32_t least, const FileView& file) {
  std::vector<uint8_t> block(kPassBlock);
  block.resize(file.read(start, block.data(), block.size()));
  if (block.empty() || !is_flag(block[0])) return 0;
  const std::size_t longest = std::min<std::size_t>(UINT16_MAX, (block.size() - 1) / kStrideFlags);
  for (std::size_t length = std::max<uint32_t>(least, 2); length <= longest; ++length) {
    bool all = true;
    for (std::size_t k = 1; k <= kStrideFlags && all; ++k) all = is_flag(block[k * length]);
    if (all) return static_cast<uint32_t>(length);
  }
  return 0;
}

// Whether every deletion flag of `c`'s records (the stated count where it
// fits, else every whole record) is blank or '*': read in blocks.
bool every_flag_good(const DbfCandidate& c, const FileView& file) {
  int64_t records = dbf_whole_records(file.size, c.start, c.length, false);
  const int64_t stated_end = c.start + int64_t{file.stated_count} * c.length;
  if (stated_end <= file.size) records = std::min<int64_t>(records, file.stated_count);
  if (records <= 0) return false;
  const std::size_t per_block = std::max<std::size_t>(1, kPassBlock / c.length);
  std::vector<uint8_t> block(per_block * c.length);
  for (int64_t k = 0; k < records;) {
    const auto n =
        static_cast<std::size_t>(std::min<int64_t>(records - k, static_cast<int64_t>(per_block)));
    const std::size_t want = n * c.length;
    if (file.read(c.start + k * c.length, block.data(), want) != want) return false;
    for (std::size_t r = 0; r < n; ++r) {
      if (!is_flag(block[r * c.length])) return false;
    }
    k += static_cast<int64_t>(n);
  }
  return true;
}

std::vector<DbfCandidate> candidates_of(const Layout& l, const FileView& file,
                                        DbfTransfer transfer) {
  const Descriptors& d = l.d;
  struct Start {
    uint32_t at;
    StartFrom from;
  };
  std::vector<Start> starts;
  if (l.stated_header_length >= first_possible_start(d)) {
    starts.push_back({l.stated_header_length, StartFrom::kStated});
  }
  // The backlink is weighed for a version that has one, and for any other
  // whose bytes after the terminator read as one: a lost or zeroed version
  // byte must not hide it.
  const auto backlink = static_cast<uint32_t>(kBacklinkSize);
  const bool with_backlink = dbf_has_backlink(l.version) || reads_as_backlink(d.end + 1, file);
  if (!d.terminated()) starts.push_back({d.end, StartFrom::kAfterDescriptors});
  starts.push_back({d.end + 1, StartFrom::kAfterTerminator});
  if (with_backlink) {
    starts.push_back({d.end + 1 + backlink, StartFrom::kAfterBacklink});
    starts.push_back({d.end + backlink, StartFrom::kBacklinkWithTerminator});
  }
  // The header's count and record length, trusted, place the records back
  // from the file's end: a header length that slipped over the zero pad
  // bytes some writers leave after the terminator (or the backlink) shows
  // so. Only a few pad bytes: bytes of text there would make any start fit.
  if (l.stated_record_length > 0 && l.stated_record_count > 0) {
    const int64_t end = last_is_end_of_file(file) ? file.size - 1 : file.size;
    const int64_t at = end - int64_t{l.stated_record_count} * l.stated_record_length;
    const bool known = std::any_of(starts.begin(), starts.end(),
                                   [at](const Start& s) { return int64_t{s.at} == at; });
    const auto padded_from = [&](int64_t from) {
      if (at <= from || at > from + kPadBytes) return false;
      for (int64_t i = from; i < at; ++i) {
        if (byte_at(file.read, i) != 0) return false;
      }
      return true;
    };
    const int64_t after = first_possible_start(d);
    if (!known && (padded_from(after) || (with_backlink && padded_from(after + backlink)))) {
      starts.push_back({static_cast<uint32_t>(at), StartFrom::kCountToEnd});
    }
  }
  std::vector<DbfCandidate> out;
  const auto add = [&](uint32_t start, StartFrom from, uint32_t length, LengthFrom length_from) {
    if (length == 0 || length > UINT16_MAX || start > file.size) return;
    for (const DbfCandidate& c : out) {
      if (c.start == start && c.length == length) return;
    }
    DbfCandidate c;
    c.transfer = transfer;
    c.start = start;
    c.length = static_cast<uint16_t>(length);
    c.start_from = from;
    c.length_from = length_from;
    score(c, d, file);
    out.push_back(c);
  };
  for (const Start& s : starts) {
    add(s.at, s.from, l.stated_record_length, LengthFrom::kStated);
    add(s.at, s.from, d.plain_length, LengthFrom::kFields);
    add(s.at, s.from, d.record_length, LengthFrom::kLongFields);
    // A multiple of a length weighed already puts the flags on every other
    // record start of it, and explains nothing it does not.
    const auto multiple_of = [](uint32_t length, uint32_t of) {
      return of > 0 && length % of == 0;
    };
    if (const uint32_t stride = flag_stride(s.at, d.plain_length, file);
        stride != 0 && !multiple_of(stride, l.stated_record_length) &&
        !multiple_of(stride, d.plain_length) && !multiple_of(stride, d.record_length)) {
      add(s.at, s.from, stride, LengthFrom::kStride);
    }
    // The header's count, trusted, with the records running up to the file's
    // end or its final end-of-file byte: a header of an older version of the
    // table (a field fewer, consistent in itself) states records shorter
    // than the file holds, and its flags fall inside them. Weighed only for
    // such a header, from its own start, where every one of those records
    // begins with a flag: a count too small or a partial last record would
    // otherwise fit a length to anything. A multiple of the stated length is
    // the count too small where every record of the stated length begins
    // with a flag too.
    const bool consistent_in_itself =
        l.stated_record_length == d.plain_length || l.stated_record_length == d.record_length;
    if (s.from == StartFrom::kStated && l.stated_record_count > 0 && consistent_in_itself) {
      const int64_t end = last_is_end_of_file(file) ? file.size - 1 : file.size;
      const int64_t span = end - int64_t{s.at};
      if (span > 0 && span % l.stated_record_count == 0) {
        const int64_t length = span / l.stated_record_count;
        DbfCandidate probe;
        probe.start = s.at;
        probe.length = static_cast<uint16_t>(std::min<int64_t>(length, UINT16_MAX));
        const auto stated_flags_good = [&] {
          DbfCandidate stated;
          stated.start = s.at;
          stated.length = l.stated_record_length;
          const FileView whole{file.size, file.read, UINT32_MAX};
          return every_flag_good(stated, whole);
        };
        if (length > l.stated_record_length && length <= UINT16_MAX &&
            every_flag_good(probe, file) &&
            (!multiple_of(static_cast<uint32_t>(length), l.stated_record_length) ||
             !stated_flags_good())) {
          add(s.at, s.from, static_cast<uint32_t>(length), LengthFrom::kCountToEnd);
        }
      }
    }
  }
  return out;
}


// Whether the file shows the marks of `transfer` where it is probed: its
// header and blocks spread over it hold a byte the transfer touched, and
// none it could not have left.
bool probes_show(DbfTransfer transfer, const FileView& file) {
  bool touched = false;
  std::vector<uint8_t> probe;
  const auto look = [&](int64_t at, std::size_t count) {
    probe.resize(count);
    probe.resize(file.read(at, probe.data(), count));
    for (std::size_t i = 0; i < probe.size(); ++i) {
      if (probe[i] != kLineFeed) continue;
      if (i == 0) continue;  // what stands before it lies outside the probe
      const bool paired = probe[i - 1] == kCarriageReturn;
      if (paired != (transfer == DbfTransfer::kLfToCrLf)) return false;
      touched = true;
    }
    return true;
  };
  if (!look(0, kGeometryHeaderBytes)) return false;
  for (uint32_t i = 0; i < kTransferProbes; ++i) {
    const int64_t at = file.size * (2 * int64_t{i} + 1) / (2 * int64_t{kTransferProbes});
    if (!look(at, kTransferProbeBytes)) return false;
  }
  return touched;
}

// Whether a candidate explains the file at all: it scores at least
// kJudgeMinScore, and where its records do not end where the file or an
// end-of-file byte does, all but one in kNearlyAll of their flags are blank
// or '*' (in text full of blanks a flag falls on a blank by chance often).
bool explains(const DbfCandidate& c) {
  if (c.score < kJudgeMinScore) return false;
  return c.size_fits || c.flags_good * kNearlyAll >= c.flags_seen * (kNearlyAll - 1);
}

void sort_by_score(std::vector<DbfCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const DbfCandidate& a, const DbfCandidate& b) { return a.score > b.score; });
}

void fill_from_layout(DbfGeometry& g, const Layout& l) {
  g.stated_header_length = l.stated_header_length;
  g.stated_record_length = l.stated_record_length;
  g.stated_record_count = l.stated_record_count;
  g.descriptors_end = l.d.end;
  g.field_count = l.d.count;
  g.terminator = l.d.terminator;
  g.field_record_length = l.d.record_length;
  g.no_descriptors = l.d.count == 0 && !l.d.terminated();
  g.damaged_descriptors = l.d.damaged;
  g.damaged_first = l.d.damaged_first;
  g.damaged_last = l.d.damaged_last;
  g.damaged_zeroed = l.d.damaged && l.d.damaged_zeroed;
}

Misplacement misplacement_of(const Layout& l, const DbfCandidate& chosen, int64_t size) {
  if (chosen.transfer != DbfTransfer::kNone) return Misplacement::kTextTransfer;
  if (l.stated_header_length < first_possible_start(l.d))
    return Misplacement::kHeaderInsideDescriptors;
  if (l.stated_header_length > size) return Misplacement::kHeaderBeyondFile;
  if (chosen.start != l.stated_header_length) return Misplacement::kRecordsElsewhere;
  if (chosen.length != l.stated_record_length) return Misplacement::kRecordLength;
  return Misplacement::kNone;
}

void note_joined_after_eof(DbfRecordSpan& span, int64_t size, const DbfByteReader& read) {
  const int64_t next = span.eof_offset + 1;
  if (span.eof_offset >= 0 && next < size && dbf_table_header_at(read, next, size)) {
    span.joined_offset = next;
    span.joined_version = static_cast<uint8_t>(byte_at(read, next));
  }
}

const char* start_text(StartFrom from) {
  switch (from) {
    case StartFrom::kStated:
      return "the header length";
    case StartFrom::kAfterTerminator:
      return "after the terminator";
    case StartFrom::kAfterBacklink:
      return "after the terminator and the backlink";
    case StartFrom::kBacklinkWithTerminator:
      return "after the backlink, the terminator counted in";
    case StartFrom::kAfterDescriptors:
      return "after the last descriptor";
    case StartFrom::kCountToEnd:
      return "where the count of records ends at the file's end";
  }
  return "";
}

const char* length_text(LengthFrom from) {
  switch (from) {
    case LengthFrom::kStated:
      return "the stated length";
    case LengthFrom::kFields:
      return "1 + the field lengths";
    case LengthFrom::kLongFields:
      return "1 + the long field lengths";
    case LengthFrom::kStride:
      return "the stride of the deletion flags";
    case LengthFrom::kCountToEnd:
      return "the count of records ending at the file's end";
  }
  return "";
}

}  // namespace

bool dbf_plausible_descriptor(const uint8_t* slot) {
  return plausible_name(slot) && dbf_is_known_type(static_cast<char>(slot[v3::kFieldType])) &&
         slot[v3::kFieldLength] > 0;
}

bool dbf_table_header_at(const DbfByteReader& read, int64_t offset, int64_t file_size) {
  if (offset < 0 || offset + int64_t{v3::kPrefixSize} + kSlot + 1 > file_size) return false;
  std::vector<uint8_t> header(static_cast<std::size_t>(
      std::min<int64_t>(file_size - offset, static_cast<int64_t>(kGeometryHeaderBytes))));
  header.resize(read(offset, header.data(), header.size()));
  if (header.size() < v3::kPrefixSize + kSlot + 1) return false;
  const uint8_t version = header[0];
  if (!dbf_is_known_version(version) || is_v2(version)) return false;
  const uint8_t month = header[v3::kMonth];
  const uint8_t day = header[v3::kDay];
  if (month > 12 || day > 31) return false;
  const uint16_t length = le16_at(header, v3::kHeaderLength);
  const uint16_t record = le16_at(header, v3::kRecordLength);
  // A header as its writer left it: descriptors straight up to the terminator.
  Descriptors d;
  d.end = static_cast<uint32_t>(v3::kPrefixSize);
  while (d.count < kMaxFields && d.end + kSlot <= header.size() &&
         dbf_plausible_descriptor(header.data() + d.end)) {
    add_field(d, header.data() + d.end, false);
    d.end += kSlot;
  }
  if (d.count == 0 || d.end >= header.size() || header[d.end] != kHeaderTerminator) return false;
  const bool length_fits = length == d.end + 1 || length == d.end + 1 + kBacklinkSize;
  return length_fits && (record == d.plain_length || record == d.record_length);
}

DbfGeometry dbf_judge_geometry(std::span<const uint8_t> header, uint8_t forced_version,
                               int64_t file_size, const DbfByteReader& read,
                               std::shared_ptr<const DbfTextView>* view) {
  DbfGeometry g;
  if (view != nullptr) view->reset();
  if (header.empty()) return g;
  g.version = forced_version != 0 ? forced_version : header[0];
  if (dbf_is_dbase7(g.version)) return g;
  g.judged = true;
  header = header.first(std::min(header.size(), kGeometryHeaderBytes));

  const bool v2 = is_v2(g.version);
  const Layout layout = read_layout(header, g.version);
  fill_from_layout(g, layout);
  // The dBASE II header is fixed: only its record length is stated.
  g.records_start = g.stated_header_length;
  g.record_length = g.stated_record_length;
  if (v2) {
    g.cut_in_header = file_size < v2::kHeaderLength;
    if (g.cut_in_header) g.refusal = DbfRefusal::kCutInHeader;
    g.consistent = true;
    return g;
  }
  const Descriptors& d = layout.d;
  // The file ends before the slot after the last descriptor does, and no
  // terminator was met: the header itself was cut.
  g.cut_in_header = !d.terminated() && d.end + kSlot > file_size;
  if (g.cut_in_header) g.refusal = DbfRefusal::kCutInHeader;
  if (g.damaged_descriptors) g.refusal = DbfRefusal::kDamagedDescriptors;
  // A header beyond reading as it stands may still read through a view (a
  // 0x0A in the prefix moves the descriptors off their slots).
  if (g.no_descriptors) g.refusal = DbfRefusal::kNoDescriptors;

  const FileView file{file_size, read, g.stated_record_count};
  std::vector<DbfCandidate> candidates;
  if (!g.no_descriptors) {
    candidates = candidates_of(layout, file, DbfTransfer::kNone);
    const auto stated =
        std::find_if(candidates.begin(), candidates.end(), [&](const DbfCandidate& c) {
          return c.start_from == StartFrom::kStated && c.length_from == LengthFrom::kStated;
        });
    if (stated_explains(layout, file, stated != candidates.end() ? &*stated : nullptr)) {
      g.consistent = true;
      // An empty table of records of no length gets the fields' length.
      if (g.record_length == 0 && d.record_length <= UINT16_MAX) {
        g.record_length = static_cast<uint16_t>(d.record_length);
      }
      return g;
    }
    sort_by_score(candidates);
  }

  // A text-mode transfer is looked for only when nothing plainer explains
  // the file well; its candidate counts only when it explains every flag.
  struct Viewed {
    std::shared_ptr<const DbfTextView> view;
    Layout layout;
  };
  std::vector<Viewed> viewed;
  // A transfer is weighed too when the plain reading needs another start or
  // length than the header's: a transfer that makes the header agree with
  // its file explains more than a header that slipped.
  const bool plain_enough = !candidates.empty() && candidates.front().score >= kPlainEnough &&
                            candidates.front().start_from == StartFrom::kStated &&
                            candidates.front().length_from == LengthFrom::kStated;
  bool header_agrees_through_view = false;
  if (view != nullptr && !plain_enough) {
    for (const DbfTransfer transfer : {DbfTransfer::kLfToCrLf, DbfTransfer::kCrLfToLf}) {
      if (!probes_show(transfer, file)) continue;
      std::shared_ptr<const DbfTextView> built = DbfTextView::build(transfer, file_size, read);
      if (built == nullptr) continue;
      const DbfByteReader through = dbf_view_reader(built, read);
      std::vector<uint8_t> bytes(kGeometryHeaderBytes);
      bytes.resize(through(0, bytes.data(), bytes.size()));
      if (bytes.empty()) continue;
      const uint8_t version = forced_version != 0 ? forced_version : bytes[0];
      if (is_v2(version) || dbf_is_dbase7(version)) continue;
      Layout l = read_layout(bytes, version);
      if (l.d.count == 0 || l.d.damaged) continue;
      // A 0x0D 0x0A pair has no place in a prefix or a descriptor: a 0x0A
      // there is a byte of its own (a field of length 10), never a line end
      // a transfer shortened.
      if (transfer == DbfTransfer::kCrLfToLf &&
          (!l.d.terminated() || built->first_place() < l.d.end)) {
        continue;
      }
      const FileView logical{built->size(), through, l.stated_record_count};
      std::vector<DbfCandidate> seen = candidates_of(l, logical, transfer);
      sort_by_score(seen);
      if (seen.empty() || !seen.front().size_fits || !every_flag_good(seen.front(), logical))
        continue;
      const DbfCandidate* own = nullptr;
      for (const DbfCandidate& c : seen) {
        if (c.start_from == StartFrom::kStated && c.length_from == LengthFrom::kStated) own = &c;
      }
      if (own != nullptr && own->score == seen.front().score && stated_explains(l, logical, own) &&
          every_flag_good(*own, logical)) {
        seen.front() = *own;
        header_agrees_through_view = true;
      }
      candidates.push_back(seen.front());
      viewed.push_back({built, std::move(l)});
    }
    sort_by_score(candidates);
  }

  if (header_agrees_through_view) {
    // The header's own numbers explain the file read through the view, and
    // every flag there: that view comes first, whatever a slipped reading
    // of the file as it stands scores.
    std::stable_partition(candidates.begin(), candidates.end(), [](const DbfCandidate& c) {
      return c.transfer != DbfTransfer::kNone && c.start_from == StartFrom::kStated &&
             c.length_from == LengthFrom::kStated;
    });
  }
  g.candidates = candidates;
  const bool clear = !candidates.empty() && explains(candidates[0]) &&
                     (candidates.size() == 1 || header_agrees_through_view ||
                      candidates[0].score - candidates[1].score >= kJudgeMargin);
  if (!clear) {
    if (g.refusal == DbfRefusal::kNone) g.refusal = DbfRefusal::kUnexplained;
    return g;
  }
  if (g.no_descriptors && candidates[0].transfer == DbfTransfer::kNone) return g;
  // The header's count ends at the file's end only with records longer than
  // its fields: a header of an older version of the table, a field fewer.
  // Which field is missing, its name, type and place, no file says: only a
  // twin's header gives it back.
  if (candidates[0].length_from == LengthFrom::kCountToEnd) {
    if (g.refusal == DbfRefusal::kNone) g.refusal = DbfRefusal::kFieldsShort;
    return g;
  }
  g.chosen = 0;
  const DbfCandidate& chosen = candidates[0];
  if (chosen.transfer != DbfTransfer::kNone) {
    for (const Viewed& v : viewed) {
      if (v.view->transfer() != chosen.transfer) continue;
      fill_from_layout(g, v.layout);
      // What the file showed as it stands is no fault of the table the view shows.
      g.cut_in_header = false;
      g.refusal = DbfRefusal::kNone;
      g.version = forced_version != 0 ? forced_version : v.layout.version;
      g.transfer = chosen.transfer;
      g.transfer_places = v.view->places();
      if (view != nullptr) *view = v.view;
    }
    g.misplaced = Misplacement::kTextTransfer;
  } else {
    g.misplaced = misplacement_of(layout, chosen, file_size);
  }
  g.records_start = chosen.start;
  g.record_length = chosen.length;
  return g;
}

DbfTwinFit dbf_twin_fit(std::span<const uint8_t> twin_header, uint8_t version, int64_t file_size,
                        const DbfByteReader& read) {
  DbfTwinFit fit;
  if (twin_header.empty() || is_v2(version) || dbf_is_dbase7(version)) return fit;
  const Layout l = read_layout(twin_header.first(std::min(twin_header.size(), kGeometryHeaderBytes)),
                               version);
  fit.start = l.stated_header_length;
  fit.length = l.stated_record_length;
  if (fit.length == 0 || fit.start >= file_size) return fit;
  const DbfOffset whole = dbf_whole_records(file_size, fit.start, fit.length, false);
  const FileView file{file_size, read, static_cast<uint32_t>(std::max<DbfOffset>(whole, 0))};
  DbfCandidate c;
  c.start = fit.start;
  c.length = fit.length;
  score(c, l.d, file);
  fit.flags_good = c.flags_good;
  fit.flags_seen = c.flags_seen;
  fit.values_good = c.values_good;
  fit.values_seen = c.values_seen;
  fit.fits = c.flags_good * 2 > c.flags_seen && c.values_good * 2 >= c.values_seen;
  if (c.flags_seen == 0) fit.fits = true;
  return fit;
}

std::string dbf_twin_fit_text(const DbfTwinFit& fit) {
  return text_of("the twin's header does not fit the table: its records of %u bytes from offset "
                 "%lu put %u of %u deletion flags on blank or '*', and %u of %u values fit their "
                 "fields",
                 unsigned{fit.length}, static_cast<unsigned long>(fit.start),
                 unsigned{fit.flags_good}, unsigned{fit.flags_seen}, unsigned{fit.values_good},
                 unsigned{fit.values_seen});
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
    note_joined_after_eof(span, file_size, read);
    span.records_after_eof = span.joined_offset < 0 &&
                             records_follow(records_start, record_length, stated_count, file_size,
                                            read);
    return span;
  }
  if (stated_end == file_size) {
    span.record_count = stated_count;
    return span;
  }
  int64_t limit = file_size;
  int64_t eof = -1;
  if (const int64_t k = last_eof_boundary(records_start, record_length, file_size, read);
      k >= 0 && !records_follow(records_start, record_length, k, file_size, read)) {
    // Padding of 0x1A (as old copies filled a last disk block) is no records.
    eof = std::min(k, padding_start(records_start, record_length, k, read));
    limit = records_start + eof * int64_t{record_length};
  }
  if (const int64_t k = joined_boundary(records_start, record_length, limit, file_size, read);
      k >= 0) {
    span.record_count = k;
    span.joined_offset = records_start + k * int64_t{record_length};
    span.joined_version = static_cast<uint8_t>(byte_at(read, span.joined_offset));
    return span;
  }
  if (eof >= 0) {
    span.record_count = eof;
    span.eof_offset = limit;
    span.bytes_after_eof = file_size - span.eof_offset - 1;
    note_joined_after_eof(span, file_size, read);
    return span;
  }
  // No end-of-file byte: every whole record, and one the file ends inside,
  // where it begins with a deletion flag; bytes that do not are other data.
  const DbfOffset whole = dbf_whole_records(file_size, records_start, record_length, false);
  const DbfOffset end = records_start + whole * int64_t{record_length};
  const auto tail = static_cast<uint32_t>(file_size - end);
  if (tail > 0 && !is_flag(byte_at(read, end))) {
    span.other_bytes = tail;
  } else {
    span.partial_bytes = tail;
  }
  span.record_count = whole + (span.partial_bytes > 0 ? 1 : 0);
  return span;
}

bool dbf_is_zero_record(const uint8_t* record, std::size_t length) {
  return length > 0 && std::all_of(record, record + length, [](uint8_t b) { return b == 0; });
}

std::string dbf_candidate_text(const DbfCandidate& c) {
  std::string text = text_of("records from offset %lu (%s), %u bytes long (%s)",
                             static_cast<unsigned long>(c.start), start_text(c.start_from),
                             unsigned{c.length}, length_text(c.length_from));
  if (c.transfer != DbfTransfer::kNone) {
    text += std::string(" with the transfer undone (") + dbf_transfer_text(c.transfer) + ")";
  }
  text += text_of(": score %d of 100 (flags %u of %u, values %u of %u, size %s, end %s)", c.score,
                  unsigned{c.flags_good}, unsigned{c.flags_seen}, unsigned{c.values_good},
                  unsigned{c.values_seen}, c.size_fits ? "fits" : "does not fit",
                  c.end_marked ? "marked" : "not marked");
  return text;
}
