// libFuzzer target: arbitrary bytes as a table file, through a check run, a
// clean run into a new file and a clean run in place on a copy, and through
// the subcommands' check -v and repair -o, whose report names each bad byte.
//
// Bytes 12 to 23 of the input choose the switches: a dBASE III/IV header
// leaves them unused, so a real table used as a seed runs with none.
//   byte 12: bit 0 /X, bit 1 /R?, bits 2-4 /V2 /V3 /V4 /V7 (1 to 4),
//            bits 5-6 /2 /3 /4 (1 to 3), bit 7 /7
//   byte 13: bits 0-1 /H: 1 with a copy of the input, 2 with a healthy
//            table, 3 on the healthy table as the table with the input as /H;
//            bit 2 /F, bit 3 /D
//   bytes 16-19: k, signed 32-bit little-endian; k != 0 gives /Jk
//   bytes 20-23: k as above; k != 0 gives /R(k - 1)
//
// After every run: a check run leaves the table's bytes as they were, a clean
// run into a new file leaves its input as it was and, when it completes, a
// new table that a check run reads through; a clean run in place keeps the
// table's size, unless the file ends inside its header (with /F it may also
// grow by a blank-filled last record and the end-of-file byte), and either
// writes nothing or leaves an undo file from which /U /C gives the table
// back byte for byte; no run leaves a file open; the subcommands leave the
// table as it was, give a status of the bits they can set, and write only
// JSON objects.
// A fatal error throws instead of ending the process.
//
// The program prints a lot on both standard streams; unless told otherwise,
// libFuzzer's -close_fd_mask=3 sends them to /dev/null while its own and the
// sanitizers' reports go on to the real standard error.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/cli_main.h"
#include "cli/table_runner.h"
#include "fuzz_harness.h"
#include "run/options.h"
#include "run/run.h"
#include "support/errors.h"
#include "support/file_slots.h"
#include "table/dbf_table.h"

namespace {

namespace fs = std::filesystem;
using namespace fuzz_harness;

constexpr std::size_t kFlagsAt = 12;
constexpr std::size_t kJumpAt = 16;
constexpr std::size_t kCountAt = 20;
constexpr int kDone = 0;
constexpr std::size_t kLargestHeader = 65535;

struct Workspace {
  fs::path dir;
  std::string table;
  std::string twin;
  std::string output;
  std::string copy;
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void remove_workspace() {
  std::error_code ignored;
  fs::remove_all(workspace().dir, ignored);
}

void make_workspace() {
  Workspace& w = workspace();
  w.dir = make_folder("hdrmedic-fuzz");
  w.table = (w.dir / "t.dbf").string();
  w.twin = (w.dir / "twin.dbf").string();
  w.output = (w.dir / "out.dbf").string();
  w.copy = (w.dir / "copy.dbf").string();
  std::atexit(remove_workspace);
}

uint8_t byte_at(const uint8_t* data, std::size_t size, std::size_t at) {
  return at < size ? data[at] : 0;
}

int32_t int32_at(const uint8_t* data, std::size_t size, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= uint32_t{byte_at(data, size, at + i)} << (8 * i);
  return static_cast<int32_t>(value);
}

// Which file stands in for the header with /H, and which one is the table.
enum class HeaderUse {
  kNone,
  kInputCopy,        // /H with a copy of the input
  kHealthy,          // /H with the healthy table
  kInputForHealthy,  // the healthy table is the table, /H the input
};

struct Switches {
  std::vector<std::string> args;
  HeaderUse header = HeaderUse::kNone;
  bool reports = false;  // /F or /D: a completed run may end with 1
  bool fixes = false;    // /F
};

Switches pick_switches(const uint8_t* data, std::size_t size) {
  Switches s;
  const uint8_t flags = byte_at(data, size, kFlagsAt);
  const uint8_t extra = byte_at(data, size, kFlagsAt + 1);
  const int32_t jump = int32_at(data, size, kJumpAt);
  const int32_t count = int32_at(data, size, kCountAt);
  if ((flags & 0x01) != 0) s.args.emplace_back("/X");
  if ((flags & 0x02) != 0) s.args.emplace_back("/R?");
  constexpr const char* kReadAs[] = {"/V2", "/V3", "/V4", "/V7"};
  const unsigned read_as = (flags >> 2) & 0x07u;
  if (read_as >= 1 && read_as <= 4) s.args.emplace_back(kReadAs[read_as - 1]);
  constexpr const char* kMake[] = {"/2", "/3", "/4"};
  const unsigned make = (flags >> 5) & 0x03u;
  if (make >= 1) s.args.emplace_back(kMake[make - 1]);
  if ((flags & 0x80) != 0) s.args.emplace_back("/7");
  if (jump != 0) s.args.push_back("/J" + std::to_string(jump));
  if (count != 0) s.args.push_back("/R" + std::to_string(int64_t{count} - 1));
  s.header = static_cast<HeaderUse>(extra & 0x03);
  s.fixes = (extra & 0x04) != 0;
  if (s.fixes) s.args.emplace_back("/F");
  if ((extra & 0x08) != 0) s.args.emplace_back("/D");
  s.reports = s.fixes || (extra & 0x08) != 0;
  return s;
}

void put_le(Bytes& b, std::size_t at, uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A sound dBASE III table with a memo field, a lock field and a binary field,
// and bad bytes in two of its records.
Bytes healthy_table() {
  struct Field {
    const char* name;
    char type;
    uint8_t length;
  };
  constexpr Field kFields[] = {
      {"NAME", 'C', 10}, {"NOTES", 'M', 10}, {"_DBASELOCK", 'C', 4}, {"COUNT", 'I', 4}};
  constexpr std::size_t kFieldCount = std::size(kFields);
  constexpr uint16_t kHeader = 32 * kFieldCount + 33;
  constexpr uint16_t kRecord = 1 + 10 + 10 + 4 + 4;
  constexpr std::array<const char*, 3> kRecords = {
      " Ada       0000000001\x01\x02\x03\x04\x00\x00\x00\x01",
      " Bob\x07      0000000002    \x02\x00\x00\x00",
      "\x1a"
      "Cy        0000000003    \xff\xff\xff\xff"};
  Bytes b(kHeader, 0);
  b[0] = 0x83;
  b[1] = 124;
  b[2] = 5;
  b[3] = 17;
  put_le(b, 4, kRecords.size(), 4);
  put_le(b, 8, kHeader, 2);
  put_le(b, 10, kRecord, 2);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    uint8_t* d = b.data() + 32 + 32 * i;
    std::memcpy(d, kFields[i].name, std::strlen(kFields[i].name));
    d[11] = static_cast<uint8_t>(kFields[i].type);
    d[16] = kFields[i].length;
  }
  b[kHeader - 1] = 0x0D;
  for (const char* record : kRecords) b.insert(b.end(), record, record + kRecord);
  b.push_back(0x1A);
  return b;
}

constexpr int kFound = 1;

// Runs the program as the shell would; gives its exit status. `reports`: a
// completed run may also end with 1 (/D, /F found something).
int run(std::vector<std::string> args, bool reports = false) {
  bool fatal = false;
  const int status = run_as_shell(std::move(args), &fatal);
  if (!fatal && status != kDone && !(reports && status == kFound))
    broken("a run with a table name ended without a fatal error but not with 0");
  return status;
}

// What the subcommands write, kept: every line of standard output must be
// one JSON object.
class KeptOutput final : public OutputTarget {
 public:
  bool write(Stream stream, std::string_view text) override {
    if (stream == Stream::kOut) out.append(text);
    return true;
  }
  std::string out;
};

// The subcommand `args` on one table, in this process and on its thread.
int run_subcommand(std::vector<std::string> args) {
  KeptOutput output;
  CliEnvironment env{output, run_table};
  env.max_jobs = 1;
  const int status = cli_main(args, env);
  if (fs_open_count() != kPredefinedSlots) broken("a subcommand left a file slot open");
  std::size_t begin = 0;
  while (begin < output.out.size()) {
    const std::size_t end = output.out.find('\n', begin);
    if (end == std::string::npos) broken("a JSON line without its line end");
    if (output.out[begin] != '{' || output.out[end - 1] != '}') broken("a line that is no object");
    begin = end + 1;
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Unless the command line says otherwise, both standard streams go to
  // libFuzzer's sink (see the top of the file).
  set_up_process(argc, argv);
  make_workspace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const Bytes healthy = healthy_table();
  const Workspace& w = workspace();
  const Switches s = pick_switches(data, size);
  const Bytes input(data, data + size);
  const bool input_is_table = s.header != HeaderUse::kInputForHealthy;
  const Bytes& table = input_is_table ? input : healthy;
  const Bytes* header = nullptr;
  if (s.header == HeaderUse::kInputCopy || s.header == HeaderUse::kInputForHealthy) header = &input;
  if (s.header == HeaderUse::kHealthy) header = &healthy;

  std::vector<std::string> switches = s.args;
  if (header != nullptr) {
    write_bytes(w.twin, *header);
    switches.push_back("/H" + w.twin);
  }
  const auto with = [&](std::vector<std::string> front) {
    front.insert(front.end(), switches.begin(), switches.end());
    return front;
  };
  write_bytes(w.table, table);

  run(with({w.table}), s.reports);
  if (read_bytes(w.table) != table) broken("a check run changed the table");

  std::error_code ignored;
  fs::remove(w.output, ignored);
  const int to_new = run(with({w.table, "/C", "/O" + w.output}), s.reports);
  if (read_bytes(w.table) != table) broken("a clean run into a new file changed its input");
  // What a completed clean run writes is a table the tool reads through.
  if ((to_new == kDone || to_new == kFound) && run({w.output}) != kDone)
    broken("a new file from a clean run fails its check");

  // Each repair in place on a copy of its own: no undo file or memo file
  // of an earlier input beside it.
  const std::string undo = w.copy + ".undo";
  fs::remove(undo, ignored);
  fs::remove(w.dir / "copy.dbt", ignored);
  fs::remove(w.dir / "copy.fpt", ignored);
  write_bytes(w.copy, table);
  run(with({w.copy, "/C"}), s.reports);
  // In place, records go back over themselves and the header over itself; a
  // file that ends inside its header may grow to the header's end, and /F
  // may blank-fill a last record and add the end-of-file byte.
  const std::size_t after = read_bytes(w.copy).size();
  const std::size_t fix_room = s.fixes ? std::size_t{UINT16_MAX} + 1 : 0;
  if (after != table.size() &&
      (after < table.size() || after > std::max(kLargestHeader, table.size() + fix_room))) {
    broken("a clean run in place changed the table's size beyond its header");
  }
  // Whatever a repair in place wrote, its undo file takes back; one that
  // wrote no undo file wrote nothing.
  if (fs::exists(undo)) {
    if (run({w.copy, "/U", "/C"}) != kDone) broken("a repair's own undo file was refused");
    if (read_bytes(w.copy) != table) broken("the undo file did not give the table back");
    if (fs::exists(undo)) broken("the undo file outlived its last entry");
  } else if (read_bytes(w.copy) != table) {
    broken("a repair in place wrote without an undo file");
  }
  if (header != nullptr && read_bytes(w.twin) != *header) broken("a run changed its header table");

  // The subcommands drive the same runs with a report that names each bad
  // byte; the options of the switches above that they take.
  std::vector<std::string> options{"-v", "--json"};
  if (std::find(s.args.begin(), s.args.end(), "/X") != s.args.end()) {
    options.emplace_back("--high-bytes");
  }
  if (std::find(s.args.begin(), s.args.end(), "/R?") != s.args.end()) {
    options.emplace_back("--count=auto");
  }
  if (header != nullptr) options.push_back("--header-from=" + w.twin);
  write_bytes(w.table, table);
  std::vector<std::string> check{"check"};
  check.insert(check.end(), options.begin(), options.end());
  check.push_back(w.table);
  if ((run_subcommand(check) & ~(1 | 8)) != 0) broken("check set a bit it never sets");
  if (read_bytes(w.table) != table) broken("check changed the table");
  fs::remove(w.output, ignored);
  std::vector<std::string> repair{"repair", "-o", w.output};
  if (s.fixes) repair.emplace_back("--fix-header");
  repair.insert(repair.end(), options.begin(), options.end());
  repair.push_back(w.table);
  if ((run_subcommand(repair) & ~(1 | 4 | 8)) != 0) broken("repair set a bit it never sets");
  if (read_bytes(w.table) != table) broken("repair -o changed its input");
  return 0;
}
