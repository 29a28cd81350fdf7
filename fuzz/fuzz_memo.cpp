// libFuzzer target: arbitrary bytes as the memo file beside a small sound
// table, in each of the three memo layouts (dBASE III and dBASE IV .dbt,
// FoxPro .fpt), through /D, a clean run into a new pair and a clean run in
// place on a copy.
//
// The table's eight memo pointers come from the input's bytes 32 to 47 (eight
// 16-bit little-endian numbers), which no memo header uses, so that pointers
// and blocks are explored together; without them they are 1 to 8.
//
// The same bytes also lie, as .dbt and as .fpt, beside a table whose version
// byte was lost, through /D, /F and /F into a new pair.
//
// After every run: /D and a clean run into a new pair leave the memo file as
// it was; a clean run in place changes only its first four bytes (the next
// free block) and may add the two bytes that end a cut text; no run leaves a
// file open. A fatal error throws instead of ending the process.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fuzz_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace fuzz_harness;

constexpr std::size_t kRecords = 8;
constexpr std::size_t kPointersAt = 32;
constexpr std::size_t kNextFreeBytes = 4;
constexpr std::size_t kEndMarkerBytes = 2;

fs::path& workspace() {
  static fs::path dir;
  return dir;
}

void remove_workspace() {
  std::error_code ignored;
  fs::remove_all(workspace(), ignored);
}

void put_le(Bytes& b, std::size_t at, uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A table of `version` with NAME C 6 and NOTES M 10, one record a pointer.
Bytes table_with_pointers(uint8_t version, const uint8_t* data, std::size_t size) {
  constexpr uint16_t kHeader = 32 * 2 + 33;
  constexpr uint16_t kRecord = 1 + 6 + 10;
  Bytes b(kHeader, 0);
  b[0] = version;
  b[1] = 124;
  b[2] = 5;
  b[3] = 17;
  put_le(b, 4, kRecords, 4);
  put_le(b, 8, kHeader, 2);
  put_le(b, 10, kRecord, 2);
  std::memcpy(b.data() + 32, "NAME", 4);
  b[32 + 11] = 'C';
  b[32 + 16] = 6;
  std::memcpy(b.data() + 64, "NOTES", 5);
  b[64 + 11] = 'M';
  b[64 + 16] = 10;
  b[kHeader - 1] = 0x0D;
  for (std::size_t i = 0; i < kRecords; ++i) {
    const std::size_t at = kPointersAt + 2 * i;
    unsigned block = static_cast<unsigned>(i + 1);
    if (at + 1 < size) block = unsigned{data[at]} | unsigned{data[at + 1]} << 8;
    std::string pointer = std::to_string(block);
    pointer.insert(0, 10 - pointer.size(), ' ');
    const std::string record = " memo" + std::to_string(i) + " " + pointer;
    b.insert(b.end(), record.begin(), record.end());
  }
  b.push_back(0x1A);
  return b;
}

int run(std::vector<std::string> args) {
  bool fatal = false;
  return run_as_shell(std::move(args), &fatal);
}

void clear_outputs(const fs::path& dir) {
  std::error_code ignored;
  for (const char* name : {"out.dbf", "out.dbt", "out.fpt"}) fs::remove(dir / name, ignored);
}

void exercise(uint8_t version, const char* memo_name, const Bytes& memo, const uint8_t* data,
              std::size_t size) {
  const fs::path dir = workspace();
  const fs::path table = dir / "t.dbf";
  const fs::path memo_file = dir / memo_name;
  const Bytes table_bytes = table_with_pointers(version, data, size);
  write_bytes(table, table_bytes);
  write_bytes(memo_file, memo);

  run({table.string(), "/D"});
  if (read_bytes(memo_file) != memo) broken("/D changed the memo file");
  if (read_bytes(table) != table_bytes) broken("/D changed the table");

  clear_outputs(dir);
  run({table.string(), "/C", "/O" + (dir / "out.dbf").string()});
  if (read_bytes(memo_file) != memo) broken("a clean run into a new pair changed the memo file");
  if (read_bytes(table) != table_bytes) broken("a clean run into a new pair changed the table");
  clear_outputs(dir);

  if (run({table.string(), "/C"}) == 0) {
    const Bytes after = read_bytes(memo_file);
    const bool same_size = after.size() == memo.size();
    const bool ended = after.size() == memo.size() + kEndMarkerBytes;
    if (!same_size && !ended) broken("a clean run in place resized the memo file");
    const std::size_t kept = std::min(memo.size(), kNextFreeBytes);
    if (!std::equal(memo.begin() + static_cast<std::ptrdiff_t>(kept), memo.end(),
                    after.begin() + static_cast<std::ptrdiff_t>(kept))) {
      broken("a clean run in place changed the memo file beyond its next free block");
    }
  }
  std::error_code ignored;
  fs::remove(memo_file, ignored);
}

// A table whose version byte was lost beside the memo file: /F works the
// version out from the memo file's own bytes. /D and /F (a dry run, and
// into a new pair) leave both files as they were.
void exercise_lost_version(const char* memo_name, const Bytes& memo, const uint8_t* data,
                           std::size_t size) {
  const fs::path dir = workspace();
  const fs::path table = dir / "t.dbf";
  const fs::path memo_file = dir / memo_name;
  const Bytes table_bytes = table_with_pointers(0x00, data, size);
  write_bytes(table, table_bytes);
  write_bytes(memo_file, memo);
  for (const char* mode : {"/D", "/F"}) {
    run({table.string(), mode});
    if (read_bytes(memo_file) != memo) broken("a check run changed the memo file");
    if (read_bytes(table) != table_bytes) broken("a check run changed the table");
  }
  clear_outputs(dir);
  run({table.string(), "/F", "/C", "/O" + (dir / "out.dbf").string()});
  if (read_bytes(memo_file) != memo) broken("/F into a new pair changed the memo file");
  if (read_bytes(table) != table_bytes) broken("/F into a new pair changed the table");
  clear_outputs(dir);
  std::error_code ignored;
  fs::remove(memo_file, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  set_up_process(argc, argv);
  workspace() = make_folder("hdrmedic-fuzz-memo");
  std::atexit(remove_workspace);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const Bytes memo(data, data + size);
  exercise(0x83, "t.dbt", memo, data, size);
  exercise(0x8B, "t.dbt", memo, data, size);
  exercise(0xF5, "t.fpt", memo, data, size);
  exercise_lost_version("t.dbt", memo, data, size);
  exercise_lost_version("t.fpt", memo, data, size);
  return 0;
}
