/*
 * Works out what a check of a table must report and leave behind, from a parsed Layout and the raw
 * file bytes. left_alone turns the fields into a per-byte mask, repair_record applies that mask to
 * one record, and repair_records walks the file and gathers one line per repaired record. Repairs
 * go straight into the caller's buffer, so a test that still needs the damaged bytes must copy
 * them first. same_bytes and same_range compare buffers and name the first difference.
 */
#include "support/table_model.h"

#include <algorithm>
#include <cctype>

namespace testing_dbf {
namespace {

std::string hex(unsigned v) {
  const char digits[] = "0123456789abcdef";
  return std::string("0x") + digits[(v >> 4) & 0xF] + digits[v & 0xF];
}

// A field can reach past the record length when a header is damaged, so marking stops at the end
// of the mask.
void mark(std::vector<bool>& mask, const Field& f) {
  for (std::size_t p = f.offset; p < f.offset + f.size && p < mask.size(); ++p) mask[p] = true;
}

}  // namespace

// Binary: I Y T O @ + 0 Q V, an 8-byte B, a 4-byte memo pointer, and every
// type not known to hold text.
bool is_binary(const Field& f) {
  if (f.type != '\0' && std::string("CNFDL").find(f.type) != std::string::npos) return false;
  // A B or M field of another length, such as 10, counts as text, so its control bytes get
  // repaired.
  if (f.type == 'B') return f.length == 8;
  if (std::string("MGWP").find(f.type) != std::string::npos) return f.length == 4;
  return true;
}

bool is_lock(const Field& f) {
  std::string upper = f.name;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return upper == "_DBASELOCK";
}

std::vector<bool> binary_bytes(const Layout& l) {
  std::vector<bool> mask(l.record_length, false);
  for (const Field& f : l.fields) {
    if (is_binary(f)) mark(mask, f);
  }
  return mask;
}

std::vector<bool> left_alone(const Layout& l) {
  std::vector<bool> mask = binary_bytes(l);
  const Field* lock = nullptr;
  for (const Field& f : l.fields) {
    // A later lock field replaces an earlier one; the earlier one is then open to repair unless
    // its type is binary.
    if (is_lock(f)) lock = &f;
  }
  if (lock != nullptr) mark(mask, *lock);
  return mask;
}

RecordCheck repair_record(uint8_t* rec, const std::vector<bool>& skip) {
  RecordCheck check;
  // Taken before the flag is overwritten: a flag of 0x1A sets eof, becomes a blank and counts as
  // one repair.
  check.eof = rec[0] == 0x1A;
  if (rec[0] != ' ' && rec[0] != '*') {
    rec[0] = ' ';
    ++check.repairs;
  }
  for (std::size_t p = 1; p < skip.size(); ++p) {
    if (!skip[p] && rec[p] < 0x20) {
      rec[p] = ' ';
      ++check.repairs;
    }
  }
  return check;
}

std::vector<RecordLine> repair_records(Bytes& file, const Layout& l) {
  std::vector<RecordLine> lines;
  if (l.record_length == 0) return lines;
  const std::vector<bool> skip = left_alone(l);
  // record_at(i + 1) is the end of record i. With header length 65, record length 10 and a file of
  // 90 bytes, three records would end at 75, 85 and 95, so the third is left out.
  for (std::size_t i = 0; i < l.count && l.record_at(i + 1) <= file.size(); ++i) {
    const RecordCheck check = repair_record(file.data() + l.record_at(i), skip);
    if (check.repairs == 0) continue;
    lines.push_back({static_cast<long>(i + 1), check.repairs, check.eof ? 'Y' : 'N'});
  }
  return lines;
}

Summary layout_summary(const std::string& name, const Layout& l, std::size_t size) {
  // A dBASE III/IV header length below 32 leaves room for no descriptor at all.
  const bool no_room = l.version != 2 && l.header_length < 32;
  return {name,
          type_text(l.version),
          static_cast<long>(size),
          l.record_length,
          l.header_length,
          l.count,
          no_room ? -1 : static_cast<int>(l.fields.size()),
          l.mdx};
}

::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // When one buffer is the start of the other, the offset is the shorter size and no byte values
  // are printed.
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(diff.first - actual.begin());
  auto failure = ::testing::AssertionFailure();
  failure << "size " << actual.size() << " (expected " << expected.size()
          << "), first difference at offset " << at;
  if (at < actual.size() && at < expected.size()) {
    failure << ": " << hex(actual[at]) << " (expected " << hex(expected[at]) << ")";
  }
  return failure;
}

::testing::AssertionResult same_range(const Bytes& actual, const Bytes& expected, std::size_t begin,
                                      std::size_t end) {
  if (actual.size() < end || expected.size() < end) {
    return ::testing::AssertionFailure() << "file shorter than " << end << " bytes";
  }
  for (std::size_t i = begin; i < end; ++i) {
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure() << "offset " << i << ": " << hex(actual[i])
                                           << " (expected " << hex(expected[i]) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_dbf
