// What the subcommands say about a table, as data: each finding, repair,
// refusal, verdict and error is one item, which the text lines and the JSON
// Lines are both rendered from, so that the two can never tell different
// things.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/finding.h"

enum class ItemType { kFinding, kRepair, kRefusal, kVerdict, kError, kSummary };

// Severity (support/finding.h), the run's own: damage, a reader fails on it
// or loses data; a note, what writers commonly leave and every reader
// accepts.

// The verdict on one table. Unreadable: the table is there but could not be
// judged (an error line says why).
enum class Verdict { kOk, kNotes, kDamaged, kUnreadable };

// Each member is null where it does not apply. Records are numbered from 1
// and offsets count bytes from the start of the file the item is about.
struct ReportItem {
  ItemType type = ItemType::kFinding;
  // A stable identifier: scripts match on it, never on the message. For a
  // verdict the verdict word, for an error what failed ("cannot-open").
  std::optional<std::string> code;
  std::optional<Severity> severity;
  std::optional<std::string> table;  // as the user named it
  std::optional<int64_t> offset;
  std::optional<int64_t> record;
  std::optional<std::string> field;
  std::optional<int64_t> found;
  std::optional<int64_t> expected;
  std::optional<std::string> repair;   // the command line that repairs it
  std::optional<bool> applied;         // whether the repair was made
  std::optional<std::string> message;  // the words of the text line
};

// `text` for a line of its own on a terminal or in a log: each control byte
// (below 0x20, and 0x7F) as "\xNN". A name or an option as typed may hold
// them, and a line end in it would make two lines of one, an escape
// sequence would work on the terminal.
std::string printable(std::string_view text);

// "finding", "repair", "refusal", "verdict", "error", "summary".
std::string_view item_type_word(ItemType type);
// "damage", "note".
std::string_view severity_word(Severity severity);
// "ok", "notes", "damaged", "unreadable".
std::string_view verdict_word(Verdict verdict);
