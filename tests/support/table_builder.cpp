/*
 * Turns a TableSpec into the bytes of a table file, and supplies sample data, file helpers and
 * temporary directories for the tests. build_table has built_layout settle the spec's optional
 * values, lets write_header store the header from that, and then appends the records and the end
 * mark. Overrides are stored as given even where they contradict the fields or records, which is
 * how a damaged table comes about.
 */
#include "support/table_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>

namespace testing_dbf {
Date today() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  return {static_cast<uint8_t>(local->tm_year), static_cast<uint8_t>(local->tm_mon + 1),
          static_cast<uint8_t>(local->tm_mday)};
}

Date in_year_convention(const Date& date, uint8_t kept_year) {
  Date written = date;
  // 2026 is held as 126: over a kept year byte of 24 it is written as 26, over 124 it stays 126.
  if (kept_year < 100) written[0] = static_cast<uint8_t>(date[0] % 100);
  return written;
}

uint16_t stored_record_length(const TableSpec& spec) {
  if (spec.record_length) return *spec.record_length;
  uint32_t sum = 1;
  // Summed in 32 bits and cut to 16 on return, so fields that add up past 65535 wrap around.
  for (const auto& f : spec.fields) sum += f.length;
  return static_cast<uint16_t>(sum);
}

uint32_t stored_record_count(const TableSpec& spec) {
  return spec.record_count.value_or(static_cast<uint32_t>(spec.records.size()));
}

std::string make_record(const TableSpec& spec, const std::vector<std::string>& values,
                        char flag) {
  std::string rec(1, flag);
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    std::string v = i < values.size() ? values[i] : std::string();
    // resize both pads and cuts, so each value fills its field exactly and the next one starts at
    // its offset. A field without a value becomes blanks.
    v.resize(spec.fields[i].length, ' ');
    rec += v;
  }
  return rec;
}

uint32_t first_record_offset(const TableSpec& spec) {
  // Version 2 has a fixed header length, so an override in spec.header_length has no effect there.
  if (spec.version == 2) return kDbase2HeaderLength;
  return spec.header_length.value_or(layout_header_length(spec.version, spec.fields.size()));
}

Layout built_layout(const TableSpec& spec) {
  Layout l;
  l.version = spec.version;
  l.date = spec.date;
  l.count = stored_record_count(spec);
  l.header_length = static_cast<uint16_t>(first_record_offset(spec));
  l.record_length = stored_record_length(spec);
  l.mdx = spec.production_mdx != 0;
  // Counts the 32-byte descriptors that fit after the 32-byte prefix: a header length of 161 gives
  // 161 / 32 - 1 = 4.
  l.descriptor_room = spec.version == 2 ? 32 : l.header_length / 32 - 1;
  std::size_t offset = 1;
  for (const TestField& descriptor : spec.fields) {
    // Offsets start at 1, past the deletion flag, and follow the field lengths even when the
    // record length is overridden.
    l.fields.push_back({descriptor, offset, descriptor.length});
    offset += descriptor.length;
  }
  return l;
}

Bytes build_table(const TableSpec& spec) {
  const Layout l = built_layout(spec);
  // The bytes before record 0: the whole layout header, or the stored length
  // when that is larger (padding) or smaller (records start early).
  Bytes b(std::max<std::size_t>(l.header_length, header_bytes(spec.version, spec.fields.size())),
          0);
  // write_header does not grow the buffer, so it needs room for every descriptor and the
  // terminator; cutting to the stored header length has to wait until it is done.
  write_header(b, l, {spec.production_mdx, spec.terminator});
  // Records start at the header length: drop anything of the layout beyond it.
  b.resize(l.header_length);
  for (const std::string& r : spec.records) {
    std::string rec = r;
    // Cut or padded to the stored record length, which may differ from the width make_record used
    // when the spec overrides it.
    rec.resize(l.record_length, ' ');
    b.insert(b.end(), rec.begin(), rec.end());
  }
  if (spec.end_of_file) b.push_back(0x1A);
  return b;
}

TableSpec customers_spec(std::size_t records, uint8_t version) {
  TableSpec spec;
  spec.version = version;
  // The fields must be set before any record is made, since make_record takes the widths from
  // them.
  spec.fields = {{"NAME", 'C', 12}, {"CITY", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"JOINED", 'D', 8}};
  const std::vector<std::vector<std::string>> rows = {
      {"Ada Byron", "London", "120.50", "18151210"},
      {"Alan Kay", "Boston", "75.00", "19400517"},
      {"Grace Lee", "Arlington", "1999.99", "19061209"},
      {"Ken Olsen", "Maynard", "5.25", "19260220"},
      {"Edsger D", "Nuenen", "310.00", "19300511"}};
  for (std::size_t i = 0; i < records; ++i) {
    spec.records.push_back(make_record(spec, rows[i % rows.size()]));
  }
  return spec;
}

Bytes read_file(const std::filesystem::path& path) {
  // A file that cannot be opened gives empty Bytes, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> dir_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
  // One generator serves all the objects of a run; its random seed keeps test programs running
  // side by side from drawing the same names.
  static std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            ("hdrmedic-test-" + std::to_string(rng()));
    // create_directory returns false when the directory is already there, so a name in use leads
    // to another draw and two objects never share a directory. Other failures throw.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::filesystem::path> corpus_tables() {
  std::vector<std::filesystem::path> tables;
  const auto dir = corpus_dir();
  if (dir.empty()) return tables;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".dbf") tables.push_back(entry.path());
  }
  // Directory iteration has no set order; sorting gives each run the same sequence.
  std::sort(tables.begin(), tables.end());
  return tables;
}

}  // namespace testing_dbf
