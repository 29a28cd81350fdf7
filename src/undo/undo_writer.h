// Writing the undo entry of a repair in place, before the repair's first
// write.
//
// The run's read-only pass finds every region it will overwrite, in file
// order, and hands each one over as it goes: its original bytes, which the
// writer streams into a temporary undo file beside the table, and the bytes
// the repair will write there, of which only the piece hashes are kept
// (undo_format.h). The same pass, reading every byte of the table anyway,
// feeds the rest hash; a file it does not read whole (the memo file) can be
// read by the writer. commit() then makes the entry last: the temporary file
// (earlier entries copied first, the new one after them) is synced and
// renamed over the old undo file, and the folder synced. Only after a
// successful commit may the repair write.
//
// The order of calls:
//   begin(table)            or turn_off() for a run without an undo file
//   add_file(...)           each file the repair may write or create
//   add_region(...)         each region, ascending and apart within a file;
//                           a region may come in several adjacent calls
//   feed_rest(...)          the file's bytes from offset 0 on, in order; the
//     or hash_rest_of(...)  bytes of regions already added are skipped, so
//                           a region's call comes before its bytes are fed
//   commit()
// A region is what the repair changes: bytes it rewrites with their own
// values (the unrepaired records inside one write of several repaired ones)
// may be handed over as part of a region or left to the rest hash, since
// they stay as they were.
//
// A writer that is neither committed nor turned off removes its temporary
// file when it is destroyed (abandon()). The first failure sticks: later
// calls do nothing and commit() gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "undo/undo_format.h"
#include "undo/undo_hash.h"
#include "undo/undo_result.h"

class UndoWriter {
 public:
  UndoWriter() = default;
  ~UndoWriter();
  UndoWriter(const UndoWriter&) = delete;
  UndoWriter& operator=(const UndoWriter&) = delete;

  // Starts an entry for the table `table_name`. Removes what a killed
  // earlier run left of a temporary undo file, then checks the undo file:
  // none, or an intact one of ours whose entries are kept; anything else is
  // refused as undo_probe() refuses it, and nothing is written. To be called
  // while the run holds the table's lock. `written_at` is the entry's time,
  // seconds since 1970 UTC.
  UndoResult begin(const std::string& table_name, int64_t written_at);

  // No undo file for this run: every later call succeeds and writes nothing.
  void turn_off() { off_ = true; }
  bool is_off() const { return off_; }

  // A file the repair may write: `table` for the table itself, otherwise a
  // file in the table's folder (its name is all that is kept).
  // `size_before` is its size now, or -1 for a file the repair creates (never
  // the table).
  // Gives the file's number for the calls below, or -1. Every file comes
  // before the first region.
  int add_file(const std::string& name, bool table, int64_t size_before);

  // The region [offset, offset + repaired_n) of `file`: `original` holds its
  // bytes now (as many as lie below the file's size before the repair),
  // `repaired` the bytes the repair writes there.
  bool add_region(int file, int64_t offset, const void* original, std::size_t original_n,
                  const void* repaired, std::size_t repaired_n);

  // The file's bytes at `offset`, which must be where the last call for it
  // ended (0 at first), never past its size before the repair.
  bool feed_rest(int file, int64_t offset, const void* bytes, std::size_t n);
  // The segments the file's rest hash is taken in (undo_format.h): before
  // the first byte of it is fed. Without, the file is one segment.
  bool set_rest_segments(int file, int64_t first_end, int64_t length);
  // The next segment of the file, from where the feed left off to `end`,
  // hashed by the caller: hash64 (seed undo_format::kSegmentSeed) of its
  // bytes outside the regions, in file order. Every region in it must have
  // been added: the feed goes on from `end`. So that a caller that reads the
  // file in blocks can hash them on threads of its own.
  bool feed_rest_segment(int file, int64_t end, uint64_t segment_hash);
  // Reads the file itself from where feed_rest() left off to its size
  // before the repair: through `read_at` when given (bytes read at an
  // offset, -1 on failure, as fs_read_at() gives them, for a file the run
  // holds locked), else by opening it for reading.
  using ReadAt = std::function<int64_t(void* buffer, std::size_t n, int64_t offset)>;
  bool hash_rest_of(int file, const ReadAt& read_at = nullptr);

  // Finishes the entry and makes it last (see above). kOk: the repair may
  // write. kWriteFailed (the undo file as it was, no temporary file left) or
  // kMisuse: the repair must not write.
  UndoResult commit();

  // Drops the entry: the temporary file goes, the undo file stays as it was.
  void abandon();

  // The first failure so far (kOk while there was none).
  const UndoResult& failure() const { return failure_; }
  const std::string& undo_name() const { return undo_name_; }

 private:
  struct File {
    undo_format::FileRecord record;
    std::string path;
    undo_format::RestHash rest{0, 0, 0};
    int64_t fed = 0;           // the rest hash has the bytes below this
    int64_t last_end = 0;      // where the last region ended
    std::deque<std::pair<int64_t, int64_t>> ahead;  // regions not yet fed past
  };

  bool fail(UndoCode code, const std::string& file, int64_t offset = -1);
  bool write(const void* bytes, std::size_t n);
  bool flush_out();
  bool start_regions();
  bool usable() const;

  bool off_ = false;
  bool begun_ = false;
  std::string table_name_;
  std::string undo_name_;
  std::string temp_name_;
  std::FILE* temp_ = nullptr;
  std::vector<unsigned char> out_;  // written, not yet handed to the stream
  int64_t written_at_ = 0;
  uint32_t old_entries_ = 0;
  int64_t entry_at_ = 0;     // where the new entry starts in the temporary file
  int64_t written_ = 0;      // bytes in the temporary file
  bool regions_started_ = false;
  uint64_t region_count_ = 0;
  Hash64 regions_hash_{undo_format::kEntrySeed};
  std::vector<File> files_;
  UndoResult failure_;
};
