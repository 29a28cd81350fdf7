// Key and FOR expressions read as text: the field names, DELETED(), and the
// conditions that are the deletion flag's alone. The expressions are those
// real index files hold (see the index corpus's manifest) and their
// neighbours in form.

#include "index/index_expression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

struct NamesCase {
  const char* expression;
  Names names;
};

class ExpressionNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(ExpressionNames, AreTheFieldsItUses) {
  EXPECT_EQ(index_expression_names(GetParam().expression), GetParam().names)
      << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ExpressionNames,
    ::testing::Values(
        NamesCase{"NAME", {"NAME"}}, NamesCase{"l_name+f_name", {"l_name", "f_name"}},
        NamesCase{"F_NAME + L_NAME", {"F_NAME", "L_NAME"}},
        // Functions are not fields; their arguments may be.
        NamesCase{"UPPER(ACCOUNTID)+PASSWORD", {"ACCOUNTID", "PASSWORD"}},
        NamesCase{"STR(PRICE, 7, 2)+TITLE", {"PRICE", "TITLE"}},
        NamesCase{"DTOS(updated)+id", {"updated", "id"}},
        NamesCase{"UPPER( SUBSTR((TRIM(PATH)+'|'+TRIM(TABLE)),1,220))", {"PATH", "TABLE"}},
        NamesCase{"RECNO()", {}}, NamesCase{"PADR(name,50)", {"name"}},
        // Aliases: Clipper's and Visual FoxPro's.
        NamesCase{"ntx_char->v1", {"v1"}}, NamesCase{"FIELD->LAST", {"LAST"}},
        NamesCase{"COTACAO->CDINDX+DTOS(COTACAO->DTCOTA)", {"CDINDX", "DTCOTA"}},
        NamesCase{"Table1.bin1", {"bin1"}}, NamesCase{"cust.name+CITY", {"name", "CITY"}},
        // Memory variables are no fields.
        NamesCase{"M->LIMIT + AMOUNT", {"AMOUNT"}}, NamesCase{"MEMVAR->X+Y", {"Y"}},
        // Literals and dotted operators are skipped; a name before a dotted
        // operator is no alias.
        NamesCase{"TRIM(UPPER(facility))==\"AUDIO\"", {"facility"}},
        NamesCase{"depto=>\"0\"", {"depto"}}, NamesCase{"[A.B]+'C.D'+E", {"E"}},
        NamesCase{".NOT.EMPTY(caracter)", {"caracter"}}, NamesCase{"a.AND.b", {"a", "b"}},
        NamesCase{"FLAG.OR..NOT.DONE", {"FLAG", "DONE"}},
        NamesCase{".NOT.DELETED().AND..T..AND..NOT..F.", {}},
        NamesCase{"AMOUNT * 1.5 + .25", {"AMOUNT"}},
        // Each once, whatever the letter case; a quote left open ends it.
        NamesCase{"name+NAME+Name", {"name"}}, NamesCase{"CODE+'unclosed", {"CODE"}},
        NamesCase{"", {}}));

TEST(ExpressionFields, AreTheTablesOwnSpellingInItsOrder) {
  const Names fields{"ID", "LAST", "FIRST", "CITY"};
  EXPECT_EQ(index_expression_fields("upper(first)+last+zip", fields), (Names{"LAST", "FIRST"}));
  EXPECT_EQ(index_expression_unknown_names("upper(first)+last+zip", fields), (Names{"zip"}));
  // Without a field list every name counts, and none is unknown.
  EXPECT_EQ(index_expression_fields("first+zip", {}), (Names{"first", "zip"}));
  EXPECT_TRUE(index_expression_unknown_names("first+zip", {}).empty());
}

TEST(ExpressionFields, TakeALongNameForTheTenCharactersATableKeeps) {
  const Names fields{"DEPARTMENT", "EMAILNAME", "ID"};
  EXPECT_EQ(index_expression_fields("departmentname", fields), (Names{"DEPARTMENT"}));
  // Only a name that fills the ten characters stands for a longer one.
  EXPECT_EQ(index_expression_fields("emailnames", fields), Names{});
  EXPECT_EQ(index_expression_fields("identity", fields), Names{});
  EXPECT_TRUE(index_name_is_field("DepartmentName", "DEPARTMENT"));
  EXPECT_FALSE(index_name_is_field("DEPART", "DEPARTMENT"));
}

struct DeletedCase {
  const char* expression;
  bool uses_deleted;
  IndexDeletionCondition condition;
};

class DeletionFlag : public ::testing::TestWithParam<DeletedCase> {};

TEST_P(DeletionFlag, IsReadFromTheCondition) {
  EXPECT_EQ(index_expression_uses_deleted(GetParam().expression), GetParam().uses_deleted)
      << GetParam().expression;
  EXPECT_EQ(index_deletion_condition(GetParam().expression), GetParam().condition)
      << GetParam().expression;
}

using C = IndexDeletionCondition;

INSTANTIATE_TEST_SUITE_P(
    Forms, DeletionFlag,
    ::testing::Values(DeletedCase{"", false, C::kNone}, DeletedCase{"   ", false, C::kNone},
                      DeletedCase{".NOT.DELETED()", true, C::kNotDeleted},
                      DeletedCase{"!Deleted()", true, C::kNotDeleted},
                      DeletedCase{"NOT DELETED ( )", true, C::kNotDeleted},
                      DeletedCase{"(.not. deleted())", true, C::kNotDeleted},
                      DeletedCase{".NOT.(DELE())", true, C::kNotDeleted},
                      DeletedCase{"DELETED()", true, C::kDeleted},
                      DeletedCase{"dele()", true, C::kDeleted},
                      // Three letters abbreviate nothing; a longer name is another function.
                      DeletedCase{"DEL()", false, C::kOther},
                      DeletedCase{"DELETEDX()", false, C::kOther},
                      // Anything beside the flag is a condition not judged.
                      DeletedCase{".NOT.DELETED().AND..T.", true, C::kOther},
                      DeletedCase{"DELETED() .OR. X > 1", true, C::kOther},
                      DeletedCase{"(DELETED()) .AND. (X)", true, C::kOther},
                      DeletedCase{".NOT.EMPTY(name)", false, C::kOther},
                      // A field named like the function is no call.
                      DeletedCase{"DELETED", false, C::kOther}));

}  // namespace
