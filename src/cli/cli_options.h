// The options of the subcommands, GNU style: long (--count 5, --count=5) and
// short (-o FILE, -oFILE, bundled flags -rq, -j4), in any order among the
// table names; "--" ends them, and everything after it is a table name.
// Long options are written in full: an abbreviation that is unique today
// would change its meaning when an option is added.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

// The record count a run takes: the header's, a number, or worked out from
// the file size.
enum class CountKind { kHeader, kNumber, kAuto };

struct CountRequest {
  CountKind kind = CountKind::kHeader;
  uint32_t number = 0;  // kNumber only: what the run takes, up to 2^31 - 1
};

struct CliOptions {
  Command command = Command::kCheck;
  std::vector<std::string> tables;  // as typed, in the order given

  // Where a repair goes; a repair names exactly one.
  std::optional<std::string> output_file;  // -o FILE: one table only
  std::optional<std::string> output_dir;   // --output-dir DIR
  bool in_place = false;                   // --in-place
  bool keep_undo = true;                   // --no-undo clears it (in place only)

  // How a table is read.
  std::optional<std::string> header_from;  // --header-from TWIN
  CountRequest count;                      // --count N|auto
  std::optional<uint32_t> start;           // --start N: the first record, from 1
  std::optional<int> read_as;              // --read-as 2|3|4|7
  bool high_bytes = false;                 // --high-bytes

  // What a repair writes.
  std::optional<int> write_as;  // --write-as 2|3|4|7 (a new table only)
  bool fix_header = false;      // --fix-header

  bool dry_run = false;    // undo --dry-run
  bool recursive = false;  // -r: folders named are walked for tables
  unsigned jobs = 0;       // -j N; 0: one table at a time for each core
  bool quiet = false;      // -q
  bool verbose = false;    // -v
  bool json = false;       // --json
  bool strict = false;     // --strict

  bool help = false;                  // --help, -h, or the subcommand help
  std::optional<Command> help_topic;  // help SUBCOMMAND
};

struct ParsedCommandLine {
  std::optional<CliOptions> options;
  // A usage error: the one line to print, "hdrmedic: <what> (see ...)",
  // without its line end.
  std::string error;
};

// `args` begins with the subcommand word (the program's own name left off).
// --help or -h anywhere before "--" asks for the subcommand's help text, and
// nothing else is judged then.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// The options a subcommand takes, as the parser knows them: for its help
// text and the manual, which must name the same ones.
struct OptionName {
  std::string_view long_name;
  char short_name;  // '\0': none
  bool takes_value;
};
std::vector<OptionName> options_of(Command command);

// Checks strictly: decimal digits only, at least one, nothing before or
// after, at most `max`.
std::optional<uint64_t> strict_decimal(const std::string& text, uint64_t max);
