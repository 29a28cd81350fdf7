#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_main.h"
#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/table_runner.h"
#include "run/options.h"
#include "run/run.h"
#include "support/file_slots.h"
#include "support/os_files.h"

// Found by a search of the program file for "VeRsIoN="; nothing reads it.
[[gnu::used]] char version_marker[] = "VeRsIoN=HDRMEDIC v108 Jan 28 1991";

#if defined(__MINGW32__)
// MinGW's runtime expands wildcards in the arguments where it is built to:
// "?" would become the name of a one-letter file. Windows shells leave them
// to the program, and this one takes every argument as written (the
// subcommands expand them themselves).
extern "C" int _dowildcard;
int _dowildcard = 0;
#endif

namespace {

// The classic switch parser, on a copy of the argument and with values of
// its own: it upper-cases key letters in place.
bool classic_switch(std::string_view arg) {
  std::string copy(arg);
  char* argument = copy.data();
  SwitchValues values;
  return parse_options(option_table, 1, &argument, values) < 0;
}

int run_subcommand(const std::vector<std::string>& args) {
  // Before anything is opened: a table must never get a standard descriptor.
  if (!os_guard_standard_streams()) return kExitOperational;
#if !defined(_WIN32)
  // A reader that went away shows as a failed write, which stops new tables
  // from starting; the signal would end a repair half-way.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  StandardOutput output(stdout, stderr);
  CliEnvironment env{output, run_table};
  env.error_is_terminal = stream_is_terminal(stderr);
  // Each table works with files of its own: no more at once than the file
  // slots have room for.
  env.max_jobs = static_cast<unsigned>(kSlotThreads);
  return cli_main(args, env);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  const CommandLineProbes probes{
      classic_switch, [](const std::string& name) { return os_name_taken(name.c_str()); }};
  if (choose_command_line(args, probes) == CommandLine::kSubcommand) return run_subcommand(args);
  return run_program(argc, argv);
}
