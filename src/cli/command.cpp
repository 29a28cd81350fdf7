/*
 * Translates between subcommand words and Command values; the two functions mirror each other, so
 * a new subcommand needs its word in both.
 */
#include "cli/command.h"

std::optional<Command> command_of_word(std::string_view word) {
  if (word == "check") return Command::kCheck;
  if (word == "repair") return Command::kRepair;
  if (word == "undo") return Command::kUndo;
  if (word == "help") return Command::kHelp;
  return std::nullopt;
}

std::string_view command_word(Command command) {
  switch (command) {
    case Command::kCheck:
      return "check";
    case Command::kRepair:
      return "repair";
    case Command::kUndo:
      return "undo";
    case Command::kHelp:
      return "help";
  }
  // Reached only by a value outside the enumerators.
  return "help";
}
