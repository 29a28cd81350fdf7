// Every real index file of the index corpus (../shared/index-corpus, read
// where it lies) judged against its table, as the corpus's MANIFEST.md
// describes it: its per-tag table is read here at test time, one row per
// tag, with the tag's name, key and FOR expressions, the keys its leaf level
// holds and, in bold, the tags that disagree with their tables.
//
// Each table is judged as a run would judge it: the indexes beside it found
// by name and version, those of other base names given by name.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "support/corpus.h"
#include "support/file_slots.h"
#include "support/table_builder.h"
#include "table/dbf_table.h"

namespace {

namespace fs = std::filesystem;

struct ManifestRow {
  std::string index;    // "folder/file"
  std::string tag;      // "" for none
  bool no_tag = false;  // the row of a file that holds no tag
  std::string key;
  std::string for_expression;
  std::string keys;   // a number, or "?" where the leaf level is not read
  std::string table;  // the table's file name, in the index's folder
  bool disagrees = false;
};

std::string trim(std::string s) {
  const auto not_blank = [](char c) { return c != ' '; };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_blank));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_blank).base(), s.end());
  return s;
}

// The cells of a Markdown table row; "\|" is a bar inside a cell.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell.push_back('|');
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(trim(cell));
      cell.clear();
    } else {
      cell.push_back(line[i]);
    }
  }
  return cells;
}

std::string unquoted(const std::string& cell) {
  if (cell == "-") return "";
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
    return cell.substr(1, cell.size() - 2);
  }
  return cell;
}

std::vector<ManifestRow> manifest_rows(const fs::path& manifest) {
  std::ifstream in(manifest);
  std::vector<ManifestRow> rows;
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("| index file | kind |")) {
      in_table = true;
      continue;
    }
    if (!in_table || line.starts_with("|---")) continue;
    if (!line.starts_with("| ")) {
      if (!rows.empty()) break;
      continue;
    }
    const std::vector<std::string> c = cells_of(line);
    if (c.size() < 14) continue;
    ManifestRow row;
    row.index = c[0];
    row.no_tag = c[3] == "(none)";
    row.tag = c[3] == "-" || row.no_tag ? "" : c[3];
    row.key = unquoted(c[4]);
    row.for_expression = unquoted(c[5]);
    row.keys = c[7];
    row.table = c[8];
    row.disagrees = c[13].starts_with("**");
    rows.push_back(row);
  }
  return rows;
}

// An index file's name: its single tag's findings carry the file's tag name
// (an .ntx may name its tag), the others' carry none.
const IndexTag* tag_named(const IndexReport& report, const std::string& name) {
  for (const IndexTag& tag : report.tags) {
    if (tag.name == name) return &tag;
  }
  return report.tags.size() == 1 && name.empty() ? &report.tags.front() : nullptr;
}

bool has_finding(const IndexReport& report, const std::string& tag, IndexSeverity severity) {
  return std::any_of(report.findings.begin(), report.findings.end(),
                     [&](const IndexFinding& f) { return f.tag == tag && f.severity == severity; });
}

bool has_problem(const IndexReport& report, const std::string& tag, IndexProblem problem) {
  return std::any_of(report.findings.begin(), report.findings.end(),
                     [&](const IndexFinding& f) { return f.tag == tag && f.problem == problem; });
}

struct Judged {
  std::map<std::string, IndexReport> by_index;  // "folder/file" -> report
  std::vector<std::string> twice;               // index files judged more than once
};

// Judges every table named in the manifest with its index files.
Judged judge_corpus(const fs::path& root, const std::vector<ManifestRow>& rows) {
  std::map<std::string, std::set<std::string>> indexes_of;  // "folder/table" -> index files
  for (const ManifestRow& row : rows) {
    const std::string folder = fs::path(row.index).parent_path().string();
    indexes_of[folder + "/" + row.table].insert(row.index);
  }
  Judged judged;
  for (const auto& [table_name, indexes] : indexes_of) {
    const fs::path table_file = root / table_name;
    DbfTable* table = dbf_new();
    EXPECT_EQ(dbf_open(table, table_file.string().c_str(), 0), 0) << table_file;
    const IndexTable facts = index_table_of(table, true);
    dbf_close(table);
    dbf_free(table);
    // Those the search finds beside the table need no naming.
    const IndexSearch beside = index_find_beside(facts);
    std::vector<std::string> named;
    for (const std::string& index : indexes) {
      const fs::path file = root / index;
      const bool found =
          std::any_of(beside.files.begin(), beside.files.end(),
                      [&](const IndexFileRef& r) { return fs::equivalent(r.file, file); });
      if (!found) named.push_back(file.string());
    }
    IndexTableReport report = index_judge_table(facts, named);
    for (IndexReport& index : report.indexes) {
      const std::string key = fs::relative(index.file, root).generic_string();
      if (judged.by_index.count(key) != 0) judged.twice.push_back(key);
      judged.by_index[key] = std::move(index);
    }
  }
  return judged;
}

class IndexCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing_dbf::index_corpus_dir();
    if (root_.empty()) GTEST_SKIP() << "index corpus not found";
    rows_ = manifest_rows(root_ / "MANIFEST.md");
    ASSERT_FALSE(rows_.empty()) << "no per-tag table in the manifest";
    streams_ = fs_open_count();
    judged_ = judge_corpus(root_, rows_);
    EXPECT_EQ(fs_open_count(), streams_) << "an index file was left open";
  }

  fs::path root_;
  std::vector<ManifestRow> rows_;
  Judged judged_;
  int16_t streams_ = 0;
};

TEST_F(IndexCorpus, EveryIndexFileIsFoundReadAndJudgedOnce) {
  std::set<std::string> files;
  for (const ManifestRow& row : rows_) files.insert(row.index);
  EXPECT_TRUE(judged_.twice.empty()) << judged_.twice.front();
  for (const std::string& file : files) {
    const auto it = judged_.by_index.find(file);
    ASSERT_NE(it, judged_.by_index.end()) << file << " not judged";
    EXPECT_TRUE(it->second.readable) << file;
    EXPECT_FALSE(has_problem(it->second, "", IndexProblem::kNotRead)) << file;
  }
  // Beside the tables lie only the manifest's index files: none judged that it does not list.
  EXPECT_EQ(judged_.by_index.size(), files.size());
}

TEST_F(IndexCorpus, EveryTagHasTheManifestsExpressionsAndKeyCount) {
  for (const ManifestRow& row : rows_) {
    SCOPED_TRACE(row.index + " tag " + row.tag);
    const IndexReport& report = judged_.by_index.at(row.index);
    if (row.no_tag) {
      EXPECT_TRUE(report.tags.empty());
      EXPECT_TRUE(has_problem(report, "", IndexProblem::kNoTag));
      continue;
    }
    const IndexTag* tag = tag_named(report, row.tag);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->key_expression, row.key);
    EXPECT_EQ(tag->for_expression, row.for_expression);
    if (row.keys == "?") {
      // The leaf level is not in a layout this program reads.
      EXPECT_FALSE(tag->judged);
      EXPECT_TRUE(has_problem(report, tag->name, IndexProblem::kKindNotRead));
      continue;
    }
    EXPECT_TRUE(tag->judged);
    EXPECT_EQ(std::to_string(tag->key_count), row.keys);
  }
}

// What a repair reads of each real file, its headers only, gives the same
// tags with the same expressions, the keys not counted and no damage; and
// the index left behind by a changed field is the same either way.
TEST_F(IndexCorpus, HeadersOnlyGiveEveryTagAndItsExpressions) {
  for (const auto& [file, full] : judged_.by_index) {
    SCOPED_TRACE(file);
    IndexFileRef ref;
    ref.file = (root_ / file).string();
    ref.kind = full.kind;
    ref.production = full.production;
    IndexTable table;
    table.file = ref.file;
    table.record_count = 1;
    table.headers_only = true;
    const IndexReport headers = index_judge_file(ref, table);
    EXPECT_TRUE(headers.readable);
    ASSERT_EQ(headers.tags.size(), full.tags.size());
    for (std::size_t i = 0; i < full.tags.size(); ++i) {
      EXPECT_EQ(headers.tags[i].name, full.tags[i].name);
      EXPECT_EQ(headers.tags[i].key_expression, full.tags[i].key_expression);
      EXPECT_EQ(headers.tags[i].for_expression, full.tags[i].for_expression);
      EXPECT_EQ(headers.tags[i].key_count, -1);
    }
    EXPECT_FALSE(headers.damaged()) << file;
    EXPECT_FALSE(index_beyond_reading(headers));
    for (const IndexTag& tag : full.tags) {
      IndexChange change;
      change.fields_changed = tag.key_fields;
      if (change.fields_changed.empty()) continue;
      const std::vector<IndexRebuild> a = index_rebuilds({full}, change);
      const std::vector<IndexRebuild> b = index_rebuilds({headers}, change);
      ASSERT_EQ(a.size(), 1u) << tag.name;
      ASSERT_EQ(b.size(), 1u) << tag.name;
      EXPECT_EQ(a[0].tags, b[0].tags) << tag.name;
    }
  }
}

TEST_F(IndexCorpus, TheTagsThatDisagreeWithTheirTablesAreDamagedAndNoOther) {
  int disagreeing = 0;
  for (const ManifestRow& row : rows_) {
    if (row.no_tag || row.keys == "?") continue;
    SCOPED_TRACE(row.index + " tag " + row.tag);
    const IndexReport& report = judged_.by_index.at(row.index);
    const IndexTag* tag = tag_named(report, row.tag);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(has_finding(report, tag->name, IndexSeverity::kDamage), row.disagrees);
    if (row.disagrees) ++disagreeing;
  }
  EXPECT_GT(disagreeing, 0) << "the manifest marks no disagreeing tag";
  // Nothing about a file as a whole is damage in these files.
  for (const auto& [file, report] : judged_.by_index) {
    for (const IndexFinding& f : report.findings) {
      if (!f.tag.empty() || report.tags.size() == 1) continue;
      EXPECT_EQ(f.severity, IndexSeverity::kNote) << file << ": " << index_problem_code(f.problem);
    }
  }
}

// The manifest's stale indexes, each with the finding that says how.
TEST_F(IndexCorpus, EachStaleIndexIsFoundForWhatIsWrongWithIt) {
  struct Stale {
    const char* index;
    const char* tag;
    IndexProblem problem;
    int64_t found;
    int64_t expected;
    int64_t record;
  };
  const Stale kStale[] = {
      {"MPSystemsServices_CodeBase-for-DBF/INVENT.CDX", "ITEM", IndexProblem::kMoreKeys, 6, 4, -1},
      {"MPSystemsServices_CodeBase-for-DBF/INVENT.CDX", "ITEM", IndexProblem::kRecordBeyondCount,
       -1, 4, 5},
      {"MPSystemsServices_CodeBase-for-DBF/INVENT.CDX", "ITEM", IndexProblem::kRecordBeyondCount,
       -1, 4, 6},
      {"X-Sharp_XSharpPublic/Corrupt3.CDX", "UID", IndexProblem::kMoreKeys, 1136, 1134, -1},
      {"X-Sharp_XSharpPublic/Corrupt3.CDX", "UID", IndexProblem::kRecordTwice, -1, -1, 720},
      {"X-Sharp_XSharpPublic/Corrupt3.CDX", "UID", IndexProblem::kRecordTwice, -1, -1, 879},
      {"X-Sharp_XSharpPublic/Ordcust.ntx", "ORDCUST", IndexProblem::kFewerKeys, 93, 95, -1},
      {"X-Sharp_XSharpPublic/Ordernum.ntx", "", IndexProblem::kFewerKeys, 93, 95, -1},
      {"X-Sharp_XSharpPublic/Categories.CDX", "CATEGORYID", IndexProblem::kFewerKeys, 0, 8, -1},
      {"X-Sharp_XSharpPublic/Customers.CDX", "CUSTOMERID", IndexProblem::kFewerKeys, 0, 91, -1},
      {"MPSystemsServices_CodeBase-for-DBF/TEST.CDX", "CLASS_LI", IndexProblem::kFewerKeys, 4, 5,
       -1},
      // FOR .NOT.DELETED(): held against the records not deleted.
      {"MPSystemsServices_CodeBase-for-DBF/EXAMPLE.CDX", "NOTDELETED", IndexProblem::kFewerKeys, 3,
       4, -1},
      {"luads_php-xbase/issue115.cdx", "COD", IndexProblem::kFewerKeys, 1, 9, -1},
      {"luads_php-xbase/issue115.cdx", "DENUMIRE", IndexProblem::kFewerKeys, 1, 9, -1},
  };
  for (const Stale& s : kStale) {
    SCOPED_TRACE(std::string(s.index) + " " + s.tag + " " + index_problem_code(s.problem));
    const IndexReport& report = judged_.by_index.at(s.index);
    const bool found =
        std::any_of(report.findings.begin(), report.findings.end(), [&](const IndexFinding& f) {
          return f.tag == s.tag && f.problem == s.problem && f.found == s.found &&
                 f.expected == s.expected && f.record == s.record;
        });
    EXPECT_TRUE(found);
  }
}

// Fewer keys than records where the tag allows it is a note, not damage.
TEST_F(IndexCorpus, UniqueAndConditionalTagsHoldingFewerKeysAreNotes) {
  struct Allowed {
    const char* index;
    const char* tag;
    int64_t keys;
    int64_t records;
  };
  const Allowed kAllowed[] = {
      {"MPSystemsServices_CodeBase-for-DBF/INFO.CDX", "INF_NAME", 6, 17},  // unique
      {"MPSystemsServices_CodeBase-for-DBF/TEST.CDX", "NAME", 4, 5},       // unique
      {"incubus_DBD-XBase/rooms.cdx", "AUDIO", 13, 42},                    // FOR facility
      {"fdbozzo_foxbin2prg/foxuser_fdbozzo.cdx", "NAME", 63, 74},          // FOR .NOT.EMPTY(name)
  };
  for (const Allowed& a : kAllowed) {
    SCOPED_TRACE(std::string(a.index) + " " + a.tag);
    const IndexReport& report = judged_.by_index.at(a.index);
    const bool noted =
        std::any_of(report.findings.begin(), report.findings.end(), [&](const IndexFinding& f) {
          return f.tag == a.tag && f.problem == IndexProblem::kFewerKeysAllowed &&
                 f.found == a.keys && f.expected == a.records && f.severity == IndexSeverity::kNote;
        });
    EXPECT_TRUE(noted);
  }
}

TEST_F(IndexCorpus, ProductionIndexFollowsTheVersionAndTheOtherKindIsANote) {
  // dBASE versions open an .mdx, FoxPro's a .cdx, a database container its .dcx.
  EXPECT_TRUE(
      judged_.by_index.at("RegentGaudreau_tDBF-component-for-Delphi-and-BCB/disco.mdx").production);
  EXPECT_TRUE(judged_.by_index.at("RegentGaudreau_tDBF-component-for-Delphi-and-BCB/tdbf_demo.mdx")
                  .production);
  EXPECT_TRUE(judged_.by_index.at("X-Sharp_XSharpPublic/orders.cdx").production);
  EXPECT_TRUE(judged_.by_index.at("infused_dbf/FOXPRO-DB-TEST.DCX").production);
  EXPECT_TRUE(judged_.by_index.at("MPSystemsServices_CodeBase-for-DBF/DATA1.CDX").production);
  // A FoxPro index beside a flagged dBASE III table is judged, with a note.
  const IndexReport& bank = judged_.by_index.at("MPSystemsServices_CodeBase-for-DBF/BANK.CDX");
  EXPECT_FALSE(bank.production);
  EXPECT_TRUE(has_problem(bank, "", IndexProblem::kOtherKind));
  EXPECT_FALSE(bank.damaged());
  // Without the flag an index of the table's name is stand-alone, without a note.
  const IndexReport& invent = judged_.by_index.at("MPSystemsServices_CodeBase-for-DBF/INVENT.CDX");
  EXPECT_FALSE(invent.production);
  EXPECT_FALSE(has_problem(invent, "", IndexProblem::kOtherKind));
}

TEST_F(IndexCorpus, KeyFieldsAreTheTablesOwnThroughAliasesAndLongNames) {
  const auto fields = [&](const char* index, const char* tag) {
    const IndexTag* t = tag_named(judged_.by_index.at(index), tag);
    return t == nullptr ? std::vector<std::string>{} : t->key_fields;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(fields("harbour_core/cotacao.cdx", "COTACAO1"), (Names{"CDINDX", "DTCOTA"}));
  EXPECT_EQ(fields("harbour_core/test1.ntx", ""), (Names{"LAST"}));
  EXPECT_EQ(fields("incubus_DBD-XBase/ntx-char.ntx", ""), (Names{"V1"}));
  EXPECT_EQ(fields("MPSystemsServices_CodeBase-for-DBF/table1.CDX", "CHAR2D"), (Names{"CHAR2"}));
  EXPECT_EQ(fields("Valentin-Kaiser_go-dbase/employees.CDX", "DEPARTMENT"), (Names{"DEPARTMENT"}));
  EXPECT_EQ(fields("RegentGaudreau_tDBF-component-for-Delphi-and-BCB/price.ndx", ""),
            (Names{"TITLE", "PRICE"}));
  // TEST.CDX was made for another table: its key names no field of TEST.DBF.
  const IndexReport& test = judged_.by_index.at("MPSystemsServices_CodeBase-for-DBF/TEST.CDX");
  const bool noted =
      std::any_of(test.findings.begin(), test.findings.end(), [](const IndexFinding& f) {
        return f.tag == "NAME" && f.problem == IndexProblem::kNamesNoField &&
               f.detail == "L_NAME, F_NAME";
      });
  EXPECT_TRUE(noted);
  const IndexTag* name = tag_named(test, "NAME");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->unknown_names, (Names{"L_NAME", "F_NAME"}));
}

// Real index files damaged here one way each, in memory: the finding that
// says how, in files of several levels written by other programs.
TEST_F(IndexCorpus, RealFilesDamagedOneWayEachGiveTheirFinding) {
  using testing_dbf::Bytes;
  const auto le16 = [](const Bytes& b, std::size_t at) {
    return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8);
  };
  const auto le32 = [&](const Bytes& b, std::size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
  };
  const auto put32 = [](Bytes& b, std::size_t at, uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Damage {
    std::string index;  // in the corpus
    std::string table;
    int64_t count;  // the table's count as judged; -1: its own
    std::function<void(Bytes&)> damage;
    IndexProblem problem;
    std::function<int64_t(const Bytes&)> offset;  // of the finding; nullptr: not checked
    int64_t record;
  };
  const std::string tdbf = "RegentGaudreau_tDBF-component-for-Delphi-and-BCB/";
  const std::string title = tdbf + "title.ndx", mdx = tdbf + "disco.mdx",
                    disco = tdbf + "disco.DBF";
  const Damage kDamages[] = {
      // The root past the end of a four-level .ndx.
      {title, disco, -1, [&](Bytes& b) { put32(b, 0, 100000); }, IndexProblem::kPageBeyondFile,
       [](const Bytes&) { return int64_t{100000} * 512; }, -1},
      // A Clipper root page whose first entry leads back to the root.
      {"harbour_core/test1.ntx", "harbour_core/test.dbf", -1,
       [&](Bytes& b) {
         const uint32_t root = le32(b, 4);
         put32(b, root + le16(b, root + 2), root);
       },
       IndexProblem::kPageReachedTwice, [&](const Bytes& b) { return int64_t{le32(b, 4)}; }, -1},
      // A record number past the count in a Clipper page.
      {"harbour_core/test1.ntx", "harbour_core/test.dbf", -1,
       [&](Bytes& b) {
         const uint32_t root = le32(b, 4);
         const uint32_t child = le32(b, root + le16(b, root + 2));
         put32(b, child + le16(b, child + 2) + 4, 9999);
       },
       IndexProblem::kRecordBeyondCount, nullptr, 9999},
      // The root of an .mdx tag past the end.
      {mdx, disco, -1, [&](Bytes& b) { put32(b, std::size_t{le32(b, 544)} * 512, 9999); },
       IndexProblem::kPageBeyondFile, [](const Bytes&) { return int64_t{9999} * 512; }, -1},
      // More tags in use than an .mdx holds.
      {mdx, disco, -1, [&](Bytes& b) { b.at(28) = 60; }, IndexProblem::kTagCount, nullptr, -1},
      // The table's count lowered beneath a 1561-key .mdx.
      {mdx, disco, 1500, [](Bytes&) {}, IndexProblem::kMoreKeys, nullptr, -1},
      // A compound file's tag directory past the end.
      {"X-Sharp_XSharpPublic/orderdetails.cdx", "X-Sharp_XSharpPublic/orderdetails.dbf", -1,
       [&](Bytes& b) { put32(b, 0, static_cast<uint32_t>(b.size() + 4096)); },
       IndexProblem::kPageBeyondFile,
       [](const Bytes& b) { return static_cast<int64_t>(b.size() + 4096); }, -1},
  };
  for (const Damage& d : kDamages) {
    const fs::path index_file = root_ / d.index;
    SCOPED_TRACE(index_file.string() + " " + index_problem_code(d.problem));
    DbfTable* table = dbf_new();
    ASSERT_EQ(dbf_open(table, (root_ / d.table).string().c_str(), 0), 0);
    IndexTable facts = index_table_of(table, true);
    dbf_close(table);
    dbf_free(table);
    if (d.count >= 0) facts.record_count = d.count;
    Bytes bytes = testing_dbf::read_file(index_file);
    d.damage(bytes);
    IndexMemoryBytes source(bytes.data(), bytes.size());
    IndexFileRef ref;
    ref.file = index_file.string();
    ref.kind = *index_kind_of_name(ref.file);
    const IndexReport report = index_judge_bytes(ref, source, facts);
    const bool found =
        std::any_of(report.findings.begin(), report.findings.end(), [&](const IndexFinding& f) {
          return f.problem == d.problem && (d.offset == nullptr || f.offset == d.offset(bytes)) &&
                 (d.record < 0 || f.record == d.record);
        });
    EXPECT_TRUE(found);
    EXPECT_TRUE(report.damaged());
  }
}

}  // namespace
