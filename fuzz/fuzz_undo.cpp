// libFuzzer target: the undo file reader and the restore's checks, over an
// undo file beside a small table and its memo file.
//
// The first byte picks what the rest is. Even: the undo file itself, byte
// for byte. Odd: a true entry is made with the writer (regions chosen by the
// input's next bytes, a memo file that the repair grows or creates), the
// repair's writes done or not, and the remaining bytes then change the undo
// file and the table: pairs of a 16-bit position and a value to exclusive-or
// there, the position's top bit choosing the table.
//
// After every input: a dry run and a restore agree on whether the newest
// entry can be restored; a refused restore leaves every file as it was; no
// run leaves a name that was not there before; and an entry nothing was
// done to restores the table and memo file byte for byte.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fuzz_harness.h"
#include "undo/undo_reader.h"
#include "undo/undo_restore.h"
#include "undo/undo_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace fuzz_harness;

constexpr std::size_t kTableSize = 2000;
constexpr std::size_t kMemoSize = 1100;

fs::path& workspace() {
  static fs::path dir;
  return dir;
}

void remove_workspace() {
  std::error_code ignored;
  fs::remove_all(workspace(), ignored);
}

Bytes pattern(std::size_t n, unsigned salt) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + salt * 31 + 3);
  return b;
}

struct Folder {
  std::vector<std::pair<std::string, Bytes>> files;
  bool operator==(const Folder&) const = default;
};

Folder folder() {
  Folder f;
  for (const auto& entry : fs::directory_iterator(workspace())) {
    f.files.emplace_back(entry.path().filename().string(), read_bytes(entry.path()));
  }
  std::sort(f.files.begin(), f.files.end());
  return f;
}

void clear_workspace() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(workspace())) fs::remove_all(entry.path(), ignored);
}

// Reads input bytes one at a time; zero once they run out.
struct Input {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  bool left() const { return at < size; }
};

struct Write {
  std::string name;
  int64_t offset;
  Bytes bytes;
};

// A true entry for writes chosen by the input, with the writes done when
// `apply`: gives the writes.
std::vector<Write> make_entry(Input& in, bool memo_there, bool apply) {
  const std::string table = (workspace() / "t.dbf").string();
  const Bytes table_bytes = read_bytes(workspace() / "t.dbf");
  const Bytes memo_bytes = memo_there ? read_bytes(workspace() / "t.dbt") : Bytes{};
  std::vector<Write> writes;
  // Table regions: up to four, ascending, each a start step and a length,
  // all inside the table; then perhaps one that grows it from its end.
  int64_t at = 0;
  const int table_regions = 1 + in.next() % 4;
  for (int i = 0; i < table_regions; ++i) {
    at += static_cast<int64_t>(in.next()) * 9;
    const auto length = static_cast<std::size_t>(1 + in.next() * 3);
    const uint8_t salt = in.next();
    if (at + static_cast<int64_t>(length) > static_cast<int64_t>(kTableSize)) break;
    writes.push_back({"t.dbf", at, pattern(length, salt)});
    at += static_cast<int64_t>(length);
  }
  const int64_t grow_at = static_cast<int64_t>(kTableSize) - in.next() % 16;
  const auto grow_by = static_cast<std::size_t>(16 + in.next() % 40);
  if (grow_at >= at) writes.push_back({"t.dbf", grow_at, pattern(grow_by, 5)});
  writes.push_back({"t.dbt", 0, pattern(memo_there ? 4 : 512, 6)});
  if (memo_there) writes.push_back({"t.dbt", static_cast<int64_t>(kMemoSize), Bytes{0x1A, 0x1A}});

  UndoWriter writer;
  if (!writer.begin(table, 1).ok()) return {};
  const int t = writer.add_file(table, true, static_cast<int64_t>(table_bytes.size()));
  const int m = writer.add_file((workspace() / "t.dbt").string(), false,
                                memo_there ? static_cast<int64_t>(memo_bytes.size()) : -1);
  // The table's rest in two segments, cut where the input says.
  writer.set_rest_segments(t, int64_t{in.next()} * 8, undo_format::kMinSegment);
  for (const Write& w : writes) {
    const bool is_table = w.name == "t.dbf";
    const Bytes& old = is_table ? table_bytes : memo_bytes;
    const int64_t kept = std::clamp<int64_t>(static_cast<int64_t>(old.size()) - w.offset, 0,
                                             static_cast<int64_t>(w.bytes.size()));
    writer.add_region(is_table ? t : m, w.offset, kept > 0 ? old.data() + w.offset : nullptr,
                      static_cast<std::size_t>(kept), w.bytes.data(), w.bytes.size());
  }
  writer.hash_rest_of(t);
  writer.hash_rest_of(m);
  if (!writer.commit().ok()) return {};
  if (apply) {
    for (const Write& w : writes) {
      Bytes b = read_bytes(workspace() / w.name);
      const std::size_t end = static_cast<std::size_t>(w.offset) + w.bytes.size();
      if (b.size() < end) b.resize(end);
      std::copy(w.bytes.begin(), w.bytes.end(), b.begin() + w.offset);
      write_bytes(workspace() / w.name, b);
    }
  }
  return writes;
}

void flip(const fs::path& path, Input& in) {
  const uint8_t high = in.next();
  const uint8_t low = in.next();
  const uint8_t value = in.next();
  Bytes b = read_bytes(path);
  if (b.empty()) return;
  const std::size_t at = (static_cast<std::size_t>(high & 0x7F) << 8 | low) % b.size();
  b[at] ^= value;
  write_bytes(path, b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  set_up_process(argc, argv);
  workspace() = make_folder("hdrmedic-fuzz-undo");
  std::atexit(remove_workspace);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  clear_workspace();
  Input in{data + 1, size - 1};
  const fs::path table = workspace() / "t.dbf";
  const fs::path undo = workspace() / "t.dbf.undo";
  write_bytes(table, pattern(kTableSize, 1));
  const bool memo_there = (data[0] & 2) == 0;
  if (memo_there) write_bytes(workspace() / "t.dbt", pattern(kMemoSize, 2));
  const Folder original = folder();

  bool untouched = false;
  if ((data[0] & 1) == 0) {
    write_bytes(undo, Bytes(data + 1, data + size));
  } else {
    const bool apply = (data[0] & 4) == 0;
    if (make_entry(in, memo_there, apply).empty()) broken("a true entry could not be written");
    untouched = !in.left();
    while (in.left()) {
      const bool on_table = (in.data[in.at] & 0x80) != 0;
      flip(on_table ? table : undo, in);
    }
  }

  const std::string name = table.string();
  uint32_t entries = 0;
  undo_probe(name, &entries);
  const UndoPlan plan = undo_plan(name);
  const Folder before = folder();
  const UndoResult result = undo_restore(name);
  const Folder after = folder();

  if (plan.check.ok() != result.ok()) broken("the dry run and the restore disagree");
  if (!result.ok() && after != before) broken("a refused restore changed a file");
  for (const auto& file : after.files) {
    const bool was_there = std::any_of(before.files.begin(), before.files.end(),
                                       [&](const auto& f) { return f.first == file.first; });
    if (!was_there) broken("a restore left a name that was not there");
  }
  if (untouched) {
    if (!result.ok()) broken("an entry nothing was done to was refused");
    if (after != original) broken("a restore did not give back the files as they were");
  }
  return 0;
}
