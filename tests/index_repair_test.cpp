// A repair beside index files, driven through the built executable over
// copies of real tables and their indexes: each index the repair leaves
// behind named on a line of its own, /O's indexes not carried, /F /P
// clearing the flag of a production index damaged beyond reading, and /I
// judging an index of another name. No index byte ever changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/table_builder.h"
#include "support/table_layout.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;
using Lines = std::vector<std::string>;
using Args = std::vector<std::string>;

constexpr char kRebuildLabel[] = "\t  index rebuild: ";
constexpr char kNewTableLabel[] = "\t      new table: ";
constexpr char kIndexLabel[] = "\t   index check: ";

constexpr char kDisco[] = "RegentGaudreau_tDBF-component-for-Delphi-and-BCB";

Lines lines_of(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Lines labelled(const std::string& out, const char* label) {
  Lines found;
  const std::string prefix = label;
  for (const std::string& line : lines_of(out)) {
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

// Where the first line of `label` stands among the output's lines; the
// number of lines when there is none.
std::size_t first_line(const std::string& out, const char* label) {
  const Lines lines = lines_of(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(label)) return i;
  }
  return lines.size();
}

// Copies `names` of the index corpus folder `folder` into `dir`, writable.
void copy_in(const TempDir& dir, const std::string& folder, const Args& names) {
  for (const std::string& name : names) {
    const fs::path from = testing_dbf::index_corpus_file(folder + "/" + name);
    fs::copy_file(from, dir / name, fs::copy_options::overwrite_existing);
    fs::permissions(dir / name, fs::perms::owner_write, fs::perm_options::add);
  }
}

std::map<std::string, Bytes> bytes_of(const TempDir& dir, const Args& names) {
  std::map<std::string, Bytes> bytes;
  for (const std::string& name : names) bytes[name] = testing_dbf::read_file(dir / name);
  return bytes;
}

// Puts a control byte into the first byte of field `field` of record
// `record` (from 0).
void damage_field(const fs::path& table, std::size_t record, const std::string& field) {
  Bytes file = testing_dbf::read_file(table);
  const std::optional<testing_dbf::Layout> layout = testing_dbf::parse_layout(file);
  ASSERT_TRUE(layout.has_value());
  const auto f = std::find_if(layout->fields.begin(), layout->fields.end(),
                              [&](const testing_dbf::Field& x) { return x.name == field; });
  ASSERT_NE(f, layout->fields.end()) << field;
  file.at(layout->record_at(record) + f->offset) = 0x01;
  testing_dbf::write_file(table, file);
}

ToolResult run(const TempDir& dir, const std::string& table, const Args& switches) {
  Args args{table};
  args.insert(args.end(), switches.begin(), switches.end());
  return testing_dbf::run_tool(args, dir.path());
}

const Args kDiscoFiles{"disco.DBF", "disco.mdx", "price.ndx", "title.ndx"};
const Args kDiscoIndexes{"disco.mdx", "price.ndx", "title.ndx"};

struct FieldCase {
  const char* field;
  Args switches;
  Lines lines;
};

// The disco table: its production index disco.mdx keyed on AUTHOR, and two
// indexes of other names, price.ndx (STR(PRICE, 7, 2)+TITLE) and title.ndx
// (TITLE), which only /I brings in. The records go through the scan in blocks.
TEST(IndexRepair, AKeyFieldRepairedNamesTheIndexesItIsInAndAnotherFieldNone) {
  SKIP_WITHOUT_INDEX_CORPUS();
  const Args named{"/Iprice.ndx", "/Ititle.ndx"};
  const FieldCase cases[] = {
      {"AUTHOR", {}, {"production index disco.mdx: field AUTHOR changed (rebuild the index)"}},
      {"AUTHOR", named, {"production index disco.mdx: field AUTHOR changed (rebuild the index)"}},
      {"TITLE", {}, {}},
      {"TITLE",
       named,
       {"index price.ndx: field TITLE changed (rebuild the index)",
        "index title.ndx: field TITLE changed (rebuild the index)"}},
      {"PRICE", named, {"index price.ndx: field PRICE changed (rebuild the index)"}},
      {"NOTE", named, {}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + (c.switches.empty() ? "" : " with /I"));
    TempDir dir;
    copy_in(dir, kDisco, kDiscoFiles);
    damage_field(dir / "disco.DBF", 700, c.field);
    const std::map<std::string, Bytes> indexes = bytes_of(dir, kDiscoIndexes);
    Args switches{"/C"};
    switches.insert(switches.end(), c.switches.begin(), c.switches.end());
    const ToolResult r = run(dir, "disco.DBF", switches);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(labelled(r.out, kRebuildLabel), c.lines) << r.out;
    EXPECT_TRUE(labelled(r.out, kNewTableLabel).empty()) << r.out;
    if (!c.lines.empty()) {
      // After the totals.
      const Lines lines = lines_of(r.out);
      const std::size_t at = first_line(r.out, kRebuildLabel);
      ASSERT_GT(at, 0u);
      EXPECT_EQ(lines[at - 1], "\t    total fixed: 1") << r.out;
    }
    EXPECT_EQ(bytes_of(dir, kDiscoIndexes), indexes);
  }
}

// A count the repair changes leaves every index behind; with no totals to
// tell, the lines follow the record lines, before the summary of what was
// written.
TEST(IndexRepair, ARecountNamesEveryIndexAfterTheRecordLines) {
  SKIP_WITHOUT_INDEX_CORPUS();
  TempDir dir;
  copy_in(dir, kDisco, kDiscoFiles);
  Bytes table = testing_dbf::read_file(dir / "disco.DBF");
  testing_dbf::put32(table, testing_dbf::kCountAt, 1560);
  testing_dbf::write_file(dir / "disco.DBF", table);
  const std::map<std::string, Bytes> indexes = bytes_of(dir, kDiscoIndexes);
  const ToolResult r = run(dir, "disco.DBF", {"/R?", "/C", "/Iprice.ndx", "/Ititle.ndx"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(labelled(r.out, kRebuildLabel),
            (Lines{"production index disco.mdx: record count 1560 -> 1561 (rebuild the index)",
                   "index price.ndx: record count 1560 -> 1561 (rebuild the index)",
                   "index title.ndx: record count 1560 -> 1561 (rebuild the index)"}))
      << r.out;
  const Lines lines = lines_of(r.out);
  const std::size_t at = first_line(r.out, kRebuildLabel);
  ASSERT_LT(at, lines.size());
  EXPECT_EQ(lines[at - 1], "    Record  Error-Count  EOF Marker?") << r.out;
  EXPECT_EQ(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(),
                          [](const std::string& l) { return l.find("DBF name:") != std::string::npos; }),
            1)
      << r.out;
  EXPECT_EQ(r.out.find("total errors"), std::string::npos) << r.out;
  EXPECT_EQ(bytes_of(dir, kDiscoIndexes), indexes);

  // A repair that changes nothing an index holds names none.
  const ToolResult again = run(dir, "disco.DBF", {"/R?", "/C", "/Iprice.ndx", "/Ititle.ndx"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(labelled(again.out, kRebuildLabel).empty()) << again.out;
}

// The subcommands tell the same as findings of the index files, after the
// record's repair, the table's verdict as it is: in place, and into a new
// table with the production index not carried.
TEST(IndexRepair, TheSubcommandsNameTheIndexesLeftBehind) {
  SKIP_WITHOUT_INDEX_CORPUS();
  const struct {
    Args args;
    Lines lines;
  } cases[] = {
      {{"repair", "--in-place", "disco.DBF"},
       {"disco.DBF: undo file disco.DBF.undo written",
        "disco.DBF: record 701: 1 bad byte (repaired)",
        "disco.DBF: production index disco.mdx: field AUTHOR changed (rebuild the index)",
        "disco.DBF: ok: repaired in place: 1561 records"}},
      {{"repair", "-o", "new.dbf", "disco.DBF"},
       {"disco.DBF: record 701: 1 bad byte (repaired)",
        "disco.DBF: production index disco.mdx: field AUTHOR changed in the new table (rebuild "
        "the index)",
        "disco.DBF: production index disco.mdx not carried",
        "disco.DBF: ok: repaired into new.dbf: 1561 records"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempDir dir;
    copy_in(dir, kDisco, kDiscoFiles);
    damage_field(dir / "disco.DBF", 700, "AUTHOR");
    const std::map<std::string, Bytes> indexes = bytes_of(dir, kDiscoIndexes);
    const ToolResult r = testing_dbf::run_tool(c.args, dir.path());
    EXPECT_EQ(lines_of(r.out), c.lines) << r.out << r.err;
    EXPECT_EQ(bytes_of(dir, kDiscoIndexes), indexes);
  }
}

// /O names each index of the input as not carried, after the indexes the
// repair leaves behind, which it names for the new table; the input and its
// indexes stay as they were.
TEST(IndexRepair, ANewTableNamesEachIndexNotCarried) {
  SKIP_WITHOUT_INDEX_CORPUS();
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "AUTHOR repaired" : "nothing repaired");
    TempDir dir;
    copy_in(dir, kDisco, kDiscoFiles);
    if (damaged) damage_field(dir / "disco.DBF", 3, "AUTHOR");
    const std::map<std::string, Bytes> before = bytes_of(dir, kDiscoFiles);
    const ToolResult r = run(dir, "disco.DBF", {"/C", "/Onew.dbf", "/Iprice.ndx"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(labelled(r.out, kRebuildLabel),
              damaged ? Lines{"production index disco.mdx: field AUTHOR changed in the new table "
                              "(rebuild the index)"}
                      : Lines{})
        << r.out;
    EXPECT_EQ(labelled(r.out, kNewTableLabel),
              (Lines{"production index disco.mdx not carried", "index price.ndx not carried"}))
        << r.out;
    if (damaged) {
      EXPECT_LT(first_line(r.out, kRebuildLabel), first_line(r.out, kNewTableLabel));
    }
    EXPECT_EQ(bytes_of(dir, kDiscoFiles), before);
    EXPECT_FALSE(fs::exists(dir / "new.mdx"));
  }
}

// The tags whose FOR condition asks for the deletion flag are the ones a
// repaired flag leaves behind; a field names the tags it is in. DATA1 and
// class have memo files, so their records go through the scan one at a
// time; class's writer padded its fields with zero bytes, which the record
// check blanks, CLASSID among them.
TEST(IndexRepair, AFlagNamesTheTagsThatAskForItAndAFieldTheTagsItIsIn) {
  SKIP_WITHOUT_INDEX_CORPUS();
  struct Case {
    const char* folder;
    Args files;
    const char* table;
    const char* field;  // nullptr: the deletion flag of record 1; "": no damage added
    Args switches;
    Lines lines;
  };
  const Case cases[] = {
      {"MPSystemsServices_CodeBase-for-DBF",
       {"account4.dbf", "ACCOUNT4.cdx"},
       "account4.dbf",
       nullptr,
       {},
       {"index ACCOUNT4.cdx: deletion flag of record 1 changed (rebuild the index)"}},
      {"MPSystemsServices_CodeBase-for-DBF",
       {"account4.dbf", "ACCOUNT4.cdx"},
       "account4.dbf",
       "ACCOUNTID",
       {},
       {"index ACCOUNT4.cdx, tags NAME and NAMEPASS: field ACCOUNTID changed (rebuild the index)"}},
      {"MPSystemsServices_CodeBase-for-DBF",
       {"account4.dbf", "ACCOUNT4.cdx"},
       "account4.dbf",
       "PASSWORD",
       {},
       {"index ACCOUNT4.cdx, tag NAMEPASS: field PASSWORD changed (rebuild the index)"}},
      {"MPSystemsServices_CodeBase-for-DBF",
       {"DATA1.DBF", "DATA1.CDX", "DATA1.FPT"},
       "DATA1.DBF",
       "F_NAME",
       {},
       {"production index DATA1.CDX, tag NAME_TAG: field F_NAME changed (rebuild the index)"}},
      {"MPSystemsServices_CodeBase-for-DBF",
       {"DATA1.DBF", "DATA1.CDX", "DATA1.FPT"},
       "DATA1.DBF",
       "MARRIED",
       {},
       {}},
      {"NewsRx_xBaseJ",
       {"class.dbf", "class.dbt", "TchrClass.ndx", "classId.ndx"},
       "class.dbf",
       "",
       {"/ITchrClass.ndx", "/IclassId.ndx"},
       {"index TchrClass.ndx: field CLASSID changed (rebuild the index)",
        "index classId.ndx: field CLASSID changed (rebuild the index)"}},
      {"NewsRx_xBaseJ",
       {"class.dbf", "class.dbt", "TchrClass.ndx", "classId.ndx"},
       "class.dbf",
       "TEACHERID",
       {"/ITchrClass.ndx", "/IclassId.ndx"},
       {"index TchrClass.ndx: fields CLASSID and TEACHERID changed (rebuild the index)",
        "index classId.ndx: field CLASSID changed (rebuild the index)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + (c.field != nullptr ? c.field : "flag"));
    const Args indexes = [&] {
      Args only;
      for (const std::string& f : c.files) {
        if (!f.ends_with(".dbf") && !f.ends_with(".DBF") && !f.ends_with(".dbt") &&
            !f.ends_with(".FPT")) {
          only.push_back(f);
        }
      }
      return only;
    }();
    TempDir dir;
    copy_in(dir, c.folder, c.files);
    if (c.field != nullptr) {
      if (*c.field != '\0') damage_field(dir / c.table, 0, c.field);
    } else {
      Bytes table = testing_dbf::read_file(dir / c.table);
      table.at(testing_dbf::parse_layout(table)->record_at(0)) = 0x00;
      testing_dbf::write_file(dir / c.table, table);
    }
    const std::map<std::string, Bytes> before = bytes_of(dir, indexes);
    Args switches{"/C"};
    switches.insert(switches.end(), c.switches.begin(), c.switches.end());
    const ToolResult r = run(dir, c.table, switches);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(labelled(r.out, kRebuildLabel), c.lines) << r.out;
    EXPECT_EQ(bytes_of(dir, indexes), before);
  }
}

// /I brings an index of another name into /D's judgement; without it, no
// line names it. One that is not there is not read, which is no pass.
TEST(IndexRepair, SlashIJudgesAnIndexOfAnotherName) {
  SKIP_WITHOUT_INDEX_CORPUS();
  TempDir dir;
  copy_in(dir, kDisco, kDiscoFiles);
  Bytes table = testing_dbf::read_file(dir / "disco.DBF");
  testing_dbf::put32(table, testing_dbf::kCountAt, 1560);
  testing_dbf::write_file(dir / "disco.DBF", table);
  const auto price_lines = [](const std::string& out) {
    Lines found;
    for (const std::string& line : labelled(out, kIndexLabel)) {
      if (line.starts_with("index price.ndx: ")) found.push_back(line);
    }
    return found;
  };
  const ToolResult alone = run(dir, "disco.DBF", {"/D"});
  EXPECT_EQ(alone.status, 1) << alone.out;
  EXPECT_TRUE(price_lines(alone.out).empty()) << alone.out;
  const ToolResult named = run(dir, "disco.DBF", {"/D", "/Iprice.ndx"});
  EXPECT_EQ(named.status, 1) << named.out;
  const Lines lines = price_lines(named.out);
  ASSERT_EQ(lines.size(), 2u) << named.out;
  EXPECT_TRUE(lines[0].ends_with(" beyond the table's 1560 records (rebuild the index)")) << lines[0];
  EXPECT_EQ(lines[1], "index price.ndx: 1561 keys for 1560 records (rebuild the index)");

  testing_dbf::put32(table, testing_dbf::kCountAt, 1561);
  testing_dbf::write_file(dir / "disco.DBF", table);
  const ToolResult missing = run(dir, "disco.DBF", {"/D", "/Inone.ndx"});
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_EQ(labelled(missing.out, kIndexLabel), Lines{"index none.ndx: cannot be read, not judged"});
  const ToolResult sound = run(dir, "disco.DBF", {"/D", "/Iprice.ndx", "/Ititle.ndx"});
  EXPECT_EQ(sound.status, 0) << sound.out;
  EXPECT_TRUE(labelled(sound.out, kIndexLabel).empty()) << sound.out;
}

// The version's own kind of production index: .cdx for FoxPro and Visual
// FoxPro, .mdx for the others.
const char* production_extension(uint8_t version) {
  switch (version) {
    case 0x30:
    case 0x31:
    case 0x32:
    case 0xF5:
      return ".cdx";
    default:
      return ".mdx";
  }
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Every table of the index corpus with a production index of its kind,
// that index cut inside its header: /D names /F /P for it, and following
// that hint writes what /F alone writes, but for the flag's bit, which /F
// alone keeps. No index byte changes.
TEST(IndexRepair, FAndPClearTheFlagOfEveryProductionIndexBeyondReading) {
  SKIP_WITHOUT_INDEX_CORPUS();
  int followed = 0;
  for (const fs::directory_entry& folder : fs::directory_iterator(testing_dbf::index_corpus_dir())) {
    if (!folder.is_directory()) continue;
    std::map<std::string, std::string> by_lower;  // every file of the folder
    for (const fs::directory_entry& f : fs::directory_iterator(folder.path())) {
      by_lower[lower(f.path().filename().string())] = f.path().filename().string();
    }
    for (const auto& [low, name] : by_lower) {
      if (!low.ends_with(".dbf")) continue;
      const Bytes original = testing_dbf::read_file(folder.path() / name);
      if (original.size() < 32 || (original[28] & 1) == 0) continue;
      const std::string stem = low.substr(0, low.size() - 4);
      const auto index = by_lower.find(stem + production_extension(original[0]));
      if (index == by_lower.end()) continue;
      SCOPED_TRACE(folder.path().filename().string() + "/" + name);
      TempDir dir;
      Args files{name, index->second};
      for (const char* memo : {".dbt", ".fpt"}) {
        const auto found = by_lower.find(stem + memo);
        if (found != by_lower.end()) files.push_back(found->second);
      }
      copy_in(dir, folder.path().filename().string(), files);
      Bytes cut = testing_dbf::read_file(dir / index->second);
      cut.resize(100);
      testing_dbf::write_file(dir / index->second, cut);

      const ToolResult check = run(dir, name, {"/D"});
      ASSERT_EQ(check.status, 1) << check.out << check.err;
      const Lines lines = labelled(check.out, kIndexLabel);
      ASSERT_FALSE(lines.empty()) << check.out;
      EXPECT_TRUE(lines[0].starts_with("production index " + index->second + ": ")) << lines[0];
      if (!lines[0].ends_with(" (repair: /F /P)")) {
        // Where the gate refuses /F on this table, the hint says so, and
        // the run it would have named is refused before anything is written.
        EXPECT_TRUE(lines[0].ends_with(
            " (repair: /H with a healthy twin table; no run without one is safe here)"))
            << lines[0];
        const ToolResult refused = run(dir, name, {"/F", "/P", "/C"});
        EXPECT_EQ(refused.status, 2) << refused.out;
        EXPECT_EQ(testing_dbf::read_file(dir / name), original);
        continue;
      }

      const ToolResult fix = run(dir, name, {"/F", "/C"});
      ASSERT_EQ(fix.status, 0) << fix.out << fix.err;
      Bytes fixed = testing_dbf::read_file(dir / name);
      EXPECT_EQ(fixed.at(28), original[28]) << fix.out;

      for (const std::string& file : testing_dbf::dir_entries(dir.path())) fs::remove(dir / file);
      copy_in(dir, folder.path().filename().string(), files);
      testing_dbf::write_file(dir / index->second, cut);
      const ToolResult cleared = run(dir, name, {"/F", "/P", "/C"});
      ASSERT_EQ(cleared.status, 0) << cleared.out << cleared.err;
      fixed.at(28) = static_cast<uint8_t>(fixed[28] & 0xFE);
      EXPECT_EQ(testing_dbf::read_file(dir / name), fixed) << cleared.out;
      EXPECT_NE(cleared.out.find("\t  header repair: production index flag YES -> NO: its index "
                                 "file is damaged beyond reading\n"),
                std::string::npos)
          << cleared.out;
      EXPECT_EQ(testing_dbf::read_file(dir / index->second), cut);
      ++followed;
    }
  }
  EXPECT_GT(followed, 0);
}

}  // namespace
