// libFuzzer target: arbitrary bytes as an index file of each kind (.ndx,
// .ntx, .mdx, .cdx, .idx), judged in memory against tables of several record
// counts and versions, once from a file through the file slot layer, and
// once by /D beside a small sound table whose index it is (the kind picked
// by the input's first byte).
//
// After every judgement: each finding has its problem's own code and
// severity and names the file judged; a key count is known only for a tag
// judged; no tag has more than the shown number of findings of each problem;
// an index beyond reading was read, holds no tag and is damaged; the file
// gives the findings the bytes gave; the indexes a changed count leaves
// behind are all of them, and those a changed field leaves behind name no
// other field. /D, a repair in place of a damaged record and /F /P /C each
// leave the index file as it was and end with status 0 or 1 (/F /P /C with
// 0); /F /P /C clears the production index flag exactly when the production
// index is beyond reading, and no run leaves a file open. A fatal error
// throws instead of ending the process.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fuzz_harness.h"
#include "index/index_file.h"

namespace {

namespace fs = std::filesystem;
using namespace fuzz_harness;

constexpr std::size_t kRecords = 8;
constexpr int kShownPerProblem = 8;

fs::path& workspace() {
  static fs::path dir;
  return dir;
}

void remove_workspace() {
  std::error_code ignored;
  fs::remove_all(workspace(), ignored);
}

struct Kind {
  IndexKind kind;
  const char* extension;
  uint8_t version;  // of the table it lies beside in the /D run
  uint8_t flags;
};

constexpr Kind kKinds[] = {
    {IndexKind::kNdx, ".ndx", 0x03, 0x00}, {IndexKind::kNtx, ".ntx", 0x03, 0x00},
    {IndexKind::kMdx, ".mdx", 0x03, 0x01}, {IndexKind::kCdx, ".cdx", 0x30, 0x01},
    {IndexKind::kIdx, ".idx", 0xF5, 0x00},
};

void put_le(Bytes& b, std::size_t at, uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A sound table of `version` with NAME C 6, eight records, byte 28 `flags`;
// with `damaged`, record 3 holds a control byte in NAME.
Bytes table_bytes(uint8_t version, uint8_t flags, bool damaged = false) {
  constexpr uint16_t kHeader = 32 + 32 + 1;
  constexpr uint16_t kRecord = 1 + 6;
  Bytes b(kHeader, 0);
  b[0] = version;
  b[1] = 124;
  b[2] = 5;
  b[3] = 17;
  put_le(b, 4, kRecords, 4);
  put_le(b, 8, kHeader, 2);
  put_le(b, 10, kRecord, 2);
  b[28] = flags;
  std::memcpy(b.data() + 32, "NAME", 4);
  b[32 + 11] = 'C';
  b[32 + 16] = 6;
  b[kHeader - 1] = 0x0D;
  for (std::size_t i = 0; i < kRecords; ++i) {
    const std::string record =
        std::string(i % 3 == 0 ? "*" : " ") + "name" + std::to_string(i) + " ";
    b.insert(b.end(), record.begin(), record.begin() + kRecord);
  }
  if (damaged) b[kHeader + 2 * kRecord + 2] = 0x01;
  b.push_back(0x1A);
  return b;
}

void check(const IndexReport& report) {
  for (const IndexFinding& f : report.findings) {
    if (f.severity != index_problem_severity(f.problem)) broken("a finding of the wrong severity");
    if (std::strncmp(index_problem_code(f.problem), "index.", 6) != 0)
      broken("a finding of no code");
    if (f.index_file != report.file) broken("a finding of another file");
  }
  // Each tag (and the file as a whole) shows at most so many findings of
  // each problem, the rest counted in one.
  const std::size_t problems = static_cast<std::size_t>(IndexProblem::kNamesNoField) + 1;
  if (report.findings.size() > (report.tags.size() + 1) * (problems * kShownPerProblem + 1)) {
    broken("more findings than are shown");
  }
  for (const IndexTag& tag : report.tags) {
    if (tag.key_count < -1) broken("a key count below -1");
    if (tag.key_count >= 0 && !tag.judged) broken("a key count for a tag not judged");
  }
  if (index_beyond_reading(report) && (!report.readable || !report.tags.empty() || !report.damaged())) {
    broken("an index beyond reading that was not read, holds a tag, or is sound");
  }
}

bool same_findings(const IndexReport& a, const IndexReport& b) {
  if (a.findings.size() != b.findings.size() || a.tags.size() != b.tags.size()) return false;
  for (std::size_t i = 0; i < a.findings.size(); ++i) {
    const IndexFinding& x = a.findings[i];
    const IndexFinding& y = b.findings[i];
    if (x.problem != y.problem || x.tag != y.tag || x.offset != y.offset || x.record != y.record ||
        x.found != y.found || x.expected != y.expected) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  set_up_process(argc, argv);
  workspace() = make_folder("hdrmedic-fuzz-index");
  std::atexit(remove_workspace);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const Bytes bytes(data, data + size);
  const fs::path dir = workspace();
  std::vector<IndexReport> reports;
  for (const Kind& kind : kKinds) {
    for (const int64_t count : {int64_t{0}, int64_t{kRecords}, int64_t{100000}}) {
      for (const uint8_t version : {uint8_t{0x03}, uint8_t{0x30}}) {
        IndexTable table;
        table.file = (dir / "t.dbf").string();
        table.version = version;
        table.record_count = count;
        table.deleted_count = count / 3;
        table.fields = {"NAME", "CITY"};
        IndexMemoryBytes source(bytes.data(), bytes.size());
        IndexFileRef ref;
        ref.file = (dir / (std::string("t") + kind.extension)).string();
        ref.kind = kind.kind;
        reports.push_back(index_judge_bytes(ref, source, table));
        check(reports.back());
      }
    }
  }
  IndexChange change;
  change.count_changed = true;
  if (index_rebuilds(reports, change).size() != reports.size()) {
    broken("a changed count leaves some index unnamed");
  }
  IndexChange field;
  field.fields_changed = {"NAME"};
  for (const IndexRebuild& r : index_rebuilds(reports, field)) {
    if (r.count || r.deletion || (!r.whole && r.tags.empty())) broken("a rebuild for no reason");
    for (const std::string& name : r.fields) {
      if (name != "NAME") broken("a rebuild names a field that did not change");
    }
  }

  // From a file, and through /D, as the kind the first byte picks.
  const Kind& kind = kKinds[size == 0 ? 0 : data[0] % (sizeof kKinds / sizeof kKinds[0])];
  const fs::path index_file = dir / (std::string("t") + kind.extension);
  write_bytes(index_file, bytes);
  IndexTable table;
  table.file = (dir / "t.dbf").string();
  table.version = 0x03;
  table.record_count = kRecords;
  IndexFileRef ref;
  ref.file = index_file.string();
  ref.kind = kind.kind;
  IndexMemoryBytes source(bytes.data(), bytes.size());
  const IndexReport from_file = index_judge_file(ref, table);
  check(from_file);
  if (!same_findings(from_file, index_judge_bytes(ref, source, table))) {
    broken("the file and its bytes were judged apart");
  }
  if (fs_open_count() != kPredefinedSlots) broken("the judge left a file slot open");

  const fs::path table_file = dir / "t.dbf";
  write_bytes(table_file, table_bytes(kind.version, kind.flags));
  bool fatal = false;
  const int status = run_as_shell({table_file.string(), "/D"}, &fatal);
  if (fatal || (status != 0 && status != 1)) broken("/D beside an index did not end in 0 or 1");
  if (read_bytes(index_file) != bytes) broken("/D changed the index file");

  // A repair in place of a damaged record beside it.
  write_bytes(table_file, table_bytes(kind.version, kind.flags, true));
  const int repaired = run_as_shell({table_file.string(), "/C"}, &fatal);
  if (fatal || repaired != 0) broken("a repair beside an index did not end in 0");
  if (read_bytes(index_file) != bytes) broken("a repair changed the index file");

  // /F /P: the flag goes exactly when the production index is beyond reading.
  write_bytes(table_file, table_bytes(kind.version, kind.flags));
  const int cleared = run_as_shell({table_file.string(), "/F", "/P", "/C"}, &fatal);
  if (fatal || cleared != 0) broken("/F /P /C beside an index did not end in 0");
  if (read_bytes(index_file) != bytes) broken("/F /P /C changed the index file");
  const bool unusable = (kind.flags & 1) != 0 && index_beyond_reading(from_file);
  const Bytes after = read_bytes(table_file);
  if (after.size() <= 28 || (after[28] & 1) != (unusable ? 0 : (kind.flags & 1))) {
    broken("/F /P /C cleared the flag other than for a production index beyond reading");
  }
  if (fs_open_count() != kPredefinedSlots) broken("a run left a file slot open");
  std::error_code ignored;
  fs::remove(index_file, ignored);
  return 0;
}
