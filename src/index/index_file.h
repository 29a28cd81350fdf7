// Index files of a table: found beside it, read untrusted, and judged against
// the table without evaluating key expressions. The layouts are in
// index_layout.h.
//
// What is judged, per index file and tag: the header's own values in range
// (page size, root, key length, entry length, keys per page, tag count);
// every page the tree reaches lies inside the file, on a page boundary, and
// is reached once (a loop, or a page two trees or two parents share, is
// damage); the record numbers in the leaves lie between 1 and the table's
// count, each once; and the number of keys against the number of records.
// More keys than records is damage. Fewer is damage unless the tag may leave
// records out: a unique tag, a FOR condition, or a writer's partial or custom
// mark. A FOR condition that is the deletion flag alone (.NOT.DELETED(),
// DELETED()) is the one condition judged exactly, when the table's count of
// deleted records is known. What is not judged: the order of the keys, and
// whether each key is the one its record gives (both need the key expression
// evaluated); tags of a kind not read (Visual FoxPro 9's binary index,
// Harbour's compound .ntx) are reported as such.
//
// Nothing here writes a file, prints, or knows a switch: results are plain
// data for the run to report. Work is bounded whatever the files hold: each
// page is read at most once, the walk is iterative and depth-limited, and no
// allocation is sized by a number read from a file without a cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class IndexKind : uint8_t {
  kNdx,  // dBASE III
  kNtx,  // Clipper
  kMdx,  // dBASE IV multiple index
  kCdx,  // FoxPro compound index (.cdx, and .dcx beside a database container)
  kIdx,  // FoxPro single index, compact or not
};

// The kind a file's extension names (.ndx, .ntx, .mdx, .cdx, .dcx, .idx, in
// any letter case); none for any other name.
std::optional<IndexKind> index_kind_of_name(const std::string& file);

enum class IndexSeverity : uint8_t {
  kDamage,  // the index disagrees with its table or with itself: rebuild it
  kNote,    // worth knowing, nothing wrong found
};

// What a finding says. Each has a stable code (index_problem_code) and a
// fixed severity (index_problem_severity).
enum class IndexProblem : uint8_t {
  kNotRead,            // note: the file could not be opened or read; nothing judged
  kProductionMissing,  // the production flag is set, no index of either kind lies beside
  kOtherKind,          // note: the flag is set; this index is of the kind the version does not open
  kHeaderShort,        // the file ends inside its header (found: size; expected: bytes needed)
  kSignature,          // not this kind's signature or options (found)
  kPageSize,           // page size out of range (found)
  kKeyLength,          // key length out of range (found; expected: the most)
  kEntryLength,        // entry length does not fit the key length (found, expected)
  kKeysPerPage,        // keys per page out of range (found; expected: the most that fit)
  kTagCount,           // tag count out of range (found; expected: the most)
  kExpressionPool,     // the key or FOR expression lies outside the header
  kPageBeyondFile,     // a page pointer (offset) at or past the end of the file
  kPageMisaligned,     // a page pointer (offset) not on a page boundary
  kPageReachedTwice,   // a page (offset) reached a second time: a loop or a shared page
  kTreeTooDeep,        // the tree goes deeper than any real one (offset: the page)
  kPageLayout,         // a page (offset) whose own counts do not fit it (found, expected)
  kRecordZero,         // a leaf entry (offset of its page) with record number 0
  kRecordBeyondCount,  // a record number (record) past the table's count (expected)
  kRecordTwice,        // a record number (record) in the tag a second time
  kFindingsNotShown,   // found: how many more record and page findings the tag has
  kMoreKeys,           // more keys (found) than the tag can hold (expected)
  kFewerKeys,          // fewer keys (found) than the tag must hold (expected)
  kFewerKeysAllowed,   // note: fewer keys (found) than records (expected), as the tag allows
  kKindNotRead,        // note: a tag of a kind not read; not judged
  kNoTag,              // note: a production index that holds no tag; not judged
  kNamesNoField,       // note: the key or FOR expression names what is no field of the table
  // (kNamesNoField is the last: the number of problems is taken from it.)
};

// "index.record_beyond_count" and the like: stable, for machine readers, in
// the style of every finding code (a room, then what was found).
const char* index_problem_code(IndexProblem problem);
IndexSeverity index_problem_severity(IndexProblem problem);

struct IndexFinding {
  IndexProblem problem = IndexProblem::kNotRead;
  IndexSeverity severity = IndexSeverity::kNote;
  std::string index_file;  // as found beside the table, its folder included
  std::string tag;         // the tag's name; empty for the file as a whole
  int64_t offset = -1;     // where in the index file it applies; -1 nowhere in particular
  int64_t record = -1;     // the record number concerned; -1 none
  int64_t found = -1;      // the number found, and the one expected; -1 none
  int64_t expected = -1;
  // What a finding names besides numbers: for kOtherKind and
  // kProductionMissing the extension the table's version opens (".mdx"),
  // for kNamesNoField the names, separated by ", ".
  std::string detail;
};

// What a tag's key count is held against.
enum class IndexCounts : uint8_t {
  kRecords,     // every record
  kNotDeleted,  // the records not marked deleted (FOR .NOT.DELETED())
  kDeleted,     // the records marked deleted (FOR DELETED())
};

struct IndexTag {
  std::string name;            // empty for .ndx, .idx and an .ntx without one
  std::string key_expression;  // as stored
  std::string for_expression;  // as stored; empty without a FOR condition
  bool unique = false;
  bool descending = false;
  bool partial = false;  // a writer's partial, custom or WHILE mark: keys may be left out
  bool judged = false;   // false: a tag of a kind not read
  uint16_t key_length = 0;
  int64_t header_offset = -1;
  int64_t key_count = -1;  // the keys walked; -1 when the walk could not finish
  IndexCounts counts = IndexCounts::kRecords;
  bool may_hold_fewer = false;  // unique, a FOR condition not judged, or partial
  // The table's fields the key and the FOR expression name, as the table
  // spells them, each once (with no field list, the names as written).
  std::vector<std::string> key_fields;
  std::vector<std::string> for_fields;
  // The names the expressions use as fields that the table does not have
  // (an index made for another table, or a relation's alias), as written.
  std::vector<std::string> unknown_names;
};

struct IndexReport {
  std::string file;
  IndexKind kind = IndexKind::kNdx;
  bool production = false;
  bool readable = false;  // opened, and its header read
  int64_t size = -1;
  std::vector<IndexTag> tags;
  std::vector<IndexFinding> findings;

  bool damaged() const;
};

// What the judge is told of the table.
struct IndexTable {
  std::string file;
  uint8_t version = 0;
  uint8_t flags = 0;  // prefix byte 28; its lowest bit marks a production index
  int64_t record_count = 0;
  int64_t deleted_count = -1;  // records marked deleted; -1 when not known
  std::vector<std::string> fields;
  // Only the file's header and its tags' headers are read, no tag's tree:
  // what a repair needs to know of each tag (its expressions), at the cost
  // of a few pages whatever the index's size. The keys are then not
  // counted (key_count -1), and nothing the trees hold is judged.
  bool headers_only = false;
};

struct IndexFileRef {
  std::string file;
  IndexKind kind = IndexKind::kNdx;
  bool production = false;
};

// The index files beside the table: of its base name, in any letter case.
// The production index is the .mdx or .cdx the version opens (.dcx beside a
// .dbc) when byte 28 says there is one; one of the other kind is listed as a
// stand-alone index with a note (kOtherKind); with the flag set and neither
// kind beside, kProductionMissing. Indexes of other base names are out of
// reach: nothing in the table names them.
struct IndexSearch {
  std::vector<IndexFileRef> files;
  std::vector<IndexFinding> findings;
};
IndexSearch index_find_beside(const IndexTable& table);

// The bytes of one index file, read on demand.
class IndexBytes {
 public:
  virtual ~IndexBytes() = default;
  virtual int64_t size() const = 0;
  // Reads n bytes at `offset` into `out`; false unless all n were read.
  virtual bool read(int64_t offset, uint8_t* out, std::size_t n) = 0;
};

// An index held in memory (tests, the fuzzer).
class IndexMemoryBytes final : public IndexBytes {
 public:
  IndexMemoryBytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int64_t size() const override { return static_cast<int64_t>(size_); }
  bool read(int64_t offset, uint8_t* out, std::size_t n) override;

 private:
  const uint8_t* data_;
  std::size_t size_;
};

// Judges one index of `table`, read from `bytes`.
IndexReport index_judge_bytes(const IndexFileRef& ref, IndexBytes& bytes, const IndexTable& table);
// Judges one index file, opened read-only through the file slot layer and
// closed again; one that cannot be opened or read gets kNotRead.
IndexReport index_judge_file(const IndexFileRef& ref, const IndexTable& table);

// Every index beside the table (index_find_beside), then each of `named`
// (further index files given by name, whatever their base name, of the kind
// their extension names), judged; a named file that is one found beside the
// table, or named before, is judged once. `findings` holds those of the
// search.
struct IndexTableReport {
  std::vector<IndexReport> indexes;
  std::vector<IndexFinding> findings;
  bool damaged() const;
};
IndexTableReport index_judge_table(const IndexTable& table,
                                   const std::vector<std::string>& named = {});

// Whether `report`'s index is damaged beyond reading: its file was read, but
// its own header (or a compound file's list of tags) is damaged so that no
// tag can be had from it. A program that opens the table opens its
// production index first and stops at such a file, so no rebuild from
// inside it can mend it. A file that could not be opened or read is not
// known to be damaged at all; one that holds no tag is no damage.
bool index_beyond_reading(const IndexReport& report);

// ---- After a repair ----

// What a repair changed in the table.
struct IndexChange {
  bool count_changed = false;
  std::vector<int64_t> deletion_changed;    // records whose deletion flag changed
  std::vector<std::string> fields_changed;  // fields some record's bytes changed in
};

// An index the change leaves behind: all of it when the count changed or it
// could not be read, else the tags whose key or FOR expression names a
// changed field (by name, any letter case) or, for a changed deletion flag,
// calls DELETED(). With why: the count, the file not read, the changed
// fields its tags name, the deletion flags.
struct IndexRebuild {
  std::string file;
  bool production = false;
  std::vector<std::string> tags;  // the tags concerned; every tag when `whole`
  bool whole = false;
  bool count = false;   // the record count changed
  bool unread = false;  // the file, or its tags, could not be read: no change is known to miss it
  // The changed fields the concerned tags' expressions name, as the change
  // spells them, in its order; a tag whose key expression could not be read
  // is reached by every field.
  std::vector<std::string> fields;
  bool deletion = false;  // a deletion flag changed and an expression calls DELETED()
};
std::vector<IndexRebuild> index_rebuilds(const std::vector<IndexReport>& indexes,
                                         const IndexChange& change);

// ---- From an open table ----

struct DbfTable;

// What the judge is told of `table`, open: its file's own version byte and
// byte 28 (a /V switch changes only the handle's), the record count the
// handle holds, the field names, and with `count_deleted` the records
// marked deleted, counted over the file (-1 when the file ends before the
// count or cannot be read).
IndexTable index_table_of(const DbfTable* table, bool count_deleted);
