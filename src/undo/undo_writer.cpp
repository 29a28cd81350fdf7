/*
 * Writes one new undo entry by building a whole new undo file in a temporary one: a header
 * counting one entry more, the earlier entries copied, then the new entry. Calls run begin(),
 * add_file() for the files, then add_region() with the rest fed or read alongside or after it, and
 * commit(), which renames the temporary over the undo file. Until that rename the old undo file
 * stays as it was. The entry's header comes before its regions but depends on them, so zeros hold
 * its place until commit(). The first failure is kept in failure_ and stops the later calls.
 */
#include "undo/undo_writer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "support/os_files.h"
#include "support/stream_position.h"
#include "undo/undo_reader.h"

namespace {

using namespace undo_format;

constexpr std::size_t kBufferSize = 128 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kHashesAtOnce = 256;

// Gives the part after the last separator, the whole path if there is none, and an empty string if
// the path ends in one. On Windows a colon separates too, so "C:t.dbf" gives "t.dbf".
std::string base_name(const std::string& path) {
#ifdef _WIN32
  const std::size_t separator = path.find_last_of("/\\:");
#else
  const std::size_t separator = path.rfind('/');
#endif
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Lowest byte first whatever the machine's own order: 0x0102 is stored as 02 01 and six zeros.
void put64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

UndoWriter::~UndoWriter() { abandon(); }

// Keeps only the first failure, so a caller may report a general one after a more exact one
// without hiding it. It returns false so that callers can pass it straight on.
bool UndoWriter::fail(UndoCode code, const std::string& file, int64_t offset) {
  if (failure_.ok()) {
    failure_.code = code;
    failure_.file = file;
    failure_.offset = offset;
  }
  return false;
}

bool UndoWriter::usable() const { return begun_ && failure_.ok() && temp_ != nullptr; }

// The bytes go out through a buffer of the writer's own: a region is three
// small pieces, and a repair may hand over hundreds of thousands of them.
bool UndoWriter::write(const void* bytes, std::size_t n) {
  if (n == 0) return true;
  const auto* p = static_cast<const unsigned char*>(bytes);
  // When the new bytes do not fit, those waiting go out first. This also keeps the order for a
  // piece too large for the buffer, which is written directly below.
  if (out_.size() + n > kBufferSize && !flush_out()) return false;
  if (n >= kBufferSize) {
    if (std::fwrite(p, 1, n, temp_) != n) return fail(UndoCode::kWriteFailed, undo_name_);
  } else {
    out_.insert(out_.end(), p, p + n);
  }
  // Counts bytes still in the buffer too, so written_ is the position in the finished file and not
  // that of the stream.
  written_ += static_cast<int64_t>(n);
  return true;
}

bool UndoWriter::flush_out() {
  const bool good = out_.empty() || std::fwrite(out_.data(), 1, out_.size(), temp_) == out_.size();
  out_.clear();
  return good || fail(UndoCode::kWriteFailed, undo_name_);
}

UndoResult UndoWriter::begin(const std::string& table_name, int64_t written_at) {
  if (off_ || begun_) {
    fail(UndoCode::kMisuse, table_name);
    return failure_;
  }
  begun_ = true;
  table_name_ = table_name;
  undo_name_ = undo_file_name(table_name);
  written_at_ = written_at;
  // A leftover that cannot be removed stays; it harms nothing, as every
  // run's temporary file has a name of its own.
  os_remove_leftover_temporaries(undo_name_.c_str());

  UndoIndex index;
  const UndoResult found = undo_read_index(undo_name_, index);
  // Having no undo file is the one refusal that is fine here: the index stays empty and the new
  // file starts with a single entry. With another refusal the writer stops, so a foreign or
  // damaged file is not replaced.
  if (found.code != UndoCode::kNone && !found.ok()) {
    failure_ = found;
    return failure_;
  }
  old_entries_ = static_cast<uint32_t>(index.entries.size());
  // One more entry would wrap the 32-bit count to 0.
  if (old_entries_ == UINT32_MAX) {
    fail(UndoCode::kWriteFailed, undo_name_);
    return failure_;
  }

  OsRefusal why = OsRefusal::kNone;
  temp_ = os_create_temporary(undo_name_.c_str(), temp_name_, why);
  if (temp_ == nullptr) {
    fail(UndoCode::kWriteFailed, undo_name_);
    failure_.os = why;
    return failure_;
  }
  out_.reserve(kBufferSize);

  FileHeader header;
  header.entry_count = old_entries_ + 1;
  const auto head = encode_file_header(header);
  if (!write(head.data(), head.size())) return failure_;

  // The earlier entries as they were checked just now: copied byte for byte.
  if (old_entries_ > 0) {
    std::FILE* old = os_open_existing(undo_name_.c_str(), false, why);
    bool copied = old != nullptr && stream_seek(old, kFileHeaderSize, SEEK_SET) == 0;
    std::vector<char> chunk(kChunk);
    // The copy runs to the size the index gave; a short read fails it, so no file is made with
    // earlier entries missing.
    int64_t left = index.size - static_cast<int64_t>(kFileHeaderSize);
    while (copied && left > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<int64_t>(left, kChunk));
      copied = std::fread(chunk.data(), 1, take, old) == take && write(chunk.data(), take);
      left -= static_cast<int64_t>(take);
    }
    if (old != nullptr) std::fclose(old);
    if (!copied) {
      fail(UndoCode::kWriteFailed, undo_name_);
      abandon();
      return failure_;
    }
  }
  return {};
}

// Gives the number by which later calls name the file, or -1 on a failure. A size_before of -1
// means the repair will create the file: it is recorded as created with size 0. The table itself
// must exist already.
int UndoWriter::add_file(const std::string& name, bool table, int64_t size_before) {
  if (off_) return 0;
  if (!usable()) return -1;
  const std::string plain = base_name(name);
  const bool table_taken = std::any_of(files_.begin(), files_.end(), [](const File& f) {
    return f.record.role == kRoleTable;
  });
  // The entry holds names without their folders, so two paths with the same last part could not be
  // told apart.
  const bool name_taken = std::any_of(files_.begin(), files_.end(), [&](const File& f) {
    return f.record.name == plain;
  });
  // No file may join once regions have started, because the space kept for the entry header was
  // sized from the files and names known then.
  if (regions_started_ || files_.size() >= kMaxFiles || !valid_name(plain) ||
      (table && (table_taken || size_before < 0)) || name_taken || size_before < -1 || size_before >= kMaxOffset) {
    fail(UndoCode::kMisuse, name);
    return -1;
  }
  File file;
  file.path = name;
  file.record.role = table ? kRoleTable : kRoleBeside;
  file.record.created = size_before < 0;
  file.record.name = plain;
  file.record.size_before = std::max<int64_t>(size_before, 0);
  file.record.size_after = file.record.size_before;
  file.rest = RestHash(file.record.size_before, 0, 0);
  files_.push_back(std::move(file));
  return static_cast<int>(files_.size() - 1);
}

// Keeps room for the entry header, one record per file and the names. commit() later writes over
// exactly these bytes, so both must add up the same parts.
bool UndoWriter::start_regions() {
  std::size_t header_size = kEntryHeaderSize;
  for (const File& f : files_) header_size += kFileRecordSize + f.record.name.size();
  entry_at_ = written_;
  regions_started_ = true;
  const std::vector<unsigned char> placeholder(header_size, 0);
  return write(placeholder.data(), placeholder.size());
}

// The original bytes are those of the region that lie within the file's old size. For a file of
// 5000 bytes, a region of 40 at 4985 comes with 15 original bytes and 40 repaired ones.
bool UndoWriter::add_region(int file, int64_t offset, const void* original,
                            std::size_t original_n, const void* repaired,
                            std::size_t repaired_n) {
  if (off_) return true;
  if (!usable()) return false;
  if (file < 0 || static_cast<std::size_t>(file) >= files_.size()) {
    return fail(UndoCode::kMisuse, table_name_);
  }
  File& f = files_[static_cast<std::size_t>(file)];
  if (repaired_n == 0) return true;
  const auto length = static_cast<int64_t>(repaired_n);
  const int64_t before = f.record.size_before;
  // A file only grows, and what it grows by is covered by regions without
  // a gap: otherwise the rest hash would not pin down what lies there.
  const int64_t reach = std::max(before, f.last_end);
  // Regions of a file come in ascending order without overlap, and not before what was already
  // fed, since those bytes are in the rest hash by then. The length is compared by subtraction so
  // that the sum cannot overflow. In a file of 5000 bytes, a region at 5010 is taken only if the
  // one before it ended at 5010.
  if (offset < f.last_end || offset < f.fed || offset < 0 || length >= kMaxOffset - offset ||
      static_cast<int64_t>(original_n) != original_length(offset, length, before) ||
      (offset + length > before && offset > reach) || (original == nullptr && original_n > 0) ||
      repaired == nullptr) {
    return fail(UndoCode::kMisuse, f.path, offset);
  }
  if (!regions_started_ && !start_regions()) return false;

  RegionHeader header;
  header.file = static_cast<uint32_t>(file);
  header.offset = offset;
  header.length = length;
  const auto head = encode_region_header(header);
  // The regions' hash takes the same bytes in the same order as the file does, so a change to one
  // must be made to the other.
  regions_hash_.update(head.data(), head.size());
  regions_hash_.update(original, original_n);
  if (!write(head.data(), head.size()) || !write(original, original_n)) return false;

  const auto* bytes = static_cast<const unsigned char*>(repaired);
  const int64_t end = offset + length;
  // Of the repaired bytes only a hash per piece is stored, enough to recognise them later. The
  // hashes are gathered here and written when the array is full or the region ends.
  std::array<unsigned char, kHashesAtOnce * kHashSize> hashes{};
  std::size_t pending = 0;
  for (int64_t at = offset; at < end;) {
    const int64_t stop = piece_end(at, end, before);
    put64(hashes.data() + pending * kHashSize,
          hash64(bytes + (at - offset), static_cast<std::size_t>(stop - at), kPieceSeed));
    at = stop;
    if (++pending == kHashesAtOnce || at == end) {
      regions_hash_.update(hashes.data(), pending * kHashSize);
      if (!write(hashes.data(), pending * kHashSize)) return false;
      pending = 0;
    }
  }

  f.last_end = end;
  f.record.size_after = std::max(f.record.size_after, end);
  f.record.region_count += 1;
  f.record.region_bytes += static_cast<uint64_t>(length);
  // Queued so that feed_rest() leaves these bytes out. A region wholly past the old end is not
  // needed here, as feeding stops at the old size.
  if (offset < before) f.ahead.emplace_back(offset, end);
  ++region_count_;
  return true;
}

// Takes the file's original bytes in order without a gap and hashes those outside the regions.
// With regions 0 to 32 and 600 to 608, feeding 0 to 700 hashes 32 to 600 and 608 to 700. A region
// must be added before the feed passes it.
bool UndoWriter::feed_rest(int file, int64_t offset, const void* bytes, std::size_t n) {
  if (off_) return true;
  if (!usable()) return false;
  if (file < 0 || static_cast<std::size_t>(file) >= files_.size()) {
    return fail(UndoCode::kMisuse, table_name_);
  }
  File& f = files_[static_cast<std::size_t>(file)];
  const auto* p = static_cast<const unsigned char*>(bytes);
  const int64_t end = offset + static_cast<int64_t>(n);
  if (offset != f.fed || end > f.record.size_before || (p == nullptr && n > 0)) {
    return fail(UndoCode::kMisuse, f.path, offset);
  }
  int64_t at = offset;
  while (at < end) {
    while (!f.ahead.empty() && f.ahead.front().second <= at) f.ahead.pop_front();
    if (f.ahead.empty() || f.ahead.front().first >= end) {
      f.rest.add(at, p + (at - offset), static_cast<std::size_t>(end - at));
      break;
    }
    const auto [first, past] = f.ahead.front();
    if (first > at) f.rest.add(at, p + (at - offset), static_cast<std::size_t>(first - at));
    // A region reaching past these bytes stays queued, and the next call skips the remainder of
    // it.
    at = std::min(past, end);
  }
  f.fed = end;
  return true;
}

bool UndoWriter::set_rest_segments(int file, int64_t first_end, int64_t length) {
  if (off_) return true;
  if (!usable()) return false;
  if (file < 0 || static_cast<std::size_t>(file) >= files_.size()) {
    return fail(UndoCode::kMisuse, table_name_);
  }
  File& f = files_[static_cast<std::size_t>(file)];
  // Only before anything is fed, because the hash is started afresh below and would lose what it
  // had taken in.
  if (f.fed != 0 || !valid_segments(f.record.size_before, first_end, length)) {
    return fail(UndoCode::kMisuse, f.path);
  }
  f.record.first_segment_end = first_end;
  f.record.segment_length = length;
  f.rest = RestHash(f.record.size_before, first_end, length);
  return true;
}

// Takes a finished hash for the stretch from the last fed byte to `end` instead of the bytes.
// Regions ending there are merely dropped from the queue, so the caller must have left their bytes
// out of the hash.
bool UndoWriter::feed_rest_segment(int file, int64_t end, uint64_t segment_hash) {
  if (off_) return true;
  if (!usable()) return false;
  if (file < 0 || static_cast<std::size_t>(file) >= files_.size()) {
    return fail(UndoCode::kMisuse, table_name_);
  }
  File& f = files_[static_cast<std::size_t>(file)];
  if (!f.rest.add_segment(f.fed, end, segment_hash)) return fail(UndoCode::kMisuse, f.path, f.fed);
  while (!f.ahead.empty() && f.ahead.front().second <= end) f.ahead.pop_front();
  f.fed = end;
  return true;
}

// Reads what has not been fed yet, through `read_at` if given, else from the file itself. Call it
// after the file's regions are added and before the repair writes to it, as the hash is of the
// original bytes. A file of size 0 needs no reading.
bool UndoWriter::hash_rest_of(int file, const ReadAt& read_at) {
  if (off_) return true;
  if (!usable()) return false;
  if (file < 0 || static_cast<std::size_t>(file) >= files_.size()) {
    return fail(UndoCode::kMisuse, table_name_);
  }
  File& f = files_[static_cast<std::size_t>(file)];
  if (f.fed >= f.record.size_before) return true;
  std::FILE* stream = nullptr;
  if (!read_at) {
    OsRefusal why = OsRefusal::kNone;
    stream = os_open_existing(f.path.c_str(), false, why);
    if (stream == nullptr) {
      fail(UndoCode::kUnreadable, f.path);
      failure_.os = why;
      return false;
    }
  }
  std::vector<unsigned char> chunk(kChunk);
  bool good = true;
  while (good && f.fed < f.record.size_before) {
    const std::size_t take =
        static_cast<std::size_t>(std::min<int64_t>(f.record.size_before - f.fed, kChunk));
    int64_t got = 0;
    if (read_at) {
      got = read_at(chunk.data(), take, f.fed);
    } else {
      got = undo_read_at(stream, f.fed, chunk.data(), take) ? static_cast<int64_t>(take) : -1;
    }
    good = got == static_cast<int64_t>(take);
    if (good) good = feed_rest(file, f.fed, chunk.data(), take);
  }
  if (stream != nullptr) std::fclose(stream);
  // If feed_rest() was what failed, its own failure is already recorded and stays.
  if (!good) fail(UndoCode::kUnreadable, f.path, f.fed);
  return good;
}

UndoResult UndoWriter::commit() {
  if (off_) return {};
  if (!begun_ || (temp_ == nullptr && failure_.ok())) fail(UndoCode::kMisuse, table_name_);
  // The temporary file is dropped and the undo file keeps its earlier entries.
  if (failure_.ok() && region_count_ == 0) {
    abandon();  // nothing will be written, so there is nothing to undo
    return {};
  }
  const bool one_table = std::count_if(files_.begin(), files_.end(), [](const File& f) {
                           return f.record.role == kRoleTable;
                         }) == 1;
  if (failure_.ok() && !one_table) fail(UndoCode::kMisuse, table_name_);
  for (const File& f : files_) {
    // Each file must be fed to its old end, or its hash would cover only part of the rest.
    if (failure_.ok() && f.fed != f.record.size_before) fail(UndoCode::kMisuse, f.path, f.fed);
  }
  if (!failure_.ok()) {
    abandon();
    return failure_;
  }

  std::vector<unsigned char> header;
  const int64_t regions_end = written_;
  EntryHeader entry;
  entry.written_at = written_at_;
  entry.file_count = static_cast<uint32_t>(files_.size());
  entry.region_count = region_count_;
  // Counted from the start of the entry header to the end of the closing checksum.
  entry.entry_length = static_cast<uint64_t>(regions_end - entry_at_) + kChecksumSize;
  const auto head = encode_entry_header(entry);
  header.insert(header.end(), head.begin(), head.end());
  for (File& f : files_) {
    f.record.rest_hash = f.rest.digest();
    const auto record = encode_file_record(f.record);
    header.insert(header.end(), record.begin(), record.end());
    header.insert(header.end(), f.record.name.begin(), f.record.name.end());
  }
  // The checksum takes the header and then the digest of the regions' hash, so the regions need
  // not be read back. The array first carries that digest, then the checksum, which alone is
  // written.
  Hash64 checksum(kEntrySeed);
  checksum.update(header.data(), header.size());
  std::array<unsigned char, kHashSize> tail{};
  put64(tail.data(), regions_hash_.digest());
  checksum.update(tail.data(), tail.size());
  put64(tail.data(), checksum.digest());

  // The buffer must be empty before the seek, or its bytes would land after the header instead of
  // at the end. The sync comes before the rename so that a crash cannot leave the undo file's name
  // on incomplete contents.
  bool good = write(tail.data(), tail.size()) && flush_out() &&
              stream_seek(temp_, entry_at_, SEEK_SET) == 0 &&
              std::fwrite(header.data(), 1, header.size(), temp_) == header.size() &&
              os_sync_file(temp_);
  const bool closed = std::fclose(temp_) == 0;
  temp_ = nullptr;
  good = good && closed;
  OsRefusal why = OsRefusal::kNone;
  if (good) good = os_rename_replace(temp_name_.c_str(), undo_name_.c_str(), why);
  if (!good) {
    fail(UndoCode::kWriteFailed, undo_name_);
    failure_.os = why;
    abandon();
    return failure_;
  }
  os_release_temporary(temp_name_.c_str());
  // The name now belongs to no file of ours; cleared, it gives abandon() nothing to remove.
  temp_name_.clear();
  begun_ = false;
  // The entry is in place only once the folder's record of the rename is.
  if (!os_sync_folder_of(undo_name_.c_str())) {
    // At this point the new file already bears the undo file's name, although the caller is told
    // of a failure.
    fail(UndoCode::kWriteFailed, undo_name_);
    return failure_;
  }
  return {};
}

// Closes and removes the temporary file if there is one, and may be called again without effect.
// failure_ is left alone, so commit() can still return it afterwards.
void UndoWriter::abandon() {
  out_.clear();
  if (temp_ != nullptr) {
    std::fclose(temp_);
    temp_ = nullptr;
  }
  if (!temp_name_.empty()) {
    std::remove(temp_name_.c_str());
    os_release_temporary(temp_name_.c_str());
    temp_name_.clear();
  }
}
