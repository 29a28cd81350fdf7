/*
 * Turns what the index judge reports about a table's index files into findings with wording,
 * severity and a repair. index_check_table runs the judge, words each problem as a subject naming
 * the file followed by the problem's text, and keeps the judge's reports in the returned
 * IndexCheck. The other three public functions read those kept reports after a repair or a copy,
 * so the check has to be made before them and passed on. They word the outcome per index file:
 * left behind by changed data, caught by a repair that ended part way, or not carried along.
 */
#include "run/index_check.h"

#include <filesystem>

#include "index/index_file.h"
#include "support/helpers.h"

namespace {

// Only a count of exactly 1 takes the singular, so 0 gives "0 records".
std::string count_text(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The tag is looked up by name and the first match wins; null when the report has no tag of that
// name, which callers must allow for. The pointer goes into report.tags, so it is valid only while
// the report is left unchanged.
const IndexTag* tag_of(const IndexReport& report, const IndexFinding& f) {
  for (const IndexTag& tag : report.tags) {
    if (tag.name == f.tag) return &tag;
  }
  return nullptr;
}

// "production index t.mdx" or "index t.ndx".
std::string file_subject(const std::string& file, bool production) {
  // Only the last part of the path is shown, so an index given with its directory reads the same
  // as one beside the table.
  return (production ? "production index " : "index ") + name_of_path(path_of_name(file).filename());
}

// "production index t.mdx, tag NAME: " or "index t.ndx: "; the tag is named
// where the file holds more than one.
std::string subject(const IndexReport& report, const IndexFinding& f) {
  std::string text = file_subject(report.file, report.production);
  if (report.tags.size() > 1 && !f.tag.empty()) text += ", tag " + f.tag;
  return text + ": ";
}

// "NAME", "NAME and CITY", "NAME, CITY and AMOUNT".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// Words the number of records the keys are compared with, according to which records the tag
// counts. With a count of 5, a kNotDeleted tag gives "the 5 records not deleted", a kDeleted one
// "the 5 deleted records". Without a tag the plain "5 records" is used.
std::string records_text(const IndexTag* tag, long long count) {
  const IndexCounts counts = tag != nullptr ? tag->counts : IndexCounts::kRecords;
  if (counts == IndexCounts::kNotDeleted) {
    return "the " + count_text(count, "record", "records") + " not deleted";
  }
  if (counts == IndexCounts::kDeleted) {
    return "the " + count_text(count, "deleted record", "deleted records");
  }
  return count_text(count, "record", "records");
}

// The first reason that fits is the only one told: a unique tag with a FOR condition is explained
// by its uniqueness.
std::string why_fewer(const IndexTag* tag) {
  if (tag == nullptr) return "";
  if (tag->unique) return ", as a unique tag may hold";
  if (!tag->for_expression.empty()) return ", as its FOR condition may leave records out";
  return ", as a partial or custom tag may hold";
}

// The finding's text after its subject; empty for one the header check says.
std::string finding_text(const IndexReport& report, const IndexFinding& f) {
  // May be null for a finding about the file as a whole; records_text and why_fewer both accept
  // that.
  const IndexTag* tag = tag_of(report, f);
  const auto n = [](int64_t v) { return static_cast<long long>(v); };
  switch (f.problem) {
    case IndexProblem::kNotRead:
      return "cannot be read, not judged";
    case IndexProblem::kProductionMissing:
      return "";
    case IndexProblem::kOtherKind:
      return "not the table's production index: its version opens a " + f.detail;
    case IndexProblem::kHeaderShort:
      return text_of("%lld bytes, shorter than its %lld-byte header", n(f.found), n(f.expected));
    case IndexProblem::kSignature:
      return text_of("signature 0x%llX is not that of its kind", n(f.found));
    case IndexProblem::kPageSize:
      return text_of("page size %lld out of range", n(f.found));
    case IndexProblem::kKeyLength:
      return text_of("key length %lld out of range", n(f.found));
    case IndexProblem::kEntryLength:
      return text_of("entry length %lld, not %lld", n(f.found), n(f.expected));
    case IndexProblem::kKeysPerPage:
      return text_of("%lld keys a page, where at most %lld fit", n(f.found), n(f.expected));
    case IndexProblem::kTagCount:
      return text_of("%lld tags, where at most %lld fit", n(f.found), n(f.expected));
    case IndexProblem::kExpressionPool:
      return "key or FOR expression outside its header";
    case IndexProblem::kPageBeyondFile:
      return text_of("page at offset %lld beyond the file", n(f.offset));
    case IndexProblem::kPageMisaligned:
      return text_of("page at offset %lld not on a page boundary", n(f.offset));
    case IndexProblem::kPageReachedTwice:
      return text_of("page at offset %lld reached twice, a loop or a shared page", n(f.offset));
    case IndexProblem::kTreeTooDeep:
      return text_of("tree deeper than any index below the page at offset %lld", n(f.offset));
    case IndexProblem::kPageLayout:
      return text_of("page at offset %lld does not hold what it counts", n(f.offset));
    case IndexProblem::kRecordZero:
      return text_of("record number 0 in the page at offset %lld", n(f.offset));
    case IndexProblem::kRecordBeyondCount:
      // The temporary string behind c_str() lives until the end of the full expression, so it is
      // still there while text_of formats it.
      return text_of("record %lld beyond the table's %s", n(f.record),
                     count_text(f.expected, "record", "records").c_str());
    case IndexProblem::kRecordTwice:
      return text_of("record %lld in the index twice", n(f.record));
    case IndexProblem::kFindingsNotShown:
      return count_text(f.found, "more finding", "more findings") + " not shown";
    case IndexProblem::kMoreKeys:
    case IndexProblem::kFewerKeys:
      return count_text(f.found, "key", "keys") + " for " + records_text(tag, f.expected);
    case IndexProblem::kFewerKeysAllowed:
      return count_text(f.found, "key", "keys") + " for " + records_text(tag, f.expected) +
             why_fewer(tag);
    case IndexProblem::kKindNotRead:
      return "of a kind this program does not read, not judged";
    case IndexProblem::kNoTag:
      return "holds no tag, not judged";
    case IndexProblem::kNamesNoField:
      return f.detail + ", named in its expressions, no field of the table";
  }
  // Reached only by a problem with no case above; the empty text makes index_check_table drop the
  // finding, so a new IndexProblem needs its own case to be told.
  return "";
}

}  // namespace

// Judges the index files beside the table and those in `named`. With `keys` false the judge is
// asked for the headers only. The result is empty when there is no index file to look at.
IndexCheck index_check_table(const DbfTable* table, const std::vector<std::string>& named,
                             bool keys) {
  IndexCheck check;
  IndexTable facts = index_table_of(table, false);
  // Leaves before the second, fuller gathering of table facts, which is needed only when there is
  // an index whose keys are to be compared.
  if (index_find_beside(facts).files.empty() && named.empty()) return check;
  if (keys) facts = index_table_of(table, true);
  facts.headers_only = !keys;
  IndexTableReport report = index_judge_table(facts, named);
  for (const IndexReport& index : report.indexes) {
    // Its program cannot open the table while the flag names this file:
    // clearing the flag (/F /P) is the way to a rebuild.
    const bool unusable = index.production && index_beyond_reading(index);
    if (unusable) check.unusable_production = index.file;
    for (const IndexFinding& f : index.findings) {
      const std::string text = finding_text(index, f);
      // Skipping here also keeps such a finding from setting check.damage, so a missing production
      // index does not count as damage in this check.
      if (text.empty()) continue;
      const bool damage = f.severity == IndexSeverity::kDamage;
      // A damaged index is rebuilt from the table by the program that uses
      // it; a note asks nothing, nor do an index not read and the count of
      // findings not shown.
      const bool rebuild = damage && f.problem != IndexProblem::kNotRead &&
                           f.problem != IndexProblem::kFindingsNotShown;
      Repair repair = rebuild ? Repair::kRebuildIndex : Repair::kNone;
      // Replaces the rebuild only where one would have been named: for an unusable production
      // index, notes and files not read still carry no repair.
      if (rebuild && unusable) repair = Repair::kHeaderFixClearIndex;
      Finding finding = make_finding(index_problem_code(f.problem), subject(index, f) + text,
                                     repair, damage ? Severity::kDamage : Severity::kNote);
      // Record numbers start at 1 here, so 0 or less becomes -1, no record. A kRecordZero finding
      // is therefore placed by its page offset alone.
      finding.record = f.record > 0 ? f.record : -1;
      finding.offset = f.offset;
      // A negative value means the judge gave none, and the finding keeps its own default; 0 is a
      // real value and is copied.
      if (f.found >= 0) finding.found = f.found;
      if (f.expected >= 0) finding.expected = f.expected;
      check.findings.push_back(std::move(finding));
      // Set by severity, not by repair: a file that could not be read names no repair but still
      // counts as damage when the judge rates it so.
      if (damage) check.damage = true;
    }
  }
  // Moved only after the loop, which reads the reports by reference; index_rebuild_findings and
  // its neighbours work from this list.
  check.indexes = std::move(report.indexes);
  return check;
}

namespace {

// Why `rebuild`'s index is left behind, in words.
std::string rebuild_reason(const IndexRebuild& rebuild, const IndexRepairChange& repair) {
  const auto n = [](int64_t v) { return static_cast<long long>(v); };
  // A changed record count is told alone, even if fields or deletion flags changed too, and it
  // comes before the unread case.
  if (rebuild.count) {
    return text_of("record count %lld -> %lld", n(repair.count_before), n(repair.count_after));
  }
  if (rebuild.unread) return "not read, so no repair is known to leave it as it was";
  std::vector<std::string> parts;
  if (!rebuild.fields.empty()) {
    parts.push_back((rebuild.fields.size() == 1 ? "field " : "fields ") + listed(rebuild.fields));
  }
  if (rebuild.deletion) {
    const std::vector<int64_t>& records = repair.change.deletion_changed;
    std::string flags = records.size() == 1
                            ? text_of("deletion flag of record %lld", n(records.front()))
                            : text_of("deletion flags of %lld records",
                                      n(static_cast<int64_t>(records.size())));
    // The article is added only after a fields part. Fields NAME and CITY with three changed flags
    // give "fields NAME and CITY and the deletion flags of 3 records changed"; one flag alone
    // gives "deletion flag of record 7 changed".
    parts.push_back(parts.empty() ? flags : "the " + flags);
  }
  return listed(parts) + " changed";
}

}  // namespace

// index_rebuilds picks the indexes that the repair's changes leave behind; each becomes one
// finding per file, not one per tag.
std::vector<Finding> index_rebuild_findings(const IndexCheck& check,
                                            const IndexRepairChange& repair) {
  std::vector<Finding> findings;
  for (const IndexRebuild& rebuild : index_rebuilds(check.indexes, repair.change)) {
    std::string text = file_subject(rebuild.file, rebuild.production);
    // The tags are named where only some of a file's are left behind.
    if (!rebuild.whole && !rebuild.tags.empty()) {
      text += (rebuild.tags.size() == 1 ? ", tag " : ", tags ") + listed(rebuild.tags);
    }
    text += ": " + rebuild_reason(rebuild, repair);
    if (repair.new_table) text += " in the new table";
    Finding finding = make_finding("index.rebuild", std::move(text), Repair::kRebuildIndex);
    if (rebuild.count) {
      // The count after the repair is what was found and the one before it what was expected,
      // since the index was built for the earlier count.
      finding.found = repair.count_after;
      finding.expected = repair.count_before;
    }
    // The finding has room for one field name, so with several changed fields they appear in the
    // text only.
    if (rebuild.fields.size() == 1) finding.field = rebuild.fields.front();
    findings.push_back(std::move(finding));
  }
  return findings;
}

// After a repair that stopped part way, what changed is not consulted: each index of the check is
// sent to a rebuild.
std::vector<Finding> index_part_way_findings(const IndexCheck& check) {
  std::vector<Finding> findings;
  for (const IndexReport& index : check.indexes) {
    findings.push_back(make_finding("index.rebuild",
                                    file_subject(index.file, index.production) +
                                        ": the repair ended part way",
                                    Repair::kRebuildIndex));
  }
  return findings;
}

// A note without a repair for each index of the check, so none of them counts as damage.
std::vector<Finding> index_not_carried_findings(const IndexCheck& check) {
  std::vector<Finding> findings;
  for (const IndexReport& index : check.indexes) {
    findings.push_back(make_finding("index.not_carried",
                                    file_subject(index.file, index.production) + " not carried",
                                    Repair::kNone, Severity::kNote));
  }
  return findings;
}
