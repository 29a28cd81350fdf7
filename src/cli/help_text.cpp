/*
 * Holds the help texts as constants and picks one by subcommand. The views returned point at
 * string literals, so they stay valid for the whole run and need no copy. Adjacent literals are
 * joined into one string, so each line of a text must bring its own newline. The texts restate
 * option names, limits on their use and exit bits that are defined elsewhere; nothing ties the two
 * together, so a change there has to be carried over here by hand.
 */
#include "cli/help_text.h"

namespace {

// Serves both as the text of help itself and as the fallback of help_text. The numbers in its last
// paragraph are those of ExitBit, and a status is read by taking it apart: 5 from a repair is 1
// and 4, so something was changed and damage was left.
constexpr std::string_view kCommandList =
    "HDRMEDIC checks and repairs dBASE table files and their memo files.\n"
    "\n"
    "usage:\n"
    "   hdrmedic check [options] TABLE...   check tables; writes nothing\n"
    "   hdrmedic repair [options] TABLE...  repair what check finds\n"
    "   hdrmedic undo [options] TABLE...    put back what a repair in place changed\n"
    "   hdrmedic help [SUBCOMMAND]          this list, or a subcommand's options\n"
    "\n"
    "   hdrmedic <dbf file> [/switches]     the classic command line\n"
    "                                       (its switches: hdrmedic --help)\n"
    "\n"
    "Each subcommand takes --help. A TABLE is a file name; without an\n"
    "extension, NAME.dbf is looked for in any letter case. With -r a folder\n"
    "named is searched for .dbf tables.\n"
    "\n"
    "exit status: bits that combine over several tables: 1 found (check) or\n"
    "changed (repair, undo), 4 damage left unrepaired, 8 a table could not be\n"
    "read or a run was refused, 16 a usage error; 0 nothing found.\n";

// Options without a short form are indented by six spaces, so that the long names stand in one
// column. Descriptions start 26 characters in, which leaves two spaces after "--header-from TWIN";
// a longer entry would need the column moved in the whole text. The exit status names no 4,
// because table_exit_status sets that bit for a repair only.
constexpr std::string_view kCheck =
    "usage: hdrmedic check [options] TABLE...\n"
    "\n"
    "Checks each table: its header, its memo file and its records. Writes\n"
    "nothing. Each table gets a verdict line (ok, notes, damaged or unreadable)\n"
    "and a line for each finding, each line led by the table's name; damaged\n"
    "tables are told the repair command to run.\n"
    "\n"
    "options:\n"
    "  -r, --recursive         check the .dbf tables in each folder named, and\n"
    "                          in the folders below it\n"
    "  -j, --jobs N            check N tables at once (default: one a core)\n"
    "  -q, --quiet             print only findings and errors\n"
    "  -v, --verbose           name each bad byte: record, field and offset\n"
    "      --json              JSON Lines on standard output, one object a line\n"
    "      --strict            count notes as damage in the exit status\n"
    "      --header-from TWIN  read the table with the header of the healthy\n"
    "                          table TWIN\n"
    "      --count N|auto      take N as the record count, or work it out from\n"
    "                          the file size\n"
    "      --start N           begin at record N\n"
    "      --read-as V         read the table as version V: 2 (dBASE II), 3\n"
    "                          (dBASE III), 4 (dBASE IV), 7 (FoxPro memo file)\n"
    "      --high-bytes        count bytes of 127 and above as bad too\n"
    "  -h, --help              show this text\n"
    "\n"
    "exit status: 0 nothing found, 1 damage found (with --strict, notes too),\n"
    "8 a table could not be read, 16 a usage error; over several tables the\n"
    "bits combine.\n";

// The three usage lines stand for a rule the parser enforces: one of -o, --output-dir and
// --in-place must be given, and two together are refused. -o also goes with a single table and not
// with -r, --no-undo is refused without --in-place, and --write-as is refused with it. With
// --strict a single note left gives status 4, without it 0.
constexpr std::string_view kRepair =
    "usage: hdrmedic repair [options] -o FILE TABLE\n"
    "       hdrmedic repair [options] --output-dir DIR TABLE...\n"
    "       hdrmedic repair [options] --in-place TABLE...\n"
    "\n"
    "Repairs the damage check finds in each table, as check recommends, into a\n"
    "new table or, when asked, in place with an undo file beside it, and checks\n"
    "what it wrote. A repair that could harm the table is refused before\n"
    "anything is written.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE       write the repaired table to the new file FILE\n"
    "                          (one table only)\n"
    "      --output-dir DIR    write each repaired table into the folder DIR\n"
    "      --in-place          repair each table where it is\n"
    "      --no-undo           with --in-place: write no undo file\n"
    "      --header-from TWIN  take the header from the healthy table TWIN\n"
    "      --count N|auto      take N as the record count, or work it out from\n"
    "                          the file size\n"
    "      --start N           begin at record N\n"
    "      --read-as V         read the table as version V: 2 (dBASE II), 3\n"
    "                          (dBASE III), 4 (dBASE IV), 7 (FoxPro memo file)\n"
    "      --write-as V        give the new table version V: 2, 3, 4 or 7\n"
    "      --fix-header        work the header out from the file\n"
    "      --high-bytes        count bytes of 127 and above as bad too\n"
    "  -r, --recursive         repair the .dbf tables in each folder named, and\n"
    "                          in the folders below it\n"
    "  -j, --jobs N            repair N tables at once (default: one a core)\n"
    "  -q, --quiet             print only findings, repairs and errors\n"
    "  -v, --verbose           name each bad byte: record, field and offset\n"
    "      --json              JSON Lines on standard output, one object a line\n"
    "      --strict            mend notes too, and count notes left as damage\n"
    "  -h, --help              show this text\n"
    "\n"
    "exit status: 0 nothing to repair, 1 repaired, 4 damage left unrepaired,\n"
    "8 a table could not be read or its repair was refused, 16 a usage error\n"
    "(nothing written); over several tables the bits combine.\n";

// The options that say how to read a table are absent here, and the parser refuses --count for
// undo. --strict is not listed either: for undo, table_exit_status looks only at the changes made
// and at failure. --dry-run is an option of undo alone.
constexpr std::string_view kUndo =
    "usage: hdrmedic undo [options] TABLE...\n"
    "\n"
    "Puts back what a repair in place changed in each table and its memo file,\n"
    "from the undo file the repair left beside it.\n"
    "\n"
    "options:\n"
    "      --dry-run           show what would be put back; write nothing\n"
    "  -r, --recursive         undo the .dbf tables in each folder named, and\n"
    "                          in the folders below it\n"
    "  -j, --jobs N            undo N tables at once (default: one a core)\n"
    "  -q, --quiet             print only what is put back, and errors\n"
    "  -v, --verbose           name each region put back\n"
    "      --json              JSON Lines on standard output, one object a line\n"
    "  -h, --help              show this text\n"
    "\n"
    "exit status: 0 nothing to put back, 1 put back (with --dry-run: would be),\n"
    "8 a table or its undo file could not be read, 16 a usage error; over\n"
    "several tables the bits combine.\n";

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a Command is added.
std::string_view help_text(Command command) {
  switch (command) {
    case Command::kCheck:
      return kCheck;
    case Command::kRepair:
      return kRepair;
    case Command::kUndo:
      return kUndo;
    case Command::kHelp:
      return kCommandList;
  }
  // A value outside the enumerators still gets a usable text, the list of subcommands, and not an
  // empty view.
  return kCommandList;
}
