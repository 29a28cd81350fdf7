/*
 * Translates between a table's header bytes and a Layout, for version 2 and for the later form.
 * header_form supplies the offsets that differ, so reading and writing use the same positions.
 * parse_layout adds the descriptors to what parse_prefix found and settles field sizes last,
 * because they depend on the sum over all fields. write_header goes the other way, into a buffer
 * the caller has already sized. It can keep bytes that no Layout value covers, and
 * copy_unset_descriptor_bytes carries such bytes from one file to another.
 */
#include "support/table_layout.h"

#include <algorithm>

namespace testing_dbf {
namespace {

// Descriptor bytes common to both layouts.
constexpr std::size_t kNameBytes = 11;
constexpr std::size_t kNameChars = 10;
constexpr std::size_t kTypeAt = 11;
constexpr std::size_t kIndexFlagAt = 31;

// The descriptor bytes no value of a field stands for, [begin, end) pairs.
struct UnsetRun {
  std::size_t begin;
  std::size_t end;
};
// Offsets within one descriptor. The gaps between the runs are the bytes that write_descriptor
// sets from the field, so the two must be changed together.
constexpr std::array<UnsetRun, 2> kUnsetV3{{{12, 16}, {18, 31}}};
constexpr std::array<UnsetRun, 1> kUnsetV2{{{13, 15}}};

// Whether the name bytes at `at` hold `name`, shorter than 10 characters,
// ended by its zero byte: what follows it is then no part of it.
bool holds_short_name(const Bytes& file, std::size_t at, const std::string& name) {
  // A name of 10 characters has its zero in the last of the 11 name bytes, so nothing can follow
  // it that would be worth keeping.
  if (name.size() >= kNameChars) return false;
  return std::equal(name.begin(), name.end(), file.begin() + static_cast<std::ptrdiff_t>(at)) &&
         file[at + name.size()] == 0;
}

// With `keep`, the bytes no value stands for stay as `file` holds them, the
// bytes after a short name's zero byte among them.
void write_descriptor(Bytes& file, std::size_t at, const TestField& f, const HeaderForm& form,
                      bool keep = false) {
  if (!(keep && holds_short_name(file, at, f.name))) {
    // With keep only the name bytes are cleared, which leaves the unset runs alone; without it the
    // whole descriptor is. Either way the clearing must come before the values are stored.
    const std::size_t cleared = keep ? kNameBytes : form.descriptor;
    std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at), cleared, uint8_t{0});
    std::copy_n(f.name.begin(), std::min(f.name.size(), kNameBytes),
                file.begin() + static_cast<std::ptrdiff_t>(at));
  }
  file[at + kTypeAt] = static_cast<uint8_t>(f.type);
  file[at + form.length_at] = f.length;
  file[at + form.decimals_at] = f.decimals;
  if (!form.v2) file[at + kIndexFlagAt] = f.index_flag;
}

Field read_descriptor(const Bytes& file, std::size_t at, const HeaderForm& form) {
  Field f;
  for (std::size_t k = 0; k < kNameChars && file[at + k] != 0; ++k) {
    f.name += static_cast<char>(file[at + k]);
  }
  f.type = static_cast<char>(file[at + kTypeAt]);
  f.length = file[at + form.length_at];
  f.decimals = file[at + form.decimals_at];
  f.index_flag = form.v2 ? 0 : file[at + kIndexFlagAt];
  return f;
}

}  // namespace

void put16(Bytes& b, std::size_t at, uint32_t v) {
  // at() throws when the buffer is too short, so these four helpers never touch bytes outside it.
  b.at(at) = static_cast<uint8_t>(v & 0xFF);
  b.at(at + 1) = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void put32(Bytes& b, std::size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

uint32_t get16(const Bytes& b, std::size_t at) {
  return static_cast<uint32_t>(b.at(at) | (b.at(at + 1) << 8));
}

uint32_t get32(const Bytes& b, std::size_t at) {
  return get16(b, at) | (get16(b, at + 2) << 16);
}

uint16_t layout_header_length(uint8_t version, std::size_t fields) {
  // Later versions take 32 bytes of prefix, 32 for each field and one terminator: 4 fields give
  // 161.
  return version == 2 ? kDbase2HeaderLength : static_cast<uint16_t>(32 * fields + 33);
}

std::size_t header_bytes(uint8_t version, std::size_t fields) {
  return header_form(version).descriptor_at(fields) + 1;
}

std::optional<Layout> parse_prefix(const Bytes& file) {
  if (file.empty()) return std::nullopt;
  Layout l;
  l.version = file[0];
  const HeaderForm form = header_form(l.version);
  if (file.size() < form.prefix) return std::nullopt;
  if (form.v2) {
    l.count = get16(file, 1);
    // Version 2 stores month, day, year; the Layout holds year, month, day for every version.
    // put_date reverses this.
    l.date = {file[5], file[3], file[4]};
    l.record_length = static_cast<uint16_t>(get16(file, 6));
    l.header_length = kDbase2HeaderLength;
    l.descriptor_room = 32;
  } else {
    l.date = {file[1], file[2], file[3]};
    l.count = get32(file, kCountAt);
    l.header_length = static_cast<uint16_t>(get16(file, kHeaderLengthAt));
    l.record_length = static_cast<uint16_t>(get16(file, kRecordLengthAt));
    l.mdx = file[kMdxAt] != 0;
    l.descriptor_room = l.header_length / 32 - 1;
  }
  return l;
}

std::optional<Layout> parse_layout(const Bytes& file) {
  std::optional<Layout> l = parse_prefix(file);
  if (!l) return std::nullopt;
  const HeaderForm form = header_form(l->version);
  std::size_t plain = 1;
  std::size_t whole = 1;
  // The header's room bounds the scan, so a missing terminator does not make record data pass for
  // descriptors.
  for (int i = 0; i < l->descriptor_room; ++i) {
    const std::size_t at = form.descriptor_at(static_cast<std::size_t>(i));
    // A descriptor that runs past the end of the file fails the whole parse; the fields read so
    // far are not returned.
    if (at + form.descriptor > file.size()) return std::nullopt;
    if (file[at] == 0 || file[at] == kTerminator) break;
    Field f = read_descriptor(file, at, form);
    plain += f.length;
    whole += f.length + (f.type == 'C' ? std::size_t{256} * f.decimals : 0);
    l->fields.push_back(f);
  }
  // The decimal byte of a C field counts as the high byte of its length only if the record length
  // then adds up exactly. A single C field with length 44 and decimals 1 gives plain 45 and whole
  // 301: a record length of 301 makes it 300 bytes wide, any other leaves it at 44.
  const bool long_fields = !form.v2 && whole != plain && whole == l->record_length;
  std::size_t offset = 1;
  // A second pass, because whether the fields are long is known only after the last descriptor.
  for (Field& f : l->fields) {
    f.size = f.length + (long_fields && f.type == 'C' ? std::size_t{256} * f.decimals : 0);
    f.offset = offset;
    offset += f.size;
  }
  return l;
}

void put_record_count(Bytes& file, uint8_t version, uint32_t count) {
  if (version == 2) {
    // Version 2 has two bytes for the count, so a larger one loses its high part: 70000 is stored
    // as 4464.
    put16(file, 1, count & 0xFFFF);
  } else {
    put32(file, kCountAt, count);
  }
}

void put_date(Bytes& file, uint8_t version, const Date& date) {
  const auto [year, month, day] = date;
  const std::size_t at = version == 2 ? 3 : 1;
  const std::array<uint8_t, 3> stored =
      version == 2 ? std::array<uint8_t, 3>{month, day, year} : date;
  std::copy(stored.begin(), stored.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

void write_header(Bytes& file, const Layout& l, const HeaderBytes& how) {
  const HeaderForm form = header_form(l.version);
  // keep_prefix has no effect on version 2, whose prefix is always zeroed and rebuilt.
  const bool keep = how.keep_prefix && !form.v2;
  const uint8_t stored_mdx = keep ? file[kMdxAt] : 0;
  if (!keep) std::fill_n(file.begin(), form.prefix, uint8_t{0});
  file[0] = l.version;
  put_record_count(file, l.version, l.count);
  put_date(file, l.version, l.date);
  if (form.v2) {
    put16(file, 6, l.record_length);
  } else {
    put16(file, kHeaderLengthAt, l.header_length);
    put16(file, kRecordLengthAt, l.record_length);
    // An explicit mdx_byte wins, then the byte the file held if the prefix is kept, and last 1 or
    // 0 from the Layout. Keeping the stored byte preserves a nonzero value other than 1, which the
    // Layout reduces to true.
    file[kMdxAt] = how.mdx_byte.value_or(keep ? stored_mdx : l.mdx ? 1 : 0);
  }
  for (std::size_t i = 0; i < l.fields.size(); ++i) {
    write_descriptor(file, form.descriptor_at(i), l.fields[i], form, how.keep_descriptors);
  }
  // Goes right after the last descriptor. When it is left out, the byte there stays as the buffer
  // had it.
  if (how.terminator) file[form.descriptor_at(l.fields.size())] = kTerminator;
}

void copy_unset_descriptor_bytes(Bytes& to, const Bytes& from, uint8_t version,
                                 std::size_t fields) {
  const HeaderForm form = header_form(version);
  const auto copy_runs = [&](const auto& runs) {
    for (std::size_t i = 0; i < fields; ++i) {
      // The bytes after a short name's zero byte, where both hold that name.
      const std::size_t at = form.descriptor_at(i);
      // The name is taken from the source and then looked for in both files, so a field that was
      // renamed or moved does not receive another name's leftover bytes.
      std::string name;
      for (std::size_t k = 0; k < kNameChars && from.at(at + k) != 0; ++k) {
        name += static_cast<char>(from.at(at + k));
      }
      if (holds_short_name(from, at, name) && holds_short_name(to, at, name)) {
        // All 11 bytes can be copied because the name and its zero are equal on both sides. For
        // CITY, with its zero at byte 4, only bytes 5 to 10 can change.
        std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), kNameBytes,
                    to.begin() + static_cast<std::ptrdiff_t>(at));
      }
      // The unset runs are copied by position, whether or not the names agree.
      for (const UnsetRun& run : runs) {
        for (std::size_t k = run.begin; k < run.end; ++k) {
          to.at(form.descriptor_at(i) + k) = from.at(form.descriptor_at(i) + k);
        }
      }
    }
  };
  if (form.v2) {
    copy_runs(kUnsetV2);
  } else {
    copy_runs(kUnsetV3);
  }
}

}  // namespace testing_dbf
