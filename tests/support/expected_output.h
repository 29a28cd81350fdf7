// The tool's texts as tests expect them, whole: the summary block, the record
// lines and totals of a scan, the error line, and the progress on standard
// error. The banner is in tool_runner.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_dbf {

inline constexpr char kHeadings[] = "\n    Record  Error-Count  EOF Marker?\n";
inline constexpr char kFixedLine[] = "\tErrors in DBF fixed.\n";
inline constexpr char kHint[] = "\tReading ...... (Hit CTRL-C or CTRL-BREAK to break)\n";
inline constexpr char kWait[] = "\tWait ......... \r";
inline constexpr char kClearing[] = "                              \r";

inline constexpr char kOpenError[] = "Error in opening file";
inline constexpr char kReadError[] = "Error in reading from file";
inline constexpr char kWriteError[] = "Error in writing to file";
inline constexpr char kSeekError[] = "Error in seeking in file";
inline constexpr char kSizeError[] = "Error in finding size of file";
inline constexpr char kParamError[] = "Error in parameter passed";
inline constexpr char kMemoryError[] = "Error in memory allocation of";
inline constexpr char kExistsError[] = "Error file exists";
inline constexpr char kMustStopError[] = "Error must stop";

// The line after the first summary of a table of 2 GiB or more.
inline constexpr char kLargeFileNote[] =
    "\t           note: 2 GiB or more, which dBASE and FoxPro do not open (parts they open: /C "
    "with /O and /S)\n";

inline constexpr char kUsage[] =
    "  usage:  \n"
    "         HDRMEDIC <dbf file> [options]\n"
    "options:\n"
    "   /C  = Perform cleaning, (make /V /R /H parameter permanent)\n"
    "   /Ox = Output file name x (default is to overwrite input file)\n"
    "   /Hx = input Header file name x (use when dbf header corrupt)\n"
    "   /2  = make new file have dBASE II header/data format\n"
    "   /3  = make new file have dBASE III header/data format\n"
    "   /4  = make new file have dBASE IV header/data format\n"
    "   /X  = Check for extended ASCII ( >= 127) characters\n"
    "   /Jx = Jump to record number x\n"
    "   /Vx = read file as Version x dBASE file (x=2,3,4)\n"
    "   /Rx = set record count to x (or '?' to guess)\n";

struct Summary {
  std::string name;
  std::string type;
  long long size = 0;
  unsigned record_size = 0;
  unsigned header_size = 0;
  unsigned long long records = 0;
  int fields = 0;
  bool mdx = false;
};

// The DBF type line's text for a version byte.
std::string type_text(uint8_t version);
std::string summary_text(const Summary& s);

// One reported record: its number (1-based), its error count, the EOF Marker? column.
struct RecordLine {
  long long record;
  int count;
  char eof = 'N';
};

std::string record_line(const RecordLine& line);
// The lines in order, each followed by the fix line when `fixed`.
std::string record_lines(const std::vector<RecordLine>& lines, bool fixed = false);
long total_errors(const std::vector<RecordLine>& lines);
// The totals after the scan; nothing when no error was found.
std::string totals(long errors, long fixed);

// Standard output up to and including the record lines.
std::string scan_report(const std::string& summary, const std::string& lines);
// Standard output of a check run that got to its end.
std::string check_report(const std::string& summary, const std::string& lines, long errors);
// Standard output of a clean run that got to its end, every error fixed.
std::string clean_report(const std::string& before, const std::string& lines,
                         const std::string& after, long errors);

// The line a repair in place of `table` tells after the summary, once its
// undo file holds the entry of what it will write.
std::string undo_line(const std::string& table);
// As clean_report, for a repair in place of `table`: the undo line after the
// summary before.
std::string in_place_report(const std::string& before, const std::string& lines,
                            const std::string& after, long errors, const std::string& table);

std::string error_line(const std::string& message, const std::string& file,
                       const std::string& object);

// Standard error up to and including the progress lines, for the records given.
std::string scan_err(const std::vector<long long>& progress);
// Standard error of a scan that got to its end.
std::string completed_err(const std::vector<long long>& progress);

}  // namespace testing_dbf
