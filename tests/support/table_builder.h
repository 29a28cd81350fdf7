// Builds dBASE table files for tests, in both header layouts, with every
// header value overridable so that damaged tables can be made; the header
// goes through write_header.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/table_layout.h"

namespace testing_dbf {

struct TableSpec {
  uint8_t version = 0x03;
  std::vector<TestField> fields;
  // Each record as stored: deletion flag first. Shorter ones are padded with
  // blanks, longer ones cut, to the record length.
  std::vector<std::string> records;
  std::optional<uint32_t> record_count;    // default: records.size()
  std::optional<uint16_t> header_length;   // default: the layout's own
  std::optional<uint16_t> record_length;   // default: 1 + sum of field lengths
  std::array<uint8_t, 3> date{124, 5, 17};  // year since 1900, month, day
  uint8_t production_mdx = 0;
  bool terminator = true;   // 0x0D after the last descriptor
  bool end_of_file = true;  // 0x1A after the last record
};

// Today's local date, the year since 1900.
Date today();

// `date` as a header rewrite stores it over a year byte `kept_year`: two
// digits of the year when that was below 100, else the years since 1900.
Date in_year_convention(const Date& date, uint8_t kept_year);

// A record of blanks with the given flag, then the given field texts padded
// with blanks to their field lengths.
std::string make_record(const TableSpec& spec, const std::vector<std::string>& values,
                        char flag = ' ');

Bytes build_table(const TableSpec& spec);

// The fields of examples/customers.dbf (NAME C 12, CITY C 10, AMOUNT N 8.2,
// JOINED D 8: record length 39, header length 161) and `records` records,
// its five in turn.
TableSpec customers_spec(std::size_t records = 5, uint8_t version = 0x03);

// Offset of the first record in `spec`'s layout: the header length shown.
uint32_t first_record_offset(const TableSpec& spec);

// What build_table stores for `spec` as record length and record count.
uint16_t stored_record_length(const TableSpec& spec);
uint32_t stored_record_count(const TableSpec& spec);

// The layout build_table writes for `spec`.
Layout built_layout(const TableSpec& spec);

Bytes read_file(const std::filesystem::path& path);
// The names in `dir`, sorted: what a run left there.
std::vector<std::string> dir_entries(const std::filesystem::path& dir);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The folder of real third-party tables (see corpus.h for where it is looked
// for), or empty when absent.
std::filesystem::path corpus_dir();
std::vector<std::filesystem::path> corpus_tables();

}  // namespace testing_dbf
