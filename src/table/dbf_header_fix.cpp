#include "table/dbf_header_fix.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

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
    fix.eof_offset = int64_t{geometry.records_start} +
                     int64_t{span.record_count} * geometry.record_length;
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
    lines.push_back(text_of("version byte 0x%02X -> 0x%02X", unsigned{fix.version},
                            unsigned{fix.new_version}));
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
    const std::string was = fix.terminator < 0 ? std::string("none")
                                               : text_of("0x%02X", unsigned(fix.terminator));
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
