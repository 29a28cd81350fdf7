// The help texts of the subcommands (hdrmedic check --help, ...) and the list
// of subcommands (hdrmedic help). The classic usage screen (hdrmedic --help)
// is the classic command line's own and is not here.
#pragma once

#include <string_view>

#include "cli/command.h"

// The text of `command --help`; for Command::kHelp the list of subcommands.
// Every line ends in "\n"; none is wider than 79 columns.
std::string_view help_text(Command command);
