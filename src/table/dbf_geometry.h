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
// When the header's own numbers explain the file (the stated count of
// records of the stated length from the stated header length ends where the
// file or its end-of-file byte does, and the deletion flags there are
// mostly blank or '*'), they stand. Otherwise the judge weighs every
// explanation it has: where the records may start (the stated header
// length; after the terminator; after the terminator and the 263-byte
// backlink, the terminator counted in it or not), how long they may be (as
// stated; 1 + the field lengths, with or without the long character
// convention; the stride at which the deletion flags stand; the length at
// which the stated count of records ends at the file's end or its final
// end-of-file byte, as a header of an older version of the table, a field
// fewer, states a shorter one), and whether
// the file passed through a text-mode transfer (dbf_text_view.h); and, a
// few zero pad bytes after the terminator, the start from which the stated
// count of records ends at the file's end or its final end-of-file byte (a
// header length that slipped past such a pad byte). Each
// candidate gets a score out of 100 from records sampled over the whole
// file:
//
//   40  deletion flags on blank or '*'
//   30  field values that fit their type (numbers of digits, blanks, sign
//       and point; dates or blanks; logicals of TtFfYyNn? or blank;
//       character fields of text; memo pointers of digits or blanks)
//   20  the size equation: the records end at the file's end or at an
//       end-of-file byte (or at a second table's header)
//   10  an end-of-file byte (or a second table) where the records end
//
// The judge acts only on a candidate that scores at least kJudgeMinScore,
// whose records end where the file or an end-of-file byte does or have all
// but one in twenty of their sampled flags on blank or '*' (in text full of
// blanks a flag falls on a blank by chance often), and that beats every
// other by at least kJudgeMargin points; a text-mode transfer that makes
// the header's own numbers explain the file read through it comes first.
// Otherwise it refuses, and names what it saw.
//
// Judging reads only what it is given: the header bytes (the table's own, or
// a healthy twin's), the file size, and the bytes a DbfByteReader hands it
// from the table's file. All of them are untrusted; no read goes past what
// the reader gives back, and the sampling reads a bounded number of bytes
// whatever the size of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Reads up to `count` bytes at `offset` of the table's file into `out`; gives
// how many it read (fewer at the end of the file or on an error).
using DbfByteReader = std::function<std::size_t(int64_t offset, uint8_t* out, std::size_t count)>;

class DbfTextView;

// Bytes of the header's file the judge needs at most: a 32-byte prefix, 1024
// descriptors, the terminator and the Visual FoxPro backlink.
constexpr std::size_t kGeometryHeaderBytes = 32 + 32 * 1024 + 1 + 263;

// The least score a candidate needs to be acted on, and how far it must lead
// every other candidate, out of 100.
constexpr int kJudgeMinScore = 50;
constexpr int kJudgeMargin = 20;

// How the file's bytes are read.
enum class DbfTransfer : uint8_t {
  kNone,      // as they stand
  kLfToCrLf,  // a text-mode transfer made every 0x0A 0x0D 0x0A: undone
  kCrLfToLf,  // a text-mode transfer made every 0x0D 0x0A 0x0A: undone
};

// Why the stated header would make a run read its records from the wrong place.
enum class Misplacement : uint8_t {
  kNone,
  kHeaderInsideDescriptors,  // the stated header length ends inside the descriptors
  kRecordsElsewhere,         // deletion flags sit on blank or '*' at another record start
  kRecordLength,             // the file size fits 1 + the field lengths, not the stored length
  kHeaderBeyondFile,         // the stated header length lies beyond the end of the file
  kTextTransfer,             // the file passed through a text-mode transfer
};

// Where a candidate's records start, and where its record length comes from.
enum class StartFrom : uint8_t {
  kStated,                  // the header length
  kAfterTerminator,         // right after the terminator
  kAfterBacklink,           // after the terminator and a 263-byte backlink
  kBacklinkWithTerminator,  // 263 bytes from the terminator, the terminator counted in
  kAfterDescriptors,        // no terminator: right after the last descriptor
  kCountToEnd,              // after a few pad bytes: the stated count ends at the file's end
};
enum class LengthFrom : uint8_t {
  kStated,      // the header's record length
  kFields,      // 1 + the field lengths
  kLongFields,  // the same, a character field's decimal byte the high byte of its length
  kStride,      // the stride at which the first records' deletion flags stand
  kCountToEnd,  // the length at which the stated count ends at the file's end
};

// One explanation of the file, and how well it explains it.
struct DbfCandidate {
  DbfTransfer transfer = DbfTransfer::kNone;
  uint32_t start = 0;
  uint16_t length = 0;
  StartFrom start_from = StartFrom::kStated;
  LengthFrom length_from = LengthFrom::kStated;
  uint32_t flags_good = 0;  // of the sampled records' deletion flags
  uint32_t flags_seen = 0;
  uint32_t values_good = 0;  // of the sampled field values that can be judged
  uint32_t values_seen = 0;
  bool size_fits = false;
  bool end_marked = false;
  int score = 0;  // out of 100
};

// Why the judge works out no header.
enum class DbfRefusal : uint8_t {
  kNone,
  kNoDescriptors,       // not one descriptor and no terminator
  kCutInHeader,         // the file ends inside the header
  kDamagedDescriptors,  // slots that are no descriptor stand among the descriptors
  kUnexplained,         // no candidate explains the file clearly better than every other
  kFieldsShort,         // the records are longer than the fields, which the header agrees with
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
  // Slots without a descriptor's name stand among the descriptors, before a
  // terminator or before slots that still read as descriptors: descriptors
  // overwritten, whose fields cannot be known. The first and last of them,
  // numbered from 1, and whether they hold nothing but zero bytes.
  bool damaged_descriptors = false;
  int16_t damaged_first = 0;
  int16_t damaged_last = 0;
  bool damaged_zeroed = false;
  bool cut_in_header = false;        // the file ends before the header does
  uint32_t field_record_length = 1;  // 1 + the field lengths

  // Where the records start and how long each one is, as far as the file
  // bears them out; the stated values unless the file says otherwise.
  uint32_t records_start = 0;
  uint16_t record_length = 0;
  Misplacement misplaced = Misplacement::kNone;
  // How the records are read: with a text-mode transfer undone, and how many
  // places it touched.
  DbfTransfer transfer = DbfTransfer::kNone;
  std::size_t transfer_places = 0;

  // Whether the header's own numbers explain the file: then nothing was weighed.
  bool consistent = false;
  // The candidates weighed, the best first; `chosen` indexes the one acted
  // on, -1 when the judge refuses (or weighed nothing).
  std::vector<DbfCandidate> candidates;
  int chosen = -1;
  DbfRefusal refusal = DbfRefusal::kNone;
};

// What the file holds from `records_start` on, in records of `record_length`.
struct DbfRecordSpan {
  // The records before the end-of-file byte, a partial last one included:
  // more than a header's 32 bits can count in a large enough file.
  int64_t record_count = 0;
  int64_t eof_offset = -1;  // where the end-of-file byte stands; -1 when the file has none
  uint32_t partial_bytes = 0;  // bytes of a last record the file ends inside; 0 when none
  // Without an end-of-file byte: bytes after the last whole record that do
  // not begin with a deletion flag, no record but other data; 0 when none.
  uint32_t other_bytes = 0;
  int64_t bytes_after_eof = 0;
  // The end-of-file byte stands where the stated count ends, and records
  // that fit the lattice follow it (the count too small, the next record's
  // flag a damaged 0x1A): a count from the file's size takes them in rightly.
  bool records_after_eof = false;
  // A second table's header at a record boundary, or right after the
  // end-of-file byte: where it starts and its version byte; -1 when none.
  int64_t joined_offset = -1;
  uint8_t joined_version = 0;
};

// Whether the 32 bytes at `slot` are a plausible descriptor of the III/IV
// layout: a printable name of 1 to 10 characters ended by a zero byte, a
// known type letter, and a length above 0.
bool dbf_plausible_descriptor(const uint8_t* slot);

// Judges the layout. `header` holds the first bytes of the header's file (at
// most kGeometryHeaderBytes are looked at); `forced_version` non-zero reads it
// in that version's layout. `file_size` and `read` are the table's file.
// With `view` (never for a header from a twin's file) the judge also weighs
// the file read with a text-mode transfer undone, each way the whole file
// agrees with; when such a candidate is chosen, `*view` holds the view the
// records are to be read through (the geometry's numbers are then those of
// the view), else it is left empty.
DbfGeometry dbf_judge_geometry(std::span<const uint8_t> header, uint8_t forced_version,
                               int64_t file_size, const DbfByteReader& read,
                               std::shared_ptr<const DbfTextView>* view = nullptr);

// How a healthy twin's header (/H) fits the table's file: the records of
// the twin's length from the twin's header length, as many whole ones as
// the file holds, sampled as a candidate of the judge is. A twin of another
// structure (a field more or fewer) puts the flags inside other records'
// bytes, and values under fields of other types.
struct DbfTwinFit {
  uint32_t start = 0;
  uint16_t length = 0;
  uint32_t flags_good = 0;
  uint32_t flags_seen = 0;
  uint32_t values_good = 0;
  uint32_t values_seen = 0;
  // Most sampled flags are blank or '*', and most judged values fit their
  // fields (a table of no records fits any twin).
  bool fits = true;
};
DbfTwinFit dbf_twin_fit(std::span<const uint8_t> twin_header, uint8_t version, int64_t file_size,
                        const DbfByteReader& read);
// "the twin's header does not fit the table: its records of 31 bytes from
// offset 129 put 1 of 7 deletion flags on blank or '*', ..."
std::string dbf_twin_fit_text(const DbfTwinFit& fit);

// Counts the records: the end-of-file byte is the 0x1A where `stated_count`
// records end when one stands there, else the last 0x1A at a record boundary
// after which no records follow that fit the lattice (before it, a 0x1A in a
// deletion flag is a damaged flag; records of nothing but 0x1A right before
// it are padding, not records); without one, every record up to the end of
// the file, a partial last one included. A second table's header at a
// record boundary ends the records there: nothing is counted across it.
// Bytes after the last whole record that do not begin with a deletion flag
// are no partial record (other_bytes).
DbfRecordSpan dbf_count_records(uint32_t records_start, uint16_t record_length,
                                uint32_t stated_count, int64_t file_size,
                                const DbfByteReader& read);

// A record that holds nothing but zero bytes, deletion flag included: a block
// the disk or a copy lost, not a record anybody wrote.
bool dbf_is_zero_record(const uint8_t* record, std::size_t length);

// Whether a table's header starts at `offset`: a version byte of the III/IV
// layout, plausible descriptors ended by a terminator, and a header length
// and record length that agree with them.
bool dbf_table_header_at(const DbfByteReader& read, int64_t offset, int64_t file_size);

// "records from offset 161, 39 bytes long" and how the candidate scored,
// for the header check's list of what the judge weighed.
std::string dbf_candidate_text(const DbfCandidate& candidate);
