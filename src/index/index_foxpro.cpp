// FoxPro compact .idx, compound .cdx (.dcx) and non-compact .idx
// (index_layout.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "index/index_walk.h"
#include "table/dbf_format.h"

namespace index_walk {

namespace {

using IP = IndexProblem;
namespace L = index_layout::foxpro;
constexpr int64_t kNode = static_cast<int64_t>(L::kNode);

struct FoxHeader {
  uint32_t root = 0;
  uint16_t key_length = 0;
  uint8_t options = 0;
  uint8_t signature = 0;
};

// The fields of a compact tag header `h` at `at`, its expressions into `tag`;
// false, with the finding, when an expression lies outside the pool.
bool read_compact_header(FileJudge& file, const std::vector<uint8_t>& h, int64_t at, IndexTag& tag,
                         FoxHeader& header) {
  header.root = le32(&h[L::kRoot]);
  header.key_length = le16(&h[L::kKeyLength]);
  header.options = h[L::kOptions];
  header.signature = h[L::kSignature];
  tag.key_length = header.key_length;
  tag.descending = le16(&h[L::kDescending]) != 0;
  tag.unique = (header.options & L::kUniqueOption) != 0;
  tag.header_offset = at;
  const auto text = [&](std::size_t place_at, std::size_t length_at, std::string& out) {
    const std::size_t place = le16(&h[place_at]);
    const std::size_t length = le16(&h[length_at]);
    if (place > L::kPoolBytes || length > L::kPoolBytes - place) return false;
    out = text_at(&h[L::kPool + place], length);
    return true;
  };
  if (!text(L::kKeyPlace, L::kKeyLengthInPool, tag.key_expression) ||
      !text(L::kForPlace, L::kForLength, tag.for_expression)) {
    file.tag_finding(tag, IP::kExpressionPool, at + static_cast<int64_t>(L::kForPlace));
    return false;
  }
  return true;
}

// A sibling pointer is only followed by readers that step from leaf to
// leaf; it must still name a node of the file.
void check_sibling(TagWalk& walk, uint32_t pointer, int64_t page) {
  if (pointer == L::kNone) return;
  if (int64_t{pointer} + kNode > walk.file().size()) {
    walk.finding(IP::kPageBeyondFile, pointer, -1, page);
  } else if (pointer % L::kNode != 0) {
    walk.finding(IP::kPageMisaligned, pointer, -1, page);
  }
}

// What a compact leaf's entries give: the record numbers (or, in a tag
// directory, the tags' header offsets) and the keys.
struct LeafEntry {
  uint32_t record = 0;
  std::string key;
};

// Decodes the compact leaf `p` of keys `key_length` long; false, with the
// finding, when its counts do not fit it. `keys` only when asked for.
bool read_compact_leaf(TagWalk& walk, const Page& page, std::size_t key_length,
                       std::vector<LeafEntry>& entries, bool keys) {
  const uint8_t* p = page.bytes.data();
  const std::size_t count = le16(p + L::kKeyCount);
  entries.clear();
  if (count == 0) return true;
  const uint32_t record_mask = le32(p + L::kRecordMask);
  const unsigned duplicate_mask = p[L::kDuplicateMask];
  const unsigned trailing_mask = p[L::kTrailingMask];
  const unsigned record_bits = p[L::kRecordBits];
  const unsigned duplicate_bits = p[L::kDuplicateBits];
  const unsigned trailing_bits = p[L::kTrailingBits];
  const std::size_t entry_bytes = p[L::kEntryBytes];
  const auto mask_of = [](unsigned bits) { return (uint64_t{1} << bits) - 1; };
  const bool sound =
      entry_bytes >= 1 && entry_bytes <= 8 && record_bits <= 32 && duplicate_bits <= 8 &&
      trailing_bits <= 8 && record_bits + duplicate_bits + trailing_bits <= entry_bytes * 8 &&
      record_mask == mask_of(record_bits) && duplicate_mask == mask_of(duplicate_bits) &&
      trailing_mask == mask_of(trailing_bits) && count * entry_bytes <= L::kLeafSpace;
  if (!sound) {
    walk.finding(IP::kPageLayout, page.offset, -1, static_cast<int64_t>(count));
    return false;
  }
  std::size_t end = L::kNode;  // the keys' bytes stack down from here
  const std::size_t floor = L::kLeafEntries + count * entry_bytes;
  std::string previous(key_length, ' ');
  entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    uint64_t info = 0;
    for (std::size_t b = 0; b < entry_bytes; ++b) {
      info |= uint64_t{p[L::kLeafEntries + i * entry_bytes + b]} << (8 * b);
    }
    const auto duplicate = static_cast<std::size_t>((info >> record_bits) & duplicate_mask);
    const auto trailing =
        static_cast<std::size_t>((info >> (record_bits + duplicate_bits)) & trailing_mask);
    // The first key of a leaf has no key before it to share bytes with.
    if (duplicate + trailing > key_length || (i == 0 && duplicate != 0)) {
      walk.finding(IP::kPageLayout, page.offset, -1, static_cast<int64_t>(count));
      return false;
    }
    const std::size_t stored = key_length - duplicate - trailing;
    if (stored > end - floor) {
      walk.finding(IP::kPageLayout, page.offset, -1, static_cast<int64_t>(count));
      return false;
    }
    end -= stored;
    entries[i].record = static_cast<uint32_t>(info & record_mask);
    if (keys) {
      std::string key = previous.substr(0, duplicate);
      key.append(reinterpret_cast<const char*>(p + end), stored);
      key.append(trailing, ' ');
      entries[i].key = key;
      previous = std::move(key);
    }
  }
  return true;
}

// Walks the tree of one FoxPro tag (or of a compound file's tag directory,
// whose leaf entries go to `directory` instead of being judged as records).
void walk_foxpro(TagWalk& walk, uint32_t root, std::size_t key_length, bool compact,
                 std::vector<LeafEntry>* directory) {
  // The tag directory is walked whatever is asked: it is where the tags are.
  if (directory == nullptr && !walk.file().walks_trees()) {
    walk.not_walked();
    return;
  }
  std::vector<LeafEntry> entries;
  const std::size_t interior_entry = key_length + (compact ? L::kInteriorFixed : L::kPlainFixed);
  const std::size_t child_at = key_length + (compact ? 4 : 0);
  const auto visit = [&](const Page& page, std::vector<int64_t>& below) {
    const uint8_t* p = page.bytes.data();
    const uint16_t attributes = le16(p + L::kAttributes);
    const std::size_t count = le16(p + L::kKeyCount);
    check_sibling(walk, le32(p + L::kLeft), page.offset);
    check_sibling(walk, le32(p + L::kRight), page.offset);
    if ((attributes & L::kLeafAttribute) == 0) {
      if (count == 0 || L::kInteriorEntries + count * interior_entry > L::kNode) {
        walk.finding(IP::kPageLayout, page.offset, -1, static_cast<int64_t>(count));
        return false;
      }
      for (std::size_t i = 0; i < count; ++i) {
        below.push_back(be32(p + L::kInteriorEntries + i * interior_entry + child_at));
      }
      return true;
    }
    if (compact) {
      if (!read_compact_leaf(walk, page, key_length, entries, directory != nullptr)) return false;
    } else {
      const std::size_t entry = key_length + L::kPlainFixed;
      if (L::kInteriorEntries + count * entry > L::kNode) {
        walk.finding(IP::kPageLayout, page.offset, -1, static_cast<int64_t>(count));
        return false;
      }
      entries.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        entries[i].record = be32(p + L::kInteriorEntries + i * entry + key_length);
      }
    }
    if (directory != nullptr) {
      directory->insert(directory->end(), entries.begin(), entries.end());
      return true;
    }
    for (const LeafEntry& e : entries) walk.record(e.record, page.offset);
    walk.add_keys(static_cast<int64_t>(entries.size()));
    return true;
  };
  walk_tree(walk, root, L::kNode, kNode, visit);
}

bool key_length_fits(FileJudge& file, const IndexTag& tag, int64_t at) {
  if (tag.key_length >= 1 && tag.key_length <= L::kMaxKeyLength) return true;
  file.tag_finding(tag, IP::kKeyLength, at + static_cast<int64_t>(L::kKeyLength), tag.key_length,
                   static_cast<int64_t>(L::kMaxKeyLength));
  return false;
}

// Judges the compact tag whose header lies at `at`, claimed and read by the
// caller into `h`.
void judge_compact_tag(FileJudge& file, IndexTag& tag, const std::vector<uint8_t>& h, int64_t at) {
  FoxHeader header;
  if (!read_compact_header(file, h, at, tag, header)) return;
  // Visual FoxPro marks nullable and candidate keys with the bits other
  // writers give their partial and custom tags; a candidate key holds
  // every record.
  const uint8_t partial = L::kNullableOrPartialOption | L::kCandidateOrCustomOption;
  tag.partial = !dbf_is_visual_foxpro(file.table().version) && (header.options & partial) != 0;
  describe_tag(file, tag);
  if (header.signature == L::kBinarySignature && header.key_length == L::kBinaryKeyLength) {
    file.tag_finding(tag, IP::kKindNotRead, at + static_cast<int64_t>(L::kSignature),
                     header.signature);
    return;
  }
  tag.judged = true;
  TagWalk walk(file, tag);
  if (!key_length_fits(file, tag, at)) {
    walk.broken();
  } else {
    walk_foxpro(walk, header.root, header.key_length, true, nullptr);
  }
  walk.finish();
}

// Claims and reads `bytes` of a header at `at` for `walk`'s tag.
bool read_tag_header(FileJudge& file, TagWalk& walk, int64_t at, std::size_t bytes,
                     std::vector<uint8_t>& h) {
  return file.claim(at, static_cast<int64_t>(bytes), kNode, &walk) && file.read(at, bytes, h);
}

}  // namespace

void judge_cdx(FileJudge& file) {
  const std::size_t head = L::kCompactHeaderBytes;
  if (file.size() < static_cast<int64_t>(head)) {
    file.finding(IP::kHeaderShort, -1, file.size(), static_cast<int64_t>(head));
    file.report().readable = true;
    return;
  }
  std::vector<uint8_t> h;
  if (!file.read(0, head, h)) return;
  file.report().readable = true;
  file.claim(0, static_cast<int64_t>(head), kNode, nullptr);
  const uint8_t options = h[L::kOptions];
  const uint8_t compound = L::kCompactOption | L::kCompoundOption;
  if ((options & compound) != compound) {
    file.finding(IP::kSignature, L::kOptions, options);
    return;
  }
  // The tag directory: a compact tree whose keys are the tag names.
  IndexTag directory;
  directory.key_length = le16(&h[L::kKeyLength]);
  if (!key_length_fits(file, directory, 0)) return;
  std::vector<LeafEntry> tags;
  bool listed = false;
  {
    TagWalk walk(file, directory);
    walk_foxpro(walk, le32(&h[L::kRoot]), directory.key_length, true, &tags);
    listed = walk.complete();
    walk.finish(false);
  }
  // A directory that could not be walked whole lists no tag, but its file
  // may well have some: that is no file without a tag.
  if (tags.empty()) {
    if (listed) file.finding(IP::kNoTag);
    return;
  }
  IndexReport& report = file.report();
  report.tags.reserve(tags.size());
  for (const LeafEntry& entry : tags) {
    if (file.failed()) return;
    report.tags.emplace_back();
    IndexTag& tag = report.tags.back();
    tag.name = text_at(reinterpret_cast<const uint8_t*>(entry.key.data()), entry.key.size());
    tag.header_offset = entry.record;
    std::vector<uint8_t> th;
    bool read = false;
    {
      TagWalk walk(file, tag);
      read = read_tag_header(file, walk, tag.header_offset, head, th);
      if (!read) {
        walk.broken();
        walk.finish(false);
      }
    }
    if (read) judge_compact_tag(file, tag, th, tag.header_offset);
  }
}

void judge_idx(FileJudge& file) {
  const std::size_t plain = L::kPlainHeaderBytes;
  if (file.size() < static_cast<int64_t>(plain)) {
    file.finding(IP::kHeaderShort, -1, file.size(), static_cast<int64_t>(plain));
    file.report().readable = true;
    return;
  }
  std::vector<uint8_t> h;
  if (!file.read(0, plain, h)) return;
  IndexReport& report = file.report();
  report.readable = true;
  report.tags.emplace_back();
  IndexTag& tag = report.tags.back();
  const uint8_t options = h[L::kOptions];
  if ((options & L::kCompactOption) != 0) {
    const std::size_t head = L::kCompactHeaderBytes;
    if (file.size() < static_cast<int64_t>(head)) {
      file.finding(IP::kHeaderShort, -1, file.size(), static_cast<int64_t>(head));
      return;
    }
    if (!file.read(0, head, h)) return;
    file.claim(0, static_cast<int64_t>(head), kNode, nullptr);
    judge_compact_tag(file, tag, h, 0);
    return;
  }
  file.claim(0, static_cast<int64_t>(plain), kNode, nullptr);
  tag.key_expression = text_at(&h[L::kPlainExpression], L::kPlainExpressionBytes);
  tag.for_expression = text_at(&h[L::kPlainForExpression], L::kPlainExpressionBytes);
  tag.key_length = le16(&h[L::kKeyLength]);
  tag.unique = (options & L::kUniqueOption) != 0;
  tag.header_offset = 0;
  tag.judged = true;
  describe_tag(file, tag);
  TagWalk walk(file, tag);
  if (!key_length_fits(file, tag, 0)) {
    walk.broken();
  } else {
    walk_foxpro(walk, le32(&h[L::kRoot]), tag.key_length, false, nullptr);
  }
  walk.finish();
}

}  // namespace index_walk
