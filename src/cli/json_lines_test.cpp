/*
 * Tests json_line and json_string by reading their output back with the JSON reader of the test
 * support code. parsed checks the form of a line and returns its object, and keys_of gives the key
 * order to compare with kKeys. The object tests cover a bare item, the item types, filled-in
 * values and extreme numbers. Strings are tested twice: by a table of written and decoded forms,
 * and by random strings whose expected reading is put together piece by piece with utf8_of.
 */
#include "cli/json_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/json_reader.h"

namespace {

using testing_dbf::JsonValue;

// The order counts: it is compared as a sequence, and the null check below starts at index 1
// because "type" comes first.
const std::vector<std::string> kKeys{"type",  "code",     "severity", "table",
                                     "offset", "record",  "field",    "found",
                                     "expected", "repair", "applied", "message"};

JsonValue parsed(const std::string& line) {
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  // find gives the first line end, so finding it at the last position proves that there is none
  // inside the object.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one object, one line: " << line;
  const testing_dbf::JsonParse parse = testing_dbf::parse_json(line.substr(0, line.size() - 1));
  EXPECT_TRUE(parse.value.has_value()) << parse.error << "\n" << line;
  // EXPECT does not leave the function, so a failed parse goes on with a default value rather than
  // reading an empty optional.
  return parse.value.value_or(JsonValue{});
}

std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> keys;
  // Repeated keys are kept, so the comparison with kKeys catches a key written twice as well as a
  // missing or misplaced one.
  for (const auto& member : object.members) keys.push_back(member.key);
  return keys;
}

TEST(JsonLines, EveryKeyIsThereInOrderAndNullWhereItDoesNotApply) {
  const JsonValue bare = parsed(json_line(ReportItem{}));
  ASSERT_EQ(bare.kind, JsonValue::Kind::kObject);
  EXPECT_EQ(keys_of(bare), kKeys);
  EXPECT_EQ(bare.member("type")->text, "finding");
  // All the keys after "type" belong to values that a default item leaves empty; the type itself
  // has no empty state and starts out as a finding.
  for (std::size_t i = 1; i < kKeys.size(); ++i) {
    EXPECT_TRUE(bare.member(kKeys[i])->is_null()) << kKeys[i];
  }

  for (const ItemType type : {ItemType::kFinding, ItemType::kRepair, ItemType::kRefusal,
                              ItemType::kVerdict, ItemType::kError, ItemType::kSummary}) {
    ReportItem item;
    item.type = type;
    const JsonValue object = parsed(json_line(item));
    EXPECT_EQ(keys_of(object), kKeys);
    EXPECT_EQ(object.member("type")->text, item_type_word(type));
  }
}

TEST(JsonLines, EachValueReadsBackAsWritten) {
  ReportItem item;
  item.type = ItemType::kRepair;
  item.code = "record-count";
  item.severity = Severity::kDamage;
  item.table = "data/t.dbf";
  item.offset = 4;
  item.record = 1;
  item.field = "NAME";
  item.found = 250;
  item.expected = 201;
  item.repair = "hdrmedic repair --count auto data/t.dbf -o t-fixed.dbf";
  item.applied = false;
  item.message = "header count 250, the file holds 201 records";
  const JsonValue object = parsed(json_line(item));
  EXPECT_EQ(keys_of(object), kKeys);
  EXPECT_EQ(object.member("type")->text, "repair");
  EXPECT_EQ(object.member("code")->text, "record-count");
  EXPECT_EQ(object.member("severity")->text, "damage");
  EXPECT_EQ(object.member("table")->text, "data/t.dbf");
  EXPECT_EQ(object.member("offset")->integer(), 4);
  EXPECT_EQ(object.member("record")->integer(), 1);
  EXPECT_EQ(object.member("field")->text, "NAME");
  EXPECT_EQ(object.member("found")->integer(), 250);
  EXPECT_EQ(object.member("expected")->integer(), 201);
  EXPECT_EQ(object.member("repair")->text, *item.repair);
  // The kind is checked as well as the value, because false must be told apart from null.
  EXPECT_EQ(object.member("applied")->kind, JsonValue::Kind::kBool);
  EXPECT_FALSE(object.member("applied")->boolean);
  EXPECT_EQ(object.member("message")->text, *item.message);

  // The same item again with the other severity and with `applied` true, so that both words of
  // each are seen.
  item.severity = Severity::kNote;
  item.applied = true;
  const JsonValue second = parsed(json_line(item));
  EXPECT_EQ(second.member("severity")->text, "note");
  EXPECT_TRUE(second.member("applied")->boolean);
}

TEST(JsonLines, NumbersKeepTheirWholeRange) {
  // 2147483648 is one more than a 32-bit signed integer holds. The largest int64_t has no exact
  // double, so a detour through floating point would show, and the smallest is the longest to
  // write, at 20 characters.
  for (const int64_t n : {int64_t{0}, int64_t{-1}, int64_t{2147483648},
                          std::numeric_limits<int64_t>::max(),
                          std::numeric_limits<int64_t>::min()}) {
    ReportItem item;
    item.offset = n;
    item.found = n;
    const JsonValue object = parsed(json_line(item));
    EXPECT_EQ(object.member("offset")->integer(), n);
    EXPECT_EQ(object.member("found")->integer(), n);
  }
}

// What each kind of byte string becomes on the line, and what a JSON reader
// then holds.
TEST(JsonLines, StringsOfAnyBytesAreEscapedSoThatTheLineStaysValid) {
  struct Row {
    std::string bytes;
    std::string written;  // between the quotes
    std::string read;     // what a reader decodes, as UTF-8
  };
  // The strings holding a zero byte are built with a length, since construction from a plain
  // literal would stop at that byte. `read` differs from `bytes` wherever a byte was escaped: 0xFC
  // is read as U+00FC, which is C3 BC in UTF-8.
  const Row rows[] = {
      {"plain.dbf", "plain.dbf", "plain.dbf"},
      {"", "", ""},
      {"say \"hi\" \\ there", "say \\\"hi\\\" \\\\ there", "say \"hi\" \\ there"},
      {"a\nb\rc\td", "a\\nb\\rc\\td", "a\nb\rc\td"},
      {std::string("\0\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\\u007f",
       std::string("\0\x01\x1f\x7f", 4)},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // A cp437 or Latin-1 name: each byte reads as its Latin-1 character.
      {"M\xFCller.dbf", "M\\u00fcller.dbf", "M\xC3\xBCller.dbf"},
      {"\x80", "\\u0080", "\xC2\x80"},
      {"\xE2\x82", "\\u00e2\\u0082", "\xC3\xA2\xC2\x82"},     // cut short
      {"\xE2\x82x", "\\u00e2\\u0082x", "\xC3\xA2\xC2\x82x"},  // cut short, then ASCII
      {"\xC0\xAF", "\\u00c0\\u00af", "\xC3\x80\xC2\xAF"},     // overlong "/"
      {"\xE0\x80\xAF", "\\u00e0\\u0080\\u00af", "\xC3\xA0\xC2\x80\xC2\xAF"},
      {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate
      {"\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080",
       "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // past U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
      {"\xFF\xFE", "\\u00ff\\u00fe", "\xC3\xBF\xC3\xBE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    const std::string text = json_string(row.bytes);
    // The exact spelling is checked before the round trip, as a reader would accept other escapes
    // for the same text.
    EXPECT_EQ(text, "\"" + row.written + "\"");
    const testing_dbf::JsonParse parse = testing_dbf::parse_json(text);
    ASSERT_TRUE(parse.value.has_value()) << parse.error;
    EXPECT_EQ(parse.value->text, row.read);
  }
}

// UTF-8 of one code point, as the test expects a reader to decode it.
std::string utf8_of(uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // Two bytes carry 5 and 6 bits: 0xFC gives 0xC0 | 3 = C3 and 0x80 | 0x3C = BC. This is the
    // form an escaped byte from 0x80 up takes once read.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: 0x20AC gives E2, 82, AC. Surrogates are not refused here,
    // so the caller has to keep them out.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// Random strings made of pieces whose reading is known without a UTF-8
// validator: ASCII (control characters too), whole code points, bytes that
// never occur in UTF-8, and lead bytes cut short by the ASCII after them.
TEST(JsonLines, RandomByteStringsReadBackPieceByPiece) {
  // The seed is fixed, so a failing round comes back on the next run with the same standard
  // library. Another library's uniform_int_distribution may draw other numbers.
  std::mt19937 random(20260128);
  // Both ends are included, so pick(0, 4) has five outcomes, the last of which is the default case
  // below.
  const auto pick = [&](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random);
  };
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    std::string expected;
    // No pieces at all is a valid draw and tests the empty string.
    const uint32_t pieces = pick(0, 12);
    for (uint32_t p = 0; p < pieces; ++p) {
      switch (pick(0, 4)) {
        case 0: {  // ASCII
          const auto c = static_cast<char>(pick(0, 0x7F));
          bytes += c;
          expected += c;
          break;
        }
        case 1: {  // a whole code point outside the surrogates
          uint32_t code = pick(0x80, 0x10FFFF);
          // Moves 0xD800..0xDFFF down to 0xD000..0xD7FF, which are ordinary code points, so no
          // second draw is needed.
          if (code >= 0xD800 && code <= 0xDFFF) code -= 0x800;
          bytes += utf8_of(code);
          expected += utf8_of(code);
          break;
        }
        case 2: {  // never in UTF-8
          // 0xC0 and 0xC1 could only start overlong forms, and from 0xF5 up a lead byte would pass
          // U+10FFFF, so whatever piece follows cannot make these bytes valid.
          const uint32_t b = pick(0, 1) == 0 ? pick(0xC0, 0xC1) : pick(0xF5, 0xFF);
          bytes += static_cast<char>(b);
          expected += utf8_of(b);
          break;
        }
        case 3: {  // a continuation byte with no lead
          const uint32_t b = pick(0x80, 0xBF);
          // The 'x' keeps the byte apart from the piece before it, so it cannot be read as the
          // rest of a sequence.
          bytes += 'x';
          bytes += static_cast<char>(b);
          expected += 'x';
          expected += utf8_of(b);
          break;
        }
        default: {  // a lead byte cut short by ASCII
          // 0xE0 and 0xED are left out because they do not allow every second byte. With the
          // others 0x80 is a good second byte and the sequence fails at the 'y', where a third is
          // due; both bytes must then be escaped singly. For 0xE2 the reading is C3 A2, C2 80,
          // 'y'.
          const uint32_t b = pick(0xE1, 0xEC);
          bytes += static_cast<char>(b);
          bytes += static_cast<char>(0x80);
          bytes += 'y';
          expected += utf8_of(b) + utf8_of(0x80) + "y";
          break;
        }
      }
    }
    const std::string text = json_string(bytes);
    for (const char c : text) {
      // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and count
      // as below 0x20.
      const auto u = static_cast<unsigned char>(c);
      ASSERT_FALSE(u < 0x20 || u == 0x7F) << "raw control byte on the line";
    }
    const testing_dbf::JsonParse parse = testing_dbf::parse_json(text);
    ASSERT_TRUE(parse.value.has_value()) << parse.error;
    // ASSERT stops at the first bad round instead of reporting up to 2000 of them.
    ASSERT_EQ(parse.value->text, expected) << "round " << round;
  }
}

}  // namespace
