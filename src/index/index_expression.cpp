/*
 * Finds what an index expression names by scanning its characters, with no parser and no
 * evaluation. tokens_of makes one left-to-right pass and yields bare names and function names; the
 * queries for names, fields, unknown names and DELETED() filter that list.
 * index_deletion_condition takes another path: it squeezes the text to upper case without blanks,
 * peels off parentheses and one negation, and compares what remains. Calls share no state.
 */
#include "index/index_expression.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "table/dbf_layout.h"

namespace {

enum class TokenKind : uint8_t { kName, kFunction };

// `text` is a view into the expression given to tokens_of, so a token must not outlive that text;
// callers copy what they return.
struct Token {
  TokenKind kind;
  std::string_view text;
};

// Folds ASCII only, independent of the locale, so code page bytes above 0x7F must match exactly.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return upper(x) == upper(y); });
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Field names are letters, digits and underscores; bytes above 0x7F pass as
// letters, for the code pages' own.
bool starts_name(char c) {
  return is_letter(c) || c == '_' || static_cast<unsigned char>(c) > 0x7F;
}
bool continues_name(char c) {
  return starts_name(c) || is_digit(c);
}
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// .AND. .OR. .NOT. and the logical literals, without their dots.
bool is_dotted_word(std::string_view word) {
  constexpr std::array<std::string_view, 7> kWords{"AND", "OR", "NOT", "T", "F", "Y", "N"};
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return same_ignoring_case(word, w); });
}

// The length of a dotted word at `at` (".AND."), or 0 when none starts there.
std::size_t dotted_word_at(std::string_view s, std::size_t at) {
  // The length returned counts both dots: ".AND." gives 5, so the caller lands just past the
  // operator. ".25" and ".." give 0, having no letters after the first dot.
  if (at >= s.size() || s[at] != '.') return 0;
  std::size_t end = at + 1;
  while (end < s.size() && is_letter(s[end])) ++end;
  if (end == at + 1 || end >= s.size() || s[end] != '.') return 0;
  return is_dotted_word(s.substr(at + 1, end - at - 1)) ? end - at + 1 : 0;
}

std::size_t skip_blanks(std::string_view s, std::size_t at) {
  while (at < s.size() && is_blank(s[at])) ++at;
  return at;
}

bool is_memory_alias(std::string_view alias) {
  return same_ignoring_case(alias, "M") || same_ignoring_case(alias, "MEMVAR");
}

std::vector<Token> tokens_of(std::string_view s) {
  std::vector<Token> tokens;
  bool memory_variable_next = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // An opening bracket closes with its counterpart, a quote with itself. Without a closing
    // character the rest of the text counts as literal, so "CODE+'unclosed" yields CODE alone.
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const std::size_t end = s.find(close, i + 1);
      i = end == std::string_view::npos ? s.size() : end + 1;
      continue;
    }
    // Has to precede the number test, which also accepts a dot: otherwise ".AND." would lose its
    // first dot there and AND would come out as a name.
    if (const std::size_t word = dotted_word_at(s, i); word != 0) {
      i += word;
      continue;
    }
    if (is_digit(c) || c == '.') {
      while (i < s.size() && (is_digit(s[i]) || s[i] == '.')) ++i;
      continue;
    }
    if (!starts_name(c)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < s.size() && continues_name(s[end])) ++end;
    const std::string_view name = s.substr(i, end - i);
    // Looks past blanks so that "DELETED ( )" is still seen as a call.
    const std::size_t next = skip_blanks(s, end);
    i = end;
    // Scanning resumes right after the function's name, so its arguments are read like any other
    // text: "UPPER(NAME)" gives the function UPPER, then the name NAME.
    if (next < s.size() && s[next] == '(') {
      tokens.push_back({TokenKind::kFunction, name});
      continue;
    }
    // The alias itself is dropped; only whether it stands for memory is carried to the name after
    // the arrow.
    if (next + 1 < s.size() && s[next] == '-' && s[next + 1] == '>') {
      memory_variable_next = is_memory_alias(name);
      i = next + 2;
      continue;
    }
    // Visual FoxPro's alias.field; a dotted operator after a name is no alias.
    if (next + 1 < s.size() && s[next] == '.' && starts_name(s[next + 1]) &&
        dotted_word_at(s, next) == 0) {
      memory_variable_next = false;
      i = next + 1;
      continue;
    }
    // The mark covers one name: in "M->LIMIT + AMOUNT", LIMIT is dropped and the mark cleared, so
    // AMOUNT is kept.
    if (!memory_variable_next) tokens.push_back({TokenKind::kName, name});
    memory_variable_next = false;
  }
  return tokens;
}

// DELETED, or an abbreviation of it of at least four letters.
bool names_deleted(std::string_view function) {
  constexpr std::string_view kDeleted = "DELETED";
  constexpr std::size_t kShortest = 4;
  // The size limits come first: they rule out "DEL" and "DELETEDX", and leave the comparison a
  // prefix of equal length, "DELE" against "DELE".
  return function.size() >= kShortest && function.size() <= kDeleted.size() &&
         same_ignoring_case(function, kDeleted.substr(0, function.size()));
}

// Whether the parentheses that open and close `s` enclose all of it.
bool wrapped_whole(std::string_view s) {
  // The minimum of two characters lets callers cut one from each end.
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return false;
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    // Depth falling to zero before the last character means the first parenthesis closed early, as
    // in "(A)+(B)", where stripping the ends would leave "A)+(B".
    if (s[i] == ')' && --depth == 0 && i + 1 < s.size()) return false;
  }
  return depth == 0;
}

}  // namespace

std::vector<std::string> index_expression_names(std::string_view expression) {
  std::vector<std::string> names;
  for (const Token& token : tokens_of(expression)) {
    if (token.kind != TokenKind::kName) continue;
    const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return same_ignoring_case(n, token.text);
    });
    // The first spelling wins: "name+NAME" gives "name". The copy frees the result from the
    // expression's lifetime.
    if (!known) names.emplace_back(token.text);
  }
  return names;
}

bool index_name_is_field(std::string_view name, std::string_view field) {
  if (same_ignoring_case(name, field)) return true;
  // Works in one direction only: "departmentname" matches the full-width DEPARTMENT, but "DEPART"
  // does not, and a shorter field such as EMAILNAME never matches "emailnames".
  return field.size() == dbf_layout::kFieldNameLength && name.size() > field.size() &&
         same_ignoring_case(name.substr(0, field.size()), field);
}

std::vector<std::string> index_expression_fields(std::string_view expression,
                                                 const std::vector<std::string>& fields) {
  std::vector<std::string> names = index_expression_names(expression);
  if (fields.empty()) return names;
  std::vector<std::string> named;
  // Looping over the fields, not the names, gives the table's order and spelling. The `listed`
  // test keeps a field that `fields` repeats in another letter case from appearing twice.
  for (const std::string& field : fields) {
    const bool used = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return index_name_is_field(n, field);
    });
    const bool listed = std::any_of(named.begin(), named.end(), [&](const std::string& n) {
      return same_ignoring_case(n, field);
    });
    if (used && !listed) named.push_back(field);
  }
  return named;
}

std::vector<std::string> index_expression_unknown_names(std::string_view expression,
                                                        const std::vector<std::string>& fields) {
  std::vector<std::string> unknown;
  if (fields.empty()) return unknown;
  for (std::string& name : index_expression_names(expression)) {
    const bool known = std::any_of(fields.begin(), fields.end(), [&](const std::string& field) {
      return index_name_is_field(name, field);
    });
    // Moving is fine here because the names are this call's own temporary list.
    if (!known) unknown.push_back(std::move(name));
  }
  return unknown;
}

bool index_expression_uses_deleted(std::string_view expression) {
  const std::vector<Token> tokens = tokens_of(expression);
  return std::any_of(tokens.begin(), tokens.end(), [](const Token& t) {
    // Requires a call: a field that happens to be called DELETED is a kName token and does not
    // count.
    return t.kind == TokenKind::kFunction && names_deleted(t.text);
  });
}

// For example, "(.not. deleted())" becomes "(.NOT.DELETED())", loses its outer parentheses, then
// ".NOT.", then "()", and the remaining "DELETED" gives kNotDeleted.
IndexDeletionCondition index_deletion_condition(std::string_view for_expression) {
  std::string text;
  for (const char c : for_expression) {
    if (!is_blank(c)) text.push_back(upper(c));
  }
  if (text.empty()) return IndexDeletionCondition::kNone;
  // `s` only narrows its view of `text`, which must stay unchanged from here on.
  std::string_view s = text;
  while (wrapped_whole(s)) s = s.substr(1, s.size() - 2);
  bool negated = false;
  // At most one negation is removed; after a second, as in "!!DELETED()", the leftover "!DELETED"
  // matches nothing and the answer is kOther. "NOT" needs no blank after it, since blanks are
  // already gone.
  for (const std::string_view negation : {".NOT.", "!", "NOT"}) {
    if (s.starts_with(negation)) {
      negated = true;
      s.remove_prefix(negation.size());
      break;
    }
  }
  while (wrapped_whole(s)) s = s.substr(1, s.size() - 2);
  // Parentheses are stripped again after the negation for forms like ".NOT.(DELE())". Whatever
  // else stands beside the call then fails here or at the name test: "X.OR.DELETED()" ends in "()"
  // but leaves "X.OR.DELETED", so it is kOther.
  if (!s.ends_with("()")) return IndexDeletionCondition::kOther;
  s.remove_suffix(2);
  if (!names_deleted(s)) return IndexDeletionCondition::kOther;
  return negated ? IndexDeletionCondition::kNotDeleted : IndexDeletionCondition::kDeleted;
}
