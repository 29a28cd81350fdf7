// The geometry of a table file: where its header really ends, where its
// records start, how long they are and how many the file holds, worked out
// from the bytes rather than taken from the header's own numbers.
//
// A dBASE III/IV header is a 32-byte prefix, 32-byte field descriptors from
// offset 32, and a 0x0D terminator; the records follow it (Visual FoxPro puts
// a 263-byte backlink between the terminator and the first record), then one
// 0x1A end-of-file byte. A dBASE II header is always 521 bytes: an 8-byte
// prefix and 32 slots of 16 bytes.
//
// Judging reads only what it is given: the header bytes (the table's own, or
// a healthy twin's), the file size, and the bytes a DbfByteReader hands it
// from the table's file. All of them are untrusted; no read goes past what
// the reader gives back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// Reads up to `count` bytes at `offset` of the table's file into `out`; gives
// how many it read (fewer at the end of the file or on an error).
using DbfByteReader = std::function<std::size_t(int64_t offset, uint8_t* out, std::size_t count)>;

// Bytes of the header's file the judge needs at most: a 32-byte prefix, 1024
// descriptors, the terminator and the Visual FoxPro backlink.
constexpr std::size_t kGeometryHeaderBytes = 32 + 32 * 1024 + 1 + 263;

// Why the stated header would make a run read its records from the wrong place.
enum class Misplacement : uint8_t {
  kNone,
  kHeaderInsideDescriptors,  // the stated header length ends inside the descriptors
  kRecordsElsewhere,         // deletion flags sit on blank or '*' at another record start
  kRecordLength,             // the file size fits 1 + the field lengths, not the stored length
  kHeaderBeyondFile,         // the stated header length lies beyond the end of the file
};

struct DbfGeometry {
  // False for a header whose layout is not read here (dBASE 7), or when there
  // are no header bytes at all; nothing else is then filled in.
  bool judged = false;
  uint8_t version = 0;  // the version in effect: forced, or the header's own byte

  // As the header states them.
  uint16_t stated_header_length = 0;
  uint16_t stated_record_length = 0;
  uint32_t stated_record_count = 0;

  // The descriptors: slots from the first one up to the terminator, or up to
  // the first slot that is no plausible descriptor.
  uint32_t descriptors_end = 0;  // offset of the terminator (or of where it belongs)
  int16_t field_count = 0;
  int terminator = -1;          // the byte at descriptors_end; -1 beyond the header bytes
  bool no_descriptors = false;  // not one descriptor and no terminator: a header beyond reading
  // Slots without a descriptor's name stand before a terminator inside the
  // stated header: descriptors overwritten, whose fields cannot be known.
  bool damaged_descriptors = false;
  uint32_t field_record_length = 1;  // 1 + the field lengths

  // Where the records start and how long each one is, as far as the file
  // bears them out; the stated values unless the file says otherwise.
  uint32_t records_start = 0;
  uint16_t record_length = 0;
  Misplacement misplaced = Misplacement::kNone;
};

// What the file holds from `records_start` on, in records of `record_length`.
struct DbfRecordSpan {
  uint32_t record_count =
      0;                    // the records before the end-of-file byte, a partial last one included
  int64_t eof_offset = -1;  // where the end-of-file byte stands; -1 when the file has none
  uint32_t partial_bytes = 0;  // bytes of a last record the file ends inside; 0 when none
  int64_t bytes_after_eof = 0;
};

// Whether the 32 bytes at `slot` are a plausible descriptor of the III/IV
// layout: a printable name of 1 to 10 characters ended by a zero byte, a
// known type letter, and a length above 0.
bool dbf_plausible_descriptor(const uint8_t* slot);

// Judges the layout. `header` holds the first bytes of the header's file (at
// most kGeometryHeaderBytes are looked at); `forced_version` non-zero reads it
// in that version's layout. `file_size` and `read` are the table's file.
DbfGeometry dbf_judge_geometry(std::span<const uint8_t> header, uint8_t forced_version,
                               int64_t file_size, const DbfByteReader& read);

// Counts the records: the end-of-file byte is the 0x1A where `stated_count`
// records end when one stands there, else the last 0x1A at a record boundary
// (a 0x1A in a deletion flag before it is a damaged flag, but records of
// nothing but 0x1A right before it are padding, not records); without one,
// every record up to the end of the file, a partial last one included.
DbfRecordSpan dbf_count_records(uint32_t records_start, uint16_t record_length,
                                uint32_t stated_count, int64_t file_size,
                                const DbfByteReader& read);

// A record that holds nothing but zero bytes, deletion flag included: a block
// the disk or a copy lost, not a record anybody wrote.
bool dbf_is_zero_record(const uint8_t* record, std::size_t length);
