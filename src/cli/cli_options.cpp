/*
 * Turns the arguments after the program's name into either a filled set of options or one line of
 * error text. A single table of options drives it: the parser looks up names and owning
 * subcommands there, and options_of lists the same rows for a caller. parse_command_line settles
 * the subcommand first, then a Parser walks the remaining arguments from left to right, passing
 * each option to apply. Rules that involve several options wait until the walk has ended without
 * an error. The first failure stops the walk, and the options are then left unset.
 */
#include "cli/cli_options.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "cli/report_item.h"

namespace {

// Each id has one row in kOptions and one case in Parser::apply, so a new option needs all three.
// kCount is the id of --count, not the number of ids.
enum class OptionId {
  kOutput,
  kOutputDir,
  kInPlace,
  kNoUndo,
  kHeaderFrom,
  kCount,
  kStart,
  kReadAs,
  kWriteAs,
  kHighBytes,
  kFixHeader,
  kDryRun,
  kRecursive,
  kJobs,
  kQuiet,
  kVerbose,
  kJson,
  kStrict,
  kHelp,
};

// The subcommands an option belongs to.
enum : unsigned {
  // One bit for each subcommand, so that a row can name several owners and belongs can test them
  // with a single AND.
  kForCheck = 1U << 0,
  kForRepair = 1U << 1,
  kForUndo = 1U << 2,
  kForHelp = 1U << 3,
  kForTables = kForCheck | kForRepair | kForUndo,
  kForReading = kForCheck | kForRepair,
};

struct OptionEntry {
  OptionId id;
  std::string_view long_name;
  char short_name;  // '\0': none
  bool takes_value;
  unsigned commands;
};

// The size must match the rows. A larger one would add zero-filled rows whose empty long name
// matches an argument such as "--=x". The order here is also the order in which options_of lists
// the options.
constexpr std::array<OptionEntry, 19> kOptions{{
    {OptionId::kOutput, "output", 'o', true, kForRepair},
    {OptionId::kOutputDir, "output-dir", '\0', true, kForRepair},
    {OptionId::kInPlace, "in-place", '\0', false, kForRepair},
    {OptionId::kNoUndo, "no-undo", '\0', false, kForRepair},
    {OptionId::kHeaderFrom, "header-from", '\0', true, kForReading},
    {OptionId::kCount, "count", '\0', true, kForReading},
    {OptionId::kStart, "start", '\0', true, kForReading},
    {OptionId::kReadAs, "read-as", '\0', true, kForReading},
    {OptionId::kWriteAs, "write-as", '\0', true, kForRepair},
    {OptionId::kHighBytes, "high-bytes", '\0', false, kForReading},
    {OptionId::kFixHeader, "fix-header", '\0', false, kForRepair},
    {OptionId::kDryRun, "dry-run", '\0', false, kForUndo},
    {OptionId::kRecursive, "recursive", 'r', false, kForTables},
    {OptionId::kJobs, "jobs", 'j', true, kForTables},
    {OptionId::kQuiet, "quiet", 'q', false, kForTables},
    {OptionId::kVerbose, "verbose", 'v', false, kForTables},
    {OptionId::kJson, "json", '\0', false, kForTables},
    {OptionId::kStrict, "strict", '\0', false, kForReading},
    {OptionId::kHelp, "help", 'h', false, kForTables | kForHelp},
}};

// What the run takes: a table under 2 GiB holds fewer records than this.
constexpr uint64_t kMaxRecordCount = 0x7FFFFFFF;
constexpr uint64_t kMaxJobs = 1024;

unsigned command_bit(Command command) {
  switch (command) {
    case Command::kCheck:
      return kForCheck;
    case Command::kRepair:
      return kForRepair;
    case Command::kUndo:
      return kForUndo;
    case Command::kHelp:
      return kForHelp;
  }
  // Reached only by a value outside the enumerators; no bit is set, so no option belongs to it.
  return 0;
}

const OptionEntry* find_long(std::string_view name) {
  for (const OptionEntry& entry : kOptions) {
    if (entry.long_name == name) return &entry;
  }
  return nullptr;
}

const OptionEntry* find_short(char name) {
  for (const OptionEntry& entry : kOptions) {
    // The '\0' test keeps a zero byte inside an argument from matching the first row that has no
    // short form.
    if (entry.short_name != '\0' && entry.short_name == name) return &entry;
  }
  return nullptr;
}

// The subcommands an option belongs to, for the error that names them.
std::string owners_of(const OptionEntry& entry) {
  std::vector<std::string_view> words;
  for (const Command command : {Command::kCheck, Command::kRepair, Command::kUndo}) {
    if ((entry.commands & command_bit(command)) != 0) words.push_back(command_word(command));
  }
  std::string owners;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Puts " and " before the last word and ", " before the others: three words join as "A, B and
    // C", two as "A and B". Three appear when the help subcommand is given an option such as -r.
    if (i > 0) owners += i + 1 == words.size() ? " and " : ", ";
    owners += words[i];
  }
  return owners;
}

// Holds the state of one parse: the position in the arguments, the first error and the options
// gathered so far. It keeps a reference to the argument list, which must outlive it, and run is
// meant to be called once per object.
class Parser {
 public:
  Parser(Command command, const std::vector<std::string>& args) : args_(args) {
    options_.command = command;
  }

  ParsedCommandLine run() {
    ParsedCommandLine result;
    // Comes before the walk, so that a mistake elsewhere on the line cannot hide the help text.
    if (asks_for_help()) {
      options_.help = true;
      result.options = options_;
      return result;
    }
    bool options_ended = false;
    for (next_ = 1; next_ < args_.size() && error_.empty();) {
      // next_ moves on before the argument is handled, so the option handlers find it at the
      // following argument, the one they may consume as a value.
      const std::string& arg = args_[next_++];
      // A lone "-" and an empty argument are shorter than two characters and count as table names,
      // as does everything after "--".
      if (options_ended || arg.size() < 2 || arg[0] != '-') {
        options_.tables.push_back(arg);
      } else if (arg == "--") {
        options_ended = true;
      } else if (arg[1] == '-') {
        long_option(arg);
      } else {
        short_options(arg);
      }
    }
    if (error_.empty()) check_whole();
    if (!error_.empty()) {
      // The message can hold text the user typed, so the whole line goes through printable.
      result.error = printable("hdrmedic: " + error_ + " (see " + help_command() + ")");
      return result;
    }
    result.options = options_;
    return result;
  }

 private:
  std::string help_command() const {
    if (options_.command == Command::kHelp) return "hdrmedic help";
    return "hdrmedic " + std::string(command_word(options_.command)) + " --help";
  }

  // Any --help or -h before "--" asks for the help text, whatever else is there.
  bool asks_for_help() const {
    // The help subcommand is parsed in the ordinary way, so that its topic word is still read and
    // checked.
    if (options_.command == Command::kHelp) return false;
    for (std::size_t i = 1; i < args_.size(); ++i) {
      if (args_[i] == "--") return false;
      if (args_[i] == "--help" || args_[i] == "-h") return true;
    }
    return false;
  }

  void fail(std::string what) {
    // Keeps the first error; later calls change nothing, so the message names the leftmost problem
    // met.
    if (error_.empty()) error_ = std::move(what);
  }

  bool belongs(const OptionEntry& entry, const std::string& shown) {
    if ((entry.commands & command_bit(options_.command)) != 0) return true;
    const std::string owners = owners_of(entry);
    if (owners.empty()) {
      fail("unknown option " + shown);
    } else {
      fail(shown + " is an option of " + owners + ", not of " +
           std::string(command_word(options_.command)));
    }
    return false;
  }

  void long_option(const std::string& arg) {
    // Only the first '=' splits, so a value may contain others. For "--count=5" it is at 7: the
    // name is the 5 characters from 2, and the value starts at 8. The search cannot stop before 2,
    // since the argument begins with "--".
    const std::size_t equals = arg.find('=');
    const std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const std::string shown = "--" + name;
    const OptionEntry* entry = find_long(name);
    if (entry == nullptr) return fail("unknown option " + shown);
    if (!belongs(*entry, shown)) return;
    if (!entry->takes_value) {
      if (equals != std::string::npos) return fail(shown + " takes no value");
      return apply(*entry, shown, "");
    }
    if (equals != std::string::npos) return apply(*entry, shown, arg.substr(equals + 1));
    if (next_ >= args_.size()) return fail(shown + " needs a value");
    // The next argument is taken whatever it looks like, so "--output -r" names a file called
    // "-r".
    apply(*entry, shown, args_[next_++]);
  }

  // -rq, -j4, -j 4, -oFILE, -o FILE: a letter that takes a value takes the
  // rest of its argument, or the next argument when nothing is left.
  void short_options(const std::string& arg) {
    // Flags let the loop go on to the next letter, while a letter with a value ends it. In "-rj4",
    // r is applied, then j takes "4". An '=' is not special here: "-j=4" hands over "=4", which is
    // refused as a number.
    for (std::size_t i = 1; i < arg.size() && error_.empty(); ++i) {
      const std::string shown = std::string("-") + arg[i];
      const OptionEntry* entry = find_short(arg[i]);
      if (entry == nullptr) return fail("unknown option " + shown);
      if (!belongs(*entry, shown)) return;
      if (!entry->takes_value) {
        apply(*entry, shown, "");
        continue;
      }
      if (i + 1 < arg.size()) return apply(*entry, shown, arg.substr(i + 1));
      if (next_ >= args_.size()) return fail(shown + " needs a value");
      return apply(*entry, shown, args_[next_++]);
    }
  }

  // A value given twice is refused rather than one of them silently dropped.
  template <typename T>
  bool first_time(const std::optional<T>& slot, const std::string& shown) {
    // Works for options whose field is empty until given. --jobs and --count have fields with
    // defaults, so they use flags of their own; plain switches may be repeated.
    if (!slot) return true;
    fail(shown + " is given twice");
    return false;
  }

  std::optional<int> layout_value(const std::string& shown, const std::string& value) {
    if (value == "2" || value == "3" || value == "4" || value == "7") return value[0] - '0';
    fail(shown + " " + value + ": not a table version (2, 3, 4 or 7)");
    return std::nullopt;
  }

  void apply(const OptionEntry& entry, const std::string& shown, const std::string& value) {
    // Catches both "--output=" and an empty following argument. Switches pass an empty value on
    // purpose, hence the takes_value test.
    if (entry.takes_value && value.empty()) return fail(shown + " needs a value");
    switch (entry.id) {
      case OptionId::kOutput:
        if (first_time(options_.output_file, shown)) options_.output_file = value;
        return;
      case OptionId::kOutputDir:
        if (first_time(options_.output_dir, shown)) options_.output_dir = value;
        return;
      case OptionId::kInPlace:
        options_.in_place = true;
        return;
      case OptionId::kNoUndo:
        options_.keep_undo = false;
        return;
      case OptionId::kHeaderFrom:
        if (first_time(options_.header_from, shown)) options_.header_from = value;
        return;
      case OptionId::kCount:
        return apply_count(shown, value);
      case OptionId::kStart: {
        if (!first_time(options_.start, shown)) return;
        const std::optional<uint64_t> start = strict_decimal(value, kMaxRecordCount);
        if (!start || *start == 0) {
          return fail(shown + " " + value + ": not a record number (1 to 2147483647)");
        }
        // The limit of 2147483647 has been checked, so the narrowing loses nothing.
        options_.start = static_cast<uint32_t>(*start);
        return;
      }
      case OptionId::kReadAs:
        if (first_time(options_.read_as, shown)) options_.read_as = layout_value(shown, value);
        return;
      case OptionId::kWriteAs:
        if (first_time(options_.write_as, shown)) options_.write_as = layout_value(shown, value);
        return;
      case OptionId::kHighBytes:
        options_.high_bytes = true;
        return;
      case OptionId::kFixHeader:
        options_.fix_header = true;
        return;
      case OptionId::kDryRun:
        options_.dry_run = true;
        return;
      case OptionId::kRecursive:
        options_.recursive = true;
        return;
      case OptionId::kJobs: {
        if (jobs_given_) return fail(shown + " is given twice");
        jobs_given_ = true;
        const std::optional<uint64_t> jobs = strict_decimal(value, kMaxJobs);
        if (!jobs || *jobs == 0) {
          return fail(shown + " " + value + ": not a number of tables at once (1 to 1024)");
        }
        options_.jobs = static_cast<unsigned>(*jobs);
        return;
      }
      case OptionId::kQuiet:
        options_.quiet = true;
        return;
      case OptionId::kVerbose:
        options_.verbose = true;
        return;
      case OptionId::kJson:
        options_.json = true;
        return;
      case OptionId::kStrict:
        options_.strict = true;
        return;
      case OptionId::kHelp:
        options_.help = true;
        return;
    }
  }

  void apply_count(const std::string& shown, const std::string& value) {
    if (count_given_) return fail(shown + " is given twice");
    count_given_ = true;
    if (value == "auto") {
      options_.count.kind = CountKind::kAuto;
      return;
    }
    // Unlike --start, zero is accepted here.
    const std::optional<uint64_t> count = strict_decimal(value, kMaxRecordCount);
    if (!count)
      return fail(shown + " " + value + ": not a record count (0 to 2147483647, or auto)");
    options_.count.kind = CountKind::kNumber;
    options_.count.number = static_cast<uint32_t>(*count);
  }

  // What only the whole command line shows.
  void check_whole() {
    if (options_.command == Command::kHelp) return check_help();
    // Help can still be set here by a bundle such as "-rh", which asks_for_help does not match; no
    // table is needed then.
    if (options_.help) return;
    if (options_.tables.empty()) return fail("no table named");
    if (options_.command != Command::kRepair) return;
    const int targets = (options_.output_file ? 1 : 0) + (options_.output_dir ? 1 : 0) +
                        (options_.in_place ? 1 : 0);
    if (targets == 0) {
      return fail(
          "repair needs to know where the repaired table goes: -o FILE, "
          "--output-dir DIR or --in-place");
    }
    if (targets > 1) return fail("give only one of -o, --output-dir and --in-place");
    // A single folder walked with -r may yield several tables, so -o is refused there even with
    // one name.
    if (options_.output_file && (options_.tables.size() > 1 || options_.recursive)) {
      return fail("-o names one new table: for several tables give --output-dir DIR");
    }
    // Exactly one target is set by now, so without --in-place the repair writes to a new place.
    if (!options_.keep_undo && !options_.in_place) return fail("--no-undo goes with --in-place");
    if (options_.write_as && options_.in_place) {
      return fail("--write-as makes a new table: give -o FILE or --output-dir DIR");
    }
  }

  // The walk stored the topic word as if it were a table name. It moves to help_topic and the list
  // is emptied, so that no caller sees it as a table.
  void check_help() {
    if (options_.tables.size() > 1) return fail("help takes one subcommand");
    if (options_.tables.empty()) return;
    const std::optional<Command> topic = command_of_word(options_.tables.front());
    if (!topic) return fail("no subcommand " + options_.tables.front());
    options_.help_topic = topic;
    options_.tables.clear();
  }

  const std::vector<std::string>& args_;
  CliOptions options_;
  std::size_t next_ = 1;
  std::string error_;
  bool jobs_given_ = false;
  bool count_given_ = false;
};

}  // namespace

std::optional<uint64_t> strict_decimal(const std::string& text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value never passes max or wraps. With max 1024 and value 102, a
    // 4 gives 1020 / 10 = 102 and passes, while a 5 gives 1019 / 10 = 101 and is refused. The
    // subtraction is unsigned and relies on max being at least 9, as both limits here are. Leading
    // zeros are accepted.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<OptionName> options_of(Command command) {
  std::vector<OptionName> names;
  for (const OptionEntry& entry : kOptions) {
    if ((entry.commands & command_bit(command)) != 0) {
      // The name is a view of a string literal, so it stays valid after the list is returned.
      names.push_back({entry.long_name, entry.short_name, entry.takes_value});
    }
  }
  return names;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine result;
  const std::optional<Command> command =
      args.empty() ? std::nullopt : command_of_word(args.front());
  if (!command) {
    result.error = "hdrmedic: no subcommand given (see hdrmedic help)";
    return result;
  }
  return Parser(*command, args).run();
}
