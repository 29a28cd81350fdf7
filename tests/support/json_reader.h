// A strict JSON reader for tests, written apart from the tool's JSON writer so
// that a test reads the tool's lines back as any other program would: it
// refuses what RFC 8259 refuses (raw control characters and ill-formed UTF-8
// in strings, lone surrogates, leading zeros, trailing commas, anything after
// the value) and duplicate keys, which the tool's schema never has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_dbf {

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's bytes (UTF-8), or a number as written
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // in the order written

  bool is_null() const { return kind == Kind::kNull; }
  // The member `key` of an object, or nullptr.
  const JsonValue* member(const std::string& key) const;
  // A number without fraction or exponent that fits in 64 bits.
  std::optional<int64_t> integer() const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

struct JsonParse {
  std::optional<JsonValue> value;
  std::string error;  // why it was refused, with the byte offset
};

// The one value that `text` holds, surrounded by white space at most.
JsonParse parse_json(const std::string& text);

// Each line of `text` (ending in "\n") parsed on its own; a line that does not
// parse gives an error naming its number.
struct JsonLinesParse {
  std::vector<JsonValue> values;
  std::string error;
};
JsonLinesParse parse_json_lines(const std::string& text);

}  // namespace testing_dbf
