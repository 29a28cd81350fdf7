#include "run/plan.h"

#include <algorithm>

namespace {

Target target_of(const Request& request) {
  if (!request.clean) return Target::kNone;
  return request.output ? Target::kNewFile : Target::kInPlace;
}

// With memo fields, a /V switch reads the table as the memo version of the
// generation it asks; so does a twin whose own version keeps no memo file.
VersionPlan read_version(const Request& request, const OpenPlan& open, const TableFacts& facts) {
  VersionPlan read{facts.version, open.layout_source, false};
  const bool twin_without_memo =
      open.twin && dbf_memo_kind(open.layout) == MemoKind::none;
  if (!facts.memo_fields || (request.read_layout == 0 && !twin_without_memo)) return read;
  read.value = dbf_generation_version(request.read_memo_generation, true);
  read.source = request.read_layout != 0 ? VersionSource::kSwitch : VersionSource::kTwin;
  read.memo_version_forced = true;
  return read;
}

VersionPlan written_version(const Request& request, Target target, const VersionPlan& read,
                            bool memo_fields) {
  if (target != Target::kNewFile || request.write_generation == 0) return read;
  return {dbf_generation_version(request.write_generation, memo_fields), VersionSource::kSwitch,
          false};
}

// A worked-out count that cannot be had (a file shorter than its header, a
// record length that is not positive) is no count: /R x, or else the
// header's, stays in force.
CountPlan count_of(const Request& request, const OpenPlan& open, const TableFacts& facts) {
  CountPlan count{facts.header_count, CountSource::kHeader,
                  request.count == CountAsked::kWorkedOut || open.twin};
  if (request.fix_header) {
    count.source = CountSource::kHeaderFix;
    return count;
  }
  if (count.worked_out) {
    const DbfOffset whole = dbf_whole_records(facts.file_size, facts.header_length,
                                              facts.record_length, facts.ends_with_eof);
    if (whole >= 0) {
      count.value = whole;
      count.source = CountSource::kWorkedOut;
      return count;
    }
  }
  if (request.count_number) {
    count.value = *request.count_number;
    count.source = CountSource::kSwitch;
  }
  return count;
}

}  // namespace

OpenPlan plan_open(const Request& request, uint8_t twin_version) {
  OpenPlan open;
  open.target = target_of(request);
  open.for_update = open.target == Target::kInPlace;
  open.twin = request.twin.has_value();
  if (open.twin) {
    open.layout = twin_version;
    open.layout_source = VersionSource::kTwin;
  } else if (request.read_layout != 0) {
    open.layout = request.read_layout;
    open.layout_source = VersionSource::kSwitch;
  }
  open.damaged_header_allowed = open.twin || request.fix_header;
  return open;
}

bool plan_judges(const Request& request) {
  return request.clean || request.fix_header || request.diagnose;
}

RunPlan plan_run(const Request& request, const OpenPlan& open, const TableFacts& facts) {
  RunPlan plan;
  plan.target = open.target;
  plan.read = read_version(request, open, facts);
  plan.written = written_version(request, plan.target, plan.read, facts.memo_fields);
  plan.count = count_of(request, open, facts);
  plan.first_record = std::max<int64_t>(request.start_record, 0);
  plan.header_fix = {request.fix_header, request.count_number, open.twin,
                     request.clear_unusable_index};
  plan.record_check = {request.high_bytes, request.diagnose || request.fix_header,
                       request.diagnose, request.fix_header};
  plan.diagnose = request.diagnose;
  if (plan.new_file() && request.split_size) plan.part_limit = *request.split_size;
  plan.judge = plan_judges(request);
  return plan;
}

MemoKind planned_memo_kind(const RunPlan& plan) {
  const MemoKind kind = dbf_memo_kind(plan.read.value);
  if (kind == MemoKind::none && plan.new_file()) return dbf_memo_kind(plan.written.value);
  return kind;
}

bool memo_creates_lost(const MemoFacts& facts) {
  return !facts.memo_found && facts.lost != MemoKind::none && facts.lost == facts.kind;
}

MemoPlan plan_memo(const RunPlan& plan, const MemoFacts& facts) {
  MemoPlan memo{MemoAction::kNone, facts.kind, nullptr};
  const auto refuse = [&memo](const char* reason) {
    memo.action = MemoAction::kRefuse;
    memo.refusal = reason;
    return memo;
  };
  if (!plan.clean() || !facts.pointer_fields) return memo;
  const bool into_new = plan.new_file();
  // A dBASE 7 memo file, read with /V as another level's, is not this
  // program's to mend or carry: in place its pointers and memo file stay as
  // they are, and a new table would lose its memos.
  if (facts.file_is_dbase7) {
    if (into_new) return refuse("dBASE 7 memo fields, whose memo file is not carried (repair in place)");
    return memo;
  }
  if (into_new && facts.conversion_refusal != nullptr) return refuse(facts.conversion_refusal);
  const bool create_lost = memo_creates_lost(facts);
  // Nothing to carry: the pointers stay as they are.
  if (!facts.memo_found && !create_lost) return memo;
  // A memo file of that name in any letter case would be overwritten, or be
  // taken for the new one.
  const bool creates = into_new || create_lost;
  if (creates && facts.new_name_taken) {
    memo.action = MemoAction::kNameTaken;
    return memo;
  }
  if (!facts.fields_placed) {
    if (creates) {
      return refuse("memo fields whose place in the record is not sure (repair the header first: "
                    "/H with a healthy twin table)");
    }
    return memo;
  }
  if (create_lost) {
    memo.action = MemoAction::kCreateLost;
  } else {
    memo.action = into_new ? MemoAction::kRepairIntoNew : MemoAction::kRepairInPlace;
  }
  return memo;
}

MemoPlan plan_unusable_memo(const RunPlan& plan, const MemoPlan& memo) {
  MemoPlan unusable{MemoAction::kNone, memo.kind, nullptr};
  if (plan.new_file()) {
    unusable.action = MemoAction::kRefuse;
    unusable.refusal = "memo file header unusable (repair in place: /C without /O)";
  }
  return unusable;
}
