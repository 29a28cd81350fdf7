// What an index's key or FOR expression names, read as text and never
// evaluated: the field names in it, and whether it is the deletion flag's.
//
// An xBase expression names a field by its bare name (NAME), behind an alias
// (CUST->NAME, FIELD->NAME, or Visual FoxPro's Cust.NAME), or inside a
// function's arguments (UPPER(NAME), DTOS(JOINED)). Skipped: function names
// (a name followed by an opening parenthesis), string literals in '', "" or
// [], numbers, the dotted operators and literals (.AND., .OR., .NOT., .T.,
// .F., .Y., .N.) and memory variables (M->X, MEMVAR->X).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The names `expression` uses as fields, in order of first use, each once
// (compared without regard to letter case), spelt as written.
std::vector<std::string> index_expression_names(std::string_view expression);

// Whether `name`, as an expression writes it, is the table's field `field`:
// the same in any letter case, or, for a field whose stored name fills all
// ten characters, a longer name that begins with it (Visual FoxPro keeps a
// table's long field names in its database container and only their first
// ten characters in the table).
bool index_name_is_field(std::string_view name, std::string_view field);

// The fields of `fields` that `expression` names, as `fields` spells them,
// in the order of `fields`. With no fields, the names as written.
std::vector<std::string> index_expression_fields(std::string_view expression,
                                                 const std::vector<std::string>& fields);

// The names `expression` uses as fields that are none of `fields`, as
// written; none when `fields` is empty.
std::vector<std::string> index_expression_unknown_names(std::string_view expression,
                                                        const std::vector<std::string>& fields);

// Whether `expression` calls DELETED() (or an abbreviation of at least four
// letters, DELE(), as dBASE and FoxPro take it).
bool index_expression_uses_deleted(std::string_view expression);

enum class IndexDeletionCondition : uint8_t {
  kNone,        // no condition
  kNotDeleted,  // .NOT.DELETED(), !DELETED(), NOT DELETED()
  kDeleted,     // DELETED()
  kOther,       // any other condition
};

// A FOR condition read as one of the above; outer parentheses, blanks and
// letter case do not matter.
IndexDeletionCondition index_deletion_condition(std::string_view for_expression);
