// Reading an undo file (layout in undo_format.h), untrusted: the whole file
// is checked, every entry's checksum included, before any entry is used, and
// a file that fails any check is refused as a whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "undo/undo_format.h"
#include "undo/undo_result.h"

// The undo file of the table `table_name`: the table's name with ".undo"
// appended, so in the table's own folder.
std::string undo_file_name(const std::string& table_name);

// Where the file named `name` in an entry lies: `table_name` itself for the
// table, the table's folder and `name` for a file beside it.
std::string undo_path_of(const std::string& table_name, const undo_format::FileRecord& file);

struct UndoEntryInfo {
  int64_t at = 0;          // where the entry starts in the undo file
  int64_t length = 0;      // its length, checksum included
  int64_t regions_at = 0;  // where its region records start
  int64_t written_at = 0;  // seconds since 1970 UTC
  uint64_t region_count = 0;
  std::vector<undo_format::FileRecord> files;
};

struct UndoIndex {
  int64_t size = 0;  // the undo file's size
  std::vector<UndoEntryInfo> entries;  // oldest first
};

// Reads and checks the undo file open in `stream` (named `name` in results):
// kOk with the index filled, or kForeign, kNewerVersion, kDamaged or
// kUnreadable.
UndoResult undo_read_index(std::FILE* stream, const std::string& name, UndoIndex& index);

// The same over the file `name`: kNone when nothing is under the name.
UndoResult undo_read_index(const std::string& name, UndoIndex& index);

// Whether an entry can be added for the table `table_name` before a repair
// in place writes anything: kNone (no undo file: one is made), kOk (an
// intact undo file of ours: the entry is appended; `entries` tells how many
// it holds), or the refusal: kForeign, kNewerVersion, kDamaged, kUnreadable,
// each naming the undo file, which is never overwritten.
UndoResult undo_probe(const std::string& table_name, uint32_t* entries = nullptr);

// One region record of an entry, as a walk over them gives it.
struct UndoRegionRecord {
  uint32_t file = 0;
  int64_t offset = 0;
  int64_t length = 0;
  int64_t original_at = 0;      // where its original bytes lie in the undo file
  int64_t original_length = 0;  // how many there are
  int64_t hashes_at = 0;        // where its piece hashes lie
};

// Walks the region records of an entry of a checked index, in their order.
// Each record is checked again as it is read (its file, its order, its
// bounds), so that a file changed in place since the index was read cannot
// send a write outside what the entry covers: the walk fails instead.
class UndoRegionWalk {
 public:
  UndoRegionWalk(std::FILE* stream, const UndoEntryInfo& entry);
  // The next record; false after the last one or on a read failure (failed()).
  bool next(UndoRegionRecord& record);
  bool failed() const { return failed_; }

 private:
  std::FILE* stream_;
  const UndoEntryInfo& entry_;
  int64_t at_;
  uint64_t left_;
  bool failed_ = false;
  std::vector<int64_t> last_end_;
};

// Reads exactly `n` bytes at `offset`; false when the file ends first or the
// read fails.
bool undo_read_at(std::FILE* stream, int64_t offset, void* buffer, std::size_t n);
