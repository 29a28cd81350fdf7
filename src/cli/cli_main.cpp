/*
 * Turns one command line into an exit status. Arguments are parsed, help is answered at once, the
 * tables are looked up, and the whole set is judged before the first one is run. Each table then
 * becomes a job for run_tables, which may call it from several threads: a job fills its own slot
 * of the verdicts and shares the progress meter with the others. A standard exception from the
 * runner ends in that table's report, so the other tables still get their turn. Once the driver
 * has returned, the meter is finished and a call with several tables gets a summary made from
 * those slots.
 */
#include "cli/cli_main.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <system_error>
#include <utility>

#include "cli/help_text.h"
#include "support/helpers.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// The newline is added after printable has run, because printable would escape it along with any
// control byte in a file name.
std::string usage_error(const CliOptions& options, const std::string& what) {
  return printable("hdrmedic: " + what + " (see hdrmedic " +
                   std::string(command_word(options.command)) + " --help)") +
         "\n";
}

// Only the letters A to Z change. Other bytes stay as they are, so names that differ in the case
// of a letter outside ASCII keep different keys.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What tells one file from another: the device and file number where the
// platform has them (a hard link is the same file too), else the full path
// without case, as Windows file systems compare names.
std::optional<std::string> file_key(const std::string& name) {
#if defined(_WIN32)
  std::error_code error;
  const fs::path full = fs::canonical(path_of_name(name), error);
  if (error) return std::nullopt;
  return lower_ascii(name_of_path(full));
#else
  struct stat info {};
  // stat follows symbolic links, so a link and its target share one key. A file that cannot be
  // looked up gets no key and is left out of the comparison.
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
#endif
}

// Where a repair writes table `target`: -o's file, or under --output-dir its
// path under the folder given (-r) or its own name.
std::optional<std::string> output_of(const CliOptions& options, const TableTarget& target) {
  if (options.command != Command::kRepair) return std::nullopt;
  if (options.output_file) return options.output_file;
  if (!options.output_dir) return std::nullopt;
  // The path under the folder is kept with "/"; the platform's own
  // separator joins it to the folder.
  return name_of_path(
      (path_of_name(*options.output_dir) / path_of_name(target.relative)).make_preferred());
}

// What only the tables found show, judged before any is touched. A repair or
// undo must never work on one file twice at once, nor two repairs write one
// new file.
std::string judge_targets(const CliOptions& options, const std::vector<TableTarget>& targets) {
  if (options.command == Command::kCheck) return {};
  if (options.output_file && targets.size() > 1) {
    return usage_error(options, "-o names one new table, and " + std::to_string(targets.size()) +
                                    " tables were found: give --output-dir DIR");
  }
  std::map<std::string, const TableTarget*> inputs;
  std::map<std::string, const TableTarget*> outputs;
  for (const TableTarget& target : targets) {
    // A target with a problem is never handed to the runner, so it cannot clash with another.
    if (target.problem) continue;
    if (const std::optional<std::string> key = file_key(target.path)) {
      // On a key already present emplace keeps the first entry, so `seen` leads to the earlier
      // target and the message can name both. The map's pointers stay good because `targets` is
      // not changed here.
      const auto [seen, fresh] = inputs.emplace(*key, &target);
      if (!fresh) {
        return usage_error(options,
                           seen->second->name + " and " + target.name + " are the same table");
      }
    }
    if (const std::optional<std::string> output = output_of(options, target)) {
      // An output need not exist yet, so it is compared by name and not by file_key. Case is
      // ignored on every platform: out/A.dbf and out/a.dbf are refused even where the file system
      // would keep them apart.
      const std::string key = lower_ascii(name_of_path(path_of_name(*output).lexically_normal()));
      const auto [seen, fresh] = outputs.emplace(key, &target);
      if (!fresh) {
        return usage_error(options, seen->second->name + " and " + target.name +
                                        " would both be written to " + *output);
      }
    }
  }
  return {};
}

std::string_view verb_of(const CliOptions& options) {
  switch (options.command) {
    case Command::kRepair:
      return "repairing";
    case Command::kUndo:
      return options.dry_run ? "reading undo files of" : "undoing";
    default:
      return "checking";
  }
}

}  // namespace

std::string summary_text(std::size_t tables, const std::vector<std::optional<Verdict>>& verdicts) {
  std::size_t counts[4] = {0, 0, 0, 0};
  std::size_t errors = 0;
  for (const std::optional<Verdict>& verdict : verdicts) {
    // A verdict's value is its subscript, so the values must stay within 0 to 3. A table without a
    // verdict counts as an error: ok, ok and none give "3 tables: 2 ok, 1 error".
    if (verdict) {
      ++counts[static_cast<std::size_t>(*verdict)];
    } else {
      ++errors;
    }
  }
  std::string text = std::to_string(tables) + (tables == 1 ? " table" : " tables");
  const char* joint = ": ";
  for (const Verdict verdict :
       {Verdict::kOk, Verdict::kNotes, Verdict::kDamaged, Verdict::kUnreadable}) {
    const std::size_t count = counts[static_cast<std::size_t>(verdict)];
    if (count == 0) continue;
    text += joint + std::to_string(count) + " " + std::string(verdict_word(verdict));
    joint = ", ";
  }
  if (errors > 0) text += joint + std::to_string(errors) + (errors == 1 ? " error" : " errors");
  return text;
}

int cli_main(const std::vector<std::string>& args, const CliEnvironment& env) {
  const ParsedCommandLine parsed = parse_command_line(args);
  if (!parsed.options) {
    env.output.write(Stream::kErr, parsed.error + "\n");
    return kExitUsage;
  }
  const CliOptions& options = *parsed.options;
  if (options.command == Command::kHelp || options.help) {
    const Command topic = options.command == Command::kHelp
                              ? options.help_topic.value_or(Command::kHelp)
                              : options.command;
    return env.output.write(Stream::kOut, help_text(topic)) ? kExitNothingFound : kExitOperational;
  }

  const std::vector<TableTarget> targets =
      discover_tables(options.tables, {options.recursive, env.expand_wildcards});
  if (const std::string refusal = judge_targets(options, targets); !refusal.empty()) {
    env.output.write(Stream::kErr, refusal);
    return kExitUsage;
  }

  uint64_t total_bytes = 0;
  for (const TableTarget& target : targets) total_bytes += target.size;
  const bool show_progress = env.error_is_terminal && !options.quiet;
  // Without a display the meter gets a null output, yet the jobs report to it in the same way.
  ProgressMeter meter(show_progress ? &env.output : nullptr, std::string(verb_of(options)),
                      total_bytes, targets.size(), env.clock);
  ProgressOutput output(env.output, meter);
  const ReportStyle style{options.json, options.quiet};

  // One slot a table, sized before any thread starts: jobs write to different elements, so they
  // need no lock, and the vector never moves under them.
  std::vector<std::optional<Verdict>> verdicts(targets.size());
  const TableJob job = [&](std::size_t index, TableSink& sink) {
    const TableTarget& target = targets[index];
    TableReport report(style, target.name, sink);
    TableProgress progress(meter);
    TableResult result;
    if (target.problem) {
      report.error(target.problem->code, target.problem->message);
      result.tally.failed = true;
    } else {
      try {
        TableRun run{options, target, report, progress, output_of(options, target)};
        result = env.run_table(run);
      } catch (const std::bad_alloc&) {
        report.error("out-of-memory", "out of memory");
        result = TableResult{};
        result.tally.failed = true;
      } catch (const std::exception& error) {
        report.error("internal-error", std::string("internal error: ") + error.what());
        result = TableResult{};
        result.tally.failed = true;
      }
    }
    // Makes up what the runner did not tell, so that a table that failed early still counts in
    // full: size 1000 with 400 told adds 600. Comparing first keeps the unsigned subtraction from
    // wrapping.
    if (target.size > progress.told()) meter.advance(target.size - progress.told());
    meter.table_done();
    verdicts[index] = result.verdict;
    return table_exit_status(options.command, result.tally, options.strict);
  };

  unsigned jobs = options.jobs;
  // With a cap, the smaller of threads_for's answer and the cap is used: -j 8 under a cap of 1
  // runs one thread. A cap of 0 passes the option on unchanged.
  if (env.max_jobs > 0) jobs = std::min(threads_for(targets.size(), jobs), env.max_jobs);
  const DriverOutcome outcome = run_tables(targets.size(), jobs, job, output);
  // The progress line has to be finished before the error line or the summary is written to the
  // same output.
  meter.finish();
  if (outcome.output_failed) {
    env.output.write(Stream::kErr, "hdrmedic: the report could not be written\n");
    return outcome.status;
  }
  if (targets.size() > 1) {
    ReportItem summary;
    summary.type = ItemType::kSummary;
    summary.message = summary_text(targets.size(), verdicts);
    TableSink sink;
    report_unattached(style, summary, sink);
    for (const TableSink::Piece& piece : sink.pieces()) {
      // The driver is done by now, so the summary is written directly, and a failed write adds the
      // operational bit to the status already earned.
      if (!env.output.write(piece.stream, piece.text)) return outcome.status | kExitOperational;
    }
  }
  return outcome.status;
}
