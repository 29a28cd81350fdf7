/*
 * Builds index files in memory as byte buffers, one function per file kind. Each builder reserves
 * header space at the front, lays down the tree with build_dbase_tree, build_foxpro_tree or the
 * page writer inside build_ntx, then fills in the header, because the root's offset is known only
 * once the tree is complete. Trees grow bottom up: leaves first, then level upon level of parents
 * until one page is left. The growing buffer is the shared state, and pages are named by their
 * offset in it, which stays right when the buffer grows. The offsets of leaves, interior pages and
 * roots go back to the caller beside the bytes.
 */
#include "support/index_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "index/index_layout.h"

namespace testing_index {

namespace {

namespace layout = index_layout;

// Appends a zeroed page of `size` bytes; its offset.
int64_t add_page(Bytes& bytes, std::size_t size) {
  // The old size is the new page's offset, so pages lie back to back in the order they are added.
  // The zero fill matters: the builders skip fields that should be 0 and write texts without a
  // terminator.
  const auto offset = static_cast<int64_t>(bytes.size());
  bytes.resize(bytes.size() + size, 0);
  return offset;
}

// Copies the characters alone, with no terminator and no bounds check. The target range must
// already exist, and a text shorter than its field is ended by the zeros of the fresh page.
void put_text(Bytes& bytes, int64_t offset, const std::string& text) {
  std::memcpy(bytes.data() + offset, text.data(), text.size());
}

// A key's filler bytes.
void put_key(Bytes& bytes, int64_t offset, std::size_t length, uint32_t record) {
  // The key depends on the record number alone, so an interior page can rebuild the key of a
  // leaf's last record without reading the leaf. Record 1 with length 8 gives BCDEFGHI, record 25
  // starts with Z and record 26 with A again: keys do not ascend with the record numbers.
  for (std::size_t i = 0; i < length; ++i) {
    bytes[static_cast<std::size_t>(offset) + i] = static_cast<uint8_t>('A' + (record + i) % 26);
  }
}

// Rounds up to a multiple of 4: 14 becomes 16, and 16 stays 16.
std::size_t round_up4(std::size_t n) {
  return (n + 3) / 4 * 4;
}

// Cuts the items into runs of `size`, the last one taking what is left: 10 items by 4 give 4, 4
// and 2. `size` must not be 0, since the loop advances by it.
template <typename T>
std::vector<std::vector<T>> chunks(const std::vector<T>& items, std::size_t size) {
  std::vector<std::vector<T>> out;
  for (std::size_t i = 0; i < items.size(); i += size) {
    out.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                     items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), i + size)));
  }
  // No items still give one empty chunk, so a tag without records gets one empty leaf, and with it
  // a root.
  if (out.empty()) out.emplace_back();
  return out;
}

// As chunks, but as even as the count allows, so that no chunk is left
// with a single item where the others are full.
template <typename T>
std::vector<std::vector<T>> even_chunks(const std::vector<T>& items, std::size_t size) {
  // The fewest groups that can hold the items, rounded up, and at least one.
  const std::size_t groups = std::max<std::size_t>(1, (items.size() + size - 1) / size);
  std::vector<std::vector<T>> out;
  std::size_t start = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    // Shares what is left evenly among the groups still to come, which never exceeds `size`. With
    // 7 items and size 3 there are 3 groups, taking 7/3 = 2, then 5/2 = 2, then 3/1 = 3.
    const std::size_t n = (items.size() - start) / (groups - g);
    out.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                     items.begin() + static_cast<std::ptrdiff_t>(start + n));
    start += n;
  }
  return out;
}

// A page below an interior page: where it is, and the record of its last key.
struct Child {
  int64_t offset;
  // For an interior page this is passed up from its last child, so it names the last key of the
  // whole subtree. An empty leaf has 0 here.
  uint32_t last_record;
};

// ---- dBASE III .ndx and dBASE IV .mdx: B+-trees, key count + 1 pointers ----

struct DbaseTree {
  // build_ndx and build_mdx fill this struct by position, so reordering the fields means changing
  // both of them.
  std::size_t page;        // bytes
  std::size_t entries;     // where entries start in a page
  std::size_t entry;       // entry length
  std::size_t pointer_at;  // within an entry: the block pointer
  std::size_t record_at;   // within an entry: the record number (leaves)
  std::size_t key_at;
  // Byte offsets are divided by this before they are stored, so a page must start on a multiple of
  // it.
  int64_t unit;  // pointers count in these
};

// Writes the leaves in key order, then groups each level under parents until a single page
// remains. Keys are repeated on the way up: a record in a leaf stays there, and the parent holds a
// copy of its key as a separator. shape.per_page must be at least 1 and small enough for the
// entries, with the extra pointer of an interior page, to fit t.page.
BuiltTag build_dbase_tree(Bytes& bytes, const DbaseTree& t, const TagShape& shape) {
  BuiltTag built;
  std::vector<Child> level;
  for (const std::vector<uint32_t>& keys : chunks(shape.records, shape.per_page)) {
    const int64_t page = add_page(bytes, t.page);
    put_le32_at(bytes, page, static_cast<uint32_t>(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const int64_t e = page + static_cast<int64_t>(t.entries + i * t.entry);
      // The block pointer of a leaf entry is not written. Where it has a place of its own, it
      // keeps the 0 of the fresh page.
      put_le32_at(bytes, e + static_cast<int64_t>(t.record_at), keys[i]);
      put_key(bytes, e + static_cast<int64_t>(t.key_at), shape.key_length, keys[i]);
    }
    built.leaves.push_back(page);
    level.push_back({page, keys.empty() ? 0 : keys.back()});
  }
  // A group takes up to per_page + 1 children, because n keys separate n + 1 pointers. With 21
  // records and 4 keys a page there are 6 leaves, split 3 and 3 under two parents, which then
  // share a root. An uneven split of 5 and 1 would leave a parent with one pointer and no key.
  while (level.size() > 1) {
    std::vector<Child> up;
    for (const std::vector<Child>& children : even_chunks(level, shape.per_page + 1)) {
      const int64_t page = add_page(bytes, t.page);
      put_le32_at(bytes, page, static_cast<uint32_t>(children.size() - 1));
      for (std::size_t i = 0; i < children.size(); ++i) {
        const int64_t e = page + static_cast<int64_t>(t.entries + i * t.entry);
        put_le32_at(bytes, e + static_cast<int64_t>(t.pointer_at),
                    static_cast<uint32_t>(children[i].offset / t.unit));
        // The last child gets a pointer but no key, which is why the stored count is one less than
        // the children.
        if (i + 1 < children.size()) {
          put_key(bytes, e + static_cast<int64_t>(t.key_at), shape.key_length,
                  children[i].last_record);
        }
      }
      built.interiors.push_back(page);
      up.push_back({page, children.back().last_record});
    }
    level = std::move(up);
  }
  // When there was one leaf, the loop above never ran: that leaf is the root and `interiors` stays
  // empty.
  built.root = level.front().offset;
  return built;
}

// ---- FoxPro: compact and non-compact trees of 512-byte nodes ----

constexpr uint32_t kNone = 0xFFFFFFFF;
// Leaves and interior nodes are both this size, and sibling and child links are plain byte
// offsets, not node numbers.
constexpr std::size_t kNode = layout::foxpro::kNode;
// The builder's compact leaf entries: 24 bits of record number, 4 of
// duplicate count, 4 of trailing count.
constexpr std::size_t kEntryBytes = 4;
// Record numbers in compact leaves must stay below 2^24 = 16777216. A larger one would run into
// the two count fields in the top 8 bits of the entry.
constexpr unsigned kRecordBits = 24;

// Chains the nodes of one level in both directions, with kNone at the two outer ends, so that a
// lone node has kNone on both sides. It runs after the level is finished, since a node's right
// neighbour has no offset until it has been added.
void link_siblings(Bytes& bytes, const std::vector<int64_t>& nodes) {
  namespace L = layout::foxpro;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    put_le32_at(bytes, nodes[i] + static_cast<int64_t>(L::kLeft),
                i == 0 ? kNone : static_cast<uint32_t>(nodes[i - 1]));
    put_le32_at(bytes, nodes[i] + static_cast<int64_t>(L::kRight),
                i + 1 == nodes.size() ? kNone : static_cast<uint32_t>(nodes[i + 1]));
  }
}

// Keys are `key_length` bytes, or the tag names of a compound file's
// directory when `names` is given (padded with blanks).
BuiltTag build_foxpro_tree(Bytes& bytes, const TagShape& shape, bool compact,
                           const std::vector<std::string>* names) {
  namespace L = layout::foxpro;
  // Works bottom up like build_dbase_tree, with two differences: an interior node stores a key for
  // every child, the last one included, and the nodes of each level are linked as siblings.
  BuiltTag built;
  std::vector<Child> level;
  // Counts keys across leaf borders, while `i` starts again in each leaf. It picks the tag's name,
  // so `names` needs one entry for each record, in the same order.
  std::size_t ordinal = 0;
  for (const std::vector<uint32_t>& keys : chunks(shape.records, shape.per_page)) {
    const int64_t node = add_page(bytes, kNode);
    put_le16_at(bytes, node + static_cast<int64_t>(L::kAttributes), L::kLeafAttribute);
    put_le16_at(bytes, node + static_cast<int64_t>(L::kKeyCount),
                static_cast<uint16_t>(keys.size()));
    std::size_t end = kNode;
    for (std::size_t i = 0; i < keys.size(); ++i, ++ordinal) {
      if (compact) {
        // In a compact leaf the entries grow forward from the front while the keys grow backward
        // from the end of the node. With 8-byte keys the first lies at 504 and the second at 496.
        end -= shape.key_length;
        if (names != nullptr) {
          std::string name = (*names)[ordinal];
          // Pads a short name with blanks to the key length and cuts a longer one.
          name.resize(shape.key_length, ' ');
          put_text(bytes, node + static_cast<int64_t>(end), name);
        } else {
          put_key(bytes, node + static_cast<int64_t>(end), shape.key_length, keys[i]);
        }
        // Storing the plain number leaves the top 8 bits 0, so both the duplicate and the trailing
        // count are 0. This fits the keys above, which are stored in full, without compression.
        put_le32_at(bytes, compact_leaf_entry(node, i), keys[i]);
      } else {
        const int64_t e =
            node + static_cast<int64_t>(L::kInteriorEntries + i * (shape.key_length + 4));
        // Leaves of a non-compact tree use the interior entry area: the key, then the record
        // number with its high byte first, unlike the little-endian compact entries.
        put_key(bytes, e, shape.key_length, keys[i]);
        put_be32_at(bytes, e + shape.key_length, keys[i]);
      }
    }
    if (compact) {
      // Each key costs its 4-byte entry plus its full length, so four 8-byte keys use 48 bytes and
      // the rest of kLeafSpace is recorded as free.
      const std::size_t used = keys.size() * (kEntryBytes + shape.key_length);
      if (used > L::kLeafSpace) throw std::logic_error("compact leaf overfull");
      put_le16_at(bytes, node + static_cast<int64_t>(L::kFreeBytes),
                  static_cast<uint16_t>(L::kLeafSpace - used));
      // Describes the entry packing inside the node itself: 24 + 4 + 4 bits make the 4 bytes of an
      // entry. Masks, widths and kEntryBytes have to change together, along with
      // compact_leaf_entry.
      put_le32_at(bytes, node + static_cast<int64_t>(L::kRecordMask), (1u << kRecordBits) - 1);
      bytes[static_cast<std::size_t>(node) + L::kDuplicateMask] = 0x0F;
      bytes[static_cast<std::size_t>(node) + L::kTrailingMask] = 0x0F;
      bytes[static_cast<std::size_t>(node) + L::kRecordBits] = kRecordBits;
      bytes[static_cast<std::size_t>(node) + L::kDuplicateBits] = 4;
      bytes[static_cast<std::size_t>(node) + L::kTrailingBits] = 4;
      bytes[static_cast<std::size_t>(node) + L::kEntryBytes] = kEntryBytes;
    }
    built.leaves.push_back(node);
    level.push_back({node, keys.empty() ? 0 : keys.back()});
  }
  link_siblings(bytes, built.leaves);
  // The bytes an interior entry needs beside its key. A compact one carries a record number and a
  // child offset, a non-compact one the child offset alone.
  const std::size_t fixed = compact ? L::kInteriorFixed : L::kPlainFixed;
  // An interior node holds as many children as fit it, at most the leaves' keys.
  const std::size_t fanout =
      std::min(shape.per_page, (kNode - L::kInteriorEntries) / (shape.key_length + fixed));
  // The fanout has to be at least 2 once there are two leaves, or a level would never get smaller;
  // per_page = 1 therefore suits a single record at most. Five leaves with a fanout of 4 become
  // parents of 2 and 3 children, then a root over both.
  while (level.size() > 1) {
    std::vector<Child> up;
    std::vector<int64_t> row;
    for (const std::vector<Child>& children : even_chunks(level, fanout)) {
      const int64_t node = add_page(bytes, kNode);
      // The count equals the number of children, as each has its own key here. The attributes are
      // left at 0, which sets interior nodes apart from leaves.
      put_le16_at(bytes, node + static_cast<int64_t>(L::kKeyCount),
                  static_cast<uint16_t>(children.size()));
      for (std::size_t i = 0; i < children.size(); ++i) {
        const int64_t e =
            node + static_cast<int64_t>(L::kInteriorEntries + i * (shape.key_length + fixed));
        // The key of the last record below the child, so it bounds the child's subtree from above
        // in key order.
        put_key(bytes, e, shape.key_length, children[i].last_record);
        if (compact) {
          put_be32_at(bytes, e + shape.key_length, children[i].last_record);
          put_be32_at(bytes, e + shape.key_length + 4, static_cast<uint32_t>(children[i].offset));
        } else {
          put_be32_at(bytes, e + shape.key_length, static_cast<uint32_t>(children[i].offset));
        }
      }
      built.interiors.push_back(node);
      row.push_back(node);
      up.push_back({node, children.back().last_record});
    }
    // Each interior level is linked by itself; `row` starts empty for the next one.
    link_siblings(bytes, row);
    level = std::move(up);
  }
  built.root = level.front().offset;
  const auto root_attributes = static_cast<std::size_t>(built.root) + L::kAttributes;
  // The root mark is OR-ed in so that a single leaf serving as root keeps its leaf attribute.
  // Changing one byte is enough, because the 16-bit field is stored low byte first.
  bytes[root_attributes] = static_cast<uint8_t>(bytes[root_attributes] | 0x01);
  return built;
}

// A compact tag header at `header` for `shape`, its tree rooted at `root`.
void put_compact_header(Bytes& bytes, int64_t header, const TagShape& shape, int64_t root,
                        uint8_t options) {
  namespace L = layout::foxpro;
  // The root goes in as a byte offset, so the tree must have been built before this is called.
  put_le32_at(bytes, header + static_cast<int64_t>(L::kRoot), static_cast<uint32_t>(root));
  put_le32_at(bytes, header + 4, kNone);
  put_le16_at(bytes, header + static_cast<int64_t>(L::kKeyLength), shape.key_length);
  // extra_options can only add bits here. The compact bit is set in any case, and the unique and
  // FOR bits follow the shape.
  uint8_t all = static_cast<uint8_t>(options | L::kCompactOption | shape.extra_options);
  if (shape.unique) all = static_cast<uint8_t>(all | L::kUniqueOption);
  if (!shape.for_expression.empty()) all = static_cast<uint8_t>(all | L::kForOption);
  bytes[static_cast<std::size_t>(header) + L::kOptions] = all;
  bytes[static_cast<std::size_t>(header) + L::kSignature] = shape.signature;
  put_le16_at(bytes, header + static_cast<int64_t>(L::kDescending), shape.descending ? 1 : 0);
  // The two expressions share one pool, the key expression first and the FOR expression right
  // behind its terminating zero. The key NAME takes 4 + 1 = 5 bytes, so the FOR text starts at
  // place 5. The zeros come from the fresh page, and an absent FOR expression still counts as 1
  // byte.
  const std::size_t key_bytes = shape.key.size() + 1;
  put_le16_at(bytes, header + static_cast<int64_t>(L::kKeyPlace), 0);
  put_le16_at(bytes, header + static_cast<int64_t>(L::kKeyLengthInPool),
              static_cast<uint16_t>(key_bytes));
  put_le16_at(bytes, header + static_cast<int64_t>(L::kForPlace), static_cast<uint16_t>(key_bytes));
  put_le16_at(bytes, header + static_cast<int64_t>(L::kForLength),
              static_cast<uint16_t>(shape.for_expression.size() + 1));
  put_text(bytes, header + static_cast<int64_t>(L::kPool), shape.key);
  put_text(bytes, header + static_cast<int64_t>(L::kPool + key_bytes), shape.for_expression);
}

}  // namespace

std::vector<uint32_t> records_up_to(uint32_t n) {
  std::vector<uint32_t> records(n);
  // Numbers start at 1, and n = 0 gives an empty list.
  for (uint32_t i = 0; i < n; ++i) records[i] = i + 1;
  return records;
}

void put_le16_at(Bytes& bytes, int64_t offset, uint16_t value) {
  const auto at = static_cast<std::size_t>(offset);
  // at() checks the bounds, so an offset past the end throws std::out_of_range instead of writing
  // outside the buffer. The low byte goes first.
  bytes.at(at) = static_cast<uint8_t>(value);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void put_le32_at(Bytes& bytes, int64_t offset, uint32_t value) {
  const auto at = static_cast<std::size_t>(offset);
  // Low byte first: 0x01020304 is stored as 04 03 02 01.
  for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

void put_be32_at(Bytes& bytes, int64_t offset, uint32_t value) {
  const auto at = static_cast<std::size_t>(offset);
  // High byte first: 0x01020304 is stored as 01 02 03 04.
  for (std::size_t i = 0; i < 4; ++i)
    bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * (3 - i)));
}

uint32_t le32_at(const Bytes& bytes, int64_t offset) {
  const auto at = static_cast<std::size_t>(offset);
  // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t{bytes.at(at)} | uint32_t{bytes.at(at + 1)} << 8 |
         uint32_t{bytes.at(at + 2)} << 16 | uint32_t{bytes.at(at + 3)} << 24;
}

int64_t compact_leaf_entry(int64_t leaf, std::size_t i) {
  // Steps by the builder's fixed entry width, not by the width noted in the node: entry 3 lies 12
  // bytes after the first.
  return leaf + static_cast<int64_t>(layout::foxpro::kLeafEntries + i * kEntryBytes);
}

BuiltIndex build_ndx(const TagShape& shape) {
  namespace L = layout::ndx;
  BuiltIndex out;
  // Page 0 is the header, so the first leaf is page 1. The tag's header offset keeps its default
  // of 0, which is this page.
  add_page(out.bytes, L::kPage);
  const std::size_t entry = round_up4(shape.key_length + L::kEntryFixed);
  // The unit is the page size, so child pointers are page numbers. An entry holds the pointer at
  // 0, the record number at 4 and the key at 8.
  const DbaseTree tree{L::kPage, L::kEntries, entry, 0, 4, 8, static_cast<int64_t>(L::kPage)};
  BuiltTag tag = build_dbase_tree(out.bytes, tree, shape);
  Bytes& b = out.bytes;
  put_le32_at(b, L::kRoot, static_cast<uint32_t>(tag.root / static_cast<int64_t>(L::kPage)));
  // The page count includes the header and is right only after the tree is complete. For 20
  // records and 4 keys a page, the leaves are pages 1 to 5, the root is page 6 and the count is 7.
  put_le32_at(b, 4, static_cast<uint32_t>(b.size() / L::kPage));
  put_le16_at(b, L::kKeyLength, shape.key_length);
  put_le16_at(b, L::kKeysPerPage, static_cast<uint16_t>(shape.per_page));
  put_le16_at(b, L::kEntryLength, static_cast<uint16_t>(entry));
  b[L::kUnique] = shape.unique ? 1 : 0;
  put_text(b, L::kExpression, shape.key);
  out.tags.push_back(tag);
  return out;
}

BuiltIndex build_ntx(const TagShape& shape) {
  namespace L = layout::ntx;
  BuiltIndex out;
  // The reference follows the buffer object itself, so it stays usable while add_page makes the
  // buffer grow.
  Bytes& b = out.bytes;
  add_page(b, L::kPage);
  const std::size_t entry = shape.key_length + L::kEntryFixed;
  // A page starts with a 2-byte key count and a table of 2-byte entry offsets, one more than the
  // keys. With 4 keys a page the first entry lies at 2 + 2 * 5 = 12.
  const std::size_t table_end = 2 + 2 * (shape.per_page + 1);
  // Counts one entry more than the keys, for the slot that holds the last child pointer, and
  // refuses the shape before any entry is written.
  if (table_end + (shape.per_page + 1) * entry > L::kPage)
    throw std::logic_error("ntx page overfull");
  // Writes a page of `records` whose entries point down to `children`
  // (none for a leaf, else one more than the records).
  const auto page_of = [&](const std::vector<uint32_t>& records,
                           const std::vector<int64_t>& children) {
    const int64_t page = add_page(b, L::kPage);
    put_le16_at(b, page, static_cast<uint16_t>(records.size()));
    // Fills the table for every slot, used or not, so each slot has its place even on a page with
    // few records.
    for (std::size_t i = 0; i <= shape.per_page; ++i) {
      put_le16_at(b, page + 2 + static_cast<int64_t>(2 * i),
                  static_cast<uint16_t>(table_end + i * entry));
    }
    // Goes one step past the records: that last slot carries a child pointer without record or
    // key. In a leaf the pointers stay 0.
    for (std::size_t i = 0; i <= records.size(); ++i) {
      const int64_t e = page + static_cast<int64_t>(table_end + i * entry);
      if (!children.empty()) put_le32_at(b, e, static_cast<uint32_t>(children[i]));
      if (i < records.size()) {
        put_le32_at(b, e + 4, records[i]);
        put_key(b, e + 8, shape.key_length, records[i]);
      }
    }
    return page;
  };
  BuiltTag tag;
  if (shape.records.size() <= shape.per_page) {
    tag.root = page_of(shape.records, {});
    tag.leaves.push_back(tag.root);
  } else {
    // Two levels: full leaves with one record between each two in the root.
    std::vector<uint32_t> separators;
    std::vector<int64_t> leaves;
    std::size_t i = 0;
    // A separator moves up into the root and is not repeated in a leaf, unlike in the dBASE trees.
    // Seven records with 4 a page give a leaf of 1 to 4, separator 5, and a leaf of 6 and 7.
    while (i < shape.records.size()) {
      const std::size_t n = std::min(shape.per_page, shape.records.size() - i);
      leaves.push_back(page_of({shape.records.begin() + static_cast<std::ptrdiff_t>(i),
                                shape.records.begin() + static_cast<std::ptrdiff_t>(i + n)},
                               {}));
      i += n;
      if (i < shape.records.size()) separators.push_back(shape.records[i++]);
    }
    // When the records end on a separator, nothing is left to its right, yet the root needs one
    // child more than its records. Ten records with 4 a page give separators 5 and 10 but two
    // leaves, so an empty third leaf is added.
    if (separators.size() == leaves.size()) leaves.push_back(page_of({}, {}));
    // The root is the only level above the leaves, which caps the size: with 4 keys a page, 5
    // leaves of 4 and 4 separators make 24 records at most.
    if (separators.size() > shape.per_page) throw std::logic_error("ntx root overfull");
    tag.root = page_of(separators, leaves);
    tag.leaves = leaves;
    tag.interiors.push_back(tag.root);
  }
  put_le16_at(b, L::kSignature, shape.for_expression.empty() ? 6 : 7);
  put_le16_at(b, 2, 1);
  // A byte offset, as are the child pointers, where build_ndx stores page numbers.
  put_le32_at(b, L::kRoot, static_cast<uint32_t>(tag.root));
  put_le16_at(b, L::kEntryLength, static_cast<uint16_t>(entry));
  put_le16_at(b, L::kKeyLength, shape.key_length);
  put_le16_at(b, L::kKeysPerPage, static_cast<uint16_t>(shape.per_page));
  put_le16_at(b, 20, static_cast<uint16_t>(shape.per_page / 2));
  put_text(b, L::kExpression, shape.key);
  b[L::kUnique] = shape.unique ? 1 : 0;
  b[L::kDescending] = shape.descending ? 1 : 0;
  put_text(b, L::kForExpression, shape.for_expression);
  put_text(b, L::kTagName, shape.name);
  out.tags.push_back(tag);
  return out;
}

BuiltIndex build_mdx(const std::vector<TagShape>& shapes) {
  namespace L = layout::mdx;
  // A page spans two 512-byte blocks, while pointers count single blocks: a page at offset 3072 is
  // stored as 6.
  constexpr std::size_t kPageSize = 1024;
  BuiltIndex out;
  Bytes& b = out.bytes;
  add_page(b, 2048);  // the header and the tag table
  b[0] = 2;
  put_text(b, 4, "TABLE");
  put_le16_at(b, L::kPageUnits, kPageSize / 512);
  put_le16_at(b, L::kPageSize, kPageSize);
  b[24] = 1;
  b[L::kTagEntries] = 48;
  b[L::kTagEntryLength] = L::kTagEntryBytes;
  put_le16_at(b, L::kTagsInUse, static_cast<uint16_t>(shapes.size()));
  for (std::size_t t = 0; t < shapes.size(); ++t) {
    const TagShape& shape = shapes[t];
    // Each tag's header comes directly before its tree, and the next tag follows behind the tree's
    // last page.
    const int64_t header = add_page(b, L::kTagHeaderBytes);
    const std::size_t entry = round_up4(shape.key_length + L::kEntryFixed);
    // Pointer and record number share offset 0: the first four bytes of an entry are a record
    // number in a leaf and a block number in an interior page.
    const DbaseTree tree{kPageSize, L::kEntries, entry, 0, 0, 4, 512};
    BuiltTag tag = build_dbase_tree(b, tree, shape);
    tag.header = header;
    // The tag's slot in the table after the file header. The table lies within the first 2048
    // bytes, so the number of shapes has to fit there.
    const int64_t e = static_cast<int64_t>(L::kTagTable + t * L::kTagEntryBytes);
    put_le32_at(b, e + static_cast<int64_t>(L::kEntryHeader), static_cast<uint32_t>(header / 512));
    put_text(b, e + static_cast<int64_t>(L::kEntryName), shape.name);
    b[static_cast<std::size_t>(e) + 15] = 0x10;
    b[static_cast<std::size_t>(e) + 20] = 'C';
    put_le32_at(b, header + static_cast<int64_t>(L::kRoot), static_cast<uint32_t>(tag.root / 512));
    uint8_t format = 0x10;
    if (shape.descending) format = static_cast<uint8_t>(format | L::kDescendingFormat);
    if (shape.unique) format = static_cast<uint8_t>(format | L::kUniqueFormat);
    b[static_cast<std::size_t>(header) + L::kKeyFormat] = format;
    b[static_cast<std::size_t>(header) + 9] = 'C';
    put_le16_at(b, header + static_cast<int64_t>(L::kKeyLength), shape.key_length);
    put_le16_at(b, header + static_cast<int64_t>(L::kKeysPerPage),
                static_cast<uint16_t>(shape.per_page));
    put_le16_at(b, header + static_cast<int64_t>(L::kEntryLength), static_cast<uint16_t>(entry));
    b[static_cast<std::size_t>(header) + L::kUnique] = shape.unique ? 1 : 0;
    put_text(b, header + static_cast<int64_t>(L::kExpression), shape.key);
    // The flag and the text are written together; without a FOR expression both stay 0.
    if (!shape.for_expression.empty()) {
      b[static_cast<std::size_t>(header) + L::kHasFor] = 1;
      put_text(b, header + static_cast<int64_t>(L::kForExpression), shape.for_expression);
    }
    out.tags.push_back(tag);
  }
  return out;
}

BuiltIndex build_cdx(const std::vector<TagShape>& shapes) {
  namespace L = layout::foxpro;
  BuiltIndex out;
  Bytes& b = out.bytes;
  // Reserved first so that it lies at offset 0, but filled last, when the directory tree has a
  // root.
  add_page(b, L::kCompactHeaderBytes);  // the tag directory's header
  std::vector<std::string> names;
  std::vector<uint32_t> headers;
  for (const TagShape& shape : shapes) {
    const int64_t header = add_page(b, L::kCompactHeaderBytes);
    BuiltTag tag = build_foxpro_tree(b, shape, true, nullptr);
    tag.header = header;
    // Here the tag's root is known, so its header, reserved before the tree, can be filled.
    put_compact_header(b, header, shape, tag.root, L::kCompoundOption);
    out.tags.push_back(tag);
    names.push_back(shape.name);
    headers.push_back(static_cast<uint32_t>(header));
  }
  // The directory lists the tags in the order of their names.
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions instead of names, so that each name stays paired with its header offset and
  // `out.tags` keeps the caller's order. Names compare byte by byte.
  std::sort(order.begin(), order.end(),
            [&](std::size_t x, std::size_t y) { return names[x] < names[y]; });
  // The directory is itself a compact tree: its keys are the tag names and its record numbers are
  // the offsets of the tag headers. Those offsets therefore have to fit the 24 bits of a leaf
  // entry. A full leaf of 20 names takes 20 * (4 + 10) = 280 bytes.
  TagShape directory;
  directory.key = "";
  directory.key_length = 10;
  directory.per_page = 20;
  std::vector<std::string> sorted_names;
  for (const std::size_t i : order) {
    directory.records.push_back(headers[i]);
    sorted_names.push_back(names[i]);
  }
  const BuiltTag tree = build_foxpro_tree(b, directory, true, &sorted_names);
  // Kept apart from `tags`, which lists the caller's tags without the directory.
  out.directory_root = tree.root;
  put_compact_header(b, 0, directory, tree.root, static_cast<uint8_t>(L::kCompoundOption | 0x80));
  return out;
}

BuiltIndex build_idx(const TagShape& shape, bool compact) {
  namespace L = layout::foxpro;
  BuiltIndex out;
  Bytes& b = out.bytes;
  // The header sits at offset 0 in both forms but differs in size, so the first leaf's offset
  // depends on `compact`.
  add_page(b, compact ? L::kCompactHeaderBytes : L::kPlainHeaderBytes);
  BuiltTag tag = build_foxpro_tree(b, shape, compact, nullptr);
  if (compact) {
    put_compact_header(b, 0, shape, tag.root, 0);
  } else {
    put_le32_at(b, L::kRoot, static_cast<uint32_t>(tag.root));
    put_le32_at(b, 4, kNone);
    // The file's length, taken after the tree is built, since later pages would make it wrong.
    put_le32_at(b, 8, static_cast<uint32_t>(b.size()));
    put_le16_at(b, L::kKeyLength, shape.key_length);
    uint8_t options = shape.extra_options;
    if (shape.unique) options = static_cast<uint8_t>(options | L::kUniqueOption);
    if (!shape.for_expression.empty()) options = static_cast<uint8_t>(options | L::kForOption);
    b[L::kOptions] = options;
    // Here both expressions have fixed places in the header, without the pool, places and lengths
    // of the compact form.
    put_text(b, L::kPlainExpression, shape.key);
    put_text(b, L::kPlainForExpression, shape.for_expression);
  }
  out.tags.push_back(tag);
  return out;
}

}  // namespace testing_index
