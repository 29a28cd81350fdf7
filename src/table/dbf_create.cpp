#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <vector>

#include "support/errors.h"
#include "support/file_slots.h"
#include "support/helpers.h"
#include "table/dbf_internal.h"
#include "table/dbf_table.h"

using namespace dbf_layout;

namespace {

constexpr uint32_t kMaxFieldBytes = 65534;  // plus the deletion flag: a 16-bit record length

struct LocalDate {
  uint8_t year;  // in the convention of the header written
  uint8_t month;
  uint8_t day;
};

constexpr int kCentury = 100;

// The year byte keeps the convention of the header it replaces: below 100
// it holds two digits (dBASE III PLUS and IV refuse a table whose byte is
// 100 or more), else the years since 1900.
uint8_t year_byte(int years_since_1900, uint8_t kept_year) {
  const int year = kept_year < kCentury ? years_since_1900 % kCentury : years_since_1900;
  return static_cast<uint8_t>(year);
}

// Today's local date; the handle's own date when the clock gives none.
LocalDate today_or(const DbfTable* table) {
  const std::optional<CalendarDay> today = local_today();
  if (!today) return {table->update_year, table->update_month, table->update_day};
  return {year_byte(today->years_since_1900, table->update_year),
          static_cast<uint8_t>(today->month), static_cast<uint8_t>(today->day)};
}

// Byte 28 as the header holds it, Visual FoxPro's flags with it; only when
// the production index flag was changed since does its lowest bit follow.
uint8_t table_flags(const DbfTable* table) {
  const uint8_t stored = table->stored_prefix[v3::kProductionMdx];
  const bool stored_mdx = stored != 0;
  if (stored_mdx == (table->production_mdx != 0)) return stored;
  const auto others = static_cast<uint8_t>(stored & ~v3::kProductionMdxBit);
  return table->production_mdx != 0 ? static_cast<uint8_t>(others | v3::kProductionMdxBit) : others;
}

// The dBASE III/IV prefix starts from the one the header holds, so the bytes
// no value here stands for (the code page, the reserved ones) stay.
void build_prefix(const DbfTable* table, const LocalDate& date, uint8_t* prefix) {
  prefix[0] = table->version;
  if (is_v2(table->version)) {
    put_le16(prefix + v2::kRecordCount, static_cast<uint16_t>(table->record_count));
    prefix[v2::kMonth] = date.month;
    prefix[v2::kDay] = date.day;
    prefix[v2::kYear] = date.year;
    put_le16(prefix + v2::kRecordLength, table->record_length);
    return;
  }
  std::copy(table->stored_prefix.begin() + 1, table->stored_prefix.end(), prefix + 1);
  prefix[v3::kYear] = date.year;
  prefix[v3::kMonth] = date.month;
  prefix[v3::kDay] = date.day;
  put_le32(prefix + v3::kRecordCount, static_cast<uint32_t>(table->record_count));
  put_le16(prefix + v3::kHeaderLength, table->header_length);
  put_le16(prefix + v3::kRecordLength, table->record_length);
  prefix[v3::kProductionMdx] = table_flags(table);
}

// Descriptor `field` in the layout of `version`, descriptor_size(version)
// bytes at `out`. Starts from the descriptor the header holds, in the layout
// it was read in, so the bytes no value here stands for stay.
void build_descriptor(const FieldDesc* field, uint8_t version, uint8_t* out) {
  const std::size_t size = descriptor_size(version);
  std::array<uint8_t, v3::kDescriptorSize> descriptor{};
  const auto name_begin = field->name.begin();
  const auto name_end =
      std::find(name_begin, name_begin + static_cast<std::ptrdiff_t>(kFieldNameLength), '\0');
  const auto name_length = static_cast<std::size_t>(name_end - name_begin);
  bool name_kept = false;
  if (field->stored_size == size) {
    descriptor = field->stored;
    // The name as the header holds it: bytes some writers leave after its
    // zero byte are no part of it, and stay as they were. A name of ten
    // characters gets its zero byte.
    name_kept = name_length < kFieldNameLength &&
                std::equal(name_begin, name_end, descriptor.begin()) &&
                descriptor[name_length] == 0;
  }
  if (!name_kept) {
    std::fill_n(descriptor.begin(), kFieldNameLength + 1, uint8_t{0});
    std::copy(name_begin, name_end, descriptor.begin());
  }

  const bool v2 = is_v2(version);
  descriptor[v2 ? v2::kFieldType : v3::kFieldType] = static_cast<uint8_t>(field->type);
  descriptor[v2 ? v2::kFieldLength : v3::kFieldLength] = static_cast<uint8_t>(field->length & 0xFF);
  descriptor[v2 ? v2::kFieldDecimals : v3::kFieldDecimals] =
      v2 ? static_cast<uint8_t>(field->decimals & 0xFF)
         : dbf_decimal_byte(field->type, field->length, field->decimals);
  if (!v2) descriptor[v3::kIndexFlag] = field->index_flag;
  std::copy_n(descriptor.begin(), size, out);
}

int16_t write_terminator(const DbfTable* table) {
  err_set_object("header terminator");
  const auto offset =
      static_cast<uint16_t>(dbf_terminator_offset(table->version, table->field_count));
  if (fs_seek(table->slot, offset, 0) == -1) return err_set_code(ERR_SEEK);
  const uint8_t terminator = kHeaderTerminator;
  if (fs_write(table->slot, &terminator, 1) != 1) return err_set_code(ERR_WRITE);
  // The header is written once the platform has it, not while it waits in
  // the stream's buffer, where a failure would only show at the close.
  if (fs_flush(table->slot) != 0) return err_set_code(ERR_WRITE);
  return 0;
}

// The field list must be usable as it stands: refused before any file is made.
int16_t check_field_list(FieldDesc* const* fields, int16_t count) {
  if (count < 0 || count > kMaxFields) {
    err_set_object("too many fields");
    return err_set_code(ERR_PARAM);
  }
  uint32_t bytes = 0;
  for (int16_t i = 0; i < count; ++i) {
    const FieldDesc* field = fields == nullptr ? nullptr : fields[i];
    if (field == nullptr) {
      err_set_object("field");
      return err_set_code(ERR_PARAM);
    }
    bytes += field->length;
  }
  if (bytes > kMaxFieldBytes) {
    err_set_object("record too long");
    return err_set_code(ERR_PARAM);
  }
  return 0;
}

int16_t refuse_existing() {
  err_set_object("create");
  return err_set_code(ERR_EXISTS);
}

// A creation that gave no slot: ERR_EXISTS where something is under the name.
int16_t creation_failed(DbfTable* table) {
  table->slot = -1;
  if (fs_last_refusal() == OsRefusal::kExists) return refuse_existing();
  return err_set_code(ERR_CREATE);
}

// A table of a version with a backlink gets its area after the terminator.
int16_t write_backlink(const DbfTable* table) {
  err_set_object("backlink");
  const uint32_t at = descriptor_offset(table->version, table->field_count) + 1;
  if (fs_seek(table->slot, at, 0) == -1) return err_set_code(ERR_SEEK);
  const auto size = static_cast<uint16_t>(kBacklinkSize);
  if (fs_write(table->slot, table->backlink.data(), size) != size) return err_set_code(ERR_WRITE);
  return 0;
}

// A new table has no index file beside it, and none of the reserved bytes
// of its input; only the code page stays, and in a FoxPro table the flags
// beside the index bit. dBASE reads byte 28 as the production index flag
// whole: any bit left there would promise an index the new table lacks.
void keep_for_new_table(DbfTable* table) {
  const bool foxpro =
      dbf_is_visual_foxpro(table->version) || dbf_memo_kind(table->version) == MemoKind::fpt;
  const uint8_t flags =
      foxpro ? static_cast<uint8_t>(table->stored_prefix[v3::kProductionMdx] & ~v3::kProductionMdxBit)
             : uint8_t{0};
  const uint8_t code_page = table->stored_prefix[v3::kCodePage];
  table->stored_prefix.fill(0);
  table->stored_prefix[v3::kProductionMdx] = flags;
  table->stored_prefix[v3::kCodePage] = code_page;
}

int16_t write_v2_header_block(const DbfTable* table) {
  err_set_object("dBASE II header");
  const std::array<uint8_t, v2::kHeaderLength> block{};
  if (fs_write(table->slot, block.data(), v2::kHeaderLength) != v2::kHeaderLength)
    return err_set_code(ERR_WRITE);
  return 0;
}

}  // namespace

namespace {

// Header, descriptors and terminator of a new table into its open slot.
int16_t write_new_header(DbfTable* table, uint8_t version, FieldDesc* const* fields,
                         int16_t field_count) {
  // From here on the entries are the caller's descriptors, never owned.
  dbf_release_owned(table);
  table->version = version;
  dbf_set_field_count(table, field_count);
  const bool backlink = dbf_has_backlink(version);
  table->header_length = dbf_new_header_length(version, field_count);
  table->record_count = 0;
  table->record_length = 1;  // the deletion flag
  keep_for_new_table(table);

  if (is_v2(version)) {
    if (const int16_t result = write_v2_header_block(table); result != 0) return result;
  }
  for (int16_t i = 0; i < field_count; ++i) {
    FieldDesc* field = fields[i];
    table->fields[static_cast<std::size_t>(i)] = field;
    table->record_length = static_cast<uint16_t>(table->record_length + field->length);
    if (field_write(field, table->slot, version, i) != 0) return -1;
  }
  if (backlink && write_backlink(table) != 0) return -1;
  return dbf_write_header(table);
}

// A file made for reading and writing is read back through its own slot,
// so nothing can stand in for it between the writing and the reading.
int16_t write_and_load(DbfTable* table, uint8_t version, FieldDesc* const* fields,
                       int16_t field_count) {
  if (write_new_header(table, version, fields, field_count) != 0) return -1;
  return dbf_load(table);
}

int16_t begin_creation(DbfTable* table, const char* name, FieldDesc* const* fields,
                       int16_t field_count) {
  table->open = false;
  if (const int16_t result = dbf_take_name(table, name, ERR_CREATE); result != 0) return result;
  return check_field_list(fields, field_count);
}

}  // namespace

uint16_t dbf_new_header_length(uint8_t version, int16_t field_count) {
  const uint16_t length = is_v2(version) ? v2::kHeaderLength : v3_header_for_fields(field_count);
  return dbf_has_backlink(version) ? static_cast<uint16_t>(length + kBacklinkSize) : length;
}

uint32_t dbf_new_record_length(FieldDesc* const* fields, int16_t field_count) {
  uint32_t length = 1;  // the deletion flag
  for (int16_t i = 0; i < field_count; ++i) length += fields[i]->length;
  return length;
}

int16_t dbf_create(DbfTable* table, const char* name, uint8_t version, FieldDesc* const* fields,
                   int16_t field_count, int exclusive) {
  if (const int16_t result = begin_creation(table, name, fields, field_count); result != 0)
    return result;
  if (exclusive != 0) {
    table->slot = fs_create_new(table->name.data());
    if (table->slot == -1) return creation_failed(table);
    table->open = true;
    return write_and_load(table, version, fields, field_count);
  }
  table->slot = fs_open(table->name.data(), FS_WRITE | FS_BINARY);
  if (table->slot == -1) return err_set_code(ERR_CREATE);
  table->open = true;
  if (write_new_header(table, version, fields, field_count) != 0) return -1;
  err_set_object("");
  table->open = false;
  if (fs_close(table->slot) != 0) return err_set_code(ERR_CLOSE);
  return dbf_open(table, table->name.data(), 1);
}

int16_t dbf_create_staged(DbfTable* table, const char* name, uint8_t version,
                          FieldDesc* const* fields, int16_t field_count) {
  if (const int16_t result = begin_creation(table, name, fields, field_count); result != 0)
    return result;
  // Refused before anything is made; the commit refuses what appears later.
  if (fs_name_taken(table->name.data())) {
    table->slot = -1;
    return refuse_existing();
  }
  table->slot = fs_create_temporary(table->name.data());
  if (table->slot == -1) return creation_failed(table);
  table->open = true;
  return write_and_load(table, version, fields, field_count);
}

int16_t dbf_commit(DbfTable* table) {
  err_set_code(0);
  err_set_file(table->name.data());
  err_set_object("");
  const int16_t slot = table->slot;
  table->slot = -1;
  table->open = false;
  if (fs_commit(slot) == 0) return 0;
  switch (fs_last_refusal()) {
    case OsRefusal::kExists:
      return refuse_existing();
    case OsRefusal::kCloseFailed:
      return err_set_code(ERR_CLOSE);
    default:
      return err_set_code(ERR_RENAME);
  }
}

int16_t dbf_park(DbfTable* table, int* parked) {
  err_set_code(0);
  err_set_file(table->name.data());
  err_set_object("");
  const int16_t slot = table->slot;
  table->slot = -1;
  table->open = false;
  *parked = fs_park(slot);
  return *parked >= 0 ? 0 : err_set_code(ERR_CLOSE);
}

int16_t dbf_commit_parked(int parked, const char* name) {
  err_set_code(0);
  err_set_file(name);
  err_set_object("");
  if (fs_commit_parked(parked, name) == 0) return 0;
  return fs_last_refusal() == OsRefusal::kExists ? refuse_existing() : err_set_code(ERR_RENAME);
}

int16_t dbf_write_header(DbfTable* table) {
  err_set_file(table->name.data());
  err_set_code(0);
  err_set_object("dbf header info");

  std::array<uint8_t, v3::kPrefixSize> prefix{};
  if (fs_seek(table->slot, 0, 0) != 0) return err_set_code(ERR_SEEK);

  const LocalDate date = today_or(table);
  table->update_year = date.year;
  table->update_month = date.month;
  table->update_day = date.day;
  build_prefix(table, date, prefix.data());

  const auto size = static_cast<uint16_t>(prefix_size(table->version));
  if (fs_write(table->slot, prefix.data(), size) != size) return err_set_code(ERR_WRITE);
  return write_terminator(table);
}

int16_t dbf_write_fields(DbfTable* table) {
  for (int16_t i = 0; i < table->field_count; ++i) {
    const FieldDesc* field = dbf_listed_field(table, i);
    if (field == nullptr) return ERR_PARAM;
    if (field_write(field, table->slot, table->version, i) != 0) return -1;
  }
  return 0;
}

DbfDate dbf_rewrite_date(const DbfTable* table) {
  const LocalDate date = today_or(table);
  return {date.year, date.month, date.day};
}

std::vector<uint8_t> dbf_header_image(const DbfTable* table, uint8_t version, const DbfDate& date) {
  err_set_file(table->name.data());
  err_set_code(0);
  // The handle as dbf_set_version would leave it; nothing of it is changed.
  DbfTable as_written = *table;
  as_written.version = version;
  std::vector<uint8_t> image(dbf_terminator_offset(version, table->field_count) + 1, 0);
  std::array<uint8_t, v3::kPrefixSize> prefix{};
  build_prefix(&as_written, {date[0], date[1], date[2]}, prefix.data());
  std::copy_n(prefix.begin(), prefix_size(version), image.begin());
  for (int16_t i = 0; i < table->field_count; ++i) {
    const FieldDesc* field = dbf_listed_field(table, i);
    if (field == nullptr) return {};
    build_descriptor(field, version, image.data() + descriptor_offset(version, i));
  }
  image.back() = kHeaderTerminator;
  return image;
}

int16_t dbf_write_header_image(DbfTable* table, const std::vector<uint8_t>& image,
                               const DbfDate& date) {
  err_set_file(table->name.data());
  err_set_code(0);
  err_set_object("dbf header info");
  if (image.empty() || image.size() > UINT16_MAX) return err_set_code(ERR_PARAM);
  if (fs_seek(table->slot, 0, 0) != 0) return err_set_code(ERR_SEEK);
  const auto size = static_cast<uint16_t>(image.size());
  if (fs_write(table->slot, image.data(), size) != size) return err_set_code(ERR_WRITE);
  // Written once the platform has it, as write_terminator hands it over.
  if (fs_flush(table->slot) != 0) return err_set_code(ERR_WRITE);
  table->update_year = date[0];
  table->update_month = date[1];
  table->update_day = date[2];
  return 0;
}

int16_t field_write(const FieldDesc* field, int16_t slot, uint8_t version, int16_t index) {
  err_set_code(0);
  err_set_object("field");

  const uint32_t offset = descriptor_offset(version, index);
  if (fs_seek(slot, offset, 0) == -1) return err_set_code(ERR_SEEK);

  const auto size = static_cast<uint16_t>(descriptor_size(version));
  std::array<uint8_t, v3::kDescriptorSize> descriptor{};
  build_descriptor(field, version, descriptor.data());
  if (fs_write(slot, descriptor.data(), size) != size) return err_set_code(ERR_WRITE);
  return 0;
}

int16_t dbf_delete(DbfTable* table) {
  err_set_code(0);
  err_set_file(table->name.data());
  err_set_object("");
  if (fs_delete(table->name.data()) != 0) return err_set_code(ERR_DELETE);
  return 0;
}
