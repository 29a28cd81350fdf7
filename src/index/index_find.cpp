// The index files beside a table, and what a table tells the judge.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "index/index_file.h"
#include "support/helpers.h"
#include "table/dbf_blocks.h"
#include "table/dbf_format.h"
#include "table/dbf_layout.h"
#include "table/dbf_table.h"

namespace {

namespace fs = std::filesystem;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// A database container (.dbc) keeps its compound index as a .dcx.
std::string production_extension(const IndexTable& table) {
  // The extension is tested before the version, so a container gets .dcx whatever its version byte
  // says.
  const std::string extension = name_of_path(path_of_name(table.file).extension());
  if (same_ignoring_case(extension, ".dbc")) return ".dcx";
  return dbf_index_extension(table.version);
}

IndexFinding search_finding(IndexProblem problem, const std::string& file,
                            const std::string& extension) {
  IndexFinding f;
  f.problem = problem;
  f.severity = index_problem_severity(problem);
  f.index_file = file;
  f.detail = extension;
  return f;
}

// Blocks of records read at a time for the count of deleted records.
constexpr std::size_t kCountBlockBytes = 64 * 1024;

}  // namespace

// Works in two passes: the first collects matching names from the folder, the second sorts them
// into the production index and the others. The production index comes first in `files`, wherever
// its name sorts.
IndexSearch index_find_beside(const IndexTable& table) {
  IndexSearch search;
  const fs::path path = path_of_name(table.file);
  const fs::path folder = path.parent_path();
  const std::string stem = name_of_path(path.stem());
  const std::string table_name = name_of_path(path.filename());
  std::vector<std::string> names;
  std::error_code error;
  // A bare file name has no parent path, so the current folder is listed instead. The error code
  // keeps the iterator from throwing: a folder that cannot be listed just ends the loop.
  for (fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error), end;
       !error && entry != end; entry.increment(error)) {
    // Kept apart from `error` so that an entry whose type cannot be read is skipped without ending
    // the listing.
    std::error_code type_error;
    if (!entry->is_regular_file(type_error)) continue;
    const std::string name = name_of_path(entry->path().filename());
    // Names without an index kind are dropped here, which is what allows the second pass to
    // dereference index_kind_of_name unchecked.
    if (name == table_name || !index_kind_of_name(name).has_value()) continue;
    if (!same_ignoring_case(name_of_path(entry->path().stem()), stem)) continue;
    names.push_back(name);
  }
  // Directory order is unspecified; sorting makes the result repeatable and settles which of two
  // names differing only in letter case becomes the production index (CUST.CDX before cust.cdx).
  std::sort(names.begin(), names.end());

  const bool flagged =
      !dbf_layout::is_v2(table.version) && (table.flags & dbf_layout::v3::kProductionMdxBit) != 0;
  const std::string own = production_extension(table);
  std::vector<IndexFileRef> others;
  IndexFileRef production;
  bool other_kind = false;
  for (const std::string& name : names) {
    IndexFileRef ref;
    ref.file = name_of_path(folder / path_of_name(name));
    ref.kind = *index_kind_of_name(name);
    const std::string extension = name_of_path(path_of_name(name).extension());
    const bool compound = ref.kind == IndexKind::kMdx || ref.kind == IndexKind::kCdx;
    // Only the first match is taken. A second file with the same extension fails the test below as
    // well and is listed as a stand-alone index without a note.
    if (flagged && production.file.empty() && same_ignoring_case(extension, own)) {
      ref.production = true;
      production = ref;
      continue;
    }
    if (flagged && compound && !same_ignoring_case(extension, own)) {
      other_kind = true;
      search.findings.push_back(search_finding(IndexProblem::kOtherKind, ref.file, own));
    }
    others.push_back(ref);
  }
  if (!production.file.empty()) search.files.push_back(production);
  search.files.insert(search.files.end(), others.begin(), others.end());
  // An index of the other kind already explains the flag, so nothing is reported missing then. The
  // name reported is the one expected: cust.dbf with ".cdx" gives cust.cdx.
  if (flagged && production.file.empty() && !other_kind) {
    search.findings.push_back(search_finding(IndexProblem::kProductionMissing,
                                             name_of_path(folder / path_of_name(stem + own)), own));
  }
  return search;
}

IndexTable index_table_of(const DbfTable* table, bool count_deleted) {
  IndexTable facts;
  facts.file = dbf_name(table);
  const std::vector<uint8_t> prefix = dbf_file_bytes(table, 0, dbf_layout::v3::kPrefixSize);
  // If the file yields no bytes, the handle's version stands in and the flags stay 0, so no
  // production index is expected.
  facts.version = prefix.empty() ? dbf_version(table) : prefix[0];
  if (prefix.size() > dbf_layout::v3::kProductionMdx && !dbf_layout::is_v2(facts.version)) {
    facts.flags = prefix[dbf_layout::v3::kProductionMdx];
  }
  // Passing through an unsigned type keeps record_count from ever being negative.
  const auto count = static_cast<uint32_t>(dbf_record_count(table));
  facts.record_count = count;
  for (int16_t i = 0; i < dbf_field_count(table); ++i) {
    if (const FieldDesc* field = dbf_field(table, i)) facts.fields.emplace_back(field_name(field));
  }
  if (!count_deleted) return facts;
  const uint16_t length = dbf_record_length(table);
  // A zero length would divide by zero below. With no records the answer is still certain, 0;
  // otherwise it stays unknown.
  if (length == 0) {
    facts.deleted_count = count == 0 ? 0 : -1;
    return facts;
  }
  // Whole records only: at 100 bytes each, a block holds 655 records, 65,500 bytes.
  const auto per_block = static_cast<int32_t>(std::max<std::size_t>(1, kCountBlockBytes / length));
  std::vector<uint8_t> block(static_cast<std::size_t>(per_block) * length);
  int64_t deleted = 0;
  for (uint32_t first = 0; first < count;) {
    const auto want =
        static_cast<int32_t>(std::min<uint32_t>(count - first, static_cast<uint32_t>(per_block)));
    const int32_t got = dbf_read_records(table, static_cast<int32_t>(first), block.data(), want);
    if (got <= 0) return facts;  // the file ends before the count: not known
    for (int32_t r = 0; r < got; ++r) {
      // The deletion flag is the first byte of each record, so the step is one record length.
      if (block[static_cast<std::size_t>(r) * length] == dbf_layout::kDeletedFlag) ++deleted;
    }
    // Advances by what was read, not by what was asked for, so a short read is continued from
    // where it stopped.
    first += static_cast<uint32_t>(got);
  }
  // Set only once every record has been read; an early return leaves -1, never a partial count.
  facts.deleted_count = deleted;
  return facts;
}
