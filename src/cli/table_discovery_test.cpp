/*
 * Checks wildcard matching on strings alone and the search for tables against real folders. A file
 * system test builds a small tree with `touch` in its own `TempDir`, in most cases enters it with
 * `WorkingFolder` so that names can be relative, and compares the `shown` list as a whole, which
 * fixes names, order and problem texts at once. The working folder belongs to the whole process,
 * so these tests cannot run side by side in one process.
 */
#include "cli/table_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/table_builder.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The folder's own case rules: Windows and macOS file systems fold case.
bool folds_case(const fs::path& dir) {
  // Asks the file system itself, not the platform, since one machine can hold both kinds; the
  // probe is removed so that it does not turn up in a listing.
  testing_dbf::write_file(dir / "probe.dbf", {});
  std::error_code error;
  const bool folds = fs::exists(dir / "PROBE.DBF", error);
  fs::remove(dir / "probe.dbf", error);
  return folds;
}

void touch(const fs::path& path, std::size_t size = 0) {
  fs::create_directories(path.parent_path());
  testing_dbf::write_file(path, testing_dbf::Bytes(size, 'x'));
}

// The names discovery gives, and the problems as "name: message".
std::vector<std::string> shown(const std::vector<TableTarget>& targets) {
  std::vector<std::string> out;
  for (const TableTarget& target : targets) {
    out.push_back(target.problem ? target.name + ": " + target.problem->message : target.name);
  }
  return out;
}

// While it lives, the process works in `dir`.
class WorkingFolder {
 public:
  // Declare it after the `TempDir` it enters: locals are destroyed in reverse order, so the
  // process has left the folder before the `TempDir` goes.
  explicit WorkingFolder(const fs::path& dir) : before_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingFolder() { fs::current_path(before_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path before_;
};

TEST(Wildcards, MatchAsWindowsShellsLeaveThemToThePrograms) {
  struct Row {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Row rows[] = {
      {"*.dbf", "t.dbf", true},
      {"*.dbf", "T.DBF", true},
      {"*.DBF", "t.dbf", true},
      {"*.dbf", "t.dbt", false},
      {"*.dbf", ".dbf", true},
      {"*.dbf", "t.dbf.bak", false},
      {"*", "", true},
      {"*", "anything", true},
      {"t?.dbf", "t1.dbf", true},
      {"t?.dbf", "t.dbf", false},
      {"t?.dbf", "t12.dbf", false},
      {"t??.dbf", "t12.dbf", true},
      {"?", "\xC3\xA9", true},  // one character of two bytes
      {"??", "\xC3\xA9", false},
      {"m?ller.dbf", "m\xC3\xBCller.dbf", true},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybz", false},
      {"a*a*a", "aaa", true},
      {"a*a*a", "aa", false},
      {"*.*", "readme", false},
      {"data", "DATA", true},
      {"*x", "\xC3\xA9x", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(wildcard_match(row.pattern, row.name), row.matches)
        << row.pattern << " against " << row.name;
  }
  EXPECT_TRUE(has_wildcard("*.dbf"));
  EXPECT_TRUE(has_wildcard("data/t?.dbf"));
  EXPECT_FALSE(has_wildcard("da*ta/t.dbf"));
  EXPECT_FALSE(has_wildcard("t.dbf"));
}

TEST(TableDiscovery, NamesAreTakenAsTypedAndEachMissingOneIsAProblemOfItsOwn) {
  const testing_dbf::TempDir dir;
  touch(dir / "a.dbf", 100);
  touch(dir / "notes.txt", 3);
  const std::string a = (dir / "a.dbf").string();
  const std::string missing = (dir / "missing.dbf").string();
  const std::string text = (dir / "notes.txt").string();
  const std::vector<TableTarget> targets = discover_tables({a, missing, text, a}, {});
  ASSERT_EQ(targets.size(), 4U);
  EXPECT_EQ(shown(targets), (std::vector<std::string>{
                                a, missing + ": cannot open: No such file or directory", text, a}));
  EXPECT_EQ(targets[0].path, a);
  EXPECT_EQ(targets[0].size, 100U);
  EXPECT_EQ(targets[0].relative, "a.dbf");
  EXPECT_EQ(targets[1].problem->code, "cannot-open");
  EXPECT_TRUE(targets[1].path.empty());
  EXPECT_EQ(targets[2].path, text);  // what is there is the run's to judge
}

TEST(TableDiscovery, ANameWithoutExtensionFindsItsTableInAnyLetterCase) {
  const testing_dbf::TempDir dir;
  touch(dir / "TEST.DBF", 10);
  touch(dir / "Mixed.Dbf");
  touch(dir / "plain");  // a file of the very name is taken as typed
  touch(dir / "plain.dbf");
  // The only match for "folder" is itself a folder, which the search passes over, so the name is
  // reported as missing and not as a folder.
  fs::create_directories(dir / "folder.dbf");
  const WorkingFolder here(dir.path());
  // "TEST" and "test" both reach "TEST.DBF" through the search, which ignores case; "plain" is
  // there already, so no search is made and "plain.dbf" is not considered.
  const std::vector<TableTarget> targets =
      discover_tables({"TEST", "test", "mixed", "plain", "folder", "nothing"}, {});
  EXPECT_EQ(shown(targets), (std::vector<std::string>{
                                "TEST", "test", "mixed", "plain",
                                "folder: cannot open: No such file or directory",
                                "nothing: cannot open: No such file or directory"}));
  ASSERT_EQ(targets.size(), 6U);
  EXPECT_EQ(fs::path(targets[0].path).filename(), "TEST.DBF");
  EXPECT_EQ(targets[0].size, 10U);
  EXPECT_EQ(targets[0].relative, "TEST.DBF");
  EXPECT_EQ(fs::path(targets[1].path).filename(), "TEST.DBF");
  EXPECT_EQ(fs::path(targets[2].path).filename(), "Mixed.Dbf");
  EXPECT_EQ(targets[3].path, "plain");

  const std::string in_folder = (dir / "test").string();
  const std::vector<TableTarget> by_path = discover_tables({in_folder}, {});
  ASSERT_EQ(by_path.size(), 1U);
  EXPECT_EQ(by_path[0].name, in_folder);
  EXPECT_EQ(fs::path(by_path[0].path).filename(), "TEST.DBF");
}

TEST(TableDiscovery, TheNameSpeltAsTypedWinsAndTwoOthersAreAmbiguous) {
  const testing_dbf::TempDir dir;
  // Where case is folded, "t.dbf" and "T.DBF" are one file and the pairs below cannot exist.
  if (folds_case(dir.path())) GTEST_SKIP() << "this file system folds letter case";
  touch(dir / "t.dbf");
  touch(dir / "T.DBF");
  touch(dir / "x.DBF");
  touch(dir / "X.dbf");
  const WorkingFolder here(dir.path());
  // The folder sorts as "T.DBF", "X.dbf", "t.dbf", "x.DBF". For "t" the third is exactly "t.dbf"
  // and wins; for "x" neither spelling is "x.dbf", so both are named in sorted order. "T.dbf" has
  // an extension, so no search is made and it must exist as spelt.
  const std::vector<TableTarget> targets = discover_tables({"t", "x", "T.dbf"}, {});
  EXPECT_EQ(shown(targets), (std::vector<std::string>{
                                "t", "x: several tables match: X.dbf, x.DBF",
                                "T.dbf: cannot open: No such file or directory"}));
  ASSERT_EQ(targets.size(), 3U);
  EXPECT_EQ(targets[0].path, "t.dbf");
  EXPECT_EQ(targets[1].problem->code, "ambiguous");
}

TEST(TableDiscovery, FoldersAreWalkedOnlyWithRecursiveSortedAndNamedUnderTheFolderGiven) {
  const testing_dbf::TempDir dir;
  touch(dir / "data" / "b.dbf");
  touch(dir / "data" / "A.DBF");
  touch(dir / "data" / "a.dbt");  // a memo file is no table
  touch(dir / "data" / "c.Dbf");
  touch(dir / "data" / "readme.txt");
  touch(dir / "data" / "sub" / "z.dbf");
  touch(dir / "data" / "sub" / "deeper" / "y.dbf");
  touch(dir / "data" / "b" / "x.dbf");
  fs::create_directories(dir / "data" / "inner.dbf");  // a folder, walked, not opened
  touch(dir / "data" / "inner.dbf" / "w.dbf");
  fs::create_directories(dir / "empty" / "nothing");
  touch(dir / "empty" / "nothing" / "t.txt");
  const WorkingFolder here(dir.path());

  const std::vector<TableTarget> flat = discover_tables({"data"}, {});
  EXPECT_EQ(shown(flat),
            (std::vector<std::string>{"data: is a folder (give -r for the tables in it)"}));
  EXPECT_EQ(flat.at(0).problem->code, "is-directory");

  const std::string s(1, kSeparator);
  // A folder's tables come where the folder sorts among its neighbours: "b" before "b.dbf" because
  // a shorter prefix is less, and "sub/deeper" before "sub/z.dbf". "A.DBF" leads since capitals
  // have lower byte values. "empty" has a subfolder but no table in it, so it gives one problem at
  // its own place.
  const std::vector<TableTarget> walked = discover_tables({"data", "empty"}, {.recursive = true});
  EXPECT_EQ(shown(walked), (std::vector<std::string>{
                               "data" + s + "A.DBF",
                               "data" + s + "b" + s + "x.dbf",
                               "data" + s + "b.dbf",
                               "data" + s + "c.Dbf",
                               "data" + s + "inner.dbf" + s + "w.dbf",
                               "data" + s + "sub" + s + "deeper" + s + "y.dbf",
                               "data" + s + "sub" + s + "z.dbf",
                               "empty: no .dbf table in it",
                           }));
  ASSERT_EQ(walked.size(), 8U);
  EXPECT_EQ(walked[5].relative, "sub/deeper/y.dbf");
  EXPECT_EQ(walked[7].problem->code, "no-tables");
  EXPECT_TRUE(fs::exists(walked[5].path));

  // A folder typed with its separator is not given a second one, and the
  // names under it go on with the separator typed.
  const std::vector<TableTarget> trailing = discover_tables({"data/sub/"}, {.recursive = true});
  EXPECT_EQ(shown(trailing),
            (std::vector<std::string>{"data/sub/deeper/y.dbf", "data/sub/z.dbf"}));
  // -r leaves files named as typed alone.
  const std::vector<TableTarget> file = discover_tables({"data/b.dbf"}, {.recursive = true});
  EXPECT_EQ(shown(file), (std::vector<std::string>{"data/b.dbf"}));
}

#if !defined(_WIN32)
TEST(TableDiscovery, LinksToFilesAreFollowedAndLinksToFoldersAreNot) {
  const testing_dbf::TempDir dir;
  touch(dir / "data" / "t.dbf");
  touch(dir / "elsewhere" / "far.dbf");
  // Followed, this link would lead into "data" again and list "data/loop/t.dbf" and so on, one
  // level deeper each time.
  fs::create_directory_symlink(dir / "data", dir / "data" / "loop");
  fs::create_directory_symlink(dir / "elsewhere", dir / "data" / "away");
  fs::create_symlink(dir / "elsewhere" / "far.dbf", dir / "data" / "near.dbf");
  // A link to nothing has no regular file behind it, so the walk leaves it out and reports no
  // problem.
  fs::create_symlink(dir / "gone.dbf", dir / "data" / "dangling.dbf");
  const WorkingFolder here(dir.path());
  const std::vector<TableTarget> walked = discover_tables({"data"}, {.recursive = true});
  EXPECT_EQ(shown(walked), (std::vector<std::string>{"data/near.dbf", "data/t.dbf"}));
}

TEST(TableDiscovery, AFolderThatCannotBeReadIsAProblemAndTheRestGoesOn) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const testing_dbf::TempDir dir;
  touch(dir / "data" / "a.dbf");
  touch(dir / "data" / "locked" / "b.dbf");
  touch(dir / "data" / "z.dbf");
  fs::permissions(dir / "data" / "locked", fs::perms::none);
  const WorkingFolder here(dir.path());
  const std::vector<TableTarget> walked = discover_tables({"data"}, {.recursive = true});
  // Given back before the check, so that the folder can be emptied and removed however the
  // comparison ends.
  fs::permissions(dir / "data" / "locked", fs::perms::owner_all);
  EXPECT_EQ(shown(walked), (std::vector<std::string>{
                               "data/a.dbf", "data/locked: cannot open: Permission denied",
                               "data/z.dbf"}));
}
#endif

TEST(TableDiscovery, WildcardsAreExpandedWhereTheProgramIsToExpandThem) {
  const testing_dbf::TempDir dir;
  touch(dir / "data" / "b.dbf");
  touch(dir / "data" / "A.DBF");
  touch(dir / "data" / "a.dbt");
  touch(dir / "data" / "t1.dbf");
  touch(dir / "data" / "t22.dbf");
  fs::create_directories(dir / "data" / "sub.dbf");
  touch(dir / "data" / "sub.dbf" / "inside.dbf");
  const WorkingFolder here(dir.path());
  // Set outright, as the default depends on the platform; so expansion is tested where the shell
  // would do it too.
  const DiscoveryOptions expanding{.recursive = false, .expand_wildcards = true};

  // Matched names go through the same steps as typed ones, so the folder "sub.dbf" gives the
  // is-directory problem in its sorted place, and "t1" precedes "t22" because "1" is less than
  // "2".
  const std::vector<TableTarget> all = discover_tables({"data/*.dbf"}, expanding);
  EXPECT_EQ(shown(all), (std::vector<std::string>{
                            "data/A.DBF", "data/b.dbf",
                            "data/sub.dbf: is a folder (give -r for the tables in it)",
                            "data/t1.dbf", "data/t22.dbf"}));
  const std::vector<TableTarget> walked =
      discover_tables({"data/sub*"}, {.recursive = true, .expand_wildcards = true});
  EXPECT_EQ(shown(walked), (std::vector<std::string>{"data/sub.dbf/inside.dbf"}));
  EXPECT_EQ(shown(discover_tables({"data/t?.dbf", "data/*.none", "d*/b.dbf"}, expanding)),
            (std::vector<std::string>{"data/t1.dbf",
                                      "data/*.none: cannot open: No such file or directory",
                                      "d*/b.dbf: cannot open: No such file or directory"}));

  // Elsewhere the shell expands them, and a quoted one names itself.
  const std::vector<TableTarget> literal =
      discover_tables({"data/*.dbf"}, {.recursive = false, .expand_wildcards = false});
  EXPECT_EQ(shown(literal), (std::vector<std::string>{
                                "data/*.dbf: cannot open: No such file or directory"}));
}

}  // namespace
