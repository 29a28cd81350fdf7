/*
 * Judges index files against the facts of their table and collects what is wrong as findings,
 * whose severity decides whether a file or table counts as damaged. Judging a table starts with
 * the files found beside it and goes on to those named by the caller; each is opened read-only and
 * handed to the judge of its kind. That judge shares one FileJudge per file, which checks reads
 * and remembers which parts of the file are taken, and uses a TagWalk per tag, which counts keys
 * and records. A tag must be described before its walk is finished, because finishing compares the
 * keys with what the description expects.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "index/index_expression.h"
#include "index/index_file.h"
#include "index/index_walk.h"
#include "support/file_blocks.h"
#include "support/file_slots.h"
#include "support/helpers.h"

namespace index_walk {

namespace {

// A table this large is not tracked record by record: a bit per record
// would cost more than the check is worth (16 MiB at this bound).
constexpr int64_t kMaxTrackedRecords = int64_t{1} << 27;

// The number of counters in TagWalk::shown_, indexed by problem. kNamesNoField must stay the
// highest value of the enum: a problem numbered after it would index past the end.
constexpr std::size_t kProblems = static_cast<std::size_t>(IndexProblem::kNamesNoField) + 1;

}  // namespace

// Put together byte by byte, so neither the alignment of `p` nor the byte order of the machine
// matters: 34 12 (hex) gives 0x1234. The caller makes sure that two bytes are there.
uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// High byte first, as FoxPro stores child pointers and the record numbers of plain leaves: 00 00
// 01 02 gives 258.
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}

// The text ends at the first zero byte or after `max` bytes, whichever comes first, and then loses
// its trailing blanks, so a blank-padded tag name compares equal to the bare one. A field of
// blanks alone gives an empty string.
std::string text_at(const uint8_t* p, std::size_t max) {
  const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, max));
  std::string text(reinterpret_cast<const char*>(p),
                   end == nullptr ? max : static_cast<std::size_t>(end - p));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A size of -1, from a source that could not tell it, becomes 0, so that later range checks refuse
// every page. The map of units is rounded up: a file one byte longer than a unit gets two.
FileJudge::FileJudge(IndexBytes& bytes, const IndexTable& table, IndexReport& report)
    : bytes_(bytes), table_(table), report_(report), size_(std::max<int64_t>(bytes.size(), 0)) {
  units_.resize(static_cast<std::size_t>((size_ + index_layout::kUnit - 1) / index_layout::kUnit));
}

// A failure sticks: the first one is reported, and later calls return false without another
// finding. `out` has `n` bytes even then, but they are not the file's, so callers must look at the
// result.
bool FileJudge::read(int64_t offset, std::size_t n, std::vector<uint8_t>& out) {
  out.resize(n);
  if (failed_) return false;
  // The length is compared with what is left after `offset`, not added to it, so a huge offset
  // cannot overflow.
  if (offset >= 0 && offset <= size_ && static_cast<int64_t>(n) <= size_ - offset &&
      bytes_.read(offset, out.data(), n)) {
    return true;
  }
  failed_ = true;
  report_.readable = false;
  finding(IndexProblem::kNotRead, offset);
  return false;
}

// Takes a stretch of the file for one owner. As no unit can be taken twice, a pointer that loops
// back or a page with two parents ends in kPageReachedTwice, and a walk over a damaged tree comes
// to an end. `length` and `alignment` must be positive.
bool FileJudge::claim(int64_t offset, int64_t length, int64_t alignment, TagWalk* walk) {
  // With a walk the finding carries the tag's name and falls under the walk's limit; without one
  // it belongs to the file.
  const auto refuse = [&](IndexProblem problem) {
    if (walk != nullptr) {
      walk->finding(problem, offset);
    } else {
      finding(problem, offset);
    }
    return false;
  };
  if (offset < 0 || offset >= size_ || length > size_ - offset) {
    return refuse(IndexProblem::kPageBeyondFile);
  }
  if (offset % alignment != 0) return refuse(IndexProblem::kPageMisaligned);
  const auto first = static_cast<std::size_t>(offset / index_layout::kUnit);
  // The last byte decides, not the one after it: two units' length at offset 2 * kUnit covers
  // units 2 and 3, not 4.
  const auto last = static_cast<std::size_t>((offset + length - 1) / index_layout::kUnit);
  // All units are looked at before one is marked, so a refused claim leaves the map as it was.
  for (std::size_t unit = first; unit <= last; ++unit) {
    if (units_[unit]) return refuse(IndexProblem::kPageReachedTwice);
  }
  for (std::size_t unit = first; unit <= last; ++unit) units_[unit] = true;
  return true;
}

// For findings on the file as a whole: no tag, no record and no limit on their number. Those met
// while walking a tree go through TagWalk::finding instead.
void FileJudge::finding(IndexProblem problem, int64_t offset, int64_t found, int64_t expected) {
  IndexFinding f;
  f.problem = problem;
  f.severity = index_problem_severity(problem);
  f.index_file = report_.file;
  f.offset = offset;
  f.found = found;
  f.expected = expected;
  report_.findings.push_back(std::move(f));
}

void FileJudge::tag_finding(const IndexTag& tag, IndexProblem problem, int64_t offset,
                            int64_t found, int64_t expected) {
  finding(problem, offset, found, expected);
  // Relies on the call above having just appended its finding as the last one.
  report_.findings.back().tag = tag.name;
}

TagWalk::TagWalk(FileJudge& file, IndexTag& tag) : file_(file), tag_(tag), shown_(kProblems, 0) {}

// Shows at most kShown findings of one problem per walk and only counts the rest, so a badly
// broken tree does not flood the report. The limit is per problem, so many repeated records cannot
// hide a first misaligned page. Recording a finding does not mark the walk as broken.
void TagWalk::finding(IndexProblem problem, int64_t offset, int64_t record, int64_t found,
                      int64_t expected) {
  int& shown = shown_[static_cast<std::size_t>(problem)];
  if (shown >= kShown) {
    ++not_shown_;
    return;
  }
  ++shown;
  IndexFinding f;
  f.problem = problem;
  f.severity = index_problem_severity(problem);
  f.index_file = file_.report().file;
  f.tag = tag_.name;
  f.offset = offset;
  f.record = record;
  f.found = found;
  f.expected = expected;
  file_.report().findings.push_back(std::move(f));
}

// Checks one record number from a leaf. In a table of 3 records, 0 is kRecordZero, 4 is
// kRecordBeyondCount, and a second 2 is kRecordTwice. The caller counts the keys separately,
// through add_keys().
void TagWalk::record(uint64_t number, int64_t page) {
  const int64_t count = file_.table().record_count;
  if (number == 0) {
    finding(IndexProblem::kRecordZero, page, 0);
    return;
  }
  // A negative record count is taken as 0 before the cast; cast as it is, it would become a huge
  // limit that lets every number pass.
  if (number > static_cast<uint64_t>(std::max<int64_t>(count, 0))) {
    finding(IndexProblem::kRecordBeyondCount, page, static_cast<int64_t>(number), -1, count);
    return;
  }
  // The map of records met is made at the first record, not for tags that
  // hold none.
  if (records_.empty()) {
    // Above the bound only repeats go unnoticed; zero and too large numbers were already dealt
    // with.
    if (count > kMaxTrackedRecords) return;
    // One more than the count, so that a record number is its own index; place 0 stays unused.
    records_.resize(static_cast<std::size_t>(count) + 1);
  }
  const auto at = static_cast<std::size_t>(number);
  if (records_[at]) {
    finding(IndexProblem::kRecordTwice, page, static_cast<int64_t>(number));
    return;
  }
  records_[at] = true;
}

// Ends the walk and settles the tag's key count. With `compare` false the count is stored but not
// held against the table, as for a tag directory, whose entries are tags and not records.
void TagWalk::finish(bool compare) {
  // Appended directly, since finding() might hold back the very line that tells how many were held
  // back.
  if (not_shown_ > 0) {
    IndexFinding f;
    f.problem = IndexProblem::kFindingsNotShown;
    f.severity = index_problem_severity(f.problem);
    f.index_file = file_.report().file;
    f.tag = tag_.name;
    f.found = not_shown_;
    file_.report().findings.push_back(std::move(f));
  }
  // clear() alone keeps the memory, and a large table's map can take megabytes for each tag.
  records_.clear();
  records_.shrink_to_fit();
  // A walk that broke off has seen only part of the keys. Comparing them would report missing keys
  // that may well be there, so the count is -1 for unknown.
  if (!complete_) {
    tag_.key_count = -1;
    return;
  }
  tag_.key_count = keys_;
  if (!compare) return;
  const IndexTable& table = file_.table();
  // With 6 records of which 2 are deleted, a tag of all records should hold 6 keys, one of the
  // records not deleted 4, and one of the deleted ones 2.
  int64_t expected = table.record_count;
  if (tag_.counts == IndexCounts::kNotDeleted) expected = table.record_count - table.deleted_count;
  if (tag_.counts == IndexCounts::kDeleted) expected = table.deleted_count;
  IndexProblem problem;
  // Too many keys are damage for any tag. Too few are only a note where the tag may leave records
  // out.
  if (keys_ > expected) {
    problem = IndexProblem::kMoreKeys;
  } else if (keys_ < expected) {
    problem = tag_.may_hold_fewer ? IndexProblem::kFewerKeysAllowed : IndexProblem::kFewerKeys;
  } else {
    return;
  }
  IndexFinding f;
  f.problem = problem;
  f.severity = index_problem_severity(problem);
  f.index_file = file_.report().file;
  f.tag = tag_.name;
  f.offset = tag_.header_offset;
  f.found = keys_;
  f.expected = expected;
  file_.report().findings.push_back(std::move(f));
}

// Works out which fields a tag uses and how many keys it should hold. The expressions, `unique`,
// `partial` and the header offset must be set before the call, because they are read here;
// finish() later relies on `counts` and `may_hold_fewer`.
void describe_tag(FileJudge& file, IndexTag& tag) {
  const IndexTable& table = file.table();
  tag.key_fields = index_expression_fields(tag.key_expression, table.fields);
  tag.for_fields = index_expression_fields(tag.for_expression, table.fields);
  tag.unknown_names = index_expression_unknown_names(tag.key_expression, table.fields);
  // A name unknown in both expressions is listed once: X from the key and X, Y from the FOR
  // expression give X, Y.
  for (std::string& name : index_expression_unknown_names(tag.for_expression, table.fields)) {
    const bool listed = std::find(tag.unknown_names.begin(), tag.unknown_names.end(), name) !=
                        tag.unknown_names.end();
    if (!listed) tag.unknown_names.push_back(std::move(name));
  }
  if (!tag.unknown_names.empty()) {
    file.tag_finding(tag, IndexProblem::kNamesNoField, tag.header_offset,
                     static_cast<int64_t>(tag.unknown_names.size()));
    // Refers to the finding just appended. Another one appended while this reference is in use
    // could move the list and leave it dangling.
    std::string& names = file.report().findings.back().detail;
    for (const std::string& name : tag.unknown_names) names += (names.empty() ? "" : ", ") + name;
  }
  const IndexDeletionCondition condition = index_deletion_condition(tag.for_expression);
  // A count of -1 means unknown, and one above the record count cannot be right; neither may be
  // used to work out an expected number of keys.
  const bool deleted_known = table.deleted_count >= 0 && table.deleted_count <= table.record_count;
  tag.counts = IndexCounts::kRecords;
  if (deleted_known && condition == IndexDeletionCondition::kNotDeleted) {
    tag.counts = IndexCounts::kNotDeleted;
  } else if (deleted_known && condition == IndexDeletionCondition::kDeleted) {
    tag.counts = IndexCounts::kDeleted;
  }
  // There is a condition, but the number of records it lets in is not known: it is not a plain
  // test of deletion, or the deleted records were not counted. The tag is then measured against
  // all records, and fewer keys are no damage.
  const bool condition_open =
      condition != IndexDeletionCondition::kNone && tag.counts == IndexCounts::kRecords;
  tag.may_hold_fewer = tag.unique || tag.partial || condition_open;
}

}  // namespace index_walk

namespace {

using namespace index_walk;

// An index file opened read-only through the file slot layer for the judge's
// reads, and closed again.
class SlotBytes final : public IndexBytes {
 public:
  // The size is asked of the slot just opened, which works because slot_ is declared before size_
  // and so initialised first. Keep the two members in that order.
  explicit SlotBytes(const std::string& name)
      : slot_(fs_open(name.c_str(), FS_READ | FS_BINARY)), size_(slot_ < 0 ? -1 : fs_size(slot_)) {}
  ~SlotBytes() override {
    if (slot_ >= 0) fs_close(slot_);
  }
  // A copy would hold the same slot, and it would be closed twice.
  SlotBytes(const SlotBytes&) = delete;
  SlotBytes& operator=(const SlotBytes&) = delete;

  // A slot whose size could not be had counts as not opened, yet the destructor still closes it.
  bool opened() const { return slot_ >= 0 && size_ >= 0; }
  int64_t size() const override { return size_; }
  // A short read is a failure, so the judge never works on a half-filled buffer.
  bool read(int64_t offset, uint8_t* out, std::size_t n) override {
    return slot_ >= 0 && fs_read_at(slot_, out, n, offset) == static_cast<int64_t>(n);
  }

 private:
  int16_t slot_;
  int64_t size_;
};

// Folds A to Z only and leaves other bytes alone, so the result does not change with the locale.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The same file under two names (a path with another folder, a link), or
// the very same name where neither can be looked at.
bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code error;
  // With an error_code the call does not throw; if the files cannot be compared, they count as
  // different.
  return std::filesystem::equivalent(path_of_name(a), path_of_name(b), error) && !error;
}

bool any_damage(const std::vector<IndexFinding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const IndexFinding& f) { return f.severity == IndexSeverity::kDamage; });
}

}  // namespace

// Goes by the last extension alone, in any letter case, without looking into the file: "T.CDX" and
// "db.dcx" are both kCdx, while "t.ntx.d" is no index.
std::optional<IndexKind> index_kind_of_name(const std::string& file) {
  const std::string extension = name_of_path(path_of_name(file).extension());
  struct Named {
    const char* extension;
    IndexKind kind;
  };
  constexpr std::array<Named, 6> kNamed{{{".ndx", IndexKind::kNdx},
                                         {".ntx", IndexKind::kNtx},
                                         {".mdx", IndexKind::kMdx},
                                         {".cdx", IndexKind::kCdx},
                                         {".dcx", IndexKind::kCdx},
                                         {".idx", IndexKind::kIdx}}};
  for (const Named& named : kNamed) {
    if (same_ignoring_case(extension, named.extension)) return named.kind;
  }
  return std::nullopt;
}

// The codes are text that callers compare, as the tests do, so they should stay put even if an
// enumerator is renamed. One already differs from its name: kExpressionPool is
// "index.expression_outside".
const char* index_problem_code(IndexProblem problem) {
  switch (problem) {
    case IndexProblem::kNotRead:
      return "index.not_read";
    case IndexProblem::kProductionMissing:
      return "index.production_missing";
    case IndexProblem::kOtherKind:
      return "index.other_kind";
    case IndexProblem::kHeaderShort:
      return "index.header_short";
    case IndexProblem::kSignature:
      return "index.signature";
    case IndexProblem::kPageSize:
      return "index.page_size";
    case IndexProblem::kKeyLength:
      return "index.key_length";
    case IndexProblem::kEntryLength:
      return "index.entry_length";
    case IndexProblem::kKeysPerPage:
      return "index.keys_per_page";
    case IndexProblem::kTagCount:
      return "index.tag_count";
    case IndexProblem::kExpressionPool:
      return "index.expression_outside";
    case IndexProblem::kPageBeyondFile:
      return "index.page_beyond_file";
    case IndexProblem::kPageMisaligned:
      return "index.page_misaligned";
    case IndexProblem::kPageReachedTwice:
      return "index.page_reached_twice";
    case IndexProblem::kTreeTooDeep:
      return "index.tree_too_deep";
    case IndexProblem::kPageLayout:
      return "index.page_layout";
    case IndexProblem::kRecordZero:
      return "index.record_zero";
    case IndexProblem::kRecordBeyondCount:
      return "index.record_beyond_count";
    case IndexProblem::kRecordTwice:
      return "index.record_twice";
    case IndexProblem::kFindingsNotShown:
      return "index.findings_not_shown";
    case IndexProblem::kMoreKeys:
      return "index.more_keys";
    case IndexProblem::kFewerKeys:
      return "index.fewer_keys";
    case IndexProblem::kFewerKeysAllowed:
      return "index.fewer_keys_allowed";
    case IndexProblem::kKindNotRead:
      return "index.kind_not_read";
    case IndexProblem::kNoTag:
      return "index.no_tag";
    case IndexProblem::kNamesNoField:
      return "index.names_no_field";
  }
  return "index.unknown";
}

// Only the problems listed are notes. A newly added one counts as damage until it is put among
// them.
IndexSeverity index_problem_severity(IndexProblem problem) {
  switch (problem) {
    case IndexProblem::kOtherKind:
    case IndexProblem::kFewerKeysAllowed:
    case IndexProblem::kKindNotRead:
    case IndexProblem::kNoTag:
    case IndexProblem::kNamesNoField:
      return IndexSeverity::kNote;
    default:
      // An index that cannot be read is not known sound: it counts as damage,
      // so that a check never passes what it did not see.
      return IndexSeverity::kDamage;
  }
}

bool IndexReport::damaged() const {
  return any_damage(findings);
}

// True for a file that was read but whose structure gave no tag to judge, such as a .cdx too short
// for its header or without the compound bits. A failed read does not count, nor does an empty
// directory by itself, since kNoTag is only a note.
bool index_beyond_reading(const IndexReport& report) {
  if (!report.readable || !report.tags.empty()) return false;
  return std::any_of(report.findings.begin(), report.findings.end(), [](const IndexFinding& f) {
    return f.severity == IndexSeverity::kDamage && f.problem != IndexProblem::kNotRead;
  });
}

bool IndexTableReport::damaged() const {
  return any_damage(findings) || std::any_of(indexes.begin(), indexes.end(),
                                             [](const IndexReport& r) { return r.damaged(); });
}

bool IndexMemoryBytes::read(int64_t offset, uint8_t* out, std::size_t n) {
  // The sign is checked before the cast, and the length against what is left: of 10 bytes, 2 can
  // be read at offset 8 but not 3. Reading 0 bytes at the very end succeeds.
  if (offset < 0 || static_cast<uint64_t>(offset) > size_ ||
      n > size_ - static_cast<std::size_t>(offset)) {
    return false;
  }
  // memcpy() must not be given a null pointer even for 0 bytes, and an empty source may have one.
  if (n > 0) std::memcpy(out, data_ + offset, n);
  return true;
}

// The part shared by files on disk and bytes in memory. The report's name, kind and size are set
// before the judge starts, because findings copy the file name from it.
IndexReport index_judge_bytes(const IndexFileRef& ref, IndexBytes& bytes, const IndexTable& table) {
  IndexReport report;
  report.file = ref.file;
  report.kind = ref.kind;
  report.production = ref.production;
  report.size = bytes.size();
  FileJudge file(bytes, table, report);
  switch (ref.kind) {
    case IndexKind::kNdx:
      judge_ndx(file);
      break;
    case IndexKind::kNtx:
      judge_ntx(file);
      break;
    case IndexKind::kMdx:
      judge_mdx(file);
      break;
    case IndexKind::kCdx:
      judge_cdx(file);
      break;
    case IndexKind::kIdx:
      judge_idx(file);
      break;
  }
  // A judge marks the file readable once it has the header; if a later page could not be read,
  // that no longer holds.
  if (file.failed()) report.readable = false;
  return report;
}

IndexReport index_judge_file(const IndexFileRef& ref, const IndexTable& table) {
  SlotBytes bytes(ref.file);
  // The report is still made, with a kNotRead finding that counts as damage, so an index that
  // cannot be opened does not drop out of the result unnoticed.
  if (!bytes.opened()) {
    IndexReport report;
    report.file = ref.file;
    report.kind = ref.kind;
    report.production = ref.production;
    IndexFinding f;
    f.problem = IndexProblem::kNotRead;
    f.severity = index_problem_severity(f.problem);
    f.index_file = ref.file;
    report.findings.push_back(std::move(f));
    return report;
  }
  return index_judge_bytes(ref, bytes, table);
}

// Found files are judged first, then the search's notes are handed out, then the named files
// follow. Named files come last so that they can be checked against those already judged.
IndexTableReport index_judge_table(const IndexTable& table, const std::vector<std::string>& named) {
  IndexTableReport result;
  IndexSearch search = index_find_beside(table);
  for (const IndexFileRef& ref : search.files) {
    result.indexes.push_back(index_judge_file(ref, table));
  }
  // A note on one index file goes with that file's own findings.
  for (IndexFinding& f : search.findings) {
    // The names are compared as plain strings, as both come from the same search. A missing
    // production index has no report, so its finding stays with the table.
    const auto owner = std::find_if(result.indexes.begin(), result.indexes.end(),
                                    [&](const IndexReport& r) { return r.file == f.index_file; });
    if (owner != result.indexes.end()) {
      // Put in front, so the note on the file precedes the findings from inside it.
      owner->findings.insert(owner->findings.begin(), std::move(f));
    } else {
      result.findings.push_back(std::move(f));
    }
  }
  std::vector<std::string> judged;
  for (const IndexReport& report : result.indexes) judged.push_back(report.file);
  for (const std::string& file : named) {
    const bool again = std::any_of(judged.begin(), judged.end(), [&](const std::string& other) {
      return same_file(other, file);
    });
    if (again) continue;
    // Remembered before its kind is known, so a file of no index kind that is named twice is also
    // reported once.
    judged.push_back(file);
    const std::optional<IndexKind> kind = index_kind_of_name(file);
    IndexFileRef ref;
    ref.file = file;
    if (kind.has_value()) {
      ref.kind = *kind;
      result.indexes.push_back(index_judge_file(ref, table));
      continue;
    }
    // A named file of unknown kind is reported as not read, which is damage: asking for a check of
    // it must not look like a pass.
    IndexReport report;
    report.file = file;
    IndexFinding f;
    f.problem = IndexProblem::kNotRead;
    f.severity = index_problem_severity(f.problem);
    f.index_file = file;
    report.findings.push_back(std::move(f));
    result.indexes.push_back(std::move(report));
  }
  return result;
}
