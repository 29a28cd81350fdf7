// On-disk layouts of the index files kept beside a table, as this program
// reads them: what is read, where, and what is left alone. Nothing here is
// ever written; the judge (index_file.h) reads these files only.
//
// Every index is a tree of fixed-size pages over the table's records: the
// leaves hold one entry per indexed record (a key and the record's number),
// the pages above them point down. The judge follows the pointers from the
// root, so that it reads only the pages the tree reaches, each once; it never
// compares or decodes keys (the order of keys is not judged: that needs the
// key expression evaluated against the records).
//
// Numbers are little-endian unless stated; "offset" is a byte offset in the
// index file, "block" a page number to be multiplied by a stated unit.
//
// dBASE III .ndx (one index per file). Pages of 512 bytes; block n starts at
// n * 512, block 0 being the header.
//   Header:  0  4  root block
//            4  4  blocks in the file (not read: pointers are held against
//                  the file's own size)
//           12  2  key length
//           14  2  keys per page, the most a page holds
//           16  2  key type: 0 character, 1 numeric or date (8-byte double)
//           18  2  entry length: key length + 8, rounded up to 4 by most writers
//           23  1  unique flag (non-zero: unique)
//           24  .. key expression, NUL-terminated, to the end of the page
//   Page:    0  4  key count
//            4  .. entries of the entry length: 4 the block below (0 in a
//                  leaf), 4 the record number (read in leaves only: interior
//                  entries hold zero or leftovers), then the key. An interior
//                  page has key count + 1 pointers, the last entry holding
//                  its pointer alone. A page whose first pointer is 0 is a
//                  leaf.
//
// Clipper .ntx (one index per file). Pages of 1024 bytes, the header being
// page 0; pointers are offsets of pages (with Harbour's flag 0x0200, page
// numbers to be multiplied by 1024).
//   Header:  0  2  signature: 3 or 6, with 0x0001 when a FOR condition is
//                  stored; Harbour adds 0x0008 (partial), 0x0020 (custom),
//                  0x0040, 0x0080, 0x0100, 0x0200 (page numbers), 0x0400,
//                  and 0x8000 for its compound files, which are not read
//            2  2  index version (an update counter, not read)
//            4  4  root page
//            8  4  first free page (not read)
//           12  2  entry length: key length + 8
//           14  2  key length
//           16  2  key decimals (not read)
//           18  2  keys per page, the most a page holds
//           20  2  half page (not read)
//           22 256 key expression, NUL-terminated
//          278  1  unique flag
//          280  1  descending flag
//          282 256 FOR expression, NUL-terminated
//          538 12  tag name (Clipper 5.3 and later, Harbour), NUL-terminated
//          550  1  custom flag (Harbour)
//   Page:    0  2  key count
//            2  .. keys per page + 1 two-byte offsets, within the page, of the
//                  entries; entry i < key count: 4 the page below (0 in a
//                  leaf), 4 the record number, then the key; entry key count
//                  holds the last pointer alone. Every entry, interior ones
//                  too, stands for one record: a B-tree, not a B+-tree, so
//                  every page's keys are counted and every entry's record
//                  number judged.
//
// dBASE IV .mdx (up to 47 tags in one file). The file is cut into 512-byte
// units; a page is one or more of them, and pointers are unit numbers
// (offset = unit * 512).
//   Header:  0  1  version (2)
//            1  3  creation date; 4 16 the table's name (neither read)
//           20  2  units per page
//           22  2  page size in bytes (1024 by default; a multiple of 512,
//                  at most 32 units)
//           24  1  production flag (not read: the table's byte 28 decides)
//           25  1  tag entries the tag table has room for (48)
//           26  1  tag entry length (32)
//           28  2  tags in use
//           32  .. page count, free list and dates (not read)
//   Tag table at 544, one 32-byte entry per tag in use:
//            0  4  unit of the tag's header
//            4 11  tag name, NUL-padded
//           15  1  key format; the rest of the entry (the tree of tag names,
//                  the key type) is not read
//   Tag header (1024 bytes at its unit):
//            0  4  unit of the root page
//            8  1  key format: 0x08 descending, 0x40 unique
//            9  1  key type ('C', 'N', 'D'; not read)
//           12  2  key length
//           14  2  keys per page, the most a page holds
//           18  2  entry length: key length + 4, rounded up to 4
//           23  1  unique flag
//           24 221 key expression, NUL-terminated
//          245  1  non-zero: a FOR condition is stored
//          762 .. FOR expression, NUL-terminated, to the end of the header
//   Page:    0  4  key count
//            4  4  (not read)
//            8  .. entries of the entry length: 4 a unit (interior) or a
//                  record number (leaf), then the key. An interior page holds
//                  key count + 1 pointers, the last after the last key; a
//                  leaf holds zero there (or has no room for it), which is
//                  how the two are told apart.
//
// FoxPro compact .idx and compound .cdx (.dcx for a database container).
// Pages ("nodes") of 512 bytes at offsets that are multiples of 512;
// pointers are offsets, -1 (0xFFFFFFFF) for none.
//   Tag header (1024 bytes; a compact .idx is one such header and its tree):
//            0  4  root node
//            4  4  free node list (not read)
//           12  2  key length
//           14  1  options: 0x01 unique, 0x08 FOR condition, 0x20 compact,
//                  0x40 compound, 0x80 the compound file's tag directory;
//                  0x02 and 0x04 are Visual FoxPro's marks of a nullable key
//                  and of a candidate key on its tables, and on others the
//                  partial (WHILE) and custom marks of Clipper-style writers
//           15  1  signature; 5 with a key length of 1 is Visual FoxPro 9's
//                  binary index, whose leaves are bitmaps: not read
//          502  2  descending flag
//          504  2  FOR expression's place in the pool, 506 2 its length
//          508  2  key expression's place in the pool, 510 2 its length
//          512 512 expression pool, NUL-terminated texts
//   A .cdx begins with such a header whose tree is the tag directory: its
//   leaves' keys are the tag names (the key length, 10, is a name's), and
//   their "record numbers" the offsets of the tags' headers.
//   Node:    0  2  attributes: 0x01 root, 0x02 leaf (other bits not read)
//            2  2  key count
//            4  4  left sibling, 8 4 right sibling (checked to lie in the file)
//   Interior node, from 12: key count entries of key length + 8 bytes: the
//            key, the record number of its last key (big-endian, not read)
//            and the node below (big-endian).
//   Leaf node (compact), from 12:
//           12  2  free bytes
//           14  4  record number mask, 18 1 duplicate count mask,
//           19  1  trailing count mask
//           20  1  bits of the record number, 21 1 of the duplicate count,
//           22  1  of the trailing count
//           23  1  bytes of each key's entry (record number, duplicate and
//                  trailing counts packed from the low bits up)
//           24  .. key count entries of that size; the keys' own bytes
//                  (key length less the bytes shared with the key before and
//                  the trailing blanks) stacked from the node's end down.
//                  The masks must be the bit counts' masks, entries and key
//                  bytes must fit the 488 bytes, and a leaf's first key can
//                  share nothing.
//
// FoxPro and FoxBASE non-compact .idx (options without 0x20). A 512-byte
// header and 512-byte nodes; pointers are offsets.
//   Header:  0  4  root node, 4 4 free list (not read), 8 4 end of file (not
//                  read), 12 2 key length, 14 1 options (0x01 unique, 0x08
//                  FOR condition), 15 1 signature (not read), 16 220 key
//                  expression, 236 220 FOR expression
//   Node:    0  2  attributes (0x02 leaf), 2 2 key count, 4 4 left and 8 4
//                  right sibling, then from 12 key count entries of key
//                  length + 4 bytes: the key and a big-endian record number
//                  (leaf) or node below (interior).
#pragma once

#include <cstddef>
#include <cstdint>

namespace index_layout {

// The unit every page map counts in: the smallest page of any kind.
constexpr int64_t kUnit = 512;

// No tree this program reads is deeper: even two keys a page reach 2^64
// records long before. A walk that goes deeper follows a loop.
constexpr int kMaxDepth = 64;

namespace ndx {
constexpr std::size_t kPage = 512;
constexpr std::size_t kRoot = 0;
constexpr std::size_t kKeyLength = 12;
constexpr std::size_t kKeysPerPage = 14;
constexpr std::size_t kKeyType = 16;
constexpr std::size_t kEntryLength = 18;
constexpr std::size_t kUnique = 23;
constexpr std::size_t kExpression = 24;
constexpr std::size_t kEntries = 4;     // in a page, after the key count
constexpr std::size_t kEntryFixed = 8;  // pointer and record number
}  // namespace ndx

namespace ntx {
constexpr std::size_t kPage = 1024;
constexpr std::size_t kSignature = 0;
constexpr std::size_t kRoot = 4;
constexpr std::size_t kEntryLength = 12;
constexpr std::size_t kKeyLength = 14;
constexpr std::size_t kKeysPerPage = 18;
constexpr std::size_t kExpression = 22;
constexpr std::size_t kExpressionBytes = 256;
constexpr std::size_t kUnique = 278;
constexpr std::size_t kDescending = 280;
constexpr std::size_t kForExpression = 282;
constexpr std::size_t kTagName = 538;
constexpr std::size_t kTagNameBytes = 12;
constexpr std::size_t kCustom = 550;
constexpr std::size_t kHeaderBytes = 551;  // the fields read
constexpr std::size_t kEntryFixed = 8;
constexpr std::size_t kMaxKeyLength = 256;
constexpr uint16_t kForFlag = 0x0001;
constexpr uint16_t kPartialFlag = 0x0008;
constexpr uint16_t kCustomFlag = 0x0020;
constexpr uint16_t kPageNumbersFlag = 0x0200;
constexpr uint16_t kCompoundFlag = 0x8000;
constexpr uint16_t kKnownFlags = 0x87FF;
}  // namespace ntx

namespace mdx {
constexpr std::size_t kPageUnits = 20;
constexpr std::size_t kPageSize = 22;
constexpr std::size_t kTagEntries = 25;
constexpr std::size_t kTagEntryLength = 26;
constexpr std::size_t kTagsInUse = 28;
constexpr std::size_t kTagTable = 544;
constexpr std::size_t kTagEntryBytes = 32;
constexpr std::size_t kMaxTags = 47;
constexpr std::size_t kMaxPageUnits = 32;
// In a tag table entry.
constexpr std::size_t kEntryHeader = 0;
constexpr std::size_t kEntryName = 4;
constexpr std::size_t kEntryNameBytes = 11;
// In a tag header.
constexpr std::size_t kTagHeaderBytes = 1024;
constexpr std::size_t kRoot = 0;
constexpr std::size_t kKeyFormat = 8;
constexpr std::size_t kKeyLength = 12;
constexpr std::size_t kKeysPerPage = 14;
constexpr std::size_t kEntryLength = 18;
constexpr std::size_t kUnique = 23;
constexpr std::size_t kExpression = 24;
constexpr std::size_t kExpressionBytes = 221;
constexpr std::size_t kHasFor = 245;
constexpr std::size_t kForExpression = 762;
constexpr uint8_t kDescendingFormat = 0x08;
constexpr uint8_t kUniqueFormat = 0x40;
// In a page.
constexpr std::size_t kEntries = 8;
constexpr std::size_t kEntryFixed = 4;
}  // namespace mdx

namespace foxpro {
constexpr std::size_t kNode = 512;
constexpr std::size_t kCompactHeaderBytes = 1024;
constexpr std::size_t kPlainHeaderBytes = 512;
constexpr uint32_t kNone = 0xFFFFFFFF;
// Header.
constexpr std::size_t kRoot = 0;
constexpr std::size_t kKeyLength = 12;
constexpr std::size_t kOptions = 14;
constexpr std::size_t kSignature = 15;
constexpr std::size_t kDescending = 502;
constexpr std::size_t kForPlace = 504;
constexpr std::size_t kForLength = 506;
constexpr std::size_t kKeyPlace = 508;
constexpr std::size_t kKeyLengthInPool = 510;
constexpr std::size_t kPool = 512;
constexpr std::size_t kPoolBytes = 512;
constexpr std::size_t kPlainExpression = 16;
constexpr std::size_t kPlainExpressionBytes = 220;
constexpr std::size_t kPlainForExpression = 236;
constexpr uint8_t kUniqueOption = 0x01;
constexpr uint8_t kNullableOrPartialOption = 0x02;
constexpr uint8_t kCandidateOrCustomOption = 0x04;
constexpr uint8_t kForOption = 0x08;
constexpr uint8_t kCompactOption = 0x20;
constexpr uint8_t kCompoundOption = 0x40;
constexpr uint8_t kBinarySignature = 0x05;
constexpr uint16_t kBinaryKeyLength = 1;
constexpr std::size_t kMaxKeyLength = 240;
// Node.
constexpr std::size_t kAttributes = 0;
constexpr std::size_t kKeyCount = 2;
constexpr std::size_t kLeft = 4;
constexpr std::size_t kRight = 8;
constexpr uint16_t kLeafAttribute = 0x02;
constexpr std::size_t kInteriorEntries = 12;
constexpr std::size_t kInteriorFixed = 8;  // record number and node below
constexpr std::size_t kPlainFixed = 4;     // record number or node below
constexpr std::size_t kFreeBytes = 12;
constexpr std::size_t kRecordMask = 14;
constexpr std::size_t kDuplicateMask = 18;
constexpr std::size_t kTrailingMask = 19;
constexpr std::size_t kRecordBits = 20;
constexpr std::size_t kDuplicateBits = 21;
constexpr std::size_t kTrailingBits = 22;
constexpr std::size_t kEntryBytes = 23;
constexpr std::size_t kLeafEntries = 24;
constexpr std::size_t kLeafSpace = kNode - kLeafEntries;  // 488
}  // namespace foxpro

}  // namespace index_layout
