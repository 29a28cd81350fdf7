// What the undo tests share: a repair in place as the run makes one (the
// entry written first, region by region, then the writes done), and the
// files' bytes before and after.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/table_builder.h"
#include "undo/undo_result.h"
#include "undo/undo_writer.h"

namespace undo_test {

using testing_dbf::Bytes;

struct Write {
  int64_t offset;
  Bytes bytes;
};

// One file a repair writes: the table or a file beside it, its writes in
// ascending order, apart. The writes past its end grow it; a file that is
// not there is created by the first of them.
struct Change {
  std::string name;
  bool table = true;
  std::vector<Write> writes;
};

// How the rest hash gets the file's bytes.
enum class Rest {
  kFedInPieces,   // feed_rest() after each region, in pieces of 7 bytes
  kFedAtTheEnd,   // every region first, then feed_rest() of the whole file
  kReadByWriter,  // hash_rest_of()
};

// Every file in `dir` by name, with its bytes.
struct Snapshot {
  std::vector<std::pair<std::string, Bytes>> files;
  bool operator==(const Snapshot&) const = default;
};


namespace detail {

inline Bytes read_or_empty(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return {};
  return testing_dbf::read_file(path);
}

}  // namespace detail

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes pattern(std::size_t n, unsigned salt) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + salt * 13 + 1);
  return bytes;
}

// Writes the undo entry for `changes` to the files in `dir` (the first
// change is the table's) and gives the commit's result: what a repair
// killed right after its commit leaves. repair() then does the writes;
// do_writes() does the first `count` of them over all files in order (all when
// negative).
inline UndoResult record(const std::filesystem::path& dir, const std::vector<Change>& changes,
                         Rest rest = Rest::kFedInPieces) {
  const std::string table = (dir / changes.front().name).string();
  UndoWriter writer;
  UndoResult result = writer.begin(table, 1700000000);
  if (!result.ok()) return result;
  std::vector<Bytes> before;
  std::vector<int> ids;
  for (const Change& c : changes) {
    const std::filesystem::path path = dir / c.name;
    const bool there = std::filesystem::exists(path);
    before.push_back(detail::read_or_empty(path));
    ids.push_back(writer.add_file(path.string(), c.table,
                                  there ? static_cast<int64_t>(before.back().size()) : -1));
  }
  for (std::size_t f = 0; f < changes.size(); ++f) {
    const Bytes& old = before[f];
    const auto size = static_cast<int64_t>(old.size());
    int64_t fed = 0;
    const auto feed_to = [&](int64_t end) {
      end = std::min(end, size);
      while (fed < end) {
        const int64_t n = std::min<int64_t>(7, end - fed);
        writer.feed_rest(ids[f], fed, old.data() + fed, static_cast<std::size_t>(n));
        fed += n;
      }
    };
    for (const Write& w : changes[f].writes) {
      const int64_t kept = std::clamp<int64_t>(size - w.offset, 0,
                                               static_cast<int64_t>(w.bytes.size()));
      const uint8_t* original = kept > 0 ? old.data() + w.offset : nullptr;
      writer.add_region(ids[f], w.offset, original, static_cast<std::size_t>(kept),
                        w.bytes.data(), w.bytes.size());
      if (rest == Rest::kFedInPieces) feed_to(w.offset + static_cast<int64_t>(w.bytes.size()));
    }
    if (rest == Rest::kReadByWriter) {
      writer.hash_rest_of(ids[f]);
    } else {
      feed_to(size);
    }
  }
  return writer.commit();
}

inline void do_writes(const std::filesystem::path& dir, const std::vector<Change>& changes,
                  int count = -1) {
  int done = 0;
  for (const Change& c : changes) {
    const std::filesystem::path path = dir / c.name;
    Bytes bytes = detail::read_or_empty(path);
    bool touched = std::filesystem::exists(path);
    for (const Write& w : c.writes) {
      if (count >= 0 && done >= count) break;
      const std::size_t end = static_cast<std::size_t>(w.offset) + w.bytes.size();
      if (bytes.size() < end) bytes.resize(end);
      std::copy(w.bytes.begin(), w.bytes.end(), bytes.begin() + w.offset);
      touched = true;
      ++done;
    }
    if (touched) testing_dbf::write_file(path, bytes);
  }
}

inline UndoResult repair(const std::filesystem::path& dir, const std::vector<Change>& changes,
                         Rest rest = Rest::kFedInPieces) {
  const UndoResult result = record(dir, changes, rest);
  if (result.ok()) do_writes(dir, changes);
  return result;
}

inline Snapshot snapshot(const std::filesystem::path& dir) {
  Snapshot s;
  for (const std::string& name : testing_dbf::dir_entries(dir)) {
    s.files.emplace_back(name, testing_dbf::read_file(dir / name));
  }
  return s;
}

}  // namespace undo_test
