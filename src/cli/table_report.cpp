/*
 * Turns report items into text or JSON lines and writes them to a table's sink. The verdict and
 * error methods build an item and pass it to TableReport::item, which stamps the table name,
 * counts errors and refusals and calls render; report_unattached calls render directly, so it
 * neither sets a table nor counts. Quiet mode drops items before the form and the stream are
 * chosen, so it works alike for text and JSON.
 */
#include "cli/table_report.h"

#include <utility>

#include "cli/json_lines.h"

namespace {

bool on_error_stream(ItemType type) {
  return type == ItemType::kRefusal || type == ItemType::kError;
}

bool left_out(const ReportStyle& style, const ReportItem& item) {
  if (!style.quiet) return false;
  if (item.type == ItemType::kSummary) return true;
  // An ok verdict is known by its word alone, so its code must be what verdict_word gives; a
  // verdict without a code is kept.
  return item.type == ItemType::kVerdict && item.code == verdict_word(Verdict::kOk);
}

void render(const ReportStyle& style, const ReportItem& item, TableSink& sink) {
  if (left_out(style, item)) return;
  if (style.json) {
    sink.write(Stream::kOut, json_line(item));
    if (on_error_stream(item.type)) sink.write(Stream::kErr, text_line(item));
    return;
  }
  sink.write(on_error_stream(item.type) ? Stream::kErr : Stream::kOut, text_line(item));
}

}  // namespace

bool names_its_repair(const ReportItem& item) {
  const bool table_level = item.type == ItemType::kVerdict || item.type == ItemType::kRefusal;
  // The optional applied counts as not made both when unset and when false; only true hides the
  // command.
  return table_level && item.repair.has_value() && item.applied != true;
}

std::string text_line(const ReportItem& item) {
  std::string line;
  const std::string table = item.table.value_or("");
  if (item.type == ItemType::kSummary) {
    line = "hdrmedic: ";
  } else if (on_error_stream(item.type)) {
    line = "hdrmedic: " + table + ": ";
  } else {
    line = table + ": ";
  }
  if (item.type == ItemType::kVerdict && item.code) line += *item.code + ": ";
  line += item.message.value_or("");
  if (names_its_repair(item)) line += " (repair: " + *item.repair + ")";
  // After a repair, each finding says what became of it.
  if (item.type == ItemType::kFinding && item.applied) {
    line += *item.applied ? " (repaired)" : " (not repaired)";
  }
  // The line end is added last, so that it does not pass through printable.
  return printable(line) + '\n';
}

void TableReport::item(ReportItem item) {
  item.table = table_;
  if (item.type == ItemType::kError || item.type == ItemType::kRefusal) ++errors_;
  render(style_, item, sink_);
}

void TableReport::verdict(Verdict verdict, std::string message, std::optional<std::string> repair) {
  ReportItem item;
  item.type = ItemType::kVerdict;
  item.code = std::string(verdict_word(verdict));
  item.message = std::move(message);
  if (repair) item.applied = false;
  item.repair = std::move(repair);
  // The local variable hides the method of the same name, hence the explicit this.
  this->item(std::move(item));
}

void TableReport::error(std::string code, std::string message) {
  ReportItem item;
  item.type = ItemType::kError;
  item.code = std::move(code);
  item.message = std::move(message);
  this->item(std::move(item));
}

void report_unattached(const ReportStyle& style, const ReportItem& item, TableSink& sink) {
  render(style, item, sink);
}
