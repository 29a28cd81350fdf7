// dBASE IV .mdx: up to 47 tags in one file (index_layout.h).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/index_walk.h"

namespace index_walk {

namespace {

using IP = IndexProblem;
namespace L = index_layout::mdx;

// The file header and the tag table before the first tag header.
constexpr int64_t kHeaderArea = 2048;

// Judges one tag from its header down. The header fills in the tag's fields, its three sizes are
// checked against the page size, and only then is the tree walked with the lambda below, which
// sorts each page into pointers to follow or record numbers to judge. A header that can't be
// claimed or read ends the walk as broken, before judged is set.
void judge_tag(FileJudge& file, IndexTag& tag, std::size_t page_size) {
  const int64_t unit = index_layout::kUnit;
  TagWalk walk(file, tag);
  std::vector<uint8_t> th;
  if (!file.claim(tag.header_offset, L::kTagHeaderBytes, unit, &walk) ||
      !file.read(tag.header_offset, L::kTagHeaderBytes, th)) {
    walk.broken();
    walk.finish();
    return;
  }
  const uint8_t format = th[L::kKeyFormat];
  tag.key_expression = text_at(&th[L::kExpression], L::kExpressionBytes);
  if (th[L::kHasFor] != 0) {
    tag.for_expression = text_at(&th[L::kForExpression], L::kTagHeaderBytes - L::kForExpression);
  }
  tag.key_length = le16(&th[L::kKeyLength]);
  // Uniqueness is stored in two places, and either one is enough.
  tag.unique = (format & L::kUniqueFormat) != 0 || th[L::kUnique] != 0;
  tag.descending = (format & L::kDescendingFormat) != 0;
  tag.judged = true;
  describe_tag(file, tag);

  const std::size_t key_length = tag.key_length;
  const std::size_t entry = le16(&th[L::kEntryLength]);
  const std::size_t per_page = le16(&th[L::kKeysPerPage]);
  const std::size_t room = page_size - L::kEntries;
  const int64_t at = tag.header_offset;
  bool usable = true;
  // The order matters, as each test leans on the one before. With 1024-byte pages room is 1016, so
  // a key may take up to 1012 bytes. A key of 10 needs entries of at least 14; 14 is accepted
  // although the finding would name the rounded 16. Entries of 16 allow 63 keys a page. The entry
  // length is non-zero by the time it divides room.
  if (key_length == 0 || key_length + L::kEntryFixed > room) {
    walk.finding(IP::kKeyLength, at + static_cast<int64_t>(L::kKeyLength), -1,
                 static_cast<int64_t>(key_length), static_cast<int64_t>(room - L::kEntryFixed));
    usable = false;
  } else if (entry < key_length + L::kEntryFixed || entry > room) {
    walk.finding(IP::kEntryLength, at + static_cast<int64_t>(L::kEntryLength), -1,
                 static_cast<int64_t>(entry),
                 static_cast<int64_t>((key_length + L::kEntryFixed + 3) / 4 * 4));
    usable = false;
  } else if (per_page == 0 || per_page * entry > room) {
    walk.finding(IP::kKeysPerPage, at + static_cast<int64_t>(L::kKeysPerPage), -1,
                 static_cast<int64_t>(per_page), static_cast<int64_t>(room / entry));
    usable = false;
  }
  if (!walk.begins(usable)) return;
  // Widened before multiplying, since a 32-bit unit number times 512 can exceed 32 bits.
  const int64_t root = int64_t{le32(&th[L::kRoot])} * unit;
  const auto visit = [&](const Page& page, std::vector<int64_t>& below) {
    const uint8_t* p = page.bytes.data();
    const uint32_t keys = le32(p);
    // This bound, with per_page * entry <= room from above, keeps every entry read below inside
    // the page.
    if (keys > per_page) {
      walk.finding(IP::kPageLayout, page.offset, -1, keys, static_cast<int64_t>(per_page));
      return false;
    }
    // An interior page has one pointer more, after its last key; a leaf
    // holds zero there, or has no room for it.
    const std::size_t after = L::kEntries + keys * entry;
    // The room test must come first: 127 entries of 8 bytes fill a 1024-byte page, so after is
    // 1024 and reading there would pass its end.
    if (after + 4 <= page_size && le32(p + after) != 0) {
      // Runs to keys inclusive; the last turn reads the pointer just found non-zero, so a zero
      // child can only be an earlier one.
      for (std::size_t i = 0; i <= keys; ++i) {
        const uint32_t child = le32(p + L::kEntries + i * entry);
        if (child == 0) {
          walk.finding(IP::kPageLayout, page.offset);
          return false;
        }
        below.push_back(int64_t{child} * unit);
      }
      return true;
    }
    for (std::size_t i = 0; i < keys; ++i) {
      walk.record(le32(p + L::kEntries + i * entry), page.offset);
    }
    // Interior pages have returned by now, so only leaf keys are counted, one per indexed record.
    walk.add_keys(keys);
    return true;
  };
  walk_tree(walk, root, page_size, unit, visit);
  walk.finish();
}

}  // namespace

// Checks the file header from the page size to the tag count, stopping at the first finding, then
// judges the tags in table order.
void judge_mdx(FileJudge& file) {
  const std::size_t head = L::kTagTable;
  if (file.size() < static_cast<int64_t>(head)) {
    file.finding(IP::kHeaderShort, -1, file.size(), static_cast<int64_t>(head));
    file.report().readable = true;
    return;
  }
  std::vector<uint8_t> h;
  if (!file.read(0, head, h)) return;
  file.report().readable = true;
  // A file may end before 2048 bytes, hence the minimum. This area belongs to no tag.
  file.claim(0, std::min(file.size(), kHeaderArea), index_layout::kUnit, nullptr);

  const std::size_t page_size = le16(&h[L::kPageSize]);
  const std::size_t units = le16(&h[L::kPageUnits]);
  const std::size_t unit = index_layout::kUnit;
  if (page_size < unit || page_size % unit != 0 || page_size > L::kMaxPageUnits * unit) {
    file.finding(IP::kPageSize, L::kPageSize, static_cast<int64_t>(page_size));
    return;
  }
  // A zero unit count is tolerated; otherwise 2 units must go with 1024 bytes.
  if (units != 0 && units * unit != page_size) {
    file.finding(IP::kPageSize, L::kPageSize, static_cast<int64_t>(page_size),
                 static_cast<int64_t>(units * unit));
    return;
  }
  if (h[L::kTagEntryLength] != L::kTagEntryBytes) {
    file.finding(IP::kEntryLength, L::kTagEntryLength, h[L::kTagEntryLength],
                 static_cast<int64_t>(L::kTagEntryBytes));
    return;
  }
  const std::size_t tags = le16(&h[L::kTagsInUse]);
  // The usual 48 entries still give a limit of 47.
  const std::size_t most = std::min<std::size_t>(L::kMaxTags, h[L::kTagEntries]);
  if (tags > most) {
    file.finding(IP::kTagCount, L::kTagsInUse, static_cast<int64_t>(tags),
                 static_cast<int64_t>(most));
    return;
  }
  if (tags == 0) {
    file.finding(IP::kNoTag);
    return;
  }
  // Three tags end the table at 640, and 47 end it at 2048, exactly kHeaderArea.
  const std::size_t table_end = L::kTagTable + tags * L::kTagEntryBytes;
  if (file.size() < static_cast<int64_t>(table_end)) {
    file.finding(IP::kHeaderShort, -1, file.size(), static_cast<int64_t>(table_end));
    return;
  }
  std::vector<uint8_t> entries;
  if (!file.read(L::kTagTable, tags * L::kTagEntryBytes, entries)) return;
  IndexReport& report = file.report();
  report.tags.reserve(tags);
  for (std::size_t i = 0; i < tags && !file.failed(); ++i) {
    const uint8_t* e = &entries[i * L::kTagEntryBytes];
    // Added before judging, so a tag whose header can't be read still appears by name.
    report.tags.emplace_back();
    IndexTag& tag = report.tags.back();
    tag.name = text_at(e + L::kEntryName, L::kEntryNameBytes);
    tag.header_offset = int64_t{le32(e + L::kEntryHeader)} * index_layout::kUnit;
    judge_tag(file, tag, page_size);
  }
}

}  // namespace index_walk
