// Which command line a call is: the classic one (hdrmedic <dbf file>
// [/switches]) or a subcommand (hdrmedic check|repair|undo|help ...).
//
// The rule, on the arguments after the program's name:
//
//  1. A call is a subcommand only when its first argument is exactly one of
//     the words check, repair, undo, help: in lower case, with nothing
//     before or after it. Any other first argument is the classic command
//     line's, as it always was: CHECK, Check, check.dbf, ./check, a path, a
//     switch, --help, -h, --version, ?.
//
//  2. Such a word is still the classic command line's when the classic line
//     would have run with it: a table of the word's name with the default
//     extension is there (check.dbf, or check.DBF, which the classic line
//     takes where that alone lies there), and every argument after the word
//     is a switch the classic line accepts (/C, -d, /Onew.dbf, ...) and not
//     the name of something that is there. That is the only shape in which
//     "hdrmedic check ..." worked before the subcommands existed (anything
//     else after the table's name is refused, and a missing table fails), so
//     every classic call that worked keeps doing exactly what it did. The
//     last condition keeps "hdrmedic check /home/t.dbf" a subcommand beside
//     a check.dbf: a POSIX path can look like a switch (/H with the value
//     "ome/t.dbf").
//
//  3. "hdrmedic help" alone always lists the subcommands; a table help.dbf
//     is reached as "hdrmedic help.dbf", "hdrmedic ./help" or, with switches,
//     "hdrmedic help /D".
//
// So a table named like a subcommand always stays reachable: by its name
// with the extension, by a path, and without either as long as it is there.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class CommandLine { kClassic, kSubcommand };

struct CommandLineProbes {
  // Whether the classic switch parser accepts `arg` as one switch. It must
  // not change the argument or any setting.
  std::function<bool(std::string_view arg)> classic_switch;
  // Whether anything at all is under `name`.
  std::function<bool(const std::string& name)> name_taken;
};

// `args` are the arguments after the program's name.
CommandLine choose_command_line(const std::vector<std::string>& args,
                                const CommandLineProbes& probes);
