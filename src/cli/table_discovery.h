// From the names a user typed to the tables a run works on.
//
//  - A name that is there is taken as typed: a file (the run refuses what is
//    not a table), or with -r a folder.
//  - A name that is not there and has no extension finds NAME.dbf in its
//    folder, the whole name in any letter case (check TEST finds TEST.DBF);
//    the name spelt exactly as NAME.dbf first, and two others that differ
//    only in case are ambiguous.
//  - With -r a folder is walked: every regular file whose extension is .dbf
//    in any letter case, in the folders below it too, sorted by name within
//    each folder (bytewise, so every platform gives one order), each named by
//    the folder as typed and its path under it. Links to folders are not
//    followed (a link can lead back up the tree); links to files are.
//  - Where the program expands wildcards (Windows, whose shells leave them to
//    the program), "*" and "?" in a name's last part match the names in its
//    folder in any letter case, sorted; a folder part is taken literally.
//  - A name that finds nothing is a problem of its own, with the system's
//    reason, in the place of the tables it would have found; the other names
//    go on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TableProblem {
  std::string code;     // stable: "cannot-open", "is-directory", "no-tables", "ambiguous"
  std::string message;  // "cannot open: No such file or directory"
};

struct TableTarget {
  std::string name;  // as the user sees it: as typed, or the folder as typed and the path under it
  std::string path;  // what to open; empty with a problem
  std::string relative;     // the path under the folder given (-r), else the last part of the name
  std::uintmax_t size = 0;  // bytes, for progress; 0 where unknown
  std::optional<TableProblem> problem;
};

#if defined(_WIN32)
inline constexpr bool kProgramExpandsWildcards = true;
#else
inline constexpr bool kProgramExpandsWildcards = false;
#endif

struct DiscoveryOptions {
  bool recursive = false;
  bool expand_wildcards = kProgramExpandsWildcards;
};

// The tables of `names`, in the order typed.
std::vector<TableTarget> discover_tables(const std::vector<std::string>& names,
                                         const DiscoveryOptions& options);

// Whether `name` matches `pattern`: "*" any run of characters, "?" one
// character (a whole UTF-8 sequence), ASCII letters in any case, every other
// byte itself.
bool wildcard_match(std::string_view pattern, std::string_view name);

// Whether the last part of `name` holds "*" or "?".
bool has_wildcard(std::string_view name);
