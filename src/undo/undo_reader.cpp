/*
 * Checks an undo file in one forward pass and serves positioned reads of it afterwards.
 * undo_read_index decodes the file header, then has read_entry take each entry in turn through a
 * shared Sequence, whose position must land exactly on the end of the file. Within an entry the
 * file records come first, because the region records are checked against the sizes they give, and
 * the stored checksum is compared last. UndoRegionWalk later revisits the region records of one
 * entry by seeking, and needs the offsets and sizes that the first pass stored in UndoEntryInfo.
 */
#include "undo/undo_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "support/stream_position.h"
#include "undo/undo_hash.h"

namespace {

using namespace undo_format;

// Region data is hashed in steps of at most this size, so a long region needs no buffer of its own
// length.
constexpr std::size_t kChunk = 64 * 1024;
// The smallest entry: its header, one file record with a name of one byte,
// one region record with one piece and no original byte, the checksum.
constexpr int64_t kSmallestEntry = static_cast<int64_t>(
    kEntryHeaderSize + kFileRecordSize + 1 + kRegionHeaderSize + kHashSize + kChecksumSize);
// A region header and one piece hash, with no original bytes: the divisor that turns the bytes
// left in an entry into the highest region count it could hold.
constexpr int64_t kSmallestRegion = static_cast<int64_t>(kRegionHeaderSize + kHashSize);

// Counts the separator in, so the result can be used directly as the length of the prefix to keep:
// "data/t.db" gives 5 and a bare name gives 0. On Windows a drive colon also ends the folder part.
std::size_t folder_length(const std::string& path) {
#ifdef _WIN32
  const std::size_t separator = path.find_last_of("/\\:");
#else
  const std::size_t separator = path.rfind('/');
#endif
  return separator == std::string::npos ? 0 : separator + 1;
}

// Reads the undo file front to back, one seek at the start.
class Sequence {
 public:
  Sequence(std::FILE* stream, int64_t at) : stream_(stream), at_(at) {
    // A constructor has no result to return, so a failed seek is remembered here and the first
    // read reports it as a platform failure.
    seek_failed_ = stream_seek(stream_, at_, SEEK_SET) != 0;
  }

  // False with `io` set on a read failure, clear when the file ended early.
  bool read(void* buffer, std::size_t n) {
    if (seek_failed_) {
      io_ = true;
      return false;
    }
    const std::size_t got = std::fread(buffer, 1, n, stream_);
    // Advances by what was really read, also on a short read, so that short_read reports the
    // offset where the data stopped.
    at_ += static_cast<int64_t>(got);
    if (got == n) return true;
    // The error flag has to be taken before clearerr wipes it; it is what separates an unreadable
    // file from one that merely ended.
    io_ = std::ferror(stream_) != 0;
    std::clearerr(stream_);
    return false;
  }

  // Reads `n` bytes into the hash without keeping them.
  bool hash(int64_t n, Hash64& hash) {
    buffer_.resize(kChunk);
    unsigned char* buffer = buffer_.data();
    while (n > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<int64_t>(n, kChunk));
      if (!read(buffer, take)) return false;
      hash.update(buffer, take);
      n -= static_cast<int64_t>(take);
    }
    return true;
  }

  int64_t at() const { return at_; }
  bool io() const { return io_; }

 private:
  std::FILE* stream_;
  int64_t at_;
  bool seek_failed_ = false;
  bool io_ = false;
  std::vector<unsigned char> buffer_;
};

UndoResult fault(UndoCode code, const std::string& name, int64_t offset) {
  UndoResult result;
  result.code = code;
  result.file = name;
  result.offset = offset;
  return result;
}

// A read that came up short: the file ended (it is damaged, or changed
// under us) or the platform failed.
UndoResult short_read(const Sequence& in, const std::string& name) {
  return fault(in.io() ? UndoCode::kUnreadable : UndoCode::kDamaged, name, in.at());
}

bool same_name(const std::string& a, const std::string& b) {
  // Names that Windows would take for one file are one file.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds the letters A to Z alone, independent of the locale, so the same undo file gets
           // the same verdict on each platform.
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
           };
           return lower(x) == lower(y);
         });
}

// Running state for one file while its region records are read. With a size before of 100 and a
// size after of 180, reach starts at 100; a region 90 to 120 moves it to 120, and one starting at
// 130 is then refused because bytes 120 to 129 would be covered by nothing.
struct FileWalk {
  int64_t last_end = 0;  // where its previous region ended
  int64_t reach = 0;     // how far its regions cover the growth without a gap
  uint64_t count = 0;
  uint64_t bytes = 0;
};

// The file records of the entry at `in`, checked and hashed.
UndoResult read_file_records(Sequence& in, const std::string& name, int64_t entry_end,
                             uint32_t count, Hash64& header_hash, UndoEntryInfo& entry) {
  int tables = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::array<unsigned char, kFileRecordSize> bytes{};
    const int64_t at = in.at();
    if (entry_end - at < static_cast<int64_t>(kFileRecordSize)) {
      return fault(UndoCode::kDamaged, name, at);
    }
    if (!in.read(bytes.data(), bytes.size())) return short_read(in, name);
    FileRecord record;
    std::size_t name_length = 0;
    // The name length comes from the file, so it is held against the bytes left in the entry
    // before the name is resized to it.
    if (decode_file_record(bytes.data(), bytes.size(), record, name_length) != Flaw::kNone ||
        entry_end - in.at() < static_cast<int64_t>(name_length)) {
      return fault(UndoCode::kDamaged, name, at);
    }
    record.name.resize(name_length);
    if (!in.read(record.name.data(), name_length)) return short_read(in, name);
    if (!valid_name(record.name)) return fault(UndoCode::kDamaged, name, at);
    // Two records for one file would have its regions checked under separate walks, where an
    // overlap between them would go unnoticed.
    for (const FileRecord& other : entry.files) {
      if (same_name(other.name, record.name)) return fault(UndoCode::kDamaged, name, at);
    }
    tables += record.role == kRoleTable ? 1 : 0;
    header_hash.update(bytes.data(), bytes.size());
    header_hash.update(record.name.data(), name_length);
    entry.files.push_back(std::move(record));
  }
  // Exactly one record must have the table role, since undo_path_of maps that role to the table's
  // own path whatever name the record carries.
  if (tables != 1) return fault(UndoCode::kDamaged, name, entry.at);
  return {};
}

// The region records of the entry at `in`: each in its file's bounds and
// order, its bytes within the entry, all of them hashed.
UndoResult read_region_records(Sequence& in, const std::string& name, int64_t checksum_at,
                               UndoEntryInfo& entry, uint64_t& regions_hash) {
  // Refuses a count that could not fit in the remaining bytes before the loop starts on it.
  if (entry.region_count > static_cast<uint64_t>((checksum_at - in.at()) / kSmallestRegion)) {
    return fault(UndoCode::kDamaged, name, entry.at);
  }
  std::vector<FileWalk> walks(entry.files.size());
  // Bytes below the size before the repair already existed, so just the growth beyond it has to be
  // covered by regions.
  for (std::size_t f = 0; f < walks.size(); ++f) walks[f].reach = entry.files[f].size_before;
  Hash64 hash(kEntrySeed);
  for (uint64_t i = 0; i < entry.region_count; ++i) {
    const int64_t at = in.at();
    std::array<unsigned char, kRegionHeaderSize> bytes{};
    if (checksum_at - at < static_cast<int64_t>(kRegionHeaderSize)) {
      return fault(UndoCode::kDamaged, name, at);
    }
    if (!in.read(bytes.data(), bytes.size())) return short_read(in, name);
    RegionHeader region;
    if (decode_region_header(bytes.data(), bytes.size(), region) != Flaw::kNone ||
        region.file >= entry.files.size()) {
      return fault(UndoCode::kDamaged, name, at);
    }
    const FileRecord& file = entry.files[region.file];
    FileWalk& walk = walks[region.file];
    const int64_t end = region.offset + region.length;
    // Regions of one file must come in rising order without overlap and end within the size after
    // the repair. Those that reach into the growth must also join what is covered so far. Regions
    // of different files may interleave, as each file has its own walk.
    if (region.offset < walk.last_end || end > file.size_after ||
        (end > file.size_before && region.offset > walk.reach)) {
      return fault(UndoCode::kDamaged, name, at);
    }
    // After the header come the original bytes, which exist just for the part below size_before,
    // and then one hash for each piece. Both lengths are derived from the region's bounds rather
    // than stored.
    const int64_t data = original_length(region.offset, region.length, file.size_before) +
                         piece_count(region.offset, region.length, file.size_before) *
                             static_cast<int64_t>(kHashSize);
    if (data > checksum_at - in.at()) return fault(UndoCode::kDamaged, name, at);
    hash.update(bytes.data(), bytes.size());
    if (!in.hash(data, hash)) return short_read(in, name);
    walk.last_end = end;
    walk.reach = std::max(walk.reach, end);
    walk.count += 1;
    walk.bytes += static_cast<uint64_t>(region.length);
  }
  // The last region has to end where the checksum begins, so no unaccounted bytes can sit between
  // them.
  if (in.at() != checksum_at) return fault(UndoCode::kDamaged, name, in.at());
  for (std::size_t f = 0; f < walks.size(); ++f) {
    const FileRecord& file = entry.files[f];
    // Compares the totals declared in each file record with what was walked. The reach test also
    // refuses a file whose growth is not covered to its end, and one whose size after is below its
    // size before.
    if (walks[f].count != file.region_count || walks[f].bytes != file.region_bytes ||
        walks[f].reach != file.size_after) {
      return fault(UndoCode::kDamaged, name, entry.at);
    }
  }
  regions_hash = hash.digest();
  return {};
}

UndoResult read_entry(Sequence& in, const std::string& name, int64_t file_size,
                      UndoEntryInfo& entry) {
  entry.at = in.at();
  std::array<unsigned char, kEntryHeaderSize> bytes{};
  // Makes sure that the header, the first read, lies within the file, and that the difference cast
  // to unsigned below is positive.
  if (file_size - entry.at < kSmallestEntry) return fault(UndoCode::kDamaged, name, entry.at);
  if (!in.read(bytes.data(), bytes.size())) return short_read(in, name);
  EntryHeader header;
  if (decode_entry_header(bytes.data(), bytes.size(), header) != Flaw::kNone ||
      header.entry_length > static_cast<uint64_t>(file_size - entry.at) ||
      header.entry_length < static_cast<uint64_t>(kSmallestEntry)) {
    return fault(UndoCode::kDamaged, name, entry.at);
  }
  entry.length = static_cast<int64_t>(header.entry_length);
  entry.written_at = header.written_at;
  entry.region_count = header.region_count;
  // Serves as the end for both record readers, so neither a name nor region data can run into the
  // checksum.
  const int64_t checksum_at = entry.at + entry.length - static_cast<int64_t>(kChecksumSize);

  Hash64 header_hash(kEntrySeed);
  header_hash.update(bytes.data(), bytes.size());
  UndoResult result =
      read_file_records(in, name, checksum_at, header.file_count, header_hash, entry);
  if (!result.ok()) return result;
  uint64_t total_regions = 0;
  for (const FileRecord& file : entry.files) total_regions += file.region_count;
  // The total in the entry header and the counts in the file records state the same thing twice
  // and must agree.
  if (total_regions != entry.region_count) return fault(UndoCode::kDamaged, name, entry.at);

  entry.regions_at = in.at();
  uint64_t regions_hash = 0;
  result = read_region_records(in, name, checksum_at, entry, regions_hash);
  if (!result.ok()) return result;

  std::array<unsigned char, kChecksumSize> stored{};
  if (!in.read(stored.data(), stored.size())) return short_read(in, name);
  std::array<unsigned char, kHashSize> tail{};
  for (std::size_t i = 0; i < tail.size(); ++i) {
    // The checksum covers the header, the file records and this digest of the regions, not the
    // region bytes directly. The digest is fed in lowest byte first, so the result does not depend
    // on the machine's byte order.
    tail[i] = static_cast<unsigned char>(regions_hash >> (8 * i));
  }
  header_hash.update(tail.data(), tail.size());
  uint64_t checksum = 0;
  // Goes from the last byte to the first because the lowest byte is stored first: 02 01 followed
  // by zeros gives 258.
  for (std::size_t i = stored.size(); i-- > 0;) checksum = checksum << 8 | stored[i];
  if (checksum != header_hash.digest()) return fault(UndoCode::kDamaged, name, entry.at);
  return {};
}

}  // namespace

std::string undo_file_name(const std::string& table_name) { return table_name + ".undo"; }

std::string undo_path_of(const std::string& table_name, const FileRecord& file) {
  if (file.role == kRoleTable) return table_name;
  return table_name.substr(0, folder_length(table_name)) + file.name;
}

UndoResult undo_read_index(std::FILE* stream, const std::string& name, UndoIndex& index) {
  index = UndoIndex{};
  const int64_t size = os_file_size(stream);
  if (size < 0) return fault(UndoCode::kUnreadable, name, -1);
  index.size = size;
  std::array<unsigned char, kFileHeaderSize> bytes{};
  // A file shorter than the header is still read and decoded with its real length, so the decoder
  // decides what it is; for an empty file the read of no bytes succeeds.
  const std::size_t head = static_cast<std::size_t>(std::min<int64_t>(size, kFileHeaderSize));
  Sequence in(stream, 0);
  if (!in.read(bytes.data(), head)) return short_read(in, name);
  FileHeader header;
  switch (decode_file_header(bytes.data(), head, header)) {
    case Flaw::kNone:
      break;
    case Flaw::kForeign:
      return fault(UndoCode::kForeign, name, -1);
    case Flaw::kLaterVersion:
      return fault(UndoCode::kNewerVersion, name, -1);
    case Flaw::kDamaged:
      return fault(UndoCode::kDamaged, name, 0);
  }
  const auto room = static_cast<uint64_t>((size - static_cast<int64_t>(kFileHeaderSize)) / kSmallestEntry);
  // The count is bounded by the file's size before it sets the size of the vector, so a damaged
  // count cannot ask for a huge allocation.
  if (header.entry_count > room) return fault(UndoCode::kDamaged, name, 0);
  index.entries.resize(header.entry_count);
  for (UndoEntryInfo& entry : index.entries) {
    const UndoResult result = read_entry(in, name, size, entry);
    if (!result.ok()) {
      // Entries that passed before the failure are dropped too, so after a failed read an empty
      // list means that no entry may be used.
      index.entries.clear();
      return result;
    }
  }
  // The entries must fill the file to its end; leftover bytes after the last one count as damage.
  if (in.at() != size) {
    index.entries.clear();
    return fault(UndoCode::kDamaged, name, in.at());
  }
  return {};
}

UndoResult undo_read_index(const std::string& name, UndoIndex& index) {
  index = UndoIndex{};
  // Having no undo file is a normal answer with its own code, kept apart from a file that exists
  // but cannot be opened.
  if (!os_name_taken(name.c_str())) return fault(UndoCode::kNone, name, -1);
  OsRefusal why = OsRefusal::kNone;
  std::FILE* stream = os_open_existing(name.c_str(), false, why);
  if (stream == nullptr) {
    UndoResult result = fault(UndoCode::kUnreadable, name, -1);
    result.os = why;
    return result;
  }
  const UndoResult result = undo_read_index(stream, name, index);
  std::fclose(stream);
  return result;
}

UndoResult undo_probe(const std::string& table_name, uint32_t* entries) {
  UndoIndex index;
  const UndoResult result = undo_read_index(undo_file_name(table_name), index);
  // Also set when the read failed, and is then 0 because the index was emptied.
  if (entries != nullptr) *entries = static_cast<uint32_t>(index.entries.size());
  return result;
}

// Keeps a reference to the entry, so the entry, and the index that holds it, must outlive the walk
// and stay unmodified during it.
UndoRegionWalk::UndoRegionWalk(std::FILE* stream, const UndoEntryInfo& entry)
    : stream_(stream),
      entry_(entry),
      at_(entry.regions_at),
      left_(entry.region_count),
      last_end_(entry.files.size(), 0) {}

bool UndoRegionWalk::next(UndoRegionRecord& record) {
  // A failure is final: later calls keep returning false, and failed() tells that apart from
  // having reached the last record.
  if (left_ == 0 || failed_) return false;
  std::array<unsigned char, kRegionHeaderSize> bytes{};
  RegionHeader region;
  if (!undo_read_at(stream_, at_, bytes.data(), bytes.size()) ||
      decode_region_header(bytes.data(), bytes.size(), region) != Flaw::kNone ||
      region.file >= entry_.files.size()) {
    failed_ = true;
    return false;
  }
  const FileRecord& file = entry_.files[region.file];
  int64_t& last_end = last_end_[region.file];
  // The bound is tested by subtraction so that the sum of offset and length is formed only once it
  // is known to stay within size_after.
  if (region.offset < last_end || region.length > file.size_after - region.offset) {
    failed_ = true;
    return false;
  }
  last_end = region.offset + region.length;
  record.file = region.file;
  record.offset = region.offset;
  record.length = region.length;
  record.original_at = at_ + static_cast<int64_t>(kRegionHeaderSize);
  record.original_length = original_length(region.offset, region.length, file.size_before);
  record.hashes_at = record.original_at + record.original_length;
  // Steps over the original bytes and the hashes without reading them; the caller fetches them
  // through the offsets in the record. As next seeks on each call, the caller may read elsewhere
  // in the stream in between.
  at_ = record.hashes_at + piece_count(region.offset, region.length, file.size_before) *
                                static_cast<int64_t>(kHashSize);
  --left_;
  return true;
}

bool undo_read_at(std::FILE* stream, int64_t offset, void* buffer, std::size_t n) {
  if (stream_seek(stream, offset, SEEK_SET) != 0) {
    std::clearerr(stream);
    return false;
  }
  const bool whole = std::fread(buffer, 1, n, stream) == n;
  // Clears the end-of-file and error flags, so that one failed read does not colour the ferror
  // checks of later users of the stream.
  std::clearerr(stream);
  return whole;
}
