// What a subcommand says about one table, rendered as text lines or as JSON
// Lines into the table's sink. Both are made from the same items, so a script
// reading --json learns exactly what a person reads.
//
// Text, each line led by the table's name as the user named it:
//   finding, repair   standard output  "t.dbf: <message> (repair: <command>)"
//   verdict           standard output  "t.dbf: <word>: <message> (repair: <command>)"
//   refusal, error    standard error   "hdrmedic: t.dbf: <message> (repair: <command>)"
//   summary           standard output  "hdrmedic: <message>"
// The repair part ends a verdict or a refusal whose repair was not made: the
// table's one recommended next command. A finding's own repair is told in
// its JSON object, not on its line, so that a table of a thousand bad
// records names its command once. With --json every item is one object on
// standard output instead, and refusals and errors are also told on
// standard error as text, for the person watching. After a repair, a
// finding's line ends in " (repaired)" or " (not repaired)".
//
// -q leaves out ok verdicts and the summary (and, elsewhere, the progress):
// what is left is what needs a look.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "cli/report_item.h"
#include "cli/table_driver.h"

struct ReportStyle {
  bool json = false;
  bool quiet = false;
};

// The text line of `item`, line end included; `item.table` names the table.
std::string text_line(const ReportItem& item);
// Whether the text line of `item` ends with its repair command.
bool names_its_repair(const ReportItem& item);

class TableReport {
 public:
  TableReport(ReportStyle style, std::string table, TableSink& sink)
      : style_(style), table_(std::move(table)), sink_(sink) {}

  // Any item; its table is this one.
  void item(ReportItem item);

  void verdict(Verdict verdict, std::string message, std::optional<std::string> repair = {});
  void error(std::string code, std::string message);

  const std::string& table() const { return table_; }
  std::size_t errors() const { return errors_; }

 private:
  ReportStyle style_;
  std::string table_;
  TableSink& sink_;
  std::size_t errors_ = 0;
};

// Renders an item that belongs to no one table (the summary) into `sink`.
void report_unattached(const ReportStyle& style, const ReportItem& item, TableSink& sink);
