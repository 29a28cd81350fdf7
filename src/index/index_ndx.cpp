// dBASE III .ndx, and Clipper .ntx: one index a file (index_layout.h).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/index_walk.h"

namespace index_walk {

namespace {

using IP = IndexProblem;

// Reads the header page and claims it; false when the file is too short
// for it or cannot be read.
bool read_header(FileJudge& file, std::size_t bytes, std::vector<uint8_t>& header) {
  if (file.size() < static_cast<int64_t>(bytes)) {
    // Both sizes are given: the one the file has, then the one its header needs.
    file.finding(IP::kHeaderShort, -1, file.size(), static_cast<int64_t>(bytes));
    file.report().readable = true;
    return false;
  }
  if (!file.read(0, bytes, header)) return false;
  file.report().readable = true;
  // The header is claimed first, so that walk_tree's own claims refuse a root or child pointer
  // that leads back into it.
  file.claim(0, static_cast<int64_t>(bytes), static_cast<int64_t>(bytes), nullptr);
  return true;
}

}  // namespace

// The header's three lengths are checked before the walk, which takes its places within a page
// from them. Records and keys are then taken from the leaves alone, as the keys of an interior
// page only lead down to them.
void judge_ndx(FileJudge& file) {
  namespace L = index_layout::ndx;
  std::vector<uint8_t> h;
  if (!read_header(file, L::kPage, h)) return;
  IndexReport& report = file.report();
  report.tags.emplace_back();
  IndexTag& tag = report.tags.back();
  tag.key_expression = text_at(&h[L::kExpression], L::kPage - L::kExpression);
  tag.key_length = le16(&h[L::kKeyLength]);
  tag.unique = h[L::kUnique] != 0;
  tag.header_offset = 0;
  tag.judged = true;
  describe_tag(file, tag);

  const std::size_t key_length = tag.key_length;
  const std::size_t entry = le16(&h[L::kEntryLength]);
  const std::size_t per_page = le16(&h[L::kKeysPerPage]);
  // An interior page holds keys per page entries and one more pointer.
  constexpr std::size_t kRoom = L::kPage - L::kEntries - 4;
  bool usable = true;
  // Each test leans on the one before: a key length above 0 means that an entry length that passes
  // is above 0 too, so kRoom / entry below cannot divide by 0.
  if (key_length == 0 || key_length + L::kEntryFixed > kRoom) {
    file.finding(IP::kKeyLength, L::kKeyLength, static_cast<int64_t>(key_length),
                 static_cast<int64_t>(kRoom - L::kEntryFixed));
    usable = false;
  } else if (entry < key_length + L::kEntryFixed || entry > kRoom) {
    // The expected length is rounded up to a multiple of 4: where key and fixed part make 18
    // bytes, (18 + 3) / 4 * 4 gives 20. The test itself also accepts an entry that is not rounded.
    file.finding(IP::kEntryLength, L::kEntryLength, static_cast<int64_t>(entry),
                 static_cast<int64_t>((key_length + L::kEntryFixed + 3) / 4 * 4));
    usable = false;
  } else if (per_page == 0 || per_page * entry > kRoom) {
    file.finding(IP::kKeysPerPage, L::kKeysPerPage, static_cast<int64_t>(per_page),
                 static_cast<int64_t>(kRoom / entry));
    usable = false;
  }
  TagWalk walk(file, tag);
  if (!walk.begins(usable)) return;
  const int64_t root = int64_t{le32(&h[L::kRoot])} * static_cast<int64_t>(L::kPage);
  const auto visit = [&](const Page& page, std::vector<int64_t>& below) {
    const uint8_t* p = page.bytes.data();
    const uint32_t keys = le32(p);
    // This bound keeps the reads below inside the page: the header's checks made sure that
    // per_page entries and a last 4-byte pointer fit.
    if (keys > per_page) {
      walk.finding(IP::kPageLayout, page.offset, -1, keys, static_cast<int64_t>(per_page));
      return false;
    }
    // The first entry's pointer decides for the whole page; a page without keys is taken as a
    // leaf.
    const bool interior = keys > 0 && le32(p + L::kEntries) != 0;
    if (interior) {
      for (std::size_t i = 0; i <= keys; ++i) {
        const uint32_t block = le32(p + L::kEntries + i * entry);
        // Block 0 is the header, so no child can be there. The children added before it stay in
        // `below`, and walk_tree still goes down to them, with the tree marked broken.
        if (block == 0) {
          walk.finding(IP::kPageLayout, page.offset);
          return false;
        }
        below.push_back(int64_t{block} * static_cast<int64_t>(L::kPage));
      }
      return true;
    }
    for (std::size_t i = 0; i < keys; ++i) {
      walk.record(le32(p + L::kEntries + i * entry + 4), page.offset);
    }
    walk.add_keys(keys);
    return true;
  };
  walk_tree(walk, root, L::kPage, L::kPage, visit);
  walk.finish();
}

// Unlike in an .ndx, an entry is found through the page's table of 2-byte offsets, and interior
// entries are keys in their own right, so records are taken from interior pages as well as leaves.
void judge_ntx(FileJudge& file) {
  namespace L = index_layout::ntx;
  std::vector<uint8_t> h;
  if (!read_header(file, L::kPage, h)) return;
  IndexReport& report = file.report();
  report.tags.emplace_back();
  IndexTag& tag = report.tags.back();
  const uint16_t signature = le16(&h[L::kSignature]);
  tag.name = text_at(&h[L::kTagName], L::kTagNameBytes);
  tag.key_expression = text_at(&h[L::kExpression], L::kExpressionBytes);
  tag.for_expression = text_at(&h[L::kForExpression], L::kExpressionBytes);
  tag.key_length = le16(&h[L::kKeyLength]);
  tag.unique = h[L::kUnique] != 0;
  tag.descending = h[L::kDescending] != 0;
  tag.partial = (signature & (L::kPartialFlag | L::kCustomFlag)) != 0 || h[L::kCustom] != 0;
  tag.header_offset = 0;
  describe_tag(file, tag);
  // The low three bits must give 3, 6 or 7; 5 is refused whatever the other bits are. The tag,
  // already described, then stays in the report without being marked judged here.
  const unsigned base = signature & 0x07u;
  if ((signature & ~L::kKnownFlags) != 0 || (base != 3 && base != 6 && base != 7)) {
    file.finding(IP::kSignature, L::kSignature, signature);
    return;
  }
  if ((signature & L::kCompoundFlag) != 0) {
    file.tag_finding(tag, IP::kKindNotRead, 0, signature);
    return;
  }
  tag.judged = true;

  const std::size_t key_length = tag.key_length;
  const std::size_t entry = le16(&h[L::kEntryLength]);
  const std::size_t per_page = le16(&h[L::kKeysPerPage]);
  // A page of n keys needs its 2-byte count, n + 1 offsets of 2 bytes and room for n + 1 entries:
  // 50 keys with 18-byte entries take 2 + 51 * 20 = 1022 bytes.
  const auto fits = [&](std::size_t n) { return 2 + (n + 1) * (2 + entry) <= L::kPage; };
  bool usable = true;
  if (key_length == 0 || key_length > L::kMaxKeyLength) {
    file.finding(IP::kKeyLength, L::kKeyLength, static_cast<int64_t>(key_length),
                 static_cast<int64_t>(L::kMaxKeyLength));
    usable = false;
  } else if (entry != key_length + L::kEntryFixed) {
    file.finding(IP::kEntryLength, L::kEntryLength, static_cast<int64_t>(entry),
                 static_cast<int64_t>(key_length + L::kEntryFixed));
    usable = false;
  } else if (per_page == 0 || !fits(per_page)) {
    std::size_t most = 0;
    while (fits(most + 1)) ++most;
    file.finding(IP::kKeysPerPage, L::kKeysPerPage, static_cast<int64_t>(per_page),
                 static_cast<int64_t>(most));
    usable = false;
  }
  TagWalk walk(file, tag);
  if (!walk.begins(usable)) return;
  const bool page_numbers = (signature & L::kPageNumbersFlag) != 0;
  // The pointer is widened before the product, so a large page number does not overflow 32 bits.
  const auto offset_of = [&](uint32_t pointer) {
    return page_numbers ? int64_t{pointer} * static_cast<int64_t>(L::kPage) : int64_t{pointer};
  };
  const std::size_t entries_start = 2 + 2 * (per_page + 1);
  const auto visit = [&](const Page& page, std::vector<int64_t>& below) {
    const uint8_t* p = page.bytes.data();
    const uint16_t keys = le16(p);
    if (keys > per_page) {
      walk.finding(IP::kPageLayout, page.offset, -1, keys, static_cast<int64_t>(per_page));
      return false;
    }
    std::size_t pointers = 0;
    for (std::size_t i = 0; i <= keys; ++i) {
      const std::size_t at = le16(p + 2 + 2 * i);
      // The last slot has a pointer and no key, so only 4 bytes must fit there.
      const std::size_t need = i < keys ? entry : 4;
      if (at < entries_start || at + need > L::kPage) {
        walk.finding(IP::kPageLayout, page.offset, -1, static_cast<int64_t>(at));
        return false;
      }
      if (le32(p + at) != 0) ++pointers;
    }
    // A page points down from every entry or from none.
    if (pointers != 0 && pointers != std::size_t{keys} + 1) {
      walk.finding(IP::kPageLayout, page.offset);
      return false;
    }
    // Children and records are handed on only now, with every offset checked, so a refused page
    // adds none.
    for (std::size_t i = 0; i <= keys; ++i) {
      const std::size_t at = le16(p + 2 + 2 * i);
      if (pointers != 0) below.push_back(offset_of(le32(p + at)));
      if (i < keys) walk.record(le32(p + at + 4), page.offset);
    }
    walk.add_keys(keys);
    return true;
  };
  walk_tree(walk, offset_of(le32(&h[L::kRoot])), L::kPage, L::kPage, visit);
  walk.finish();
}

}  // namespace index_walk
