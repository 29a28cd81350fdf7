// The JSON Lines of --json: one object a line, for scripts that must not
// scrape the text lines.
//
// Every object has every key, in this order, null where it does not apply:
//   type      "finding", "repair", "refusal", "verdict", "error" or "summary"
//   code      string: a stable identifier
//   severity  "damage", "note" or null
//   table     string: the table as the user named it
//   offset    integer: bytes from the start of the file
//   record    integer: the record's number, counted from 1
//   field     string: the field's name
//   found     integer: the value found
//   expected  integer: the value it should be
//   repair    string: the command line that repairs it
//   applied   true or false: whether the repair was made
//   message   string: the words of the matching text line, after the
//             table's name (and a verdict's word)
//
// Strings are the bytes the tool holds (file names and field names are
// arbitrary bytes). Well-formed UTF-8 is written as it is; every byte that is
// not part of a well-formed UTF-8 sequence is written as the escape \u00XX of
// its value, so nothing is lost and the line stays valid JSON: a parser reads
// such a byte as the character U+00XX (its Latin-1 reading). Control
// characters and DEL are escaped too, so a line never holds a raw one.
#pragma once

#include <string>
#include <string_view>

#include "cli/report_item.h"

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

// The object of `item` on one line, line end included.
std::string json_line(const ReportItem& item);
