/*
 * Builds the JSON line of a report item by appending to one string. json_line writes the keys in a
 * fixed order; put_text and put_number write null for an empty optional, and put_key sets the
 * comma before a key unless it is the first. Text values go through put_string, which walks the
 * bytes and lets utf8_sequence decide between copying a whole sequence and escaping a single byte.
 */
#include "cli/json_lines.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

bool continuation(unsigned char c) {
  return c >= 0x80 && c <= 0xBF;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// when none starts there: no overlong forms, no surrogates, nothing past
// U+10FFFF.
std::size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // `text` must not be empty, as its first byte is read unchecked; put_string calls this with at
  // least one byte left.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte's range depends on the lead byte; later bytes may be anything from 0x80
  // to 0xBF.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to the 0 below,
  // as stray continuation bytes do.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) second_high = 0x9F;  // the surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) second_high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // Checked before byte(1) is read, so a sequence cut short by the end of the text gives 0 without
  // reading past it.
  if (text.size() < length) return 0;
  if (byte(1) < second_low || byte(1) > second_high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!continuation(byte(i))) return 0;
  }
  return length;
}

void put_escape(std::string& out, unsigned char c) {
  constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

void put_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      default:
        break;
    }
    // This has to come before utf8_sequence, which accepts any byte below 0x80 as a sequence of
    // one and would let control characters through raw.
    if (c < 0x20 || c == 0x7F) {
      put_escape(out, c);
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence(text.substr(i));
    // Only this one byte is escaped and the scan resumes at the next, so a good sequence right
    // after a bad byte is still copied whole.
    if (length == 0) {
      put_escape(out, c);
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  out += '"';
}

void put_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  out += '"';
  // Keys are not escaped; they must be plain words, like the literals json_line passes.
  out += key;
  out += "\":";
}

void put_text(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  put_key(out, key);
  if (value) {
    put_string(out, *value);
  } else {
    out += "null";
  }
}

void put_number(std::string& out, std::string_view key, const std::optional<int64_t>& value) {
  put_key(out, key);
  if (!value) {
    out += "null";
    return;
  }
  // The longest int64_t is the minimum, 19 digits and a sign, so 24 characters are enough and
  // to_chars cannot run out of room. It writes no terminator; result.ptr marks the end.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), *value);
  out.append(digits.data(), result.ptr);
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  put_string(out, text);
  return out;
}

std::string json_line(const ReportItem& item) {
  std::string out;
  out.reserve(256);
  out += '{';
  put_key(out, "type", true);
  put_string(out, item_type_word(item.type));
  put_text(out, "code", item.code);
  put_key(out, "severity");
  if (item.severity) {
    put_string(out, severity_word(*item.severity));
  } else {
    out += "null";
  }
  put_text(out, "table", item.table);
  put_number(out, "offset", item.offset);
  put_number(out, "record", item.record);
  put_text(out, "field", item.field);
  put_number(out, "found", item.found);
  put_number(out, "expected", item.expected);
  put_text(out, "repair", item.repair);
  put_key(out, "applied");
  if (item.applied) {
    out += *item.applied ? "true" : "false";
  } else {
    out += "null";
  }
  put_text(out, "message", item.message);
  out += "}\n";
  return out;
}
