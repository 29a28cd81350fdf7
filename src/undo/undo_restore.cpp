/*
 * Takes back the newest entry of an undo file, or reports what doing so would change. Both
 * undo_plan and undo_restore go through open_and_check, which validates the undo file, opens the
 * files the entry names and compares their content with the entry before anything is written.
 * Opened carries the undo stream, the index and the targets between the steps. A restore then
 * writes the original bytes, cuts grown files back, closes them, removes created files and drops
 * the entry last, so that an interrupted run still has the original bytes to start again from.
 */
#include "undo/undo_restore.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/os_files.h"
#include "support/stream_position.h"
#include "undo/undo_format.h"
#include "undo/undo_hash.h"
#include "undo/undo_reader.h"

namespace {

using namespace undo_format;

// A multiple of the piece size, so that no piece straddles two chunks.
constexpr int64_t kChunk = 64 * 1024;
constexpr std::size_t kRestChunk = 1024 * 1024;
static_assert(kChunk % kPieceSize == 0);

UndoResult fault(UndoCode code, const std::string& file, int64_t offset = -1) {
  UndoResult result;
  result.code = code;
  result.file = file;
  result.offset = offset;
  return result;
}

// Reads the lowest byte first, the order the undo file uses for its hashes: 01 02 followed by
// zeros gives 513.
uint64_t get64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::string lowered(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return name;
}

std::string base_name(const std::string& path) {
#ifdef _WIN32
  const std::size_t separator = path.find_last_of("/\\:");
#else
  const std::size_t separator = path.rfind('/');
#endif
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// A file the entry names, as it is now.
struct Target {
  // Points into the entry's files vector, so the index must stay alive and unchanged while targets
  // are in use.
  const FileRecord* record = nullptr;
  std::string path;
  std::FILE* stream = nullptr;
  int64_t size = -1;  // -1: not there
};

// Owns the streams in its list and closes them when it goes out of scope. A restore calls close()
// itself, because the destructor has no way to report a failed close.
class Targets {
 public:
  ~Targets() { close(); }
  std::vector<Target> list;

  // False when a close failed: what it still buffered may be lost.
  bool close() {
    bool good = true;
    for (Target& t : list) {
      if (t.stream != nullptr && std::fclose(t.stream) != 0) good = false;
      // fclose ends the stream even when it fails, so the pointer is cleared in both cases and a
      // second close() does nothing.
      t.stream = nullptr;
    }
    return good;
  }
};

// Opens each file of `entry` (for update with the lock, when `update`) and
// checks its size against the entry.
UndoResult open_targets(const std::string& table_name, const UndoEntryInfo& entry, bool update,
                        Targets& targets) {
  const std::string table_base = lowered(base_name(table_name));
  const std::string undo_base = lowered(base_name(undo_file_name(table_name)));
  for (const FileRecord& record : entry.files) {
    Target t;
    t.record = &record;
    t.path = undo_path_of(table_name, record);
    // A file beside the table is never the table itself nor the undo file,
    // whatever an undo file says.
    const std::string base = lowered(record.name);
    // Such a record would make the restore overwrite or delete the table or the undo file itself.
    // The names are compared with ASCII case folded, as Windows may treat both spellings as one
    // file.
    if (record.role == kRoleBeside && (base == table_base || base == undo_base)) {
      return fault(UndoCode::kDamaged, undo_file_name(table_name), entry.at);
    }
    // The list is completed, with all names vetted, before the first file is opened. It keeps the
    // order of entry.files, which lets region.file index both.
    targets.list.push_back(t);
  }
  for (Target& t : targets.list) {
    if (!os_name_taken(t.path.c_str())) {
      // A created file that is gone is already in its original state, for instance after a restore
      // that stopped later on. It keeps a null stream and size -1, which the later steps take as a
      // sign to skip it.
      if (t.record->created) continue;
      return fault(UndoCode::kChanged, t.path);
    }
    OsRefusal why = OsRefusal::kNone;
    t.stream = os_open_existing(t.path.c_str(), update, why);
    if (t.stream == nullptr) {
      UndoResult result =
          fault(why == OsRefusal::kLocked ? UndoCode::kLocked : UndoCode::kUnreadable, t.path);
      result.os = why;
      return result;
    }
    t.size = os_file_size(t.stream);
    if (t.size < 0) return fault(UndoCode::kUnreadable, t.path);
    // With a size before of 1000 and a size after of 1500, a file of 1200 passes here and its
    // pieces decide, while 900 or 1600 means something else has changed it.
    if (t.size < t.record->size_before || t.size > t.record->size_after) {
      return fault(UndoCode::kChanged, t.path, t.size);
    }
  }
  return {};
}

// Reads up to `n` bytes at `offset`: the count, or -1 on a failure.
int64_t read_some(std::FILE* stream, int64_t offset, unsigned char* buffer, std::size_t n) {
  if (stream_seek(stream, offset, SEEK_SET) != 0) {
    std::clearerr(stream);
    return -1;
  }
  const std::size_t got = std::fread(buffer, 1, n, stream);
  const bool failed = std::ferror(stream) != 0;
  std::clearerr(stream);
  return failed ? -1 : static_cast<int64_t>(got);
}

// Proves that the targets hold nothing but what the entry knows. Bytes outside the regions go into
// one running hash per file, while bytes inside are compared piece by piece, as each piece may be
// in its original or its repaired state.
class Checker {
 public:
  Checker(std::FILE* undo, const std::string& undo_name, Targets& targets)
      : undo_(undo), undo_name_(undo_name), targets_(targets) {
    for (const Target& t : targets.list) {
      rests_.emplace_back(t.record->size_before, t.record->first_segment_end,
                          t.record->segment_length);
    }
    cursors_.assign(targets.list.size(), 0);
  }

  UndoResult run(const UndoEntryInfo& entry) {
    UndoRegionWalk walk(undo_, entry);
    UndoRegionRecord region;
    while (walk.next(region)) {
      Target& t = targets_.list[region.file];
      if (t.stream == nullptr) continue;  // a created file that is not there
      UndoResult result = rest_up_to(region.file, region.offset);
      if (result.ok()) result = pieces(t, region);
      if (!result.ok()) return result;
      // Jumps over the region so that its bytes stay out of the rest hash. With a size before of
      // 1000 and one region 200 to 300, the hash takes 0 to 200 and then 300 to 1000.
      cursors_[region.file] = region.offset + region.length;
    }
    if (walk.failed()) return fault(UndoCode::kUnreadable, undo_name_);
    for (std::size_t f = 0; f < targets_.list.size(); ++f) {
      const Target& t = targets_.list[f];
      if (t.stream == nullptr) continue;
      // Hashes what follows the last region; a file without regions is hashed here in full, up to
      // its size before the repair.
      UndoResult result = rest_up_to(static_cast<uint32_t>(f), t.record->size_before);
      if (!result.ok()) return result;
      if (rests_[f].digest() != t.record->rest_hash) return fault(UndoCode::kChanged, t.path);
    }
    return {};
  }

 private:
  // Hashes the file's bytes from its cursor to `offset`, never past its
  // size before the repair.
  UndoResult rest_up_to(uint32_t file, int64_t offset) {
    Target& t = targets_.list[file];
    // Growth beyond the old size is not part of the rest hash. When a region ends past that size
    // the cursor is already beyond this end and the loop does not run.
    const int64_t end = std::min(offset, t.record->size_before);
    int64_t& at = cursors_[file];
    buffer_.resize(kRestChunk);
    while (at < end) {
      const std::size_t take = static_cast<std::size_t>(std::min<int64_t>(end - at, kRestChunk));
      // The size was checked on opening, so a short count here is a failure and not a normal end
      // of file.
      if (read_some(t.stream, at, buffer_.data(), take) != static_cast<int64_t>(take)) {
        return fault(UndoCode::kUnreadable, t.path, at);
      }
      rests_[file].add(at, buffer_.data(), take);
      at += static_cast<int64_t>(take);
    }
    return {};
  }

  // Each piece of the region holds its original bytes or the repaired ones.
  UndoResult pieces(Target& t, const UndoRegionRecord& region) {
    const int64_t end = region.offset + region.length;
    const int64_t before = t.record->size_before;
    now_.resize(static_cast<std::size_t>(kChunk));
    original_.resize(static_cast<std::size_t>(kChunk));
    // One piece more where the size before the repair cuts one in two.
    hashes_.resize(static_cast<std::size_t>(kChunk / kPieceSize + 1) * kHashSize);
    unsigned char* now = now_.data();
    unsigned char* original = original_.data();
    unsigned char* hashes = hashes_.data();
    for (int64_t at = region.offset; at < end;) {
      // The first chunk ends at a multiple of kChunk in the file, not at a fixed distance from the
      // region's start. A region from 70000 to 170000 is handled as 70000 to 131072 and then
      // 131072 to 170000.
      const int64_t stop = std::min(end, (at / kChunk + 1) * kChunk);
      const int64_t now_n = std::clamp<int64_t>(t.size - at, 0, stop - at);
      const int64_t original_n = std::clamp<int64_t>(before - at, 0, stop - at);
      // The number of pieces between the region's start and this chunk is the position of the
      // chunk's first hash in the region's list.
      const int64_t piece_index = piece_count(region.offset, at - region.offset, before);
      const auto piece_n = static_cast<std::size_t>(piece_count(at, stop - at, before));
      if ((now_n > 0 && read_some(t.stream, at, now, static_cast<std::size_t>(now_n)) != now_n) ||
          (original_n > 0 &&
           !undo_read_at(undo_, region.original_at + (at - region.offset), original,
                         static_cast<std::size_t>(original_n))) ||
          !undo_read_at(undo_, region.hashes_at + piece_index * static_cast<int64_t>(kHashSize),
                        hashes, piece_n * kHashSize)) {
        return fault(UndoCode::kUnreadable, t.path, at);
      }
      std::size_t k = 0;
      for (int64_t p = at; p < stop; ++k) {
        const int64_t q = piece_end(p, stop, before);
        const std::size_t from = static_cast<std::size_t>(p - at);
        const int64_t have = std::clamp<int64_t>(now_n - (p - at), 0, q - p);
        const int64_t had = std::clamp<int64_t>(original_n - (p - at), 0, q - p);
        // Both lengths must agree, not just the bytes. Beyond the old size there are no original
        // bytes, so a piece of growth matches when the file no longer has it either.
        const bool as_before =
            have == had && std::memcmp(now + from, original + from,
                                       static_cast<std::size_t>(have)) == 0;
        // A repaired piece must be present in full before its hash is compared. A piece of growth
        // that is there in part therefore matches neither state and is reported as changed.
        const bool as_repaired =
            have == q - p && hash64(now + from, static_cast<std::size_t>(have),
                                    kPieceSeed) == get64(hashes + k * kHashSize);
        if (!as_before && !as_repaired) return fault(UndoCode::kChanged, t.path, p);
        p = q;
      }
      at = stop;
    }
    return {};
  }

  std::FILE* undo_;
  const std::string& undo_name_;
  Targets& targets_;
  std::vector<RestHash> rests_;
  std::vector<int64_t> cursors_;
  std::vector<unsigned char> buffer_;
  std::vector<unsigned char> now_;
  std::vector<unsigned char> original_;
  std::vector<unsigned char> hashes_;
};

// The undo file, open, with its index and the newest entry's files.
struct Opened {
  std::FILE* undo = nullptr;
  UndoIndex index;
  Targets targets;
  ~Opened() {
    if (undo != nullptr) std::fclose(undo);
  }
};

// Leaves its results in `opened` even when it fails, so undo_plan can still describe the entry if
// the index was read but a target did not pass. With `update` set, the targets are opened for
// writing and stay open for the restore.
UndoResult open_and_check(const std::string& table_name, bool update, Opened& opened) {
  const std::string undo_name = undo_file_name(table_name);
  if (!os_name_taken(undo_name.c_str())) return fault(UndoCode::kNone, undo_name);
  OsRefusal why = OsRefusal::kNone;
  opened.undo = os_open_existing(undo_name.c_str(), false, why);
  if (opened.undo == nullptr) {
    UndoResult result = fault(UndoCode::kUnreadable, undo_name);
    result.os = why;
    return result;
  }
  UndoResult result = undo_read_index(opened.undo, undo_name, opened.index);
  if (!result.ok()) return result;
  // Entries are taken back from the newest, since it describes the files as the last repair left
  // them.
  const UndoEntryInfo& newest = opened.index.entries.back();
  result = open_targets(table_name, newest, update, opened.targets);
  if (!result.ok()) return result;
  Checker checker(opened.undo, undo_name, opened.targets);
  return checker.run(newest);
}

// Writes back the original bytes of every region of the entry.
bool write_originals(std::FILE* undo, const UndoEntryInfo& entry, Targets& targets,
                     int64_t& steps, int64_t stop_after, bool& stopped) {
  std::vector<unsigned char> chunk(static_cast<std::size_t>(kChunk));
  UndoRegionWalk walk(undo, entry);
  UndoRegionRecord region;
  while (walk.next(region)) {
    Target& t = targets.list[region.file];
    // Regions that lie wholly in the growth have no original bytes; cutting the file back or
    // removing it takes care of them.
    if (t.stream == nullptr || region.original_length == 0) continue;
    // Each region written counts as one step, and a negative limit means none. Stopping here
    // returns true with `stopped` set, so the caller can tell it from a failed write.
    if (stop_after >= 0 && steps >= stop_after) {
      stopped = true;
      return true;
    }
    for (int64_t done = 0; done < region.original_length;) {
      const auto take =
          static_cast<std::size_t>(std::min<int64_t>(region.original_length - done, kChunk));
      if (!undo_read_at(undo, region.original_at + done, chunk.data(), take) ||
          stream_seek(t.stream, region.offset + done, SEEK_SET) != 0 ||
          std::fwrite(chunk.data(), 1, take, t.stream) != take) {
        return false;
      }
      done += static_cast<int64_t>(take);
    }
    // Hands the region's bytes to the system before the step is counted, and brings a delayed
    // write error to light here.
    if (std::fflush(t.stream) != 0) return false;
    ++steps;
  }
  return !walk.failed();
}

// The undo file without its newest entry: removed with its last one, else
// rewritten under a temporary name and renamed over.
bool drop_newest(const std::string& undo_name, Opened& opened) {
  const std::vector<UndoEntryInfo>& entries = opened.index.entries;
  if (entries.size() == 1) {
    std::fclose(opened.undo);
    // Cleared at once, or the destructor of Opened would close the stream a second time.
    opened.undo = nullptr;
    return std::remove(undo_name.c_str()) == 0 && os_sync_folder_of(undo_name.c_str());
  }
  std::string temp_name;
  OsRefusal why = OsRefusal::kNone;
  std::FILE* temp = os_create_temporary(undo_name.c_str(), temp_name, why);
  if (temp == nullptr) return false;
  FileHeader header;
  header.entry_count = static_cast<uint32_t>(entries.size() - 1);
  const auto head = encode_file_header(header);
  bool good = std::fwrite(head.data(), 1, head.size(), temp) == head.size();
  std::vector<unsigned char> chunk(static_cast<std::size_t>(kChunk));
  // Entries lie one behind the other, so copying from the file header up to where the newest
  // starts keeps the older ones byte for byte, their checksums included.
  for (int64_t at = static_cast<int64_t>(kFileHeaderSize); good && at < entries.back().at;) {
    const auto take = static_cast<std::size_t>(std::min<int64_t>(entries.back().at - at, kChunk));
    good = undo_read_at(opened.undo, at, chunk.data(), take) &&
           std::fwrite(chunk.data(), 1, take, temp) == take;
    at += static_cast<int64_t>(take);
  }
  // The calls stand to the left of `good` so that they run even after an earlier failure; the
  // other way round, the stream could be left open.
  good = os_sync_file(temp) && good;
  good = std::fclose(temp) == 0 && good;
  // Windows replaces no file that is open.
  std::fclose(opened.undo);
  opened.undo = nullptr;
  // The new file is synced and closed before it takes the name, and after a failure up to this
  // point the old undo file is still in place under its name.
  good = good && os_rename_replace(temp_name.c_str(), undo_name.c_str(), why);
  if (!good) std::remove(temp_name.c_str());
  os_release_temporary(temp_name.c_str());
  return good && os_sync_folder_of(undo_name.c_str());
}

}  // namespace

UndoPlan undo_plan(const std::string& table_name) {
  UndoPlan plan;
  Opened opened;
  plan.check = open_and_check(table_name, false, opened);
  plan.entries = static_cast<uint32_t>(opened.index.entries.size());
  // Covers a missing undo file as well as one that failed its checks, since both leave the index
  // without entries; plan.check says which it was.
  if (opened.index.entries.empty()) return plan;
  const UndoEntryInfo& newest = opened.index.entries.back();
  plan.written_at = newest.written_at;
  for (const FileRecord& record : newest.files) {
    UndoFilePlan file;
    file.name = undo_path_of(table_name, record);
    file.table = record.role == kRoleTable;
    file.created = record.created;
    file.size_before = record.size_before;
    file.size_after = record.size_after;
    file.region_count = record.region_count;
    file.region_bytes = record.region_bytes;
    // The list can be short when a record was refused, so targets are matched by the address of
    // their record instead of by position.
    for (const Target& t : opened.targets.list) {
      if (t.record == &record) file.size_now = t.size;
    }
    // Opening stops at the first target that fails, which leaves the ones after it without a size.
    // They are looked up here so that the plan still shows what is on disk.
    if (file.size_now < 0 && os_name_taken(file.name.c_str())) {
      OsRefusal why = OsRefusal::kNone;
      if (std::FILE* stream = os_open_existing(file.name.c_str(), false, why)) {
        file.size_now = os_file_size(stream);
        std::fclose(stream);
      }
    }
    file.exists = file.size_now >= 0;
    plan.files.push_back(std::move(file));
  }
  UndoRegionWalk walk(opened.undo, newest);
  UndoRegionRecord region;
  std::vector<std::size_t> last(newest.files.size(), SIZE_MAX);
  while (walk.next(region)) {
    std::size_t& previous = last[region.file];
    // Joins a region to the previous one of the same file when they touch: 100 to 150 and 150 to
    // 180 become one of length 80. SIZE_MAX marks a file without a region so far, and regions of
    // other files in between do not prevent the joining.
    if (previous != SIZE_MAX &&
        plan.regions[previous].offset + plan.regions[previous].length == region.offset) {
      plan.regions[previous].length += region.length;
      continue;
    }
    previous = plan.regions.size();
    plan.regions.push_back({region.file, region.offset, region.length});
  }
  // An earlier verdict is kept, as it tells more than the failed walk does.
  if (walk.failed() && plan.check.ok()) plan.check = fault(UndoCode::kUnreadable, undo_file_name(table_name));
  return plan;
}

UndoResult undo_restore(const std::string& table_name, int64_t stop_after_steps) {
  const std::string undo_name = undo_file_name(table_name);
  Opened opened;
  UndoResult result = open_and_check(table_name, true, opened);
  if (!result.ok()) return result;
  // The table is locked now: what a killed restore or repair left of a
  // temporary undo file is no live run's.
  os_remove_leftover_temporaries(undo_name.c_str());

  const UndoEntryInfo& newest = opened.index.entries.back();
  Targets& targets = opened.targets;
  int64_t steps = 0;
  bool stopped = false;
  // Reaching the limit exactly counts as stopped, so with a limit of 0 no region is written, no
  // file is cut or removed, and the undo entry stays.
  const auto stop_now = [&] { return stopped || (stop_after_steps >= 0 && steps >= stop_after_steps); };

  if (!write_originals(opened.undo, newest, targets, steps, stop_after_steps, stopped)) {
    return fault(UndoCode::kRestoreFailed, table_name);
  }
  for (Target& t : targets.list) {
    // Created files are not cut back, because they are removed as a whole further down.
    if (t.stream == nullptr || t.record->created) continue;
    if (stop_now()) break;
    // The first sync puts the original bytes on disk before the length changes, and the second
    // does the same for the new length.
    if (!os_sync_file(t.stream) ||
        (t.size > t.record->size_before && !os_truncate(t.stream, t.record->size_before)) ||
        !os_sync_file(t.stream)) {
      return fault(UndoCode::kRestoreFailed, t.path);
    }
    ++steps;
  }
  // Has to come before the removals, as Windows may refuse to delete a file that is open. A failed
  // close means original bytes may not have been written, so the undo entry is kept.
  if (!targets.close()) return fault(UndoCode::kRestoreFailed, table_name);
  for (Target& t : targets.list) {
    // The streams are closed by now, but the size recorded on opening still tells which created
    // files were there.
    if (t.size < 0 || !t.record->created) continue;
    if (stop_now()) break;
    if (std::remove(t.path.c_str()) != 0 || !os_sync_folder_of(t.path.c_str())) {
      return fault(UndoCode::kRestoreFailed, t.path);
    }
    ++steps;
  }
  if (stop_now()) return fault(UndoCode::kStopped, table_name);
  // Comes last because the entry holds the sole copy of the original bytes known here. If it
  // fails, the files are already restored, and another run finds them in their original state and
  // tries the drop again.
  if (!drop_newest(undo_name, opened)) return fault(UndoCode::kRestoreFailed, undo_name);
  return {};
}
