/*
 * Checks the run's decisions as plain data, with no table or memo file opened. Switch texts go
 * through the real option table and make_request, so a change in the parser or in the request can
 * fail these tests as well as one in the plan. The request then passes through plan_open, whose
 * result plan_run needs, and the memo tests hand the run plan on to the memo functions. What a run
 * would learn from its files is made up by small helpers. The larger tests walk tables of labelled
 * cases, so a new rule is mostly a new row.
 */
#include "run/plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run/options.h"
#include "run/request.h"

namespace {

// The request the classic command line gives for `switches`.
Request request_of(std::vector<std::string> switches) {
  // The pointers lead into the strings of `switches`, which is taken by value because the parse
  // upper-cases switches in place. The values keep pointers into the same strings, so these must
  // live until make_request has run.
  std::vector<char*> args;
  for (std::string& s : switches) args.push_back(s.data());
  SwitchValues values;
  // -1 means that all switches were accepted, which holds for an empty list too; otherwise the
  // result is the index of the refused one. The check does not stop the test, so after a refusal
  // the request is built from the switches before it.
  EXPECT_EQ(parse_options(option_table, static_cast<int16_t>(args.size()), args.data(), values), -1);
  return make_request("t.dbf", values);
}

// A table of 10 records of 20 bytes after a 97-byte header, ending in 0x1A,
// whose header counts `header_count`.
TableFacts facts_of(uint8_t version, bool memo_fields, int64_t header_count = 10) {
  TableFacts f;
  f.version = version;
  f.memo_fields = memo_fields;
  f.header_length = 97;
  f.record_length = 20;
  // 298 bytes: without the header's 97 and the closing byte, 200 are left, which is 10 records of
  // 20. A case that gives the header another count therefore shows by its result whether the
  // header or the file size was used.
  f.file_size = 97 + 10 * 20 + 1;
  f.header_count = header_count;
  f.ends_with_eof = true;
  return f;
}

// One command line with the facts of its table, and what the plan must make of them. The version
// and the count are each checked with their source, because different sources can give the same
// value.
struct PlanCase {
  const char* label;
  std::vector<std::string> switches;
  uint8_t twin_version;  // 0: no /H in the switches
  TableFacts facts;
  Target target;
  uint8_t layout;  // the version the table is opened with; 0 for the file's
  // The version the plan reads by, which can differ from the layout: /V4 on a table with memo
  // fields opens it as 3 and reads it as 0x8B.
  uint8_t read;
  VersionSource read_source;
  // Equals the version read, source included, unless a new file is made and a /2, /3, /4 or /7
  // switch asks for a version.
  uint8_t written;
  VersionSource written_source;
  // Under /F this is still the header's own count: with /R4 and a header count of 6 the plan holds
  // 6, and the 4 travels in the header-fix plan instead.
  int64_t count;
  CountSource count_source;
};

// A row with /H needs a twin version, since plan_open takes it as the layout. The twin rows give a
// header count of 3, so an expected 10 proves that the count came from the file size. In the row
// where /3 wins, both versions are 0x03 and the source alone shows that the switch was taken.
const PlanCase kPlanCases[] = {
    {"check run keeps the file's version and count", {}, 0, facts_of(0x03, false, 7),
     Target::kNone, 0, 0x03, VersionSource::kFile, 0x03, VersionSource::kFile, 7,
     CountSource::kHeader},
    {"clean in place", {"/C"}, 0, facts_of(0x8B, true), Target::kInPlace, 0, 0x8B,
     VersionSource::kFile, 0x8B, VersionSource::kFile, 10, CountSource::kHeader},
    {"/O without /C writes nothing", {"/Onew.dbf"}, 0, facts_of(0x03, false), Target::kNone, 0,
     0x03, VersionSource::kFile, 0x03, VersionSource::kFile, 10, CountSource::kHeader},
    {"/C /O: a new file of the same version", {"/C", "/Onew.dbf"}, 0, facts_of(0xF5, true),
     Target::kNewFile, 0, 0xF5, VersionSource::kFile, 0xF5, VersionSource::kFile, 10,
     CountSource::kHeader},
    {"/4 makes the new file dBASE IV with its memo version", {"/C", "/Onew.dbf", "/4"}, 0,
     facts_of(0x83, true), Target::kNewFile, 0, 0x83, VersionSource::kFile, 0x8B,
     VersionSource::kSwitch, 10, CountSource::kHeader},
    {"/3 wins over /4, /7 and /2", {"/C", "/Onew.dbf", "/2", "/7", "/4", "/3"}, 0,
     facts_of(0x03, false), Target::kNewFile, 0, 0x03, VersionSource::kFile, 0x03,
     VersionSource::kSwitch, 10, CountSource::kHeader},
    {"/2 in place changes nothing of the version", {"/C", "/2"}, 0, facts_of(0x03, false),
     Target::kInPlace, 0, 0x03, VersionSource::kFile, 0x03, VersionSource::kFile, 10,
     CountSource::kHeader},
    {"/V4 with memo fields reads dBASE IV memo", {"/V4"}, 0, facts_of(0x03, true),
     Target::kNone, 3, 0x8B, VersionSource::kSwitch, 0x8B, VersionSource::kSwitch, 10,
     CountSource::kHeader},
    {"/V4 without memo fields keeps the layout's version", {"/V4"}, 0, facts_of(0x03, false),
     Target::kNone, 3, 0x03, VersionSource::kSwitch, 0x03, VersionSource::kSwitch, 10,
     CountSource::kHeader},
    {"/V2 with memo fields reads dBASE III memo", {"/V2"}, 0, facts_of(0x02, true),
     Target::kNone, 2, 0x83, VersionSource::kSwitch, 0x83, VersionSource::kSwitch, 10,
     CountSource::kHeader},
    {"/V7 reads FoxPro memo", {"/V7"}, 0, facts_of(0x03, true), Target::kNone, 3, 0xF5,
     VersionSource::kSwitch, 0xF5, VersionSource::kSwitch, 10, CountSource::kHeader},
    // A twin lends its own version; its count is not the table's.
    {"dBASE IV twin stays dBASE IV", {"/Htwin.dbf", "/C"}, 0x8B, facts_of(0x8B, true, 3),
     Target::kInPlace, 0x8B, 0x8B, VersionSource::kTwin, 0x8B, VersionSource::kTwin, 10,
     CountSource::kWorkedOut},
    {"FoxPro twin stays FoxPro into a new file", {"/Htwin.dbf", "/C", "/Onew.dbf"}, 0xF5,
     facts_of(0xF5, true, 3), Target::kNewFile, 0xF5, 0xF5, VersionSource::kTwin, 0xF5,
     VersionSource::kTwin, 10, CountSource::kWorkedOut},
    {"Visual FoxPro twin stays", {"/Htwin.dbf", "/C"}, 0x30, facts_of(0x30, true, 3),
     Target::kInPlace, 0x30, 0x30, VersionSource::kTwin, 0x30, VersionSource::kTwin, 10,
     CountSource::kWorkedOut},
    {"twin keeping no memo file, with memo fields: dBASE III memo", {"/Htwin.dbf"}, 0x43,
     facts_of(0x43, true, 3), Target::kNone, 0x43, 0x83, VersionSource::kTwin, 0x83,
     VersionSource::kTwin, 10, CountSource::kWorkedOut},
    {"twin keeping no memo file, with /V4: dBASE IV memo", {"/V4", "/Htwin.dbf"}, 0x63,
     facts_of(0x63, true, 3), Target::kNone, 0x63, 0x8B, VersionSource::kSwitch, 0x8B,
     VersionSource::kSwitch, 10, CountSource::kWorkedOut},
    {"twin without memo fields keeps its version", {"/Htwin.dbf"}, 0x43, facts_of(0x43, false, 3),
     Target::kNone, 0x43, 0x43, VersionSource::kTwin, 0x43, VersionSource::kTwin, 10,
     CountSource::kWorkedOut},
    {"/V3 over a dBASE IV twin asks dBASE III", {"/V3", "/Htwin.dbf"}, 0x8B,
     facts_of(0x8B, true, 3), Target::kNone, 0x8B, 0x83, VersionSource::kSwitch, 0x83,
     VersionSource::kSwitch, 10, CountSource::kWorkedOut},
    // The count: /R x, /R? and what a worked-out count cannot give.
    {"/R sets the count", {"/R4"}, 0, facts_of(0x03, false), Target::kNone, 0, 0x03,
     VersionSource::kFile, 0x03, VersionSource::kFile, 4, CountSource::kSwitch},
    {"/R? works it out", {"/R?"}, 0, facts_of(0x03, false, 99), Target::kNone, 0, 0x03,
     VersionSource::kFile, 0x03, VersionSource::kFile, 10, CountSource::kWorkedOut},
    {"/R? wins over /R x", {"/R4", "/R?"}, 0, facts_of(0x03, false, 99), Target::kNone, 0, 0x03,
     VersionSource::kFile, 0x03, VersionSource::kFile, 10, CountSource::kWorkedOut},
    {"/R-1 asks nothing", {"/R-1"}, 0, facts_of(0x03, false, 6), Target::kNone, 0, 0x03,
     VersionSource::kFile, 0x03, VersionSource::kFile, 6, CountSource::kHeader},
    {"/F works out the header and its count", {"/F", "/R4"}, 0, facts_of(0x03, false, 6),
     Target::kNone, 0, 0x03, VersionSource::kFile, 0x03, VersionSource::kFile, 6,
     CountSource::kHeaderFix},
};

TEST(PlanRun, TargetVersionsAndCountFromTheRequestAndTheFacts) {
  for (const PlanCase& c : kPlanCases) {
    SCOPED_TRACE(c.label);
    const Request request = request_of(c.switches);
    // The twin's version is handed in as a run would have read it from the open twin; it is 0 in
    // the rows without /H.
    const OpenPlan open = plan_open(request, c.twin_version);
    EXPECT_EQ(open.target, c.target);
    // It needs no column of its own because it follows from the target: a run into a new file
    // opens the old table for reading, as a check run does.
    EXPECT_EQ(open.for_update, c.target == Target::kInPlace);
    EXPECT_EQ(open.layout, c.layout);
    const RunPlan plan = plan_run(request, open, c.facts);
    EXPECT_EQ(plan.target, c.target);
    EXPECT_EQ(plan.read.value, c.read);
    EXPECT_EQ(plan.read.source, c.read_source);
    EXPECT_EQ(plan.written.value, c.written);
    EXPECT_EQ(plan.written.source, c.written_source);
    EXPECT_EQ(plan.count.value, c.count);
    EXPECT_EQ(plan.count.source, c.count_source);
  }
}

// A count that cannot be worked out leaves /R x, else the header's, in force.
TEST(PlanRun, AWorkedOutCountThatCannotBeHadIsNoCount) {
  TableFacts shorter = facts_of(0x03, false, 6);
  // 50 bytes cannot hold the 97-byte header, so the whole-record count comes back negative and
  // count_of goes on to its next source.
  shorter.file_size = 50;  // shorter than its header
  const Request guessed = request_of({"/R?"});
  EXPECT_EQ(plan_run(guessed, plan_open(guessed, 0), shorter).count.value, 6);
  EXPECT_EQ(plan_run(guessed, plan_open(guessed, 0), shorter).count.source, CountSource::kHeader);
  // The request keeps both the number and the wish to work the count out, which is what lets 3
  // step in here instead of the header's 6.
  const Request both = request_of({"/R3", "/R?"});
  const RunPlan plan = plan_run(both, plan_open(both, 0), shorter);
  EXPECT_EQ(plan.count.value, 3);
  EXPECT_EQ(plan.count.source, CountSource::kSwitch);
  // The flag tells what was asked, not what came of it, so it stays set although the count is the
  // switch's.
  EXPECT_TRUE(plan.count.worked_out);
}

TEST(PlanRun, FirstRecordHeaderFixAndRecordCheck) {
  // /J0 is parsed to a start record of -1, which plan_run raises to 0. /D and /F are given
  // together because either one makes the run look for zero records, while reporting them hangs on
  // /D and marking them on /F.
  const Request request = request_of({"/J0", "/F", "/R7", "/X", "/D"});
  const RunPlan plan = plan_run(request, plan_open(request, 0), facts_of(0x03, false));
  EXPECT_EQ(plan.first_record, 0);
  EXPECT_TRUE(plan.header_fix.active);
  EXPECT_EQ(plan.header_fix.given_count, std::optional<int64_t>(7));
  EXPECT_FALSE(plan.header_fix.twin);
  EXPECT_TRUE(plan.record_check.high_bytes);
  EXPECT_TRUE(plan.record_check.find_zero_records);
  EXPECT_TRUE(plan.record_check.report_zero_records);
  EXPECT_TRUE(plan.record_check.mark_zero_deleted);
  // No /C is given: /F or /D is enough to have the header judged.
  EXPECT_TRUE(plan.judge);

  // Records are counted from 1 on the command line and from 0 in the plan, so 250 becomes 249.
  // Without /C, /F or /D the header is not judged and zero records are not looked for.
  const Request jump = request_of({"/J250"});
  const RunPlan later = plan_run(jump, plan_open(jump, 0), facts_of(0x03, false));
  EXPECT_EQ(later.first_record, 249);
  EXPECT_FALSE(later.judge);
  EXPECT_FALSE(later.record_check.find_zero_records);
}

// /S splits only a new table: parts below 2 GiB, or of the size given.
TEST(PlanRun, PartsOnlyOfANewTable) {
  // The first three rows make a new table and take the limit from /S. The fourth makes one without
  // /S, and the last three give /S without a new table: in place, /O without /C, and /S alone. The
  // limit stays 0 in those four.
  const struct {
    std::vector<std::string> switches;
    int64_t part_limit;
  } cases[] = {
      {{"/C", "/Onew.dbf", "/S"}, (int64_t{1} << 31) - 1},
      {{"/C", "/Onew.dbf", "/S1G"}, int64_t{1} << 30},
      {{"/C", "/Onew.dbf", "/S5000"}, 5000},
      {{"/C", "/Onew.dbf"}, 0},
      {{"/C", "/S1G"}, 0},
      {{"/Onew.dbf", "/S1G"}, 0},
      {{"/S"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches.back());
    const Request request = request_of(c.switches);
    EXPECT_EQ(plan_run(request, plan_open(request, 0), facts_of(0x03, false)).part_limit,
              c.part_limit);
  }
  // The default of 2147483647 bytes is already in the request: the parser stores a bare /S as size
  // 0 and make_request puts in the limit, so plan_run just copies it. Without /S there is no value
  // at all, which is not the same as 0.
  EXPECT_EQ(request_of({"/S"}).split_size, std::optional<int64_t>((int64_t{1} << 31) - 1));
  EXPECT_EQ(request_of({"/S2K"}).split_size, std::optional<int64_t>(2048));
  EXPECT_FALSE(request_of({"/C"}).split_size.has_value());
}

// A twin or /F lets a damaged header through the open; nothing else does.
TEST(PlanOpen, DamagedHeaderAllowedOnlyWithATwinOrTheHeaderFix) {
  EXPECT_FALSE(plan_open(request_of({"/C"}), 0).damaged_header_allowed);
  EXPECT_TRUE(plan_open(request_of({"/F"}), 0).damaged_header_allowed);
  EXPECT_TRUE(plan_open(request_of({"/Htwin.dbf"}), 0x03).damaged_header_allowed);
  // The twin's version wins over the switch as the layout. The switch still counts later, when
  // read_version picks the memo version.
  EXPECT_EQ(plan_open(request_of({"/V2", "/Htwin.dbf"}), 0x03).layout, 0x03);
  EXPECT_EQ(plan_open(request_of({"/V2"}), 0).layout, 2);
}

// The facts go straight to plan_memo, which looks at the plan's target and not at its version. The
// action therefore does not depend on `version`, and a row has to keep it in step with the memo
// kind by hand, such as 0x83 with dbt3.
struct MemoCase {
  const char* label;
  std::vector<std::string> switches;
  uint8_t version;
  MemoFacts facts;
  MemoAction action;
};

// The plain case: pointer fields present, the new name free, the fields in place, nothing lost and
// no refusal. Without pointer fields plan_memo would return kNone before it reached the other
// rules.
MemoFacts memo_facts(MemoKind kind, bool found) {
  MemoFacts f;
  f.pointer_fields = true;
  f.kind = kind;
  f.memo_found = found;
  return f;
}

// Works on its own copy, so a row can state the one fact in which it differs from the plain case.
// `change` is a bare function pointer: a lambda that captures something does not convert to it.
MemoFacts with(MemoFacts f, void (*change)(MemoFacts&)) {
  change(f);
  return f;
}

// Changing one fact at a time ties the outcome to that fact. A lost memo file is created when none
// was found and the lost kind equals the kind read: dbt3 for dbt3 gives kCreateLost, fpt for dbt3
// gives kNone. The refusal text "no" stands for any reason, as plan_memo tests it for null and
// passes it on.
const MemoCase kMemoCases[] = {
    {"check run: no pass", {}, 0x83, memo_facts(MemoKind::dbt3, true), MemoAction::kNone},
    {"in place", {"/C"}, 0x83, memo_facts(MemoKind::dbt3, true), MemoAction::kRepairInPlace},
    {"into a new pair", {"/C", "/Onew.dbf"}, 0x8B, memo_facts(MemoKind::dbt4, true),
     MemoAction::kRepairIntoNew},
    {"no pointer fields", {"/C"}, 0x83,
     with(memo_facts(MemoKind::dbt3, true), [](MemoFacts& f) { f.pointer_fields = false; }),
     MemoAction::kNone},
    {"no memo file beside", {"/C"}, 0x83, memo_facts(MemoKind::dbt3, false), MemoAction::kNone},
    {"dBASE 7 in place: left alone", {"/C"}, 0x83,
     with(memo_facts(MemoKind::dbt3, true), [](MemoFacts& f) { f.file_is_dbase7 = true; }),
     MemoAction::kNone},
    {"dBASE 7 into a new file: refused", {"/C", "/Onew.dbf"}, 0x83,
     with(memo_facts(MemoKind::dbt3, true), [](MemoFacts& f) { f.file_is_dbase7 = true; }),
     MemoAction::kRefuse},
    {"a conversion the new table cannot carry", {"/C", "/Onew.dbf", "/2"}, 0x83,
     with(memo_facts(MemoKind::dbt3, true), [](MemoFacts& f) { f.conversion_refusal = "no"; }),
     MemoAction::kRefuse},
    {"the new memo file's name is taken", {"/C", "/Onew.dbf"}, 0x83,
     with(memo_facts(MemoKind::dbt3, true), [](MemoFacts& f) { f.new_name_taken = true; }),
     MemoAction::kNameTaken},
    {"fields not placed, in place: left alone", {"/C"}, 0x83,
     with(memo_facts(MemoKind::dbt3, true), [](MemoFacts& f) { f.fields_placed = false; }),
     MemoAction::kNone},
    {"fields not placed, into a new file: refused", {"/C", "/Onew.dbf"}, 0x83,
     with(memo_facts(MemoKind::dbt3, true), [](MemoFacts& f) { f.fields_placed = false; }),
     MemoAction::kRefuse},
    {"a lost memo file of the kind: created", {"/C", "/F"}, 0x83,
     with(memo_facts(MemoKind::dbt3, false), [](MemoFacts& f) { f.lost = MemoKind::dbt3; }),
     MemoAction::kCreateLost},
    {"a lost memo file of another kind: nothing", {"/C", "/F"}, 0x83,
     with(memo_facts(MemoKind::dbt3, false), [](MemoFacts& f) { f.lost = MemoKind::fpt; }),
     MemoAction::kNone},
};

// The table facts have memo fields in every row; whether the pointer fields can be used is a
// separate fact of the memo case.
TEST(PlanMemo, WhatBecomesOfTheMemoFile) {
  for (const MemoCase& c : kMemoCases) {
    SCOPED_TRACE(c.label);
    const Request request = request_of(c.switches);
    const RunPlan plan = plan_run(request, plan_open(request, 0), facts_of(c.version, true));
    const MemoPlan memo = plan_memo(plan, c.facts);
    EXPECT_EQ(memo.action, c.action);
    // A reason must come with a refusal and with no other action. A taken name stops the run too,
    // but carries no text.
    EXPECT_EQ(memo.refusal != nullptr, c.action == MemoAction::kRefuse);
  }
}

// The kind read is the read version's; a new table of a version that keeps
// none takes the written version's.
TEST(PlanMemo, KindFromTheReadOrTheWrittenVersion) {
  const Request in_place = request_of({"/C"});
  EXPECT_EQ(planned_memo_kind(plan_run(in_place, plan_open(in_place, 0), facts_of(0xF5, true))),
            MemoKind::fpt);
  // 0x03 keeps no memo file, so the kind comes from the version written, which /4 makes 0x8B for a
  // table with memo fields.
  const Request converted = request_of({"/C", "/Onew.dbf", "/4"});
  EXPECT_EQ(
      planned_memo_kind(plan_run(converted, plan_open(converted, 0), facts_of(0x03, true))),
      MemoKind::dbt4);
  // The same 0x03 in place has no new table to ask, so the kind stays none even though the table
  // has memo fields.
  EXPECT_EQ(planned_memo_kind(plan_run(in_place, plan_open(in_place, 0), facts_of(0x03, true))),
            MemoKind::none);
}

// The memo plan handed in asks for a repair, and its action must not survive: the result starts
// from kNone and takes over the kind alone.
TEST(PlanMemo, AnUnusableHeaderIsRefusedOnlyForANewTable) {
  const Request in_place = request_of({"/C"});
  const RunPlan kept = plan_run(in_place, plan_open(in_place, 0), facts_of(0x83, true));
  EXPECT_EQ(plan_unusable_memo(kept, {MemoAction::kRepairInPlace, MemoKind::dbt3, nullptr}).action,
            MemoAction::kNone);
  const Request into_new = request_of({"/C", "/Onew.dbf"});
  const RunPlan carried = plan_run(into_new, plan_open(into_new, 0), facts_of(0x83, true));
  EXPECT_EQ(
      plan_unusable_memo(carried, {MemoAction::kRepairIntoNew, MemoKind::dbt3, nullptr}).action,
      MemoAction::kRefuse);
}

// The request holds what was asked, as asked: /O without /C, the twin's name,
// and the count number beside /R?.
TEST(MakeRequest, HoldsWhatWasAskedUnchanged) {
  // /V4 fills two fields, a layout of 3 and a memo generation of 4, and /J3 is held as 2, counted
  // from 0. /O stays in the request without /C; it is plan_open that turns this pair into no
  // target.
  const Request r = request_of({"/Onew.dbf", "/Htwin.dbf", "/R12", "/R?", "/J3", "/V4", "/X"});
  EXPECT_EQ(r.table, "t.dbf");
  EXPECT_EQ(r.output, std::optional<std::string>("new.dbf"));
  EXPECT_EQ(r.twin, std::optional<std::string>("twin.dbf"));
  EXPECT_EQ(r.count, CountAsked::kWorkedOut);
  EXPECT_EQ(r.count_number, std::optional<int64_t>(12));
  EXPECT_EQ(r.start_record, 2);
  EXPECT_EQ(r.read_layout, 3);
  EXPECT_EQ(r.read_memo_generation, 4);
  EXPECT_TRUE(r.high_bytes);
  EXPECT_FALSE(r.clean);
  // With no switches the optional fields must be empty and not zero, because count_of takes a
  // count number that is present as given. A write generation of 0 leaves the written version
  // equal to the one read.
  const Request none = request_of({});
  EXPECT_FALSE(none.output.has_value());
  EXPECT_EQ(none.count, CountAsked::kHeader);
  EXPECT_FALSE(none.count_number.has_value());
  EXPECT_EQ(none.write_generation, 0);
}

}  // namespace
