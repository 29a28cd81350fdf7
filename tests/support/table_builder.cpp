#include "support/table_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>

namespace testing_dbf {
namespace {

bool is_v2(const TableSpec& spec) { return spec.version == 2; }

}  // namespace

void put16(Bytes& b, std::size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void put32(Bytes& b, std::size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

uint32_t get16(const Bytes& b, std::size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8));
}

uint32_t get32(const Bytes& b, std::size_t at) {
  return get16(b, at) | (get16(b, at + 2) << 16);
}

Date today() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  return {static_cast<uint8_t>(local->tm_year), static_cast<uint8_t>(local->tm_mon + 1),
          static_cast<uint8_t>(local->tm_mday)};
}

uint16_t layout_header_length(uint8_t version, std::size_t fields) {
  return version == 2 ? 521 : static_cast<uint16_t>(32 * fields + 33);
}

uint16_t stored_record_length(const TableSpec& spec) {
  if (spec.record_length) return *spec.record_length;
  uint32_t sum = 1;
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
    v.resize(spec.fields[i].length, ' ');
    rec += v;
  }
  return rec;
}

uint32_t first_record_offset(const TableSpec& spec) {
  if (is_v2(spec)) return 521;
  return spec.header_length.value_or(layout_header_length(spec.version, spec.fields.size()));
}

Bytes build_table(const TableSpec& spec) {
  const uint16_t record_length = stored_record_length(spec);
  const uint32_t count = stored_record_count(spec);
  const bool v2 = is_v2(spec);
  const uint16_t stored_header =
      spec.header_length.value_or(layout_header_length(spec.version, spec.fields.size()));
  // The bytes before record 0: the whole layout header, or the stored length
  // when that is larger (padding) or smaller (records start early).
  const std::size_t descriptor_size = v2 ? 16 : 32;
  const std::size_t prefix = v2 ? 8 : 32;
  const std::size_t layout_bytes = prefix + descriptor_size * spec.fields.size() + 1;
  const std::size_t start = v2 ? 521 : stored_header;
  Bytes b(std::max(start, layout_bytes), 0);

  b[0] = spec.version;
  if (v2) {
    put16(b, 1, count & 0xFFFF);
    b[3] = spec.date[1];
    b[4] = spec.date[2];
    b[5] = spec.date[0];
    put16(b, 6, record_length);
  } else {
    b[1] = spec.date[0];
    b[2] = spec.date[1];
    b[3] = spec.date[2];
    put32(b, 4, count);
    put16(b, 8, stored_header);
    put16(b, 10, record_length);
    b[28] = spec.production_mdx;
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const TestField& f = spec.fields[i];
    const std::size_t at = prefix + descriptor_size * i;
    std::copy_n(f.name.begin(), std::min<std::size_t>(f.name.size(), 11), b.begin() + static_cast<std::ptrdiff_t>(at));
    b[at + 11] = static_cast<uint8_t>(f.type);
    if (v2) {
      b[at + 12] = f.length;
      b[at + 15] = f.decimals;
    } else {
      b[at + 16] = f.length;
      b[at + 17] = f.decimals;
      b[at + 31] = f.index_flag;
    }
  }
  if (spec.terminator) b[prefix + descriptor_size * spec.fields.size()] = 0x0D;
  // Records start at `start`: drop anything of the layout beyond it.
  b.resize(start);
  for (const std::string& r : spec.records) {
    std::string rec = r;
    rec.resize(record_length, ' ');
    b.insert(b.end(), rec.begin(), rec.end());
  }
  if (spec.end_of_file) b.push_back(0x1A);
  return b;
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
  static std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            ("hdrmedic-test-" + std::to_string(rng()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path corpus_dir() {
  std::filesystem::path dir = std::filesystem::path(HDRMEDIC_SOURCE_DIR) / ".." / "shared" / "corpus";
  if (std::filesystem::is_directory(dir)) return dir;
  dir = std::filesystem::path("..") / "shared" / "corpus";
  if (std::filesystem::is_directory(dir)) return dir;
  return {};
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
  std::sort(tables.begin(), tables.end());
  return tables;
}

}  // namespace testing_dbf
