// Builds small index files for tests, of every kind the index room reads,
// from the layouts in src/index/index_layout.h: trees of several levels
// (pages that hold only a few keys), whose page offsets the builder hands
// back so that a test can damage one page exactly. Keys are filler: the
// judge never compares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/table_layout.h"  // Bytes

namespace testing_index {

using testing_dbf::Bytes;

// One tag (or the single index of an .ndx, .ntx, .idx).
struct TagShape {
  std::string name = "TAG1";
  std::string key = "NAME";
  std::string for_expression;
  uint16_t key_length = 8;
  std::vector<uint32_t> records;  // one key per record number, in key order
  std::size_t per_page = 4;       // keys a page holds: few, for trees of several levels
  bool unique = false;
  bool descending = false;
  uint8_t extra_options = 0;  // FoxPro option bits beside compact, compound, unique, FOR
  uint8_t signature = 1;      // FoxPro tag header's signature byte
};

struct BuiltTag {
  int64_t header = 0;              // offset of the tag's header
  int64_t root = 0;                // offset of its root page
  std::vector<int64_t> leaves;     // offsets of its leaf pages, left to right
  std::vector<int64_t> interiors;  // offsets of its interior pages, bottom level first
};

struct BuiltIndex {
  Bytes bytes;
  std::vector<BuiltTag> tags;
  int64_t directory_root = -1;  // .cdx: the tag directory's root node
};

// Records 1 to n.
std::vector<uint32_t> records_up_to(uint32_t n);

BuiltIndex build_ndx(const TagShape& tag);
BuiltIndex build_ntx(const TagShape& tag);
BuiltIndex build_mdx(const std::vector<TagShape>& tags);
BuiltIndex build_cdx(const std::vector<TagShape>& tags);
BuiltIndex build_idx(const TagShape& tag, bool compact);

// Little- and big-endian stores into built bytes.
void put_le16_at(Bytes& bytes, int64_t offset, uint16_t value);
void put_le32_at(Bytes& bytes, int64_t offset, uint32_t value);
void put_be32_at(Bytes& bytes, int64_t offset, uint32_t value);
uint32_t le32_at(const Bytes& bytes, int64_t offset);

// Where, in a compact FoxPro leaf the builder wrote, entry `i` keeps its
// record number (the builder's entries: 4 bytes, the record number in the
// low 24 bits).
int64_t compact_leaf_entry(int64_t leaf, std::size_t i);

}  // namespace testing_index
