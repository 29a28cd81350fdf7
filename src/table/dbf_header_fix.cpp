#include "table/dbf_header_fix.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "support/file_slots.h"
#include "support/helpers.h"

using namespace dbf_layout;

namespace {

constexpr int kBaseYear = 1900;

// SEAM(format): the groundwork's version classes replace this list.
bool is_known_version(uint8_t version) {
  constexpr std::array<uint8_t, 13> kKnown{0x02, 0x03, 0x83, 0x8B, 0xF5, 0x30, 0x31,
                                           0x32, 0x43, 0x63, 0xCB, 0x04, 0x8C};
  return std::find(kKnown.begin(), kKnown.end(), version) != kKnown.end();
}

[[gnu::format(printf, 1, 2)]] std::string text_of(const char* format, ...) {
  std::array<char, 160> buffer{};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  return buffer.data();
}

std::string date_text(const std::array<uint8_t, 3>& date) {
  return text_of("%d-%02u-%02u", kBaseYear + date[0], unsigned{date[1]}, unsigned{date[2]});
}

std::array<uint8_t, 3> stored_date(std::span<const uint8_t> header, bool v2) {
  const auto at = [&](std::size_t i) -> uint8_t { return i < header.size() ? header[i] : 0; };
  if (v2) return {at(v2::kYear), at(v2::kMonth), at(v2::kDay)};
  return {at(v3::kYear), at(v3::kMonth), at(v3::kDay)};
}

}  // namespace

uint8_t dbf_repaired_version(uint8_t version, bool memo_fields, bool dbt_found, bool fpt_found) {
  if (is_known_version(version)) return version;
  if (memo_fields && dbt_found) return kVersion3Memo;
  if (memo_fields && fpt_found) return kVersion7Memo;
  return kVersion3;
}

DbfHeaderFix dbf_plan_header_fix(const DbfGeometry& geometry, const DbfRecordSpan& span,
                                 std::span<const uint8_t> header, const DbfFixContext& context) {
  DbfHeaderFix fix;
  fix.v2 = is_v2(geometry.version);
  fix.version = geometry.version;
  fix.header_length = geometry.stated_header_length;
  fix.record_length = geometry.stated_record_length;
  fix.record_count = geometry.stated_record_count;
  fix.field_count = geometry.field_count;
  fix.memo_fields = context.memo_fields;
  fix.today = context.today;
  fix.date = stored_date(header, fix.v2);

  fix.new_record_count =
      context.given_count >= 0 ? static_cast<uint32_t>(context.given_count) : span.record_count;
  fix.partial_bytes = context.given_count >= 0 ? 0 : span.partial_bytes;
  fix.eof_offset = span.eof_offset;
  if (span.eof_offset < 0 && context.given_count < 0) {
    fix.eof_added = true;
    fix.eof_offset =
        int64_t{geometry.records_start} + int64_t{span.record_count} * geometry.record_length;
  }
  // The fixed dBASE II header keeps everything else as it stands.
  fix.new_version = fix.version;
  fix.new_header_length = fix.header_length;
  fix.new_record_length = fix.record_length;
  fix.terminator_offset = geometry.descriptors_end;
  fix.terminator = geometry.terminator;
  if (fix.v2) return fix;

  fix.new_version =
      dbf_repaired_version(fix.version, context.memo_fields, context.dbt_found, context.fpt_found);
  fix.new_header_length = static_cast<uint16_t>(geometry.records_start);
  fix.new_record_length = geometry.record_length;
  fix.date_invalid = !dbf_is_calendar_date(fix.date[0], fix.date[1], fix.date[2]);
  const bool indexed = v3::kProductionMdx < header.size() && (header[v3::kProductionMdx] & 1) != 0;
  fix.index_flag_cleared = indexed && !context.index_found;
  return fix;
}

bool dbf_header_fix_changes(const DbfHeaderFix& fix) {
  return fix.new_version != fix.version || fix.new_header_length != fix.header_length ||
         fix.new_record_length != fix.record_length || fix.new_record_count != fix.record_count ||
         fix.date_invalid || (!fix.v2 && fix.terminator != kHeaderTerminator) || fix.eof_added ||
         fix.partial_bytes > 0 || fix.index_flag_cleared;
}

std::vector<std::string> dbf_header_fix_lines(const DbfHeaderFix& fix) {
  std::vector<std::string> lines;
  if (fix.new_version != fix.version) {
    lines.push_back(
        text_of("version byte 0x%02X -> 0x%02X", unsigned{fix.version}, unsigned{fix.new_version}));
  }
  if (fix.new_header_length != fix.header_length) {
    lines.push_back(text_of("header length %u -> %u", unsigned{fix.header_length},
                            unsigned{fix.new_header_length}));
  }
  if (fix.new_record_length != fix.record_length) {
    lines.push_back(text_of("record length %u -> %u", unsigned{fix.record_length},
                            unsigned{fix.new_record_length}));
  }
  if (fix.new_record_count != fix.record_count) {
    lines.push_back(text_of("record count %lu -> %lu", static_cast<unsigned long>(fix.record_count),
                            static_cast<unsigned long>(fix.new_record_count)));
  }
  if (fix.date_invalid) {
    lines.push_back("last update " + date_text(fix.date) + " -> " + date_text(fix.today));
  }
  if (!fix.v2 && fix.terminator != kHeaderTerminator) {
    const std::string was =
        fix.terminator < 0 ? std::string("none") : text_of("0x%02X", unsigned(fix.terminator));
    lines.push_back(text_of("header terminator at offset %lu %s -> 0x0D",
                            static_cast<unsigned long>(fix.terminator_offset), was.c_str()));
  }
  if (fix.partial_bytes > 0) {
    lines.push_back(text_of("partial last record %lu (%lu of %u bytes) -> blank-filled",
                            static_cast<unsigned long>(fix.new_record_count),
                            static_cast<unsigned long>(fix.partial_bytes),
                            unsigned{fix.new_record_length}));
  }
  if (fix.eof_added) {
    lines.push_back(text_of("end-of-file byte 0x1A -> added at offset %lld",
                            static_cast<long long>(fix.eof_offset)));
  }
  if (fix.index_flag_cleared) {
    lines.push_back("production index flag YES -> NO: no index file beside the table");
  }
  return lines;
}

int64_t dbf_partial_record(const DbfHeaderFix& fix) {
  return fix.partial_bytes > 0 ? int64_t{fix.new_record_count} - 1 : -1;
}

// ---- On an open table ----

namespace {

constexpr std::size_t kMaxChunk = UINT16_MAX;

// SEAM(format): the groundwork's memo field kinds replace this.
bool is_memo_field(uint8_t type, uint8_t length) {
  switch (type) {
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      return true;
    case 'B':
      return length == 10;
    default:
      return false;
  }
}

bool has_memo_fields(const DbfGeometry& g, std::span<const uint8_t> header) {
  const bool v2 = is_v2(g.version);
  for (int16_t i = 0; i < g.field_count; ++i) {
    const std::size_t at = descriptor_offset(g.version, i);
    const std::size_t type = at + (v2 ? v2::kFieldType : v3::kFieldType);
    const std::size_t length = at + (v2 ? v2::kFieldLength : v3::kFieldLength);
    if (length < header.size() && is_memo_field(header[type], header[length])) return true;
  }
  return false;
}

std::vector<uint8_t> read_head(const DbfByteReader& read, int64_t file_size) {
  const auto wanted =
      static_cast<std::size_t>(std::clamp<int64_t>(file_size, 0, kGeometryHeaderBytes));
  std::vector<uint8_t> bytes(wanted);
  bytes.resize(read(0, bytes.data(), bytes.size()));
  return bytes;
}

uint32_t stated_count_of(const DbfByteReader& read, uint8_t version) {
  std::array<uint8_t, 4> count{};
  const bool v2 = is_v2(version);
  read(static_cast<int64_t>(v2 ? v2::kRecordCount : v3::kRecordCount), count.data(), v2 ? 2 : 4);
  return get_le32(count.data());
}

std::array<uint8_t, 3> today_or_zero() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = now == static_cast<std::time_t>(-1) ? nullptr : std::localtime(&now);
  if (local == nullptr) return {};
  return {static_cast<uint8_t>(local->tm_year), static_cast<uint8_t>(local->tm_mon + 1),
          static_cast<uint8_t>(local->tm_mday)};
}

}  // namespace

DbfByteReader dbf_slot_reader(int16_t slot) {
  return [slot](int64_t offset, uint8_t* out, std::size_t count) -> std::size_t {
    if (offset < 0 || offset > INT32_MAX) return 0;
    if (fs_seek(slot, static_cast<int32_t>(offset), 0) == -1) return 0;
    std::size_t done = 0;
    while (done < count) {
      const auto n = static_cast<uint16_t>(std::min(count - done, kMaxChunk));
      const int32_t got = fs_read(slot, out + done, n);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
      if (got < n) break;
    }
    return done;
  };
}

DbfJudgement dbf_judge_table(const DbfTable* table, const char* header_file) {
  DbfJudgement j;
  const DbfByteReader own = dbf_slot_reader(dbf_slot(table));
  const int64_t size = dbf_file_size(table);
  if (header_file == nullptr) {
    j.header = read_head(own, size);
  } else if (const int16_t twin = fs_open(header_file, FS_READ | FS_BINARY); twin != -1) {
    j.header = read_head(dbf_slot_reader(twin), fs_size(twin));
    fs_close(twin);
  }
  j.geometry = dbf_judge_geometry(j.header, dbf_version(table), size, own);
  if (!j.geometry.judged || j.geometry.no_descriptors) return j;
  const uint32_t stated = header_file == nullptr ? j.geometry.stated_record_count
                                                 : stated_count_of(own, j.geometry.version);
  j.span = dbf_count_records(j.geometry.records_start, j.geometry.record_length, stated, size, own);
  return j;
}

bool dbf_companion_found(const char* table_name, const char* extension) {
  namespace fs = std::filesystem;
  const fs::path table(table_name);
  fs::path folder = table.parent_path();
  if (folder.empty()) folder = ".";
  const std::string wanted = table.stem().string() + extension;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const auto same = [&](const std::string& name) {
    return name.size() == wanted.size() &&
           std::equal(name.begin(), name.end(), wanted.begin(),
                      [&](char x, char y) { return lower(x) == lower(y); });
  };
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (same(entry->path().filename().string())) return true;
  }
  return false;
}

DbfFixContext dbf_fix_context(const DbfTable* table, const DbfGeometry& geometry,
                              std::span<const uint8_t> header, int32_t given_count) {
  DbfFixContext c;
  const char* name = dbf_name(table);
  c.memo_fields = has_memo_fields(geometry, header);
  c.dbt_found = c.memo_fields && dbf_companion_found(name, ".dbt");
  c.fpt_found = c.memo_fields && dbf_companion_found(name, ".fpt");
  c.index_found = dbf_companion_found(name, ".mdx") || dbf_companion_found(name, ".cdx");
  c.given_count = given_count;
  c.today = today_or_zero();
  return c;
}
