#include "cli/command_line.h"

#include <cstddef>
#include <optional>

#include "cli/command.h"

CommandLine choose_command_line(const std::vector<std::string>& args,
                                const CommandLineProbes& probes) {
  if (args.empty()) return CommandLine::kClassic;
  const std::optional<Command> command = command_of_word(args.front());
  if (!command) return CommandLine::kClassic;
  if (*command == Command::kHelp && args.size() == 1) return CommandLine::kSubcommand;
  // The classic line adds its default extension to a name without one, and
  // takes NAME.DBF where that alone lies there.
  if (!probes.name_taken(args.front() + ".dbf") && !probes.name_taken(args.front() + ".DBF")) {
    return CommandLine::kSubcommand;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!probes.classic_switch(args[i]) || probes.name_taken(args[i])) {
      return CommandLine::kSubcommand;
    }
  }
  return CommandLine::kClassic;
}
