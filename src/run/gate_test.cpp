/*
 * Judges hand-built facts of a dBASE table and checks the gate's verdicts, its messages and the
 * repair hints that rest on it. A verdict case starts from one healthy table, changes a few facts,
 * and sends switch strings through the option parser, plan_open and plan_run before gate_judge
 * sees the plan. Plan and gate draw on the same GateFacts, so a changed size or length reaches
 * both. The hint tests give such facts to safe_repair and safe_repair_into_new, and check which
 * requests a repair stands for. The facts are built anew for each case, so cases do not depend on
 * their order.
 */
#include "run/gate.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "run/options.h"
#include "run/request.h"
#include "support/errors.h"

namespace {

// Turns switches as typed into a Request by way of the option parser, so that a case exercises the
// parsing too. The strings are taken by value because the parser wants writable char pointers;
// they live until the request is made.
Request request_of(std::vector<std::string> switches) {
  std::vector<char*> args;
  // The loop must bind by reference: a copy would die at the end of each turn and leave its
  // pointer dangling. The strings are not moved or resized afterwards, so the pointers hold
  // through the parse.
  for (std::string& s : switches) args.push_back(s.data());
  SwitchValues values;
  // The tests count on -1 for every switch list they use. EXPECT, not ASSERT, because a fatal
  // assertion returns without a value and would not compile in a function that returns a Request.
  EXPECT_EQ(parse_options(option_table, static_cast<int16_t>(args.size()), args.data(), values), -1);
  return make_request("t.dbf", values);
}

// A healthy dBASE III table: 4 fields of 10 bytes after a 161-byte header,
// 10 records of 41 bytes, the end-of-file byte after them.
GateFacts healthy() {
  // The numbers hang together and must be changed together: 32 + 4 * 32 = 160 bytes of header and
  // descriptors, one terminator byte makes 161, and a record is 1 flag byte + 4 * 10 = 41. A case
  // that alters one of them shows the gate a contradiction, which is how most refusals below are
  // brought about.
  GateFacts f;
  GateTable& t = f.table;
  t.name = "t.dbf";
  t.file_version = 0x03;
  t.header_length = 161;
  t.record_length = 41;
  // 161 + 410 + 1 = 572 bytes. Ten records fit; an eleventh would end at byte 612, which is why a
  // header count of 11 is enough to be beyond the file.
  t.file_size = 161 + 10 * 41 + 1;
  t.field_count = 4;
  t.longest_field = 10;
  t.field_record_length = 41;
  t.long_field_record_length = 41;
  GateHeader& h = f.header;
  // The geometry repeats numbers already set in the table facts, as the gate is given both. A case
  // changes just the side it is about: the short header lowers the table's header_length and
  // leaves the stated 161 here.
  h.geometry.judged = true;
  h.geometry.version = 0x03;
  h.geometry.stated_header_length = 161;
  h.geometry.stated_record_length = 41;
  h.geometry.stated_record_count = 10;
  h.geometry.descriptors_end = 160;
  h.geometry.field_count = 4;
  h.geometry.terminator = 0x0D;
  h.geometry.field_record_length = 41;
  h.geometry.records_start = 161;
  h.geometry.record_length = 41;
  h.geometry.consistent = true;  // the header's own numbers explain the file
  // One byte short of the header's end, where the terminator stands. Cases that shorten the header
  // or drop fields leave this at 160, and so make the descriptors stick out.
  h.last_descriptor_end = 160;
  // Zero says the records were counted and none was found; -1 would say they were not counted.
  h.records_beyond_count = 0;
  return f;
}

// Derives the planner's facts from the gate's, so that the two cannot drift apart. The count is a
// parameter of its own: the geometry's stated count stays 10 whatever a case passes here.
TableFacts table_facts_of(const GateFacts& g, int64_t header_count = 10) {
  TableFacts f;
  // Taken from the geometry, not from the table's file_version. A case that sets file_version
  // alone therefore describes a table opened as another version than its file states; one that
  // means a plain version byte sets both.
  f.version = g.header.geometry.version;  // the version the table is opened with
  f.memo_fields = g.memo.facts.pointer_fields;
  f.file_size = g.table.file_size;
  f.header_length = g.table.header_length;
  f.record_length = g.table.record_length;
  f.header_count = header_count;
  f.ends_with_eof = true;
  return f;
}

// Runs the steps in the order they need: the request gives the open plan, both with the table's
// facts give the run plan, and the gate judges that plan over the very facts it was made from.
GateVerdict judge(const std::vector<std::string>& switches, const GateFacts& facts,
                  int64_t header_count = 10) {
  const Request request = request_of(switches);
  const OpenPlan open = plan_open(request, 0);
  return gate_judge(plan_run(request, open, table_facts_of(facts, header_count)), facts);
}

// One row of the verdict table. The header's count stands beside the damage because it is not part
// of GateFacts: it reaches the gate through the plan.
struct GateCase {
  const char* label;
  std::vector<std::string> switches;
  // Applied to a fresh copy of the healthy facts, so it states just what differs. An empty body
  // means that the switches or the count alone decide the case.
  std::function<void(GateFacts&)> damage;
  int64_t header_count;
  const char* code;  // "" for a pass
  // Stays kNone for a pass, and also for a refusal that has no repair to name or whose message
  // says the way on itself.
  Repair way_on;
};

// Many rows come in pairs that differ in one switch or one fact, a refusal beside a pass, to pin
// down where a rule stops. When a rule changes, look at both rows. Labels become test names, so
// they must stay distinct after punctuation is replaced.
const GateCase kGateCases[] = {
    {"a check run passes", {}, [](GateFacts&) {}, 10, "", Repair::kNone},
    {"in place passes", {"/C"}, [](GateFacts&) {}, 10, "", Repair::kNone},
    {"a new table passes", {"/C", "/Onew.dbf"}, [](GateFacts&) {}, 10, "", Repair::kNone},
    {"/P with /F passes", {"/F", "/P", "/C"}, [](GateFacts&) {}, 10, "", Repair::kNone},
    {"/P with a dry run of /F passes", {"/F", "/P"}, [](GateFacts&) {}, 10, "", Repair::kNone},
    {"/P without /F, even a check run", {"/P", "/D"}, [](GateFacts&) {}, 10,
     "gate.clear_index.without_fix", Repair::kNone},
    {"/P without /F in place", {"/P", "/C"}, [](GateFacts&) {}, 10,
     "gate.clear_index.without_fix", Repair::kNone},
    {"records of no length counted: even a check run", {},
     [](GateFacts& f) { f.table.record_length = 0; }, 10, "gate.record_length.zero",
     Repair::kTwin},
    {"/R with no number", {"/Rabc", "/C"}, [](GateFacts& f) { f.count_not_a_number = true; }, 10,
     "gate.count.not_a_number", Repair::kRecount},
    {"/R with no number, check run", {"/Rabc"}, [](GateFacts& f) { f.count_not_a_number = true; },
     10, "", Repair::kNone},
    {"/J with no number", {"/Jabc", "/C"}, [](GateFacts& f) { f.start_not_a_number = true; }, 10,
     "gate.start.not_a_number", Repair::kNone},
    {"/V with more after its digit", {"/V33", "/C"},
     [](GateFacts& f) { f.read_layout_unclear = true; }, 10, "gate.version.unclear_switch",
     Repair::kNone},
    {"records elsewhere", {"/C"},
     [](GateFacts& f) { f.header.geometry.misplaced = Misplacement::kRecordsElsewhere; }, 10,
     "gate.records.elsewhere", Repair::kHeaderFixOrTwin},
    {"records elsewhere, /F works it out", {"/F", "/C"},
     [](GateFacts& f) { f.header.geometry.misplaced = Misplacement::kRecordsElsewhere; }, 10, "",
     Repair::kNone},
    {"descriptors overwritten, in place", {"/C"},
     [](GateFacts& f) { f.header.overwritten_descriptors = 2; }, 10, "gate.descriptors.damaged",
     Repair::kHeaderFixOrTwin},
    {"descriptors overwritten, new table", {"/C", "/Onew.dbf"},
     [](GateFacts& f) {
       // The two facts after this one say that the descriptors are refused as damaged. With them
       // the way on narrows to a twin, where the in-place row above, without them, still offers
       // the header fix.
       f.header.overwritten_descriptors = 1;
       f.header.geometry.damaged_descriptors = true;
       f.header.geometry.refusal = DbfRefusal::kDamagedDescriptors;
     },
     10, "gate.descriptors.damaged", Repair::kTwin},
    {"descriptors overwritten, a twin settles the layout", {"/Htwin.dbf", "/C"},
     [](GateFacts& f) { f.header.overwritten_descriptors = 1; }, 10, "", Repair::kNone},
    {"descriptors overwritten, a check run reads only", {},
     [](GateFacts& f) { f.header.overwritten_descriptors = 1; }, 10, "", Repair::kNone},
    {"terminator over descriptors", {"/C"},
     [](GateFacts& f) {
       // With two fields the terminator's place is 32 + 2 * 32 = 96, while the last descriptor
       // still ends at 160: writing it would cut off two descriptors. The fields then cover 1 + 2
       // * 10 = 21 bytes.
       f.table.field_count = 2;
       f.table.field_record_length = 21;
     },
     10, "gate.terminator.over_descriptors", Repair::kTwin},
    {"memo file named as the table", {"/C"}, [](GateFacts& f) { f.table.named_memo_file = true; },
     10, "gate.memo_file_named", Repair::kNone},
    {"encrypted", {"/C"}, [](GateFacts& f) { f.table.encrypted = true; }, 10, "gate.encrypted",
     Repair::kNone},
    {"header too short for its fields", {"/C"},
     [](GateFacts& f) { f.table.header_length = 129; }, 10, "gate.header.too_short",
     Repair::kCleanIntoNew},
    {"count beyond the file", {"/C"}, [](GateFacts&) {}, 11, "gate.count.beyond_file",
     Repair::kRecount},
    {"count beyond the file, /R? counts", {"/R?", "/C"}, [](GateFacts&) {}, 11, "",
     Repair::kNone},
    {"/R? past the end-of-file byte, no records after it", {"/R?", "/C"},
     [](GateFacts& f) {
       // By size alone, 4668 - 161 bytes would make 109 records and 38 bytes over, though the span
       // places 10 before the end-of-file byte. Nothing marks the 4096 bytes as records, so a
       // count worked out from the size is refused.
       f.table.file_size += 4096;
       f.header.span.record_count = 10;
       f.header.span.eof_offset = 161 + 10 * 41;
       f.header.span.bytes_after_eof = 4096;
     },
     10, "gate.count.past_end_of_file", Repair::kNone},
    {"/R? past the end-of-file byte into a second table", {"/R?", "/C", "/Onew.dbf"},
     [](GateFacts& f) {
       f.table.file_size += 500;
       f.header.span.record_count = 10;
       f.header.span.eof_offset = 161 + 10 * 41;
       f.header.span.bytes_after_eof = 500;
       // A second table starts at byte 572, right behind the end-of-file byte at 571. This offset
       // is what sets the row apart from the one above and turns the refusal into one with a way
       // on, the header fix into a new table.
       f.header.span.joined_offset = 161 + 10 * 41 + 1;
     },
     10, "gate.count.second_table", Repair::kHeaderFixIntoNew},
    {"/R? past the end-of-file byte, records after it", {"/R?", "/C"},
     [](GateFacts& f) {
       // Four records of 41 bytes follow the end-of-file byte. With records_after_eof set, the
       // same /R? that is refused over unexplained bytes passes.
       f.table.file_size += 4 * 41;
       f.header.span.record_count = 10;
       f.header.span.eof_offset = 161 + 10 * 41;
       f.header.span.bytes_after_eof = 4 * 41;
       f.header.span.records_after_eof = true;
     },
     10, "", Repair::kNone},
    {"the header's count past the end-of-file byte is no count from the size", {"/C"},
     [](GateFacts& f) {
       // The same facts as the refused /R? row, without the switch. The count is then the header's
       // 10, which ends before the end-of-file byte, so what follows does not matter.
       f.table.file_size += 4096;
       f.header.span.record_count = 10;
       f.header.span.eof_offset = 161 + 10 * 41;
       f.header.span.bytes_after_eof = 4096;
     },
     10, "", Repair::kNone},
    {"field of length 0, new table", {"/C", "/Onew.dbf"},
     [](GateFacts& f) { f.table.zero_length_field = true; }, 10, "gate.layout.zero_length",
     Repair::kTwin},
    {"field of length 0, in place keeps the bytes", {"/C"},
     [](GateFacts& f) { f.table.zero_length_field = true; }, 10, "", Repair::kNone},
    {"fields shorter than the records, new table", {"/C", "/Onew.dbf"},
     [](GateFacts& f) {
       // Both lengths must fall short of the 41-byte record: 30 leaves 11 bytes per record that no
       // field covers and a new table would drop. The next row lowers only the plain length and
       // passes, since the long-character reading still covers the record.
       f.table.field_record_length = 30;
       f.table.long_field_record_length = 30;
     },
     10, "gate.layout.short", Repair::kTwin},
    {"long character fields cover the record", {"/C", "/Onew.dbf"},
     [](GateFacts& f) { f.table.field_record_length = 30; }, 10, "", Repair::kNone},
    {"binary fields the descriptors do not place, in place", {"/C"},
     [](GateFacts& f) {
       // The fields add up to 41 bytes but the record has 37, so their places are unsure. That is
       // refused only together with binary_fields; the row with the same lengths and no binary
       // fields passes.
       f.table.record_length = 37;
       f.table.binary_fields = true;
     },
     10, "gate.layout.binary_unplaced", Repair::kTwin},
    {"binary fields the descriptors do not place, /F", {"/F", "/C"},
     [](GateFacts& f) {
       f.table.record_length = 37;
       f.table.binary_fields = true;
     },
     10, "gate.layout.binary_unplaced", Repair::kTwin},
    {"fields all text, their places unsure: every byte judged as ever", {"/C"},
     [](GateFacts& f) { f.table.record_length = 37; }, 10, "", Repair::kNone},
    {"a twin whose header the file does not bear out", {"/Htwin.dbf", "/C"},
     [](GateFacts& f) {
       // Of 10 deletion flags looked at under the twin's header only 2 are good. The verdict needs
       // /H as well: the row after this one has the same misfit without the switch and passes.
       f.header.twin_fit.fits = false;
       f.header.twin_fit.flags_seen = 10;
       f.header.twin_fit.flags_good = 2;
     },
     10, "gate.twin.unborne", Repair::kTwin},
    {"a twin's fit matters only with the twin", {"/C"},
     [](GateFacts& f) { f.header.twin_fit.fits = false; }, 10, "", Repair::kNone},
    {"binary fields placed by a twin", {"/Htwin.dbf", "/C"},
     [](GateFacts& f) {
       // The same facts are refused above with /C and with /F /C. Here /H supplies the layout, so
       // the fields' own sum no longer has to place the binary bytes.
       f.table.record_length = 37;
       f.table.binary_fields = true;
     },
     10, "", Repair::kNone},
    {"records beyond the header's count, new table", {"/C", "/Onew.dbf"},
     [](GateFacts& f) { f.header.records_beyond_count = 2; }, 8, "gate.count.records_beyond",
     Repair::kRecount},
    {"records beyond the count, left out knowingly", {"/R8", "/C", "/Onew.dbf"},
     [](GateFacts& f) { f.header.records_beyond_count = 2; }, 8, "", Repair::kNone},
    {"records beyond the count stay in place", {"/C"},
     [](GateFacts& f) { f.header.records_beyond_count = 2; }, 8, "", Repair::kNone},
    // Past 2 GiB a table grows as any other; only a count no header holds stops it.
    {"/F grows the table past 2 GiB", {"/F", "/C"},
     [](GateFacts& f) {
       // The largest signed 32-bit value; the one byte /F adds takes the file to 2147483648,
       // exactly 2 GiB. One-byte records, no fields and a count of 0 keep the other rules out of
       // the way.
       f.table.file_size = INT64_C(2147483647);
       f.table.record_length = 1;
       f.table.field_count = 0;
       f.table.field_record_length = 1;
       f.table.long_field_record_length = 1;
       // Must go to 0 with the fields: left at 160, the terminator of a table without fields would
       // land on the first descriptor and the case would be refused for that instead.
       f.header.last_descriptor_end = 0;
       f.table.header_fix_growth = 1;
     },
     0, "", Repair::kNone},
    {"a count beyond a header's 32 bits", {"/C", "/Onew.dbf"},
     [](GateFacts& f) { f.table.file_size = 161 + INT64_C(4294967296) * 41 + 1; },
     INT64_C(4294967296), "gate.count.beyond_32_bits", Repair::kNone},
    // /S: parts of 3 records of 41 bytes after a header of 161 bytes.
    {"/S without a new table has no effect", {"/S"}, [](GateFacts&) {}, 10, "", Repair::kNone},
    {"/S in place has no effect", {"/C", "/S1K"}, [](GateFacts&) {}, 10, "", Repair::kNone},
    {"/S into parts passes", {"/C", "/Onew.dbf", "/S285"},
     [](GateFacts& f) { f.parts = {161, 41, 3, 0, ""}; }, 10, "", Repair::kNone},
    {"/S below a header and a record", {"/C", "/Onew.dbf", "/S202"},
     [](GateFacts& f) { f.parts = {161, 41, 0, 0, ""}; }, 10, "gate.split.too_small",
     Repair::kNone},
    {"/S below a memo file's header", {"/C", "/Onew.dbf", "/S285"},
     [](GateFacts& f) { f.parts = {161, 41, 3, 512, ""}; }, 10, "gate.split.memo_header",
     Repair::kNone},
    {"/S into too many parts", {"/C", "/Onew.dbf", "/S285"},
     [](GateFacts& f) {
       // /S285 is 161 + 3 * 41 + 1, three records to a part. 193 records then need 65 parts, one
       // more than kGateMaxParts.
       f.parts = {161, 41, 3, 0, ""};
       // The file grows along with the count; otherwise 193 records would be beyond its end and
       // that refusal could come in place of the one meant.
       f.table.file_size = 161 + 193 * 41 + 1;
     },
     193, "gate.split.too_many", Repair::kNone},
    {"/S into the most parts", {"/C", "/Onew.dbf", "/S285"},
     [](GateFacts& f) {
       // 192 / 3 = 64 parts exactly, so the limit itself is still allowed.
       f.parts = {161, 41, 3, 0, ""};
       f.table.file_size = 161 + 192 * 41 + 1;
     },
     192, "", Repair::kNone},
    {"/S with a part's name taken", {"/C", "/Onew.dbf", "/S285"},
     [](GateFacts& f) { f.parts = {161, 41, 3, 0, "new-2.dbf"}; }, 10, "gate.split.name_taken",
     Repair::kNone},
    {"parts count beyond a header's 32 bits", {"/C", "/Onew.dbf", "/S8G"},
     [](GateFacts& f) {
       // 8 GiB less a 161-byte header and an end-of-file byte holds 209510595 records of 41 bytes.
       // The total of 4294967296 is one more than 32 bits can count, but it spreads over 21 parts,
       // and each part's header counts only its own.
       f.parts = {161, 41, 209510595, 0, ""};
       f.table.file_size = 161 + INT64_C(4294967296) * 41 + 1;
     },
     INT64_C(4294967296), "", Repair::kNone},
    {"dBASE II parts count their own records", {"/C", "/Onew.dbf", "/2", "/S"},
     [](GateFacts& f) {
       // A dBASE II header is 521 bytes long and counts records in 16 bits. 70000 records become
       // one part of 65535 and one of 4465, so neither count overflows.
       f.parts = {521, 41, 65535, 0, ""};
       f.table.file_size = 161 + 70000 * 41 + 1;
     },
     70000, "", Repair::kNone},
    {"a count beyond 32 bits from a later record", {"/C", "/Onew.dbf", "/J2"},
     [](GateFacts& f) { f.table.file_size = 161 + INT64_C(4294967296) * 41 + 1; },
     INT64_C(4294967296), "", Repair::kNone},
    {"version changed unasked", {"/C"}, [](GateFacts& f) { f.table.file_version = 0x83; }, 10,
     "gate.version.unasked", Repair::kNone},
    {"a version whose memo file is not the one beside", {"/V3", "/C"},
     [](GateFacts& f) {
       // The file's own version and the one it is opened with are set alike, so that the verdict
       // comes from what /V3 asks against the memo file's content, not from a version changed
       // unasked.
       f.table.file_version = 0xF5;
       f.header.geometry.version = 0xF5;
       f.memo.facts.pointer_fields = true;
       f.memo.content_kind = MemoKind::fpt;
     },
     10, "gate.version.memo_kind", Repair::kNone},
    {"a dBASE IV version over a dBASE III memo file", {"/V4", "/C"},
     [](GateFacts& f) {
       f.table.file_version = 0x83;
       f.header.geometry.version = 0x83;
       f.memo.facts.pointer_fields = true;
       f.memo.content_kind = MemoKind::dbt3;
     },
     10, "gate.version.memo_kind", Repair::kNone},
    {"a memo file read in a layout it does not have, in place", {"/C"},
     [](GateFacts& f) {
       // facts.kind is the layout the version 0x8B calls for, content_kind what the memo file's
       // blocks show. Writing in place would use the first on a file built as the second, so the
       // two disagreeing is refused.
       f.table.file_version = 0x8B;
       f.header.geometry.version = 0x8B;
       f.memo.facts.pointer_fields = true;
       f.memo.facts.memo_found = true;
       f.memo.facts.kind = MemoKind::dbt4;
       f.memo.content_kind = MemoKind::dbt3;
       f.memo.content_from_a_memo = true;
       f.memo.content_file = "t.dbt";
     },
     10, "gate.memo.kind", Repair::kHeaderFix},
    {"a new pair without the memo file of the version's kind", {"/C", "/Onew.dbf"},
     [](GateFacts& f) {
       // memo_found is not set: the file of the version's kind was not found, and t.dbt beside the
       // table is of another kind. A new pair would have to carry memos it cannot read.
       f.table.file_version = 0xF5;
       f.header.geometry.version = 0xF5;
       f.memo.facts.pointer_fields = true;
       f.memo.facts.kind = MemoKind::fpt;
       f.memo.content_kind = MemoKind::dbt3;
       f.memo.content_from_a_memo = true;
       f.memo.content_file = "t.dbt";
     },
     10, "gate.memo.kind", Repair::kHeaderFix},
    {"in place, no memo file of the version's kind: the pointers stay", {"/C"},
     [](GateFacts& f) {
       // The same facts as the row above, but without /O. No memo has to be carried over, so the
       // pointers stay as they are and the run passes.
       f.table.file_version = 0xF5;
       f.header.geometry.version = 0xF5;
       f.memo.facts.pointer_fields = true;
       f.memo.facts.kind = MemoKind::fpt;
       f.memo.content_kind = MemoKind::dbt3;
       f.memo.content_from_a_memo = true;
       f.memo.content_file = "t.dbt";
     },
     10, "", Repair::kNone},
    {"a memo file of no memo yet says nothing of its layout", {"/C", "/Onew.dbf"},
     [](GateFacts& f) {
       // The kinds disagree here too, but content_from_a_memo is not set. Without a memo's block
       // to show the layout, the content kind is no evidence and must not stop the run.
       f.table.file_version = 0x83;
       f.header.geometry.version = 0x83;
       f.memo.facts.pointer_fields = true;
       f.memo.facts.memo_found = true;
       f.memo.facts.kind = MemoKind::dbt3;
       f.memo.content_kind = MemoKind::dbt4;
       f.memo.content_file = "t.dbt";
     },
     10, "", Repair::kNone},
    {"two memo files in two letter cases", {"/C"},
     [](GateFacts& f) {
       f.memo.facts.pointer_fields = true;
       f.memo.facts.memo_found = true;
       f.memo.beside = {"t.dbt", "t.DBT"};
     },
     10, "gate.memo.case_twins", Repair::kNone},
    {"memo file locked elsewhere", {"/C"},
     [](GateFacts& f) {
       f.memo.facts.pointer_fields = true;
       f.memo.facts.memo_found = true;
       f.memo.facts.kind = MemoKind::dbt3;
       f.memo.locked_by_other = "t.dbt";
     },
     10, "gate.memo.locked", Repair::kNone},
    {"record length neither the fields nor the file bear out", {"/C"},
     [](GateFacts& f) {
       // Fields of 41 bytes contradict a record length of 40, and the second fact takes away the
       // file's support for it. Both are needed: the next row keeps records_end_borne and passes.
       f.table.record_length = 40;
       f.table.records_end_borne = false;
     },
     10, "gate.record_length.untrusted", Repair::kHeaderFixOrTwin},
    {"record length the file bears out, the fields not", {"/C"},
     [](GateFacts& f) { f.table.record_length = 40; }, 10, "", Repair::kNone},
    {"/F's record length borne out by nothing", {"/F", "/C"},
     [](GateFacts& f) {
       // The facts of the untrusted record length again, now with /F. The code differs, and the
       // way on no longer offers the header fix, since that is the run being refused.
       f.table.record_length = 40;
       f.table.records_end_borne = false;
     },
     10, "gate.header_fix.record_length", Repair::kTwin},
    {"/F over a header that states no layout", {"/F", "/C"},
     [](GateFacts& f) {
       // Only the stated lengths go to 0; the table keeps the 161 and 41 it is read with. The row
       // after this one drops /C and passes, as a dry run writes nothing.
       f.header.geometry.stated_header_length = 0;
       f.header.geometry.stated_record_length = 0;
     },
     10, "gate.header_fix.no_layout", Repair::kTwin},
    {"/F dry run over a header that states no layout", {"/F"},
     [](GateFacts& f) {
       f.header.geometry.stated_header_length = 0;
       f.header.geometry.stated_record_length = 0;
     },
     10, "", Repair::kNone},
    {"/F changing the record length to one the file does not bear", {"/F", "/C"},
     [](GateFacts& f) { f.header.header_fix_length_unborne = true; }, 10,
     "gate.header_fix.length_unborne", Repair::kTwin},
    {"terminator where descriptors go on", {"/C"},
     [](GateFacts& f) { f.header.descriptor_after_terminator = true; }, 10,
     "gate.terminator.before_descriptors", Repair::kTwin},
    {"descriptors going on do not matter to a new table", {"/C", "/Onew.dbf"},
     [](GateFacts& f) { f.header.descriptor_after_terminator = true; }, 10, "", Repair::kNone},
    {"memo header unusable, new table", {"/C", "/Onew.dbf"},
     [](GateFacts& f) {
       // All four facts work together: the table has memo pointers and a memo file that a new
       // table would have to carry, and that file's header cannot be used. The way on is cleaning
       // in place.
       f.memo.facts.pointer_fields = true;
       f.memo.facts.memo_found = true;
       f.memo.facts.kind = MemoKind::dbt3;
       f.memo.header_usable = false;
     },
     10, "gate.memo.unusable", Repair::kClean},
};

class GateCases : public ::testing::TestWithParam<GateCase> {};

// Checks the verdict as a whole: code, way on, and that a message is there exactly when the plan
// is refused. A refusal without words, or a pass with leftover text, fails here even when the code
// is right.
TEST_P(GateCases, PassOrRefusal) {
  const GateCase& c = GetParam();
  GateFacts facts = healthy();
  c.damage(facts);
  const GateVerdict verdict = judge(c.switches, facts, c.header_count);
  EXPECT_EQ(verdict.code, c.code) << verdict.message;
  EXPECT_EQ(verdict.way_on, c.way_on);
  EXPECT_EQ(verdict.passes(), std::string(c.code).empty());
  EXPECT_EQ(verdict.message.empty(), verdict.passes());
}

INSTANTIATE_TEST_SUITE_P(Gate, GateCases, ::testing::ValuesIn(kGateCases),
                         [](const auto& p) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter's name and needs the names to be unique. "/P with /F
                           // passes" becomes "_P_with__F_passes", so two labels that differ in
                           // punctuation alone would clash.
                           std::string name;
                           for (const char ch : std::string(p.param.label)) {
                             // The cast matters for label characters outside ASCII: isalnum on a
                             // negative char is undefined.
                             name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
                           }
                           return name;
                         });

// The classic lines of refusals that were made elsewhere before keep their text.
TEST(Gate, KeepsTheClassicMessages) {
  GateFacts facts = healthy();
  // 129 bytes have room for three descriptors and a terminator (32 + 3 * 32 + 1), while the fourth
  // descriptor ends at 160.
  facts.table.header_length = 129;
  GateVerdict v = judge({"/C"}, facts);
  EXPECT_EQ(v.error, ERR_PARAM);
  EXPECT_EQ(v.message, "header too short for its fields (repair: /C with /O)");

  facts = healthy();
  v = judge({"/C"}, facts, 11);
  EXPECT_EQ(v.message, "record count beyond the file (repair: /R?)");

  facts = healthy();
  // Judged without switches: a record length of 0 is refused even for a check run. It is the one
  // refusal here that carries ERR_READ, as the header cannot be read rather than the run doing
  // harm.
  facts.table.record_length = 0;
  v = judge({}, facts);
  EXPECT_EQ(v.error, ERR_READ);
  EXPECT_EQ(v.file, "t.dbf");
  EXPECT_EQ(v.message, "dbf header info: record length 0");

  facts = healthy();
  facts.memo.facts.pointer_fields = true;
  facts.memo.facts.memo_found = true;
  facts.memo.facts.kind = MemoKind::dbt3;
  // The taken name is the new memo file's, so the line has to name new.dbt and not the table, and
  // the error is ERR_EXISTS.
  facts.memo.facts.new_name_taken = true;
  facts.memo.new_name = "new.dbt";
  v = judge({"/C", "/Onew.dbf"}, facts);
  EXPECT_EQ(v.error, ERR_EXISTS);
  EXPECT_EQ(v.file, "new.dbt");
  EXPECT_EQ(v.message, "create");
}

// A refusal names the records it would lose and both safe ways on.
TEST(Gate, RecordsBeyondTheCountNameBothWaysOn) {
  GateFacts facts = healthy();
  facts.header.records_beyond_count = 2;
  // The count of 3 comes from the plan and the 2 from the facts; the file itself would hold 10.
  // The message repeats both as given, and the number after /R must match the header's count, or
  // the advice would keep a different set of records.
  const GateVerdict v = judge({"/C", "/Onew.dbf"}, facts, 3);
  EXPECT_EQ(v.message,
            "2 whole records after the header's count of 3 (keep them: /R?; leave them out: /R3)");
}

TEST(Gate, MemoCaseTwinsAreNamed) {
  // The wording names both files in the order in which they were listed.
  GateFacts facts = healthy();
  facts.memo.facts.pointer_fields = true;
  facts.memo.beside = {"t.dbt", "t.DBT"};
  const GateVerdict v = judge({"/C"}, facts);
  EXPECT_EQ(v.message,
            "memo files t.dbt and t.DBT differ only in letter case (move all but the table's own "
            "away)");
}

// ---- The hints ----

struct HintCase {
  const char* label;
  Repair repair;
  std::function<void(GateFacts&)> damage;
  int64_t header_count;
  // What safe_repair has to return: the repair itself, a narrower one, or kNoSafeRun.
  Repair safe;
};

// The rows cover how a hint can end: kept as asked, narrowed to the runs that pass, changed to one
// with a worked-out count, or given up. A new repair that names several runs needs a row where
// only some of them pass.
const HintCase kHintCases[] = {
    {"every run passes: the hint stays", Repair::kClean, [](GateFacts&) {}, 10, Repair::kClean},
    {"a copy stays", Repair::kCleanIntoNew, [](GateFacts&) {}, 10, Repair::kCleanIntoNew},
    {"a twin needs no judging", Repair::kTwin,
     [](GateFacts& f) { f.header.overwritten_descriptors = 2; }, 10, Repair::kTwin},
    {"/C over overwritten descriptors: none is safe", Repair::kClean,
     [](GateFacts& f) { f.header.overwritten_descriptors = 2; }, 10, Repair::kNoSafeRun},
    {"twin or copy, the copy dropping bytes: the twin", Repair::kTwinOrCleanIntoNew,
     [](GateFacts& f) { f.table.zero_length_field = true; }, 10, Repair::kTwin},
    {"a copy leaving records out: with the count worked out", Repair::kCleanIntoNew,
     [](GateFacts& f) { f.header.records_beyond_count = 2; }, 8, Repair::kRecountIntoNew},
    {"/R? with /C beyond the file passes", Repair::kRecount, [](GateFacts&) {}, 12,
     Repair::kRecount},
    {"/F that cannot work the header out: the twin", Repair::kHeaderFixOrTwin,
     [](GateFacts& f) {
       // /F is refused without descriptors, so of header fix or twin the twin remains. The row
       // after this one asks for the header fix alone and is left with no safe run.
       f.header.geometry.no_descriptors = true;
       f.header.geometry.refusal = DbfRefusal::kNoDescriptors;
     },
     10, Repair::kTwin},
    {"/F alone that cannot: none is safe", Repair::kHeaderFix,
     [](GateFacts& f) {
       f.header.geometry.damaged_descriptors = true;
       f.header.geometry.refusal = DbfRefusal::kDamagedDescriptors;
     },
     10, Repair::kNoSafeRun},
    {"read as a version: a dBASE III memo file passes dBASE III's runs", Repair::kReadAsVersion,
     [](GateFacts& f) {
       // The repair stands for four runs, two as version 3 and two as version 4. The memo file's
       // content is dBASE III's, so the version 4 runs fail and the hint narrows to version 3.
       f.table.file_version = 0x07;
       f.header.geometry.version = 0x07;
       f.memo.facts.pointer_fields = true;
       // The hints look for a memo file by kind, because they judge runs of versions other than
       // the table's own; facts.memo_found speaks only of the run that was made.
       f.memo.dbt_found = true;
       f.memo.content_kind = MemoKind::dbt3;
       f.memo.content_from_a_memo = true;
       f.memo.content_file = "t.dbt";
     },
     10, Repair::kReadAsVersion3},
    {"/F /P for a production index beyond reading passes", Repair::kHeaderFixClearIndex,
     [](GateFacts&) {}, 10, Repair::kHeaderFixClearIndex},
    {"/F /P where /F cannot work the header out: none is safe", Repair::kHeaderFixClearIndex,
     [](GateFacts& f) {
       f.header.geometry.damaged_descriptors = true;
       f.header.geometry.refusal = DbfRefusal::kDamagedDescriptors;
     },
     10, Repair::kNoSafeRun},
    {"a shared block, the copy refused: in place clears it", Repair::kCopyOrClear,
     [](GateFacts& f) {
       f.memo.facts.pointer_fields = true;
       f.memo.dbt_found = true;
       // This stops the copy, as in the verdict table's unusable memo header, but not a run in
       // place. Of copy or clear, clearing is left.
       f.memo.header_usable = false;
       f.header.geometry.version = 0x83;
       f.table.file_version = 0x83;
     },
     10, Repair::kClearShared},
};

class HintCases : public ::testing::TestWithParam<HintCase> {};

TEST_P(HintCases, NameOnlyRunsThatPass) {
  const HintCase& c = GetParam();
  GateFacts facts = healthy();
  c.damage(facts);
  // No HintFix is passed, so the header-fix hints are judged on the facts as read, without a
  // reading under /F.
  EXPECT_EQ(safe_repair(c.repair, table_facts_of(facts, c.header_count), facts), c.safe);
}

INSTANTIATE_TEST_SUITE_P(Hints, HintCases, ::testing::ValuesIn(kHintCases),
                         [](const auto& p) {
                           std::string name;
                           for (const char ch : std::string(p.param.label)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
                           }
                           return name;
                         });

// Each run a hint names is the request its switches give.
TEST(Hints, RunsAreTheRequestsOfTheirSwitches) {
  const std::vector<Request> runs = repair_runs(Repair::kReadAsVersion, "t.dbf");
  // ASSERT, because the lines after it index the vector and would read past its end if runs were
  // missing.
  ASSERT_EQ(runs.size(), 4u);
  // The order is part of the contract, as a hint names its runs in it: in place as version 3, in
  // place as version 4, then the new tables of version 3 and 4. The first two set different
  // fields, read_layout and read_memo_generation.
  EXPECT_EQ(runs[0].read_layout, 3);
  EXPECT_TRUE(runs[0].clean);
  EXPECT_FALSE(runs[0].output.has_value());
  EXPECT_EQ(runs[1].read_memo_generation, 4);
  EXPECT_EQ(runs[2].write_generation, 3);
  EXPECT_TRUE(runs[2].output.has_value());
  EXPECT_EQ(runs[3].write_generation, 4);
  const std::vector<Request> recount = repair_runs(Repair::kRecountIntoNew, "t.dbf");
  ASSERT_EQ(recount.size(), 1u);
  EXPECT_EQ(recount[0].count, CountAsked::kWorkedOut);
  EXPECT_TRUE(recount[0].output.has_value());
  const std::vector<Request> clear = repair_runs(Repair::kHeaderFixClearIndex, "t.dbf");
  ASSERT_EQ(clear.size(), 1u);
  EXPECT_TRUE(clear[0].fix_header);
  EXPECT_TRUE(clear[0].clear_unusable_index);
  EXPECT_TRUE(clear[0].clean);
  // The index is cleared in the table itself, so the run must not ask for a new table.
  EXPECT_FALSE(clear[0].output.has_value());
  // These three name no run at all, for want of a twin, of a safe run, or of work on the table.
  // Callers must cope with an empty list.
  EXPECT_TRUE(repair_runs(Repair::kTwin, "t.dbf").empty());
  EXPECT_TRUE(repair_runs(Repair::kNoSafeRun, "t.dbf").empty());
  EXPECT_TRUE(repair_runs(Repair::kRebuildIndex, "t.dbf").empty());
}

// The subcommands name a repair's run into a new table first: the same
// runs made into a new table, judged by the gate as the hint is.
TEST(Hints, IntoANewTableWhereTheGatePassesIt) {
  struct Case {
    const char* label;
    Repair repair;
    std::function<void(GateFacts&)> damage;
    int64_t header_count;
    // kNone covers two outcomes: the repair has no form that writes a new table, or the gate
    // refuses the one it has.
    Repair into_new;
  };
  const Case cases[] = {
      {"/C: /C /O", Repair::kClean, [](GateFacts&) {}, 10, Repair::kCleanIntoNew},
      {"/R? /C: /R? /C /O", Repair::kRecount, [](GateFacts&) {}, 12, Repair::kRecountIntoNew},
      {"/F /C: /F /C /O", Repair::kHeaderFix, [](GateFacts&) {}, 10, Repair::kHeaderFixIntoNew},
      {"a copy leaving records out: with the count worked out", Repair::kClean,
       [](GateFacts& f) { f.header.records_beyond_count = 2; }, 8, Repair::kRecountIntoNew},
      {"over overwritten descriptors: none", Repair::kClean,
       [](GateFacts& f) { f.header.overwritten_descriptors = 2; }, 10, Repair::kNone},
      {"a twin: none", Repair::kTwin, [](GateFacts&) {}, 10, Repair::kNone},
      {"an index file: none", Repair::kRebuildIndex, [](GateFacts&) {}, 10, Repair::kNone},
  };
  for (const Case& c : cases) {
    // All rows share one test, so the label is what tells which of them failed.
    SCOPED_TRACE(c.label);
    GateFacts facts = healthy();
    c.damage(facts);
    // The count is judged as well, not just the repair mapped: /C with a header count of 8 and 2
    // records beyond it would leave those 2 out, so the result is the copy with the count worked
    // out.
    EXPECT_EQ(safe_repair_into_new(c.repair, table_facts_of(facts, c.header_count), facts),
              c.into_new);
  }
  // Each repair into a new table names runs that all write one.
  for (const Repair repair : {Repair::kClean, Repair::kRecount, Repair::kHeaderFix,
                              Repair::kReadAsVersion, Repair::kCopyOrClear, Repair::kClearShared}) {
    const Repair into_new = repair_into_new(repair);
    // Mapping twice must change nothing, so a caller may pass a repair that already writes a new
    // table.
    EXPECT_EQ(repair_into_new(into_new), into_new);
    const std::vector<Request> runs = repair_runs(into_new, "t.dbf");
    // Without this an empty list would let the loop below pass with nothing checked.
    ASSERT_FALSE(runs.empty());
    for (const Request& run : runs) EXPECT_TRUE(run.output.has_value());
  }
}

}  // namespace
