// The undo file: what an in-place repair changes, kept so that the table and
// its memo file can be put back byte for byte.
//
// Name and place: the table's file name with ".undo" appended ("t.dbf" gets
// "t.dbf.undo"), in the table's own folder, whatever path names the table.
// Each repair in place adds one entry; a restore takes the newest one off,
// and the file goes when its last entry does.
//
// Every number is little-endian and unsigned; sizes and offsets have 64 bits.
//
// File header, 32 bytes:
//   offset size  what
//        0   16  magic: "HDRMEDIC UNDO" 0D 0A 1A (a copy through a text-mode
//                transfer, or a file of another kind, does not start so)
//       16    4  version: 1
//       20    4  entry count, at least 1
//       24    8  header checksum: hash64 of bytes 0 to 23, seed kHeaderSeed
//
// Then the entries, oldest first, each of:
//
// Entry header, 40 bytes:
//        0    8  mark: "UNDO" 0D 0A 1A 00
//        8    8  entry length: from the mark to the end of the entry checksum
//       16    8  when the entry was written, seconds since 1970-01-01 UTC
//       24    4  file count, 1 to kMaxFiles
//       28    4  zero
//       32    8  region count, all files together, at least 1
//
// File records, file count of them, each 64 bytes and its name:
//        0    1  role: 1 the table (found, at a restore, under the name the
//                run is given), 2 a file beside the table (found under the
//                name below, in the table's folder)
//        1    1  flags: bit 0 set when the repair creates the file (never the
//                table: a repair in place works on one that is there); the
//                other bits zero
//        2    2  name length, 1 to kMaxName: a plain file name, no folder part
//        4    4  zero
//        8    8  size before the repair (0 for a created file)
//       16    8  size after the repair, never below the size before
//       24    8  rest hash: of the file's bytes below its size before the
//                repair that lie in none of its regions (its rest), below
//       32    8  the file's region count
//       40    8  the file's region bytes: its regions' lengths added up
//       48    8  rest segments: where the first one ends
//       56    8  rest segments: the length of each one after the first, at
//                least kMinSegment; 0 when the file is one segment (and the
//                first one's end 0)
//       64    n  the name
//
// The rest hash: the file's bytes below its size before the repair fall into
// segments, the first from 0 to its end, then one of the segment length after
// another, the last cut at the size before the repair (a file that ends by
// the first one's end, or of one segment, is that one segment, empty for an
// empty file). Each segment's bytes that lie in no region are hashed
// (hash64, seed kSegmentSeed), and the rest hash is hash64 (seed kRestSeed)
// of those hashes, 8 bytes each, first segment first. The segments are the
// writer's to choose: a repair that reads the table in blocks makes each
// block a segment, so that blocks can be hashed on threads of their own.
//
// Region records, region count of them, each file's in ascending order of
// offset and never overlapping (the files' records may interleave):
//        0    4  file: its index among the file records
//        4    4  zero
//        8    8  offset in the file
//       16    8  length, at least 1; the region ends at or before the file's
//                size after the repair
//       24    o  original bytes: the region's bytes below the size before the
//                repair (o is the length, less what lies past that size)
//    24+o   8*p  piece hashes: the region is cut at every offset that is a
//                multiple of kPieceSize, and at the file's size before the
//                repair; each piece's bytes as the repair writes them are
//                hashed (seed kPieceSeed), first piece first
//
// Entry checksum, 8 bytes: hash64 (seed kEntrySeed) of the entry header and
// the file records, followed by the 8 bytes of hash64 (seed kEntrySeed) of
// all the region records. The region records are streamed out before the
// entry header is final, so their hash is taken as they go.
//
// What follows from it:
// - Every byte a repair writes lies in a region, and every byte that lies
//   past a file's size before the repair does too (a file only grows). So
//   the rest hash and the regions together tell, byte for byte, whether a
//   file is as before the repair, as after it, or somewhere between (a
//   repair or a restore cut short): each piece either holds its original
//   bytes or the bytes the repair wrote there, and a piece past the size
//   before the repair is either not there or as the repair wrote it. A
//   write torn by a crash tears at a page boundary, and pages are whole
//   pieces.
// - A restore writes each region's original bytes back, cuts the file to
//   its size before the repair and removes a file the repair created.
// - The reader trusts none of it: every length is checked against what the
//   file holds before anything is read or allocated, every entry checksum is
//   checked before any entry is used, and a name with a folder part is
//   refused, so an undo file can never send a write outside the table's
//   folder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "undo/undo_hash.h"

namespace undo_format {

constexpr std::array<unsigned char, 16> kMagic{'H', 'D', 'R', 'M', 'E', 'D', 'I', 'C', ' ',
                                               'U', 'N', 'D', 'O', 0x0D, 0x0A, 0x1A};
constexpr std::array<unsigned char, 8> kEntryMark{'U', 'N', 'D', 'O', 0x0D, 0x0A, 0x1A, 0x00};
constexpr uint32_t kVersion = 1;

constexpr std::size_t kFileHeaderSize = 32;
constexpr std::size_t kEntryHeaderSize = 40;
constexpr std::size_t kFileRecordSize = 64;
constexpr std::size_t kRegionHeaderSize = 24;
constexpr std::size_t kChecksumSize = 8;
constexpr std::size_t kHashSize = 8;

constexpr uint32_t kMaxFiles = 8;
constexpr std::size_t kMaxName = 255;
constexpr int64_t kPieceSize = 512;
// So that a file of a few GiB never has more than a few million segments.
constexpr int64_t kMinSegment = 4096;
// Offsets and sizes stay below 2^62, so that no sum of two overflows.
constexpr int64_t kMaxOffset = int64_t{1} << 62;

constexpr uint64_t kHeaderSeed = 0x48445255'4E444F31ULL;
constexpr uint64_t kEntrySeed = 0x454E5452'59434B53ULL;
constexpr uint64_t kRestSeed = 0x52455354'4F464649ULL;
constexpr uint64_t kPieceSeed = 0x50494543'45484153ULL;
constexpr uint64_t kSegmentSeed = 0x53454753'52455354ULL;

constexpr uint8_t kRoleTable = 1;
constexpr uint8_t kRoleBeside = 2;
constexpr uint8_t kFlagCreated = 0x01;

struct FileHeader {
  uint32_t version = kVersion;
  uint32_t entry_count = 0;
};

struct EntryHeader {
  uint64_t entry_length = 0;
  int64_t written_at = 0;
  uint32_t file_count = 0;
  uint64_t region_count = 0;
};

struct FileRecord {
  uint8_t role = kRoleTable;
  bool created = false;
  std::string name;
  int64_t size_before = 0;
  int64_t size_after = 0;
  uint64_t rest_hash = 0;
  uint64_t region_count = 0;
  uint64_t region_bytes = 0;
  int64_t first_segment_end = 0;
  int64_t segment_length = 0;  // 0: one segment
};

struct RegionHeader {
  uint32_t file = 0;
  int64_t offset = 0;
  int64_t length = 0;
};

// Why bytes do not decode.
enum class Flaw : uint8_t {
  kNone = 0,
  kForeign,     // no undo file magic
  kLaterVersion,  // an undo file of a later version
  kDamaged,     // a checksum, a mark or a value out of its range
};

std::array<unsigned char, kFileHeaderSize> encode_file_header(const FileHeader& header);
Flaw decode_file_header(const unsigned char* bytes, std::size_t n, FileHeader& header);

std::array<unsigned char, kEntryHeaderSize> encode_entry_header(const EntryHeader& header);
// The mark and the plain ranges (file count, zero fields); the lengths
// against the file are the reader's to check.
Flaw decode_entry_header(const unsigned char* bytes, std::size_t n, EntryHeader& header);

// The fixed part; the name follows it.
std::array<unsigned char, kFileRecordSize> encode_file_record(const FileRecord& record);
// The fixed part: the name's length comes back in `name_length`, the name is
// the caller's to read and check (valid_name).
Flaw decode_file_record(const unsigned char* bytes, std::size_t n, FileRecord& record,
                        std::size_t& name_length);

std::array<unsigned char, kRegionHeaderSize> encode_region_header(const RegionHeader& header);
Flaw decode_region_header(const unsigned char* bytes, std::size_t n, RegionHeader& header);

// A plain file name: 1 to kMaxName bytes, no separator (slash, backslash,
// colon), no control byte, not "." or "..".
bool valid_name(const std::string& name);

// The rest hash of a file (see above) from its rest bytes as they come, in
// file order: a writer feeds them as it reads the file, a restore as it reads
// it back. A segment may also be hashed elsewhere (hash64, seed kSegmentSeed,
// of its bytes outside the regions) and handed over whole.
class RestHash {
 public:
  // The file's size before the repair and its segments, as the file record
  // holds them (checked by valid_segments).
  RestHash(int64_t size_before, int64_t first_segment_end, int64_t segment_length);

  // `n` rest bytes at `offset`, at or past where the last ones ended; the
  // bytes between (regions) are left out. False, and nothing taken, for
  // bytes before the last ones or past the size before the repair.
  bool add(int64_t offset, const void* bytes, std::size_t n);
  // The segment [start, end) hashed elsewhere: the next one, none of its
  // bytes added. False, and nothing taken, for any other.
  bool add_segment(int64_t start, int64_t end, uint64_t segment_hash);
  // Where the segment the next bytes go to begins and ends.
  int64_t segment_start() const { return start_; }
  int64_t segment_end() const { return end_; }

  // The rest hash, every segment after the last bytes taken as it stands.
  uint64_t digest() const;

 private:
  void next_segment();

  int64_t size_;
  int64_t first_end_;
  int64_t length_;
  int64_t start_ = 0;
  int64_t end_ = 0;
  int64_t at_ = 0;        // the next byte to come lies at or past this
  bool touched_ = false;  // bytes of the current segment were added
  bool done_ = false;     // the last segment was handed over whole
  Hash64 outer_{kRestSeed};
  Hash64 segment_{kSegmentSeed};
};

// Whether a file of `size_before` bytes can have these segments.
bool valid_segments(int64_t size_before, int64_t first_segment_end, int64_t segment_length);

// How many of a region's bytes lie below `size_before`: the original bytes
// stored for it.
int64_t original_length(int64_t offset, int64_t length, int64_t size_before);

// How many pieces the region [offset, offset + length) of a file whose size
// before the repair was `size_before` is cut into.
int64_t piece_count(int64_t offset, int64_t length, int64_t size_before);

// Where the piece that starts at `at` inside a region ending at `end` ends.
int64_t piece_end(int64_t at, int64_t end, int64_t size_before);

}  // namespace undo_format
