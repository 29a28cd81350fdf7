/*
 * Builds the exact text a test compares with the tool's output, from small pieces upward. Record
 * lines are joined into a block, scan_report puts the banner, summary and headings before it, and
 * the check, clean and in-place reports extend that result. The progress text for standard error
 * is built separately. No state is kept, so a caller must pass the same error count to a report as
 * its record lines add up to.
 */
#include "support/expected_output.h"

#include "support/tool_runner.h"

namespace testing_dbf {
namespace {

// Pads on the left but never cuts: text wider than the column is returned whole and pushes the
// rest of the line right.
std::string right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Record 100 gives seven spaces, "100", twenty spaces and a carriage return, so the next progress
// line overwrites this one.
std::string progress_line(long long record) {
  return right(std::to_string(record), 10) + std::string(20, ' ') + "\r";
}

}  // namespace

std::string type_text(uint8_t version) {
  if (version == 2) return "dBASE II";
  // 0xF5 also has bit 0x40 set, so without the exclusion it would come out as "SQL System Table".
  // Of the others, 0x63 has both bits of 0x60 and is a system table, while 0x43 has only 0x40.
  if (version != 0xF5 && (version & 0x40) != 0) {
    return (version & 0x60) == 0x60 ? "SQL System Table" : "SQL Table";
  }
  return "dBASE III/IV";
}

std::string summary_text(const Summary& s) {
  return "\t       DBF name: " + s.name + "\n" + "\t       DBF type: " + s.type + "\n" +
         "\t       DBF size: " + std::to_string(s.size) + " bytes\n" +
         "\t    record size: " + std::to_string(s.record_size) + " bytes\n" +
         "\t    header size: " + std::to_string(s.header_size) + " bytes\n" +
         "\t   # of records: " + std::to_string(s.records) + "\n" +
         "\t    # of fields: " + std::to_string(s.fields) + "\n" +
         "\t production MDX: " + (s.mdx ? "YES" : "NO ") + "\n";
}

std::string record_line(const RecordLine& line) {
  return right(std::to_string(line.record), 10) + "  " + right(std::to_string(line.count), 11) +
         "  " + right(std::string(1, line.eof), 5) + "\n";
}

std::string record_lines(const std::vector<RecordLine>& lines, bool fixed) {
  std::string text;
  for (const RecordLine& line : lines) {
    text += record_line(line);
    if (fixed) text += kFixedLine;
  }
  return text;
}

long total_errors(const std::vector<RecordLine>& lines) {
  long total = 0;
  for (const RecordLine& line : lines) total += line.count;
  return total;
}

std::string totals(long errors, long fixed) {
  // Without errors even the leading newline goes, and `fixed` is ignored.
  if (errors == 0) return "";
  return "\n\t   total errors: " + std::to_string(errors) +
         " \a\n\t    total fixed: " + std::to_string(fixed) + "\n";
}

std::string scan_report(const std::string& summary, const std::string& lines) {
  return banner() + summary + kHeadings + lines;
}

std::string check_report(const std::string& summary, const std::string& lines, long errors) {
  return scan_report(summary, lines) + "\n" + totals(errors, 0);
}

std::string clean_report(const std::string& before, const std::string& lines,
                         const std::string& after, long errors) {
  return scan_report(before, lines) + "\n" + after + totals(errors, errors);
}

std::string undo_line(const std::string& table) {
  return "\t      undo file: " + table + ".undo (restore: /U /C)\n";
}

std::string in_place_report(const std::string& before, const std::string& lines,
                            const std::string& after, long errors, const std::string& table) {
  // Appending to `before` puts the undo line between the first summary and the headings.
  return clean_report(before + undo_line(table), lines, after, errors);
}

std::string error_line(const std::string& message, const std::string& file,
                       const std::string& object) {
  return "\a" + message + ": " + file + " " + object + "\n";
}

std::string scan_err(const std::vector<long long>& progress) {
  std::string text = std::string(kHint) + kWait;
  for (long long record : progress) text += progress_line(record);
  return text;
}

std::string completed_err(const std::vector<long long>& progress) {
  return scan_err(progress) + kClearing;
}

}  // namespace testing_dbf
