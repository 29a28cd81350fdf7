// What the undo tests share: a repair in place as the run makes one (the
// entry written first, region by region, then the writes done), and the
// files' bytes before and after.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

// `n` bytes of the file at `offset` (fewer at its end).
inline Bytes read_at(const std::filesystem::path& path, int64_t offset, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  Bytes bytes(n);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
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
// do_writes() does the first `count` of them over all files in order (all
// when negative).
inline UndoResult record(const std::filesystem::path& dir, const std::vector<Change>& changes,
                         Rest rest = Rest::kFedInPieces) {
  const std::string table = (dir / changes.front().name).string();
  UndoWriter writer;
  UndoResult result = writer.begin(table, 1700000000);
  if (!result.ok()) return result;
  std::vector<int64_t> sizes;
  std::vector<int> ids;
  for (const Change& c : changes) {
    const std::filesystem::path path = dir / c.name;
    sizes.push_back(std::filesystem::exists(path)
                        ? static_cast<int64_t>(std::filesystem::file_size(path))
                        : -1);
    ids.push_back(writer.add_file(path.string(), c.table, sizes.back()));
  }
  for (std::size_t f = 0; f < changes.size(); ++f) {
    const std::filesystem::path path = dir / changes[f].name;
    const int64_t size = std::max<int64_t>(sizes[f], 0);
    int64_t fed = 0;
    // Odd pieces, so that regions start and end inside them.
    const auto feed_to = [&](int64_t end) {
      end = std::min(end, size);
      while (fed < end) {
        const Bytes chunk = detail::read_at(
            path, fed, static_cast<std::size_t>(std::min<int64_t>(end - fed, 7 * 9362)));
        for (std::size_t at = 0; at < chunk.size(); at += 7) {
          writer.feed_rest(ids[f], fed, chunk.data() + at, std::min<std::size_t>(7, chunk.size() - at));
          fed += static_cast<int64_t>(std::min<std::size_t>(7, chunk.size() - at));
        }
        if (chunk.empty()) break;
      }
    };
    for (const Write& w : changes[f].writes) {
      const int64_t kept = std::clamp<int64_t>(size - w.offset, 0,
                                               static_cast<int64_t>(w.bytes.size()));
      const Bytes original = detail::read_at(path, w.offset, static_cast<std::size_t>(kept));
      writer.add_region(ids[f], w.offset, original.empty() ? nullptr : original.data(),
                        original.size(), w.bytes.data(), w.bytes.size());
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
    for (const Write& w : c.writes) {
      if (count >= 0 && done >= count) break;
      if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary).flush();
      std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(w.offset));
      out.write(reinterpret_cast<const char*>(w.bytes.data()),
                static_cast<std::streamsize>(w.bytes.size()));
      ASSERT_TRUE(out.good()) << path;
      ++done;
    }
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
