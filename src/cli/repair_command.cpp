#include "cli/repair_command.h"

#include <algorithm>
#include <string_view>

#include "run/gate.h"
#include "run/options.h"
#include "support/helpers.h"

namespace {

// A switch and its value. (Built by append: GCC 12 at -O3 warns falsely of
// an overlapping copy in "/R" + std::to_string(...).)
std::string switch_of(std::string_view key, const std::string& value) {
  std::string text(key);
  text.append(value);
  return text;
}

// The --read-as value of a request's layout: dBASE II, or the III/IV layout
// with the memo file of dBASE III, dBASE IV or FoxPro.
int read_as_of(const Request& request) {
  if (request.read_layout == 2) return 2;
  return request.read_memo_generation;
}

// Bytes a shell passes on as they are, in a word of their own.
bool plain_byte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
#if defined(_WIN32)
  return std::string_view("_-.,:\\/+=@").find(c) != std::string_view::npos;
#else
  return std::string_view("_-.,:/+=@%").find(c) != std::string_view::npos;
#endif
}

}  // namespace

std::vector<std::string> classic_switches(const CliOptions& options, bool clean,
                                          const std::optional<std::string>& output) {
  std::vector<std::string> switches;
  if (options.header_from) switches.push_back(switch_of("/H", *options.header_from));
  switch (options.count.kind) {
    case CountKind::kHeader:
      break;
    case CountKind::kAuto:
      switches.emplace_back("/R?");
      break;
    case CountKind::kNumber:
      switches.push_back(switch_of("/R", std::to_string(options.count.number)));
      break;
  }
  if (options.start) switches.push_back(switch_of("/J", std::to_string(*options.start)));
  if (options.read_as) switches.push_back(switch_of("/V", std::to_string(*options.read_as)));
  if (options.high_bytes) switches.emplace_back("/X");
  if (!clean) {
    switches.emplace_back("/D");
    return switches;
  }
  switches.emplace_back("/C");
  if (options.fix_header) switches.emplace_back("/F");
  if (options.write_as) switches.push_back(switch_of("/", std::to_string(*options.write_as)));
  if (output) switches.push_back(switch_of("/O", *output));
  // In place the undo file is written unless --no-undo says otherwise.
  if (!output && options.in_place && !options.keep_undo) switches.emplace_back("/N");
  return switches;
}

std::optional<Request> request_of(const std::string& table,
                                  const std::vector<std::string>& switches) {
  // The parser takes writable arguments (it upper-cases key letters) and
  // the values it stores point into them, until make_request copies them.
  std::vector<std::string> args = switches;
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (std::string& arg : args) argv.push_back(arg.data());
  SwitchValues values;
  const auto count = static_cast<int16_t>(argv.size());
  if (count > 0 && parse_options(option_table, count, argv.data(), values) >= 0) {
    return std::nullopt;
  }
  return make_request(table.c_str(), values);
}

std::optional<Request> request_for(const CliOptions& options, const std::string& table, bool clean,
                                   const std::optional<std::string>& output) {
  return request_of(table, classic_switches(options, clean, output));
}

namespace {

// `r`, one of a hint's runs, read as the check read the table: its twin,
// count, start and version where the run names none of its own.
Request read_as_checked(Request r, const Request& checked) {
  if (!r.twin) r.twin = checked.twin;
  if (r.count == CountAsked::kHeader) {
    r.count = checked.count;
    r.count_number = checked.count_number;
  }
  if (r.start_record == 0) r.start_record = checked.start_record;
  if (r.read_layout == 0) {
    r.read_layout = checked.read_layout;
    r.read_memo_generation = checked.read_memo_generation;
  }
  r.high_bytes = r.high_bytes || checked.high_bytes;
  return r;
}

}  // namespace

std::optional<RepairRun> repair_run_in_place(Repair repair, const Request& checked) {
  if (repair == Repair::kTwin || repair == Repair::kNoSafeRun) return std::nullopt;
  for (const Request& r : repair_runs(repair, checked.table)) {
    // In place the table keeps its version: a run that converts writes a
    // new table.
    if (r.output || r.write_generation != 0) continue;
    RepairRun run;
    run.request = read_as_checked(r, checked);
    return run;
  }
  return std::nullopt;
}

std::optional<RepairRun> repair_run_in_place(const Finding& finding, const Request& checked) {
  return repair_run_in_place(finding.repair, checked);
}

std::optional<RepairRun> repair_run_for(Repair repair, const Request& checked,
                                        const std::string& output) {
  RepairRun run;
  if (repair == Repair::kTwin || repair == Repair::kNoSafeRun) {
    // Only a healthy twin's header mends it: a clean run into a new table
    // through the twin the user is to name.
    run.needs_twin = true;
    run.request = checked;
    run.request.diagnose = false;
    run.request.clean = true;
    run.request.twin.reset();
    run.request.output = output;
    return run;
  }
  const std::vector<Request> runs = repair_runs(repair, checked.table);
  if (runs.empty()) return std::nullopt;
  // The first run the hint names into a new table, else its first run, read
  // as the check read the table.
  const auto into_new = std::find_if(runs.begin(), runs.end(),
                                     [](const Request& each) { return each.output.has_value(); });
  Request r = read_as_checked(into_new != runs.end() ? *into_new : runs.front(), checked);
  if (r.output) r.output = output;
  run.request = std::move(r);
  return run;
}

std::optional<RepairRun> repair_run_for(const Finding& finding, const Request& checked,
                                        const std::string& output) {
  const Repair repair =
      finding.repair_into_new != Repair::kNone ? finding.repair_into_new : finding.repair;
  return repair_run_for(repair, checked, output);
}

std::string fixed_name(const std::string& table) {
  const char* extension = path_extension(table.c_str());
  if (extension == nullptr) return table + "-fixed";
  const auto dot = static_cast<std::size_t>(extension - table.c_str());
  return table.substr(0, dot) + "-fixed" + table.substr(dot);
}

std::string command_word_quoted(const std::string& word) {
  bool plain = !word.empty();
  for (const char c : word) plain = plain && plain_byte(c);
  // A word that begins with "-" would be taken for an option.
  const std::string shown = !word.empty() && word[0] == '-' ? "./" + word : word;
  if (plain) return shown;
#if defined(_WIN32)
  // cmd.exe and the program's own argument splitting: inside double quotes
  // only a double quote needs an escape, and no name can hold one.
  return "\"" + shown + "\"";
#else
  std::string quoted = "'";
  for (const char c : shown) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
#endif
}

std::string repair_command(const RepairRun& run, const std::string& table,
                           const std::string& output) {
  const Request& r = run.request;
  std::string command = "hdrmedic repair";
  const auto add = [&](const std::string& word) { command += " " + word; };
  if (run.notes_only) add("--strict");
  if (run.needs_twin) {
    add("--header-from TWIN");
  } else if (r.twin) {
    add("--header-from " + command_word_quoted(*r.twin));
  }
  if (r.count == CountAsked::kWorkedOut) {
    add("--count auto");
  } else if (r.count == CountAsked::kNumber && r.count_number) {
    add("--count " + std::to_string(*r.count_number));
  }
  if (r.start_record > 0) add("--start " + std::to_string(r.start_record + 1));
  if (r.read_layout != 0) add("--read-as " + std::to_string(read_as_of(r)));
  if (r.write_generation != 0) add("--write-as " + std::to_string(r.write_generation));
  if (r.fix_header) add("--fix-header");
  if (r.high_bytes) add("--high-bytes");
  add(command_word_quoted(table));
  if (r.output) {
    add("-o " + command_word_quoted(output));
  } else {
    add("--in-place");
    if (r.no_undo_file) add("--no-undo");
  }
  return command;
}
