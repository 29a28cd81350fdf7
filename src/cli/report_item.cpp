/*
 * Gives report items their fixed words and makes text fit for a single line by writing its control
 * bytes in hexadecimal.
 */
#include "cli/report_item.h"

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative: it would count as below 0x20
    // and index kHex out of range. As unsigned it passes through unchanged, while 0x0A is split
    // into 0 and 10 and becomes "\x0a".
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::string_view item_type_word(ItemType type) {
  switch (type) {
    case ItemType::kFinding:
      return "finding";
    case ItemType::kRepair:
      return "repair";
    case ItemType::kRefusal:
      return "refusal";
    case ItemType::kVerdict:
      return "verdict";
    case ItemType::kError:
      return "error";
    case ItemType::kSummary:
      return "summary";
  }
  return "finding";
}

std::string_view severity_word(Severity severity) {
  return severity == Severity::kDamage ? "damage" : "note";
}

std::string_view verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kNotes:
      return "notes";
    case Verdict::kDamaged:
      return "damaged";
    case Verdict::kUnreadable:
      return "unreadable";
  }
  return "unreadable";
}
