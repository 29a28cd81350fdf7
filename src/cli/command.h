// The subcommands of the second command line.
#pragma once

#include <optional>
#include <string_view>

enum class Command { kCheck, kRepair, kUndo, kHelp };

// The subcommand a word names: exactly "check", "repair", "undo" or "help",
// in lower case.
std::optional<Command> command_of_word(std::string_view word);

std::string_view command_word(Command command);
