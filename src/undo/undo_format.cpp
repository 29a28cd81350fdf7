/*
 * Lays out the headers and records of an undo log as fixed-size little-endian bytes and checks
 * them when they are decoded. A decoder may have filled part of its output before it reports a
 * Flaw, so a caller has to look at the result first. RestHash hashes the bytes of a file that lie
 * outside the regions, segment by segment and in ascending order of offset. The piece functions at
 * the end cut a region at fixed boundaries and at the file's old size, and have to agree with each
 * other.
 */
#include "undo/undo_format.h"

#include <algorithm>
#include <cstring>

#include "undo/undo_hash.h"

namespace undo_format {

namespace {

// Shifting gives the same layout on any host, low byte first: 0x1234 is stored as 0x34, 0x12.
void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint16_t get16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t get32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint64_t get64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Tested while the value is still unsigned, so a stored number with its top bit set is refused
// before a cast could make it a negative offset or size.
bool in_range(uint64_t value) { return value <= static_cast<uint64_t>(kMaxOffset); }

}  // namespace

std::array<unsigned char, kFileHeaderSize> encode_file_header(const FileHeader& header) {
  std::array<unsigned char, kFileHeaderSize> b{};
  std::copy(kMagic.begin(), kMagic.end(), b.begin());
  put32(b.data() + 16, header.version);
  put32(b.data() + 20, header.entry_count);
  // The hash covers the 24 bytes before it, so it has to be written last.
  put64(b.data() + 24, hash64(b.data(), 24, kHeaderSeed));
  return b;
}

// The order of the tests decides the answer: without the magic the file is foreign, with it but
// cut short or failing its hash it is damaged. The version is looked at only after the hash
// agrees, so a flipped bit there is not taken for a later version.
Flaw decode_file_header(const unsigned char* bytes, std::size_t n, FileHeader& header) {
  if (n < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes)) {
    return Flaw::kForeign;
  }
  if (n < kFileHeaderSize) return Flaw::kDamaged;
  if (get64(bytes + 24) != hash64(bytes, 24, kHeaderSeed)) return Flaw::kDamaged;
  header.version = get32(bytes + 16);
  header.entry_count = get32(bytes + 20);
  // A later version may lay its entries out otherwise: never read, never
  // overwritten, by this one.
  if (header.version > kVersion) return Flaw::kLaterVersion;
  // Later versions have returned above, so the version test here refuses the older ones.
  if (header.version != kVersion || header.entry_count == 0) return Flaw::kDamaged;
  return Flaw::kNone;
}

std::array<unsigned char, kEntryHeaderSize> encode_entry_header(const EntryHeader& header) {
  std::array<unsigned char, kEntryHeaderSize> b{};
  std::copy(kEntryMark.begin(), kEntryMark.end(), b.begin());
  put64(b.data() + 8, header.entry_length);
  put64(b.data() + 16, static_cast<uint64_t>(header.written_at));
  put32(b.data() + 24, header.file_count);
  // Bytes 28 to 31 are left zero, which decode_entry_header insists on.
  put64(b.data() + 32, header.region_count);
  return b;
}

Flaw decode_entry_header(const unsigned char* bytes, std::size_t n, EntryHeader& header) {
  if (n < kEntryHeaderSize || !std::equal(kEntryMark.begin(), kEntryMark.end(), bytes)) {
    return Flaw::kDamaged;
  }
  header.entry_length = get64(bytes + 8);
  header.written_at = static_cast<int64_t>(get64(bytes + 16));
  header.file_count = get32(bytes + 24);
  header.region_count = get64(bytes + 32);
  if (header.file_count == 0 || header.file_count > kMaxFiles || get32(bytes + 28) != 0 ||
      header.region_count == 0 || !in_range(header.entry_length) ||
      !in_range(header.region_count)) {
    return Flaw::kDamaged;
  }
  return Flaw::kNone;
}

std::array<unsigned char, kFileRecordSize> encode_file_record(const FileRecord& record) {
  std::array<unsigned char, kFileRecordSize> b{};
  b[0] = record.role;
  b[1] = record.created ? kFlagCreated : 0;
  // Only the length of the name goes into the record, cut to 16 bits; its characters do not.
  put16(b.data() + 2, static_cast<uint16_t>(record.name.size()));
  put64(b.data() + 8, static_cast<uint64_t>(record.size_before));
  put64(b.data() + 16, static_cast<uint64_t>(record.size_after));
  put64(b.data() + 24, record.rest_hash);
  put64(b.data() + 32, record.region_count);
  put64(b.data() + 40, record.region_bytes);
  put64(b.data() + 48, static_cast<uint64_t>(record.first_segment_end));
  put64(b.data() + 56, static_cast<uint64_t>(record.segment_length));
  return b;
}

// Gives back the length of the name but leaves record.name alone, since the name is not among
// these bytes.
Flaw decode_file_record(const unsigned char* bytes, std::size_t n, FileRecord& record,
                        std::size_t& name_length) {
  if (n < kFileRecordSize) return Flaw::kDamaged;
  record.role = bytes[0];
  record.created = (bytes[1] & kFlagCreated) != 0;
  name_length = get16(bytes + 2);
  const uint64_t before = get64(bytes + 8);
  const uint64_t after = get64(bytes + 16);
  record.rest_hash = get64(bytes + 24);
  record.region_count = get64(bytes + 32);
  record.region_bytes = get64(bytes + 40);
  const uint64_t first_end = get64(bytes + 48);
  const uint64_t segment = get64(bytes + 56);
  // The old size is not range-checked yet, so it is capped before the cast; the test further down
  // still refuses it when it is too large.
  if (!in_range(first_end) || !in_range(segment) ||
      !valid_segments(static_cast<int64_t>(std::min<uint64_t>(before, kMaxOffset)),
                      static_cast<int64_t>(first_end), static_cast<int64_t>(segment))) {
    return Flaw::kDamaged;
  }
  record.first_segment_end = static_cast<int64_t>(first_end);
  record.segment_length = static_cast<int64_t>(segment);
  // A file may grow but not shrink, and a created one must have had size 0 and may not have the
  // table role. A region count of 0 passes here, unlike in the entry header.
  if ((record.role != kRoleTable && record.role != kRoleBeside) ||
      (bytes[1] & ~kFlagCreated) != 0 || name_length == 0 || name_length > kMaxName ||
      get32(bytes + 4) != 0 || !in_range(before) || !in_range(after) || after < before ||
      (record.created && (before != 0 || record.role == kRoleTable)) || !in_range(record.region_count) ||
      !in_range(record.region_bytes) || record.region_bytes > after) {
    return Flaw::kDamaged;
  }
  record.size_before = static_cast<int64_t>(before);
  record.size_after = static_cast<int64_t>(after);
  return Flaw::kNone;
}

std::array<unsigned char, kRegionHeaderSize> encode_region_header(const RegionHeader& header) {
  std::array<unsigned char, kRegionHeaderSize> b{};
  put32(b.data(), header.file);
  put64(b.data() + 8, static_cast<uint64_t>(header.offset));
  put64(b.data() + 16, static_cast<uint64_t>(header.length));
  return b;
}

// A segment length of 0 means one segment for the whole file, and then the first end must be 0
// too. The first end may lie beyond size_before, because RestHash clamps it.
bool valid_segments(int64_t size_before, int64_t first_segment_end, int64_t segment_length) {
  if (size_before < 0 || first_segment_end < 0 || segment_length < 0) return false;
  if (segment_length == 0) return first_segment_end == 0;
  return segment_length >= kMinSegment && segment_length < kMaxOffset &&
         first_segment_end < kMaxOffset;
}

namespace {

void hash_into(Hash64& outer, uint64_t segment_hash) {
  std::array<unsigned char, kHashSize> bytes{};
  put64(bytes.data(), segment_hash);
  outer.update(bytes.data(), bytes.size());
}

}  // namespace

RestHash::RestHash(int64_t size_before, int64_t first_segment_end, int64_t segment_length)
    : size_(std::max<int64_t>(size_before, 0)),
      first_end_(first_segment_end),
      length_(segment_length) {
  // With size 100, first end 10 and length 40 the segments are 0-10, 10-50, 50-90 and 90-100.
  end_ = length_ == 0 ? size_ : std::clamp<int64_t>(first_end_, 0, size_);
}

// The caller must put the digest of the current segment into outer_ first, because it is discarded
// here.
void RestHash::next_segment() {
  start_ = end_;
  end_ = std::min(start_ + length_, size_);
  segment_ = Hash64(kSegmentSeed);
  touched_ = false;
}

// Takes bytes in ascending order; a gap between calls is simply not hashed. A refused call changes
// nothing. Comparing n with size_ - offset avoids a sum that could overflow.
bool RestHash::add(int64_t offset, const void* bytes, std::size_t n) {
  if (n == 0) return offset >= at_ && offset <= size_;
  if (offset < at_ || bytes == nullptr || static_cast<int64_t>(n) > size_ - offset || done_) {
    return false;
  }
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (n > 0) {
    // Closes each segment that ends at or before the offset, even one that got no byte. In the
    // example of the constructor, 10 bytes at 45 close 0-10, put 5 bytes into 10-50, close that
    // and put 5 into 50-90.
    while (offset >= end_) {
      hash_into(outer_, segment_.digest());
      next_segment();
    }
    const auto take = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - offset));
    segment_.update(p, take);
    touched_ = true;
    p += take;
    n -= take;
    offset += static_cast<int64_t>(take);
  }
  at_ = offset;
  return true;
}

// Takes a ready hash in place of a segment's bytes, so the range must match the segment exactly
// and none of its bytes may have been added. The comparison with both bounds in the loop keeps an
// empty first segment, 0-0, from being skipped when it is the one given. A refused call may
// already have closed earlier segments, so the object should not be used further after it.
bool RestHash::add_segment(int64_t start, int64_t end, uint64_t segment_hash) {
  if (done_ || start < at_ || end > size_) return false;
  // The segments before it end: the rest of the current one, if any, lies
  // in regions, and those between got no byte.
  while (end_ <= start && end_ < size_ && !(start_ == start && end_ == end)) {
    hash_into(outer_, segment_.digest());
    next_segment();
  }
  if (touched_ || start != start_ || end != end_) return false;
  hash_into(outer_, segment_hash);
  at_ = end;
  if (end_ < size_) {
    next_segment();
  } else {
    // The last segment is already in outer_; the flag keeps digest from adding it again.
    done_ = true;
  }
  return true;
}

// Works on a copy of the outer hash, so it can be called at any point and more than once. Segments
// not reached count as empty ones, which makes the number of hashes depend on the layout and not
// on where the last byte was added.
uint64_t RestHash::digest() const {
  Hash64 outer = outer_;
  if (!done_) {
    hash_into(outer, segment_.digest());
    const uint64_t empty = Hash64(kSegmentSeed).digest();
    // With a segment length of 0, end_ equals size_ from the start, so this loop, which could not
    // advance, is not entered.
    for (int64_t end = end_; end < size_;) {
      end = std::min(end + length_, size_);
      hash_into(outer, empty);
    }
  }
  return outer.digest();
}

Flaw decode_region_header(const unsigned char* bytes, std::size_t n, RegionHeader& header) {
  if (n < kRegionHeaderSize) return Flaw::kDamaged;
  header.file = get32(bytes);
  const uint64_t offset = get64(bytes + 8);
  const uint64_t length = get64(bytes + 16);
  // An empty region is refused, so a decoded one covers at least one byte.
  if (get32(bytes + 4) != 0 || !in_range(offset) || length == 0 || !in_range(length)) {
    return Flaw::kDamaged;
  }
  header.offset = static_cast<int64_t>(offset);
  header.length = static_cast<int64_t>(length);
  return Flaw::kNone;
}

// Accepts a single path component only, so a name cannot lead into another directory. The cast to
// unsigned lets bytes from 0x80 up pass, where a signed char would compare as below 0x20.
bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxName || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':';
  });
}

// The part of a region that existed before the file grew: offset 90 and length 20 with an old size
// of 100 give 10.
int64_t original_length(int64_t offset, int64_t length, int64_t size_before) {
  if (offset >= size_before) return 0;
  return std::min(length, size_before - offset);
}

// Must equal the number of steps piece_end takes over the same region. If kPieceSize were 10,
// offset 5, length 20 and old size 12 would give 4: 5-10, 10-12, 12-20 and 20-25. An old size on a
// boundary adds no cut of its own.
int64_t piece_count(int64_t offset, int64_t length, int64_t size_before) {
  if (length <= 0) return 0;
  const int64_t end = offset + length;
  const int64_t first = offset / kPieceSize;
  const int64_t last = (end - 1) / kPieceSize;
  const bool cut_inside = offset < size_before && size_before < end && size_before % kPieceSize != 0;
  return last - first + 1 + (cut_inside ? 1 : 0);
}

// Needs at below end to move forward. Stopping at the old size keeps a piece from mixing bytes
// that existed before with bytes added later.
int64_t piece_end(int64_t at, int64_t end, int64_t size_before) {
  const int64_t stop = std::min(end, (at / kPieceSize + 1) * kPieceSize);
  return at < size_before && size_before < stop ? size_before : stop;
}

}  // namespace undo_format
