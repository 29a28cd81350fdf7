/*
 * Parses strict JSON from a string into JsonValue trees, either one value (parse_json) or one
 * value per line (parse_json_lines). Reader walks the text once by recursive descent, with
 * read_value choosing a reader by the first byte and the array and object readers calling it again
 * for their contents. The readers share a cursor and the first error, and each returns false to
 * unwind the whole parse. Numbers are kept as their source text and are converted only when
 * integer() is asked, so nothing is rounded on the way.
 */
#include "support/json_reader.h"

#include <charconv>
#include <cstddef>
#include <set>
#include <utility>

namespace testing_dbf {

namespace {

// A single-use parser: the cursor and the error are never reset, so each text needs its own
// Reader. On success a read method leaves the cursor just behind what it consumed.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  JsonParse run() {
    // Either `value` or `error` gets filled: a partly read value is dropped on failure.
    JsonParse result;
    skip_space();
    JsonValue value;
    if (!read_value(value, 0)) {
      result.error = error_;
      return result;
    }
    skip_space();
    // One text holds exactly one value, with nothing but white space around it; "1 2" fails at
    // byte 2.
    if (at_ < text_.size()) {
      result.error = where("text after the value");
      return result;
    }
    result.value = std::move(value);
    return result;
  }

 private:
  // Limits the recursion, so deeply nested input ends in an error and not in an exhausted stack.
  // The outermost value has depth 0, so 65 nested arrays pass and a 66th fails.
  static constexpr int kMaxDepth = 64;

  std::string where(const std::string& what) const {
    return what + " at byte " + std::to_string(at_);
  }

  // Returns false so that callers can report and leave in one statement. The first message wins,
  // with the cursor as it stands at that moment.
  bool fail(const std::string& what) {
    if (error_.empty()) error_ = where(what);
    return false;
  }

  void skip_space() {
    // Exactly the four white space characters of JSON; others, such as a form feed, are left to
    // fail as unexpected input.
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool literal(const char* word) {
    const std::string w(word);
    // The cursor moves only on a match, so the error points at the start of the word. A text that
    // ends early compares unequal too.
    if (text_.compare(at_, w.size(), w) != 0) return fail("unknown literal");
    at_ += w.size();
    return true;
  }

  // Expects white space to be skipped already and `value` to be fresh, as read_string appends to
  // its text.
  bool read_value(JsonValue& value, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    if (at_ >= text_.size()) return fail("value missing");
    const char c = text_[at_];
    switch (c) {
      case 'n':
        value.kind = JsonValue::Kind::kNull;
        return literal("null");
      case 't':
        value.kind = JsonValue::Kind::kBool;
        value.boolean = true;
        return literal("true");
      case 'f':
        value.kind = JsonValue::Kind::kBool;
        value.boolean = false;
        return literal("false");
      case '"':
        value.kind = JsonValue::Kind::kString;
        return read_string(value.text);
      case '[':
        value.kind = JsonValue::Kind::kArray;
        return read_array(value, depth);
      case '{':
        value.kind = JsonValue::Kind::kObject;
        return read_object(value, depth);
      default:
        // Anything else is tried as a number, so a stray character such as x or ] ends in "not a
        // value" from read_number.
        value.kind = JsonValue::Kind::kNumber;
        return read_number(value.text);
    }
  }

  // Skips a run of digits, possibly empty, and tells whether there was at least one.
  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool read_number(std::string& out) {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ >= text_.size()) return fail("number cut short");
    // A leading 0 stands alone as the integer part, so further digits are not consumed here.
    if (text_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return fail("not a value");
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return fail("fraction without digits");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return fail("exponent without digits");
    }
    // Reached with a digit only after a lone 0, since digits() consumes whole runs: 01 fails here,
    // while 0.1 and 10 pass.
    if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      return fail("leading zero");
    }
    // Keeps the spelling, so 1.0 and 1 stay distinct and large numbers lose nothing.
    out = text_.substr(start, at_ - start);
    return true;
  }

  // Encodes a code point in one to four bytes: U+20AC becomes E2 82 AC. The caller has already
  // ruled out surrogates and combined pairs.
  static void put_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool hex4(uint32_t& code) {
    // Checked up front so that the loop can read four bytes without testing the end.
    if (at_ + 4 > text_.size()) return fail("\\u escape cut short");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<uint32_t>(h - 'A' + 10);
      } else {
        return fail("bad hex digit in \\u escape");
      }
    }
    return true;
  }

  bool read_escape(std::string& out) {
    if (at_ >= text_.size()) return fail("escape cut short");
    const char e = text_[at_++];
    switch (e) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return fail("unknown escape");
    }
    uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone low surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (text_.compare(at_, 2, "\\u") != 0) return fail("lone high surrogate");
      at_ += 2;
      uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("high surrogate without a low one");
      // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    put_utf8(out, code);
    return true;
  }

  // A raw byte of 0x80 and above must start a well-formed UTF-8 sequence.
  bool read_raw_utf8(std::string& out) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    const unsigned char lead = byte(at_);
    std::size_t length = 0;
    // The range allowed for the second byte, narrowed for four lead bytes. After E0 and F0 it
    // shuts out overlong forms, after ED the surrogates and after F4 code points above U+10FFFF.
    // Leads C0 and C1 could only start overlong forms, so they fail outright.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return fail("ill-formed UTF-8");
    }
    // Must come before the bytes behind the lead are looked at.
    if (at_ + length > text_.size()) return fail("UTF-8 sequence cut short");
    if (byte(at_ + 1) < low || byte(at_ + 1) > high) return fail("ill-formed UTF-8");
    for (std::size_t i = 2; i < length; ++i) {
      if (byte(at_ + i) < 0x80 || byte(at_ + i) > 0xBF) return fail("ill-formed UTF-8");
    }
    out.append(text_, at_, length);
    at_ += length;
    return true;
  }

  bool read_string(std::string& out) {
    ++at_;  // the opening quote
    while (true) {
      if (at_ >= text_.size()) return fail("string not closed");
      // Unsigned, because with a signed char the bytes from 0x80 up would be negative and be taken
      // for control characters below.
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return fail("raw control character in a string");
      if (c == '\\') {
        ++at_;
        if (!read_escape(out)) return false;
      } else if (c >= 0x80) {
        if (!read_raw_utf8(out)) return false;
      } else {
        out += static_cast<char>(c);
        ++at_;
      }
    }
  }

  bool read_array(JsonValue& value, int depth) {
    ++at_;
    skip_space();
    // The empty array is settled here, before the loop, so a closing bracket after a comma is an
    // error: [1,] fails as "not a value".
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    while (true) {
      skip_space();
      JsonValue item;
      if (!read_value(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
      skip_space();
      if (at_ >= text_.size()) return fail("array not closed");
      if (text_[at_] == ']') {
        ++at_;
        return true;
      }
      if (text_[at_] != ',') return fail("comma or ] expected");
      ++at_;
    }
  }

  bool read_object(JsonValue& value, int depth) {
    ++at_;
    skip_space();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    std::set<std::string> keys;
    while (true) {
      skip_space();
      if (at_ >= text_.size() || text_[at_] != '"') return fail("key expected");
      std::string key;
      if (!read_string(key)) return false;
      if (!keys.insert(key).second) return fail("duplicate key " + key);
      skip_space();
      if (at_ >= text_.size() || text_[at_] != ':') return fail("colon expected");
      ++at_;
      skip_space();
      JsonValue member;
      if (!read_value(member, depth + 1)) return false;
      // The key can be moved away here because the set keeps its own copy.
      value.members.push_back({std::move(key), std::move(member)});
      skip_space();
      if (at_ >= text_.size()) return fail("object not closed");
      if (text_[at_] == '}') {
        ++at_;
        return true;
      }
      if (text_[at_] != ',') return fail("comma or } expected");
      ++at_;
    }
  }

  const std::string& text_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

// Searches in order and returns the first match, or null when there is none. The pointer leads
// into `members`, so it lasts only as long as that vector is left unchanged.
const JsonValue* JsonValue::member(const std::string& key) const {
  for (const JsonMember& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::optional<int64_t> JsonValue::integer() const {
  // Goes by spelling, not by value: 1.0 and 1e2 are not integers here, though their values are
  // whole.
  if (kind != Kind::kNumber || text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  int64_t number = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  // A number outside the int64_t range gives an error code and so no value, and the end check
  // demands that the whole text was used.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return number;
}

JsonParse parse_json(const std::string& text) {
  return Reader(text).run();
}

// Each line must end in a newline, the last one included. Empty text gives no values and no error,
// while a blank line fails because its value is missing. On an error, the values of the earlier
// lines stay in the result.
JsonLinesParse parse_json_lines(const std::string& text) {
  JsonLinesParse result;
  std::size_t start = 0;
  std::size_t number = 1;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      result.error = "line " + std::to_string(number) + " has no line end";
      return result;
    }
    // The line is parsed as a text of its own, so byte positions in its error count from the start
    // of the line. A carriage return before the newline passes as white space.
    JsonParse line = parse_json(text.substr(start, end - start));
    if (!line.value) {
      result.error = "line " + std::to_string(number) + ": " + line.error;
      return result;
    }
    result.values.push_back(std::move(*line.value));
    start = end + 1;
    ++number;
  }
  return result;
}

}  // namespace testing_dbf
