/*
 * Turns typed names into targets, each a table to open or a problem to report, and matches
 * wildcards. A name goes to `expand` when wildcards are on and its last part has one, else
 * straight to `resolve`, which takes the file, walks the folder or searches for the name with .dbf
 * added. These paths append to one vector, so the order of the calls is the order of the result. A
 * file system error becomes a problem or a skipped entry instead of an exception.
 */
#include "cli/table_discovery.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "support/helpers.h"

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

constexpr std::string_view kTableExtension = ".dbf";

bool is_separator(char c) {
  return c == '/' || (kBackslashSeparates && (c == '\\' || c == ':'));
}

// Where the last part of `name` starts.
std::size_t last_part_start(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    if (is_separator(name[i - 1])) return i;
  }
  return 0;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool has_extension(std::string_view last_part) {
  const std::size_t dot = last_part.find_last_of('.');
  // A leading dot does not count, so ".dbf" has no extension, while "t." has one, an empty one,
  // and is not searched for as "t..dbf".
  return dot != std::string_view::npos && dot > 0;
}

bool is_table_name(std::string_view last_part) {
  // Strictly longer, so a file called just ".dbf" is no table; the test also keeps the subtraction
  // below from wrapping on short names.
  return last_part.size() > kTableExtension.size() &&
         same_ignoring_case(last_part.substr(last_part.size() - kTableExtension.size()),
                            kTableExtension);
}

// The bytes of the character that starts at `at`: a lead byte and the
// continuation bytes after it.
std::size_t character_length(std::string_view text, std::size_t at) {
  std::size_t length = 1;
  if (static_cast<unsigned char>(text[at]) < 0xC0) return length;
  while (at + length < text.size() &&
         (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

// The system's own words for `error`: the portable text where the platform's
// code has a portable meaning, so that a missing file reads the same on
// every system.
std::string system_reason(const std::error_code& error) {
  const std::error_condition condition = error.default_error_condition();
  std::string reason =
      condition.category() == std::generic_category() ? condition.message() : error.message();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "unknown error" : reason;
}

std::string cannot_open(const std::error_code& error) {
  return "cannot open: " + system_reason(error);
}

struct Entry {
  std::string name;  // the entry's own name, as the program holds names
  fs::path path;
};

// The entries of the folder `dir`, sorted by name; false with `error` set
// when it cannot be read.
bool list_folder(const fs::path& dir, std::vector<Entry>& entries, std::error_code& error) {
  entries.clear();
  fs::directory_iterator it(dir, error);
  if (error) return false;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    entries.push_back({name_of_path(it->path().filename()), it->path()});
  }
  // A failed `increment` turns the iterator into the end iterator and so ends the loop; without
  // this check a folder read in part would pass for a whole one.
  if (error) return false;
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

// Gathers the targets of one run: call `name` once for each typed name, then `take` last, since it
// moves the list out. The options are held by reference and must outlive the object.
class Discovery {
 public:
  explicit Discovery(const DiscoveryOptions& options) : options_(options) {}

  void name(const std::string& typed) {
    if (options_.expand_wildcards && has_wildcard(typed)) return expand(typed);
    resolve(typed, typed);
  }

  std::vector<TableTarget> take() { return std::move(targets_); }

 private:
  void problem(const std::string& shown, std::string code, std::string message) {
    TableTarget target;
    target.name = shown;
    target.problem = TableProblem{std::move(code), std::move(message)};
    targets_.push_back(std::move(target));
  }

  void table(const std::string& shown, const fs::path& path, std::string relative) {
    TableTarget target;
    target.name = shown;
    target.path = name_of_path(path);
    target.relative = std::move(relative);
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    // On failure `file_size` returns the largest value of its type, so it is copied only without
    // an error; the table is listed either way, with size 0.
    if (!error) target.size = size;
    targets_.push_back(std::move(target));
  }

  // `shown` as the user is to see it, `name` as it is opened.
  void resolve(const std::string& shown, const std::string& name) {
    const fs::path path = path_of_name(name);
    const std::string last(std::string_view(name).substr(last_part_start(name)));
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::exists(status)) {
      if (!fs::is_directory(status)) return table(shown, path, last);
      if (!options_.recursive) {
        return problem(shown, "is-directory", "is a folder (give -r for the tables in it)");
      }
      // Anything the walk adds counts, a problem too: a folder whose only result is an unreadable
      // subfolder is not also reported as having no tables.
      const std::size_t before = targets_.size();
      walk(shown, path, "");
      if (targets_.size() == before) problem(shown, "no-tables", "no .dbf table in it");
      return;
    }
    // An empty last part, as in a missing "data/", must not set off a search for a file named
    // ".dbf".
    if (!has_extension(last) && !last.empty() && find_with_extension(shown, name, last)) return;
    problem(
        shown, "cannot-open",
        cannot_open(error ? error : std::make_error_code(std::errc::no_such_file_or_directory)));
  }

  // NAME.dbf beside where NAME would be, in any letter case.
  bool find_with_extension(const std::string& shown, const std::string& name,
                           const std::string& last) {
    // "data/test" gives the folder "data/", with its separator, and `last` is "test"; a bare
    // "test" gives an empty folder, listed as "." below.
    const std::string folder = name.substr(0, name.size() - last.size());
    const std::string wanted = last + std::string(kTableExtension);
    std::vector<Entry> entries;
    std::error_code error;
    if (!list_folder(path_of_name(folder.empty() ? "." : folder), entries, error)) return false;
    std::vector<const Entry*> matches;
    for (const Entry& entry : entries) {
      if (!same_ignoring_case(entry.name, wanted)) continue;
      std::error_code status_error;
      if (fs::is_directory(fs::status(entry.path, status_error))) continue;
      // For "t", "T.DBF" sorts first and is collected, then "t.dbf" equals `wanted` and replaces
      // it, so the search ends with one match.
      if (entry.name == wanted) {
        matches.assign(1, &entry);
        break;
      }
      matches.push_back(&entry);
    }
    if (matches.empty()) return false;
    if (matches.size() > 1) {
      std::string names;
      for (const Entry* match : matches) names += (names.empty() ? "" : ", ") + match->name;
      problem(shown, "ambiguous", "several tables match: " + names);
      return true;
    }
    // Built from the folder as typed, not from `entry.path`, so "mixed" opens "Mixed.Dbf" without
    // the "." that was listed.
    table(shown, path_of_name(folder + matches.front()->name), matches.front()->name);
    return true;
  }

  static std::string joined(const std::string& folder, const std::string& part) {
    if (folder.empty() || is_separator(folder.back())) return folder + part;
    char separator = '/';
    // On Windows a folder keeps the style it was typed in: "data/sub" goes on with "/", while
    // "data" and a mix of both get a backslash.
    if (kBackslashSeparates &&
        (folder.find('\\') != std::string::npos || folder.find('/') == std::string::npos)) {
      separator = '\\';
    }
    return folder + separator + part;
  }

  void walk(const std::string& shown, const fs::path& dir, const std::string& relative) {
    std::vector<Entry> entries;
    std::error_code error;
    if (!list_folder(dir, entries, error)) return problem(shown, "cannot-open", cannot_open(error));
    for (const Entry& entry : entries) {
      const std::string entry_shown = joined(shown, entry.name);
      const std::string entry_relative =
          relative.empty() ? entry.name : relative + "/" + entry.name;
      std::error_code status_error;
      // `symlink_status` looks at the link itself, so a link to a folder is not a directory here
      // and the recursion passes it by.
      const fs::file_status own = fs::symlink_status(entry.path, status_error);
      if (fs::is_directory(own)) {
        walk(entry_shown, entry.path, entry_relative);
        continue;
      }
      if (!is_table_name(entry.name)) continue;
      // `status` follows links, so a link passes when it leads to a regular file; one that leads
      // nowhere or to a folder is dropped without a problem.
      if (fs::is_regular_file(fs::status(entry.path, status_error))) {
        table(entry_shown, entry.path, entry_relative);
      }
    }
  }

  void expand(const std::string& typed) {
    const std::size_t start = last_part_start(typed);
    const std::string folder = typed.substr(0, start);
    const std::string pattern = typed.substr(start);
    std::vector<Entry> entries;
    std::error_code error;
    if (!list_folder(path_of_name(folder.empty() ? "." : folder), entries, error)) {
      return problem(typed, "cannot-open", cannot_open(error));
    }
    bool matched = false;
    for (const Entry& entry : entries) {
      if (!wildcard_match(pattern, entry.name)) continue;
      matched = true;
      // The match goes through the same steps as a typed name, but not back through `name`, so a
      // "*" in an entry's own name is not expanded again.
      resolve(folder + entry.name, folder + entry.name);
    }
    if (!matched) {
      problem(typed, "cannot-open",
              cannot_open(std::make_error_code(std::errc::no_such_file_or_directory)));
    }
  }

  const DiscoveryOptions& options_;
  std::vector<TableTarget> targets_;
};

}  // namespace

bool has_wildcard(std::string_view name) {
  return name.substr(last_part_start(name)).find_first_of("*?") != std::string_view::npos;
}

// Walks both strings once and, on a mismatch, goes back only to the last "*". Earlier stars need
// no second try, as each has already taken the shortest run that let the pattern reach the next
// one. "a*a*a" against "aa" uses up the name at the second "*" and leaves the final "a" unmatched,
// so the result is false.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;  // the last "*" seen in the pattern
  std::size_t star_name = 0;                  // where the name stood after it
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += character_length(name, n);
    } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The last "*" takes one more character, and the rest is tried again.
      star_name += character_length(name, star_name);
      n = star_name;
      p = star + 1;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<TableTarget> discover_tables(const std::vector<std::string>& names,
                                         const DiscoveryOptions& options) {
  Discovery discovery(options);
  for (const std::string& typed : names) discovery.name(typed);
  return discovery.take();
}
