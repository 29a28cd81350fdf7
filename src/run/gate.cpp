#include "run/gate.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "memo/memo_check.h"
#include "run/header_fix.h"
#include "support/errors.h"
#include "support/helpers.h"
#include "table/dbf_format.h"
#include "table/dbf_layout.h"

namespace {

// The judgement as it goes: the first rule that refuses ends it.
struct Judging {
  const RunPlan& plan;
  const GateFacts& facts;
  GateVerdict verdict;

  bool refused() const { return !verdict.passes(); }

  void refuse(const char* code, std::string message, Repair way_on = Repair::kNone,
              int16_t error = ERR_PARAM, std::string file = "") {
    if (refused()) return;
    verdict.code = code;
    verdict.error = error;
    verdict.file = std::move(file);
    verdict.message = std::move(message);
    verdict.way_on = way_on;
  }

  const GateTable& table() const { return facts.table; }
  const DbfGeometry& geometry() const { return facts.header.geometry; }
  int64_t count() const { return plan.count.value; }
  bool in_place() const { return plan.in_place(); }
  bool twin() const { return plan.header_fix.twin; }
};

// Records of 0 bytes cannot be read: with none to read the table is empty,
// but a header that counts records of that length, or whose count is to be
// worked out from a file that holds more than its header, is at fault. A
// check run is refused too: it could not read them either.
void records_of_no_length(Judging& j) {
  const GateTable& t = j.table();
  if (t.record_length != 0) return;
  const int64_t body = t.file_size - t.header_length;
  const bool counted_from_size = j.plan.count.worked_out && body > 1;
  if (j.count() == 0 && !counted_from_size) return;
  j.refuse("gate.record_length.zero", "dbf header info: record length 0", Repair::kTwin, ERR_READ,
           t.name);
}

// /R with a value that is no number would write a count of 0 over the table's.
// /J and /V likewise: the value their leading digits give may not be the one
// meant (/J1O, /V33), and a clean run acts on it.
void count_given(Judging& j) {
  if (j.facts.count_not_a_number) {
    j.refuse("gate.count.not_a_number",
             "record count not a number (give /R a number, or /R? to work it out from the file)",
             Repair::kRecount);
  }
  if (j.facts.start_not_a_number) {
    j.refuse("gate.start.not_a_number", "start record not a number (give /J a number)");
  }
  if (j.facts.read_layout_unclear) {
    j.refuse("gate.version.unclear_switch",
             "a /V switch with more after its digit is read as its digit alone (give /V2, /V3, "
             "/V4 or /V7 as it is)");
  }
}

// A header that would make the scan read its records from the wrong place
// (a text-mode transfer among them), or a count worked out from the file
// that would take in a second table joined after the records.
void records_misplaced(Judging& j) {
  if (j.plan.header_fix.active) return;
  const DbfGeometry& g = j.geometry();
  std::string text = misplaced_records_refusal(g, j.facts.header.span, j.plan.count.worked_out);
  if (text.empty()) return;
  const char* code = "gate.records.second_table";
  Repair way_on = Repair::kHeaderFixIntoNew;
  switch (g.misplaced) {
    case Misplacement::kHeaderInsideDescriptors:
      code = "gate.header.inside_descriptors";
      break;
    case Misplacement::kRecordsElsewhere:
      code = "gate.records.elsewhere";
      break;
    case Misplacement::kRecordLength:
      code = "gate.record_length.file";
      break;
    case Misplacement::kTextTransfer:
      code = "gate.records.text_transfer";
      break;
    case Misplacement::kHeaderBeyondFile:
    case Misplacement::kNone:
      break;
  }
  if (g.misplaced != Misplacement::kTextTransfer && g.misplaced != Misplacement::kNone &&
      g.misplaced != Misplacement::kHeaderBeyondFile) {
    way_on = g.refusal == DbfRefusal::kNone ? Repair::kHeaderFixOrTwin : Repair::kTwin;
  }
  j.refuse(code, std::move(text), way_on);
}

// A count worked out from the file's size that goes on past the end-of-file
// byte where the records end, when what follows it is no records: a second
// table, a tail of zeros, 0x1A padding. The scan would take those bytes for
// records, blank what it found bad in them and write them into the count.
void count_within_records(Judging& j) {
  if (j.plan.count.source != CountSource::kWorkedOut) return;
  const DbfRecordSpan& span = j.facts.header.span;
  if (span.eof_offset < 0 || span.records_after_eof || j.count() <= int64_t{span.record_count}) {
    return;
  }
  if (span.joined_offset >= 0) {
    j.refuse("gate.count.second_table",
             text_of("second table joined at offset %lld, after the end-of-file byte, which the "
                     "count from the file size would take in (repair: /F /C with /O)",
                     static_cast<long long>(span.joined_offset)),
             Repair::kHeaderFixIntoNew);
    return;
  }
  j.refuse("gate.count.past_end_of_file",
           text_of("the count from the file size, %lld, takes in the %lld bytes after the "
                   "end-of-file byte at offset %lld, which hold no records (repair: /R%lu in place "
                   "of /R?)",
                   static_cast<long long>(j.count()), static_cast<long long>(span.bytes_after_eof),
                   static_cast<long long>(span.eof_offset),
                   static_cast<unsigned long>(span.record_count)));
}

// A twin's header is taken on the user's word for where the records are,
// but only where the table's file bears it out: a twin of another structure
// (a field fewer or more) reads the records at another stride, and the
// record check would blank real bytes where it puts the flags; in place its
// header would be written over the table's. Damaged flags here and there
// are the record check's to mend: most of them must fall right.
void twin_borne_out(Judging& j) {
  if (!j.twin()) return;
  const DbfTwinFit& fit = j.facts.header.twin_fit;
  if (fit.fits) return;
  j.refuse("gate.twin.unborne",
           dbf_twin_fit_text(fit) + " (repair: /H with a twin of the table's own structure)",
           Repair::kTwin);
}

// Records the judge weighed and placed by no candidate: only a twin's header
// can say where they are.
void records_explained(Judging& j) {
  if (j.plan.header_fix.active) return;
  std::string text = unexplained_records_refusal(j.geometry(), j.twin());
  if (!text.empty()) j.refuse("gate.records.unexplained", std::move(text), Repair::kTwin);
}

// Descriptors overwritten (a block of zeros over them, slots without a name
// before the terminator): the fields the handle read are not the table's,
// so the record check would judge bytes by the wrong field, blanking memo
// pointers and binary values, and a header rewrite would hide the
// descriptors past the damage. No record is changed until a healthy twin
// settles the layout, or /F where it can work the layout out.
void layout_untrusted(Judging& j) {
  const DbfGeometry& g = j.geometry();
  if (j.twin() || j.plan.header_fix.active || !g.judged || dbf_layout::is_v2(g.version)) return;
  if (j.facts.header.overwritten_descriptors == 0 && !g.no_descriptors) return;
  if (header_fix_refusal(g, j.facts.header.span, false, false).empty()) {
    j.refuse("gate.descriptors.damaged",
             "damaged field descriptors in the header (repair: /F, or /H with a healthy twin "
             "table)",
             Repair::kHeaderFixOrTwin);
    return;
  }
  j.refuse("gate.descriptors.damaged",
           g.no_descriptors
               ? "no field descriptors in the header (repair: /H with a healthy twin table)"
               : "damaged field descriptors in the header (repair: /H with a healthy twin table)",
           Repair::kTwin);
}

bool fields_cover(int64_t record_length, const GateTable& t) {
  return t.field_record_length == record_length || t.long_field_record_length == record_length;
}

// A record length that disagrees with the fields is only trusted where the
// file bears it out (the records of the count end where the file does, or
// at an end-of-file byte): else the scan would take bytes inside records for
// deletion flags and repair them. With /F the length and the count are the
// ones it works out.
void record_length_trusted(Judging& j) {
  const GateTable& t = j.table();
  if (j.twin() || t.record_length == 0 || t.field_count <= 0 || fields_cover(t.record_length, t) ||
      t.records_end_borne) {
    return;
  }
  if (j.plan.header_fix.active) {
    j.refuse("gate.header_fix.record_length",
             text_of("the header worked out from the file gives records of %lld bytes, which "
                     "neither the fields (1 + their lengths = %lld) nor the file bear out (repair: "
                     "/H with a healthy twin table)",
                     static_cast<long long>(t.record_length),
                     static_cast<long long>(t.field_record_length)),
             Repair::kTwin);
    return;
  }
  j.refuse("gate.record_length.untrusted",
           text_of("record length %lld disagrees with the fields (1 + their lengths = %lld) and "
                   "with the file (repair: /F, or /H with a healthy twin table)",
                   static_cast<long long>(t.record_length),
                   static_cast<long long>(t.field_record_length)),
           Repair::kHeaderFixOrTwin);
}

// A header that states no layout at all (no header length that holds a
// terminator, no record length) leaves /F to guess every number: what it
// shows is worth a look, but not a write, unless the judge weighed the
// candidates and one explains the file clearly better than any other (a
// zeroed prefix over sound descriptors and records).
bool states_no_layout(const DbfGeometry& g) {
  return g.judged && !dbf_layout::is_v2(g.version) && g.stated_record_length == 0 &&
         g.stated_header_length <= dbf_layout::v3::kPrefixSize && g.chosen < 0;
}

void layout_stated(Judging& j) {
  if (!j.plan.header_fix.active || j.twin()) return;
  if (j.facts.header.header_fix_length_unborne) {
    j.refuse("gate.header_fix.length_unborne",
             "the file bears out neither the header's record length nor the one worked out from "
             "it (repair: /H with a healthy twin table)",
             Repair::kTwin);
    return;
  }
  if (!states_no_layout(j.geometry())) return;
  j.refuse("gate.header_fix.no_layout",
           "header states neither its length nor the record length: /F can only guess them "
           "(repair: /H with a healthy twin table)",
           Repair::kTwin);
}

// What a header rewrite or a new table could not store faithfully.
void header_stores(Judging& j) {
  const GateTable& t = j.table();
  const uint8_t target = j.plan.written.value;
  // Read as a table (a twin's header, /V2), a memo file's blocks would be
  // "repaired" and its header overwritten.
  if (j.in_place() && t.named_memo_file) {
    j.refuse("gate.memo_file_named", "memo file, not a table (name its .dbf)");
  }
  if (dbf_is_dbase7(j.plan.read.value)) j.refuse("gate.version.dbase7", "dBASE 7 header");
  // Enciphered records would be "repaired" into garbage.
  if (t.encrypted) j.refuse("gate.encrypted", "encrypted table");
  if (j.count() < 0) j.refuse("gate.count.negative", "record count below 0");
  if (j.plan.first_record > j.count()) {
    j.refuse("gate.start.beyond_count", "start record beyond the record count");
  }
  const int16_t fields = std::max(t.field_count, int16_t{0});
  // Parts each count their own records, within what their header holds.
  const bool parts = j.plan.part_limit > 0;
  if (dbf_layout::is_v2(target)) {
    const int64_t written = j.in_place() ? j.count() : j.count() - j.plan.first_record;
    if (fields > dbf_layout::v2::kSlots) j.refuse("gate.v2.fields", "too many fields for dBASE II");
    if (t.longest_field > dbf_layout::v2::kMaxFieldLength) {
      j.refuse("gate.v2.field_length", "field too long for dBASE II");
    }
    if (written > int64_t{dbf_layout::v2::kMaxRecords} && !parts) {
      j.refuse("gate.v2.records", "too many records for dBASE II");
    }
  } else if ((j.in_place() ? j.count() : j.count() - j.plan.first_record) > kMaxHeaderCount &&
             !parts) {
    // Read from a file of more records than that (worked out by /R? or /F),
    // the table cannot be written whole: its header would lose the count.
    j.refuse("gate.count.beyond_32_bits", "record count beyond 4294967295, the most a header holds");
  }
  if (!j.in_place()) return;
  const uint32_t needed = dbf_terminator_offset(target, fields) + 1;
  // Records that follow the descriptors straight away are copied whole into a new file.
  const bool copyable = t.header_length >= static_cast<int64_t>(dbf_layout::prefix_size(target));
  if (needed > t.header_length) {
    j.refuse("gate.header.too_short",
             copyable ? "header too short for its fields (repair: /C with /O)"
                      : "header too short for its fields",
             copyable ? Repair::kCleanIntoNew : Repair::kNone);
  }
}

// The rewrite puts the terminator after the fields the handle read: where
// more descriptors stand inside the stated header, it would hide them.
void terminator_placed(Judging& j) {
  if (!j.in_place()) return;
  const uint8_t target = j.plan.written.value;
  const uint32_t needed =
      dbf_terminator_offset(target, std::max(j.table().field_count, int16_t{0})) + 1;
  if (dbf_layout::is_v2(target)) return;
  if (j.facts.header.descriptor_after_terminator &&
      needed - 1 >= j.facts.header.last_descriptor_end) {
    j.refuse("gate.terminator.before_descriptors",
             text_of("header terminator would be written at offset %lu, where field descriptors "
                     "go on (repair: /H with a healthy twin table)",
                     static_cast<unsigned long>(needed - 1)),
             Repair::kTwin);
    return;
  }
  if (needed - 1 < j.facts.header.last_descriptor_end) {
    j.refuse("gate.terminator.over_descriptors",
             text_of("header terminator would be written at offset %lu, over the field "
                     "descriptors up to offset %lu (repair: /H with a healthy twin table)",
                     static_cast<unsigned long>(needed - 1),
                     static_cast<unsigned long>(j.facts.header.last_descriptor_end)),
             Repair::kTwin);
  }
}

// A header longer than the file (a twin's, say) would be written over the
// records and past the file's end. A scan up to a count that would read past
// the file's end fails there, after the records before it have been written
// back; in place, even a scan of nothing would leave that count in the
// header. /R? counts the records the file holds.
void within_file(Judging& j) {
  const GateTable& t = j.table();
  if (t.header_length > t.file_size) j.refuse("gate.header.beyond_file", "header longer than the file");
  if (j.count() <= j.plan.first_record && !j.in_place()) return;
  if (t.record_length == 0) return;  // no records to read: an empty table
  int64_t readable = std::max<int64_t>(t.file_size - t.header_length, 0) / t.record_length;
  if (t.padded_record == readable) ++readable;
  if (j.count() > readable) {
    j.refuse("gate.count.beyond_file", "record count beyond the file (repair: /R?)",
             Repair::kRecount);
  }
}

// A new table lays its records out by the fields: whatever of a record the
// fields do not cover is lost in the copy.
void layout_carries_records(Judging& j) {
  if (!j.plan.new_file()) return;
  const GateTable& t = j.table();
  if (t.zero_length_field) {
    j.refuse("gate.layout.zero_length",
             "field of length 0: a new table would leave out bytes of every record (repair: /H "
             "with a healthy twin table)",
             Repair::kTwin);
    return;
  }
  const bool covered =
      t.field_record_length >= t.record_length || t.long_field_record_length == t.record_length;
  if (!covered) {
    j.refuse("gate.layout.short",
             text_of("fields cover %lld of the %lld bytes of a record: a new table would leave "
                     "out the rest (repair: /H with a healthy twin table)",
                     static_cast<long long>(t.field_record_length),
                     static_cast<long long>(t.record_length)),
             Repair::kTwin);
  }
}

// Where the fields do not cover the record, the places the descriptors give
// its fields are not sure: the record check would judge the bytes of binary
// values as text and blank them. In place as with /O; a table of dBASE II,
// III or IV whose fields all hold text has no byte the check leaves alone.
void binary_fields_placed(Judging& j) {
  if (!j.plan.clean() || j.twin()) return;
  const GateTable& t = j.table();
  if (!t.binary_fields || t.record_length == 0 || t.field_count <= 0 ||
      fields_cover(t.record_length, t)) {
    return;
  }
  j.refuse("gate.layout.binary_unplaced",
           text_of("fields cover %lld of the %lld bytes of a record: where its binary values lie "
                   "is not sure (repair: /H with a healthy twin table)",
                   static_cast<long long>(t.field_record_length),
                   static_cast<long long>(t.record_length)),
           Repair::kTwin);
}

// A new table of the header's count leaves out the whole records the file
// holds after it, which readers that read up to the end-of-file byte show.
void records_kept(Judging& j) {
  if (!j.plan.new_file() || j.plan.count.source != CountSource::kHeader) return;
  const int64_t beyond = j.facts.header.records_beyond_count;
  if (beyond <= 0) return;
  j.refuse("gate.count.records_beyond",
           text_of("%lld whole %s after the header's count of %lld (keep them: /R?; leave them "
                   "out: /R%lld)",
                   static_cast<long long>(beyond), beyond == 1 ? "record" : "records",
                   static_cast<long long>(j.count()), static_cast<long long>(j.count())),
           Repair::kRecount);
}

// The parts /S makes: each must hold a header and a record (and its memo
// file a header), they must be few enough to wait for their names
// together, and no part's name may be taken.
void parts_made(Judging& j) {
  const int64_t limit = j.plan.part_limit;
  if (limit <= 0) return;
  const GateParts& p = j.facts.parts;
  if (p.part_records <= 0) {
    j.refuse("gate.split.too_small",
             text_of("/S size below a part's header, one record and its end-of-file byte (at "
                     "least %lld bytes)",
                     static_cast<long long>(p.header_length + p.record_length + 1)));
    return;
  }
  if (p.memo_header_bytes > static_cast<uint64_t>(limit)) {
    j.refuse("gate.split.memo_header",
             text_of("/S size below a memo file's header (at least %llu bytes)",
                     static_cast<unsigned long long>(p.memo_header_bytes)));
    return;
  }
  const int64_t records = std::max<int64_t>(j.count() - j.plan.first_record, 0);
  if ((records + p.part_records - 1) / p.part_records > kGateMaxParts) {
    const int64_t per_part = (records + kGateMaxParts - 1) / kGateMaxParts;
    j.refuse("gate.split.too_many",
             text_of("/S size gives more than %lld parts (at least %lld bytes)",
                     static_cast<long long>(kGateMaxParts),
                     static_cast<long long>(p.header_length + per_part * p.record_length + 1)));
    return;
  }
  if (!p.taken_name.empty()) {
    j.refuse("gate.split.name_taken", "create", Repair::kNone, ERR_EXISTS, p.taken_name);
  }
}

// The version byte changes only where the user asked (/V, a layout switch,
// a twin) or /F works it out; and never to a version whose memo file is
// not the one beside the table.
void version_kept(Judging& j) {
  const uint8_t written = j.plan.written.value;
  const uint8_t own = j.table().file_version;
  if (!j.in_place() || written == own) return;
  const bool asked = j.plan.written.source != VersionSource::kFile || j.plan.read.memo_version_forced;
  const bool worked_out = j.plan.header_fix.active && j.table().header_fix_version_worked_out;
  if (!asked && !worked_out) {
    j.refuse("gate.version.unasked",
             text_of("version byte 0x%02X would become 0x%02X without a switch asking it",
                     unsigned{own}, unsigned{written}));
    return;
  }
  const GateMemo& memo = j.facts.memo;
  const MemoKind kind = dbf_memo_kind(written);
  if (!memo.facts.pointer_fields || memo.content_kind == MemoKind::none || kind == MemoKind::none) {
    return;
  }
  // dBASE III and IV read a .dbt each its own way: the one by its 0x1A, the
  // other by a block size and block headers.
  if (kind != memo.content_kind) {
    j.refuse("gate.version.memo_kind",
             text_of("version byte 0x%02X keeps its memos in a %s file, but the memo file beside "
                     "the table is a %s one (keep the version: run without the switch)",
                     unsigned{written}, dbf_memo_kind_text(kind),
                     dbf_memo_kind_text(memo.content_kind)));
  }
}

// Where the version byte keeps its memos in a kind of memo file other than
// the one beside the table (a version byte gone wrong), a run that reads the
// memo file, or a new pair that would carry it, would read its memos in the
// wrong layout, or leave them behind. /F gives a plain version its memo
// file's version back; in place, where no memo file of the version's own
// kind is there, the pointers stay as they are and nothing is refused.
void memo_kind_read(Judging& j) {
  const GateMemo& memo = j.facts.memo;
  const MemoKind kind = memo.facts.kind;
  if (memo.content_kind == MemoKind::none || !memo.content_from_a_memo || kind == memo.content_kind) {
    return;
  }
  if (!j.plan.new_file() && !memo.facts.memo_found) return;
  const uint8_t version = j.plan.read.value;
  const uint8_t own = j.table().file_version;
  const bool plain = own == dbf_layout::kVersion3 || own == dbf_layout::kVersion3Memo ||
                     own == dbf_layout::kVersion4Memo || own == dbf_layout::kVersion7Memo;
  const bool fixable = plain && !j.twin() && j.plan.read.source == VersionSource::kFile &&
                       !j.plan.header_fix.active;
  const std::string what =
      kind == MemoKind::none
          ? text_of("version byte 0x%02X keeps no memo file", unsigned{version})
          : text_of("version byte 0x%02X keeps its memos in a %s file", unsigned{version},
                    dbf_memo_kind_text(kind));
  j.refuse("gate.memo.kind",
           what + text_of(", but the memo file beside the table, %s, is a %s one",
                          path_name(memo.content_file.c_str()),
                          dbf_memo_kind_text(memo.content_kind)) +
               (fixable ? " (repair: /F)" : ""),
           fixable ? Repair::kHeaderFix : Repair::kNone);
}

// The memo file: one of two that differ only in letter case, one another
// program holds, one the plan cannot carry.
void memo_judged(Judging& j) {
  const GateMemo& memo = j.facts.memo;
  if (!memo.facts.pointer_fields || memo.facts.file_is_dbase7) {
    const MemoPlan plan = plan_memo(j.plan, memo.facts);
    if (plan.action == MemoAction::kRefuse) j.refuse("gate.memo.plan", plan.refusal);
    return;
  }
  if (memo.beside.size() > 1) {
    std::string names;
    for (std::size_t i = 0; i < memo.beside.size(); ++i) {
      if (i > 0) names += i + 1 == memo.beside.size() ? " and " : ", ";
      names += memo.beside[i];
    }
    j.refuse("gate.memo.case_twins",
             "memo files " + names + " differ only in letter case (move all but the table's own "
             "away)");
    return;
  }
  memo_kind_read(j);
  if (j.refused()) return;
  const MemoPlan plan = plan_memo(j.plan, memo.facts);
  if (plan.action == MemoAction::kRefuse) {
    j.refuse("gate.memo.plan", plan.refusal);
    return;
  }
  if (plan.action == MemoAction::kNameTaken) {
    j.refuse("gate.memo.name_taken", "create", Repair::kNone, ERR_EXISTS, memo.new_name);
    return;
  }
  // A memo file through a text-mode transfer: in place its pointers would be
  // cleared, though their memos are there; a new pair reads it as it was,
  // where the transfer can be undone exactly, and else none reads it.
  if (memo.transfer != DbfTransfer::kNone &&
      (plan.action == MemoAction::kRepairInPlace || plan.action == MemoAction::kRepairIntoNew)) {
    if (!memo.transfer_exact) {
      j.refuse("gate.memo.text_transfer", memo.transfer_text);
      return;
    }
    if (plan.action == MemoAction::kRepairInPlace) {
      const bool fix = j.plan.header_fix.active;
      j.refuse("gate.memo.text_transfer",
               memo.transfer_text + ", and in place their pointers would be cleared" +
                   (fix ? " (repair: /F /C with /O)" : " (repair: /C with /O)"),
               fix ? Repair::kHeaderFixIntoNew : Repair::kCleanIntoNew);
      return;
    }
  }
  // A header that cannot be used leaves the memos of a new pair lost; in
  // place the memo file is left alone.
  if (!memo.header_usable) {
    const MemoPlan unusable = plan_unusable_memo(j.plan, plan);
    if (unusable.action == MemoAction::kRefuse) {
      j.refuse("gate.memo.unusable", unusable.refusal, Repair::kClean);
      return;
    }
  }
  if (plan.action == MemoAction::kRepairInPlace && !memo.locked_by_other.empty()) {
    j.refuse("gate.memo.locked", "locked by another program", Repair::kNone, ERR_OPEN,
             memo.locked_by_other);
  }
  if (plan.action == MemoAction::kRepairInPlace && !memo.read_only.empty()) {
    j.refuse("gate.memo.read_only",
             "read-only: a repair in place writes it (repair: /C with /O, which only reads it)",
             Repair::kCleanIntoNew, ERR_OPEN, memo.read_only);
  }
}

// /P clears the flag with the rest of /F's header: alone, it would leave
// the flag set while the run seemed to have done what was asked.
void clear_index_with_fix(Judging& j) {
  if (!j.plan.header_fix.clear_unusable_index || j.plan.header_fix.active) return;
  j.refuse("gate.clear_index.without_fix",
           "/P without /F (the production index flag is cleared by /F /P)", Repair::kNone);
}

}  // namespace

GateVerdict gate_judge(const RunPlan& plan, const GateFacts& facts) {
  Judging j{plan, facts, {}};
  clear_index_with_fix(j);
  records_of_no_length(j);
  if (j.refused() || !plan.clean()) return j.verdict;
  count_given(j);
  records_misplaced(j);
  count_within_records(j);
  header_stores(j);
  within_file(j);
  twin_borne_out(j);
  records_explained(j);
  layout_untrusted(j);
  layout_stated(j);
  record_length_trusted(j);
  terminator_placed(j);
  layout_carries_records(j);
  binary_fields_placed(j);
  records_kept(j);
  parts_made(j);
  version_kept(j);
  if (!j.refused()) memo_judged(j);
  return j.verdict;
}

namespace {

Request run_of(const std::string& table, std::initializer_list<const char*> switches) {
  Request r;
  r.table = table;
  for (const std::string_view s : switches) {
    if (s == "/C") r.clean = true;
    if (s == "/O") r.output = "new.dbf";
    if (s == "/F") r.fix_header = true;
    if (s == "/P") r.clear_unusable_index = true;
    if (s == "/R?") r.count = CountAsked::kWorkedOut;
    if (s == "/V3") r.read_layout = 3;
    if (s == "/V4") {
      r.read_layout = 3;
      r.read_memo_generation = 4;
    }
    if (s == "/3") r.write_generation = 3;
    if (s == "/4") r.write_generation = 4;
  }
  return r;
}

// The facts of the table for `run`, where they hang on the plan: the memo
// kind it reads, whether a new table can carry the memo fields, and no name
// taken (a hint names no new file).
GateFacts facts_for(const RunPlan& plan, const GateFacts& facts) {
  GateFacts f = facts;
  GateMemo& memo = f.memo;
  memo.facts.kind = planned_memo_kind(plan);
  memo.facts.memo_found = memo.facts.kind == MemoKind::fpt ? memo.fpt_found : memo.dbt_found;
  memo.facts.new_name_taken = false;
  memo.facts.conversion_refusal =
      plan.new_file() && memo.facts.pointer_fields
          ? memo_conversion_refusal(memo.pointer_fields, plan.read.value, plan.written.value)
          : nullptr;
  return f;
}

GateVerdict verdict_of(const Request& run, const TableFacts& as_read, const GateFacts& facts,
                       const HintFix* fixed) {
  const OpenPlan open = plan_open(run, 0);
  TableFacts read = as_read;
  if (open.layout != 0) read.version = open.layout;
  const RunPlan plan = plan_run(run, open, read);
  // /F works its header out first: refused where it cannot, as its dry run
  // is. What it works out (the count, the lengths, the terminator) is not yet
  // known here: of the rest, only the memo files beside the table are.
  if (plan.header_fix.active) {
    GateVerdict verdict;
    const DbfGeometry& g = facts.header.geometry;
    if (std::string refusal = header_fix_refusal(g, facts.header.span, false, plan.in_place());
        !refusal.empty()) {
      verdict.code = "gate.header_fix";
      verdict.message = std::move(refusal);
    } else if (fixed != nullptr) {
      const OpenPlan fix_open = plan_open(run, 0);
      const RunPlan fix_plan = plan_run(run, fix_open, fixed->as_fixed);
      return gate_judge(fix_plan, facts_for(fix_plan, fixed->facts));
    } else if (states_no_layout(g) || facts.header.header_fix_length_unborne) {
      verdict.code = "gate.header_fix.no_layout";
    } else if (facts.memo.beside.size() > 1) {
      verdict.code = "gate.memo.case_twins";
    }
    return verdict;
  }
  return gate_judge(plan, facts_for(plan, facts));
}

// The repair that makes the same runs into a new table; kNone where there is none.
Repair into_new_of(Repair repair) {
  switch (repair) {
    case Repair::kClean:
    case Repair::kCleanEndsText:
      return Repair::kCleanIntoNew;
    case Repair::kHeaderFix:
    case Repair::kHeaderFixOrTwin:
      return Repair::kHeaderFixIntoNew;
    case Repair::kRecount:
      return Repair::kRecountIntoNew;
    case Repair::kClearShared:
      return Repair::kCopyShared;
    default:
      return Repair::kNone;
  }
}

}  // namespace

std::vector<Request> repair_runs(Repair repair, const std::string& table) {
  switch (repair) {
    case Repair::kClean:
    case Repair::kCleanEndsText:
    case Repair::kClearShared:
      return {run_of(table, {"/C"})};
    case Repair::kCleanIntoNew:
    case Repair::kTwinOrCleanIntoNew:
    case Repair::kCopyShared:
      return {run_of(table, {"/C", "/O"})};
    case Repair::kRecountIntoNew:
      return {run_of(table, {"/R?", "/C", "/O"})};
    case Repair::kRecount:
      return {run_of(table, {"/R?", "/C"})};
    case Repair::kReadAsVersion:
      return {run_of(table, {"/V3", "/C"}), run_of(table, {"/V4", "/C"}),
              run_of(table, {"/C", "/O", "/3"}), run_of(table, {"/C", "/O", "/4"})};
    case Repair::kReadAsVersionInPlace:
      return {run_of(table, {"/V3", "/C"}), run_of(table, {"/V4", "/C"})};
    case Repair::kReadAsVersionIntoNew:
      return {run_of(table, {"/C", "/O", "/3"}), run_of(table, {"/C", "/O", "/4"})};
    case Repair::kReadAsVersion3:
      return {run_of(table, {"/V3", "/C"}), run_of(table, {"/C", "/O", "/3"})};
    case Repair::kReadAsVersion4:
      return {run_of(table, {"/V4", "/C"}), run_of(table, {"/C", "/O", "/4"})};
    case Repair::kHeaderFix:
    case Repair::kHeaderFixOrTwin:
      return {run_of(table, {"/F", "/C"})};
    case Repair::kHeaderFixIntoNew:
      return {run_of(table, {"/F", "/C", "/O"})};
    case Repair::kHeaderFixClearIndex:
      return {run_of(table, {"/F", "/P", "/C"})};
    case Repair::kCopyOrClear:
      return {run_of(table, {"/C", "/O"}), run_of(table, {"/C"})};
    case Repair::kNone:
    case Repair::kTwin:
    case Repair::kNoneNewPairRefused:
    case Repair::kNoSafeRun:
    case Repair::kRebuildIndex:  // another program's work: no run of this one
    case Repair::kMemoFileBack:
      break;
  }
  return {};
}

Repair repair_into_new(Repair repair) {
  switch (repair) {
    case Repair::kClean:
    case Repair::kCleanEndsText:
    case Repair::kCleanIntoNew:
    case Repair::kTwinOrCleanIntoNew:
      return Repair::kCleanIntoNew;
    case Repair::kRecount:
    case Repair::kRecountIntoNew:
      return Repair::kRecountIntoNew;
    // A new table is written without the production index flag: the flag
    // of a production index beyond reading is no new table's.
    case Repair::kHeaderFixClearIndex:
      return Repair::kCleanIntoNew;
    case Repair::kHeaderFix:
    case Repair::kHeaderFixOrTwin:
    case Repair::kHeaderFixIntoNew:
      return Repair::kHeaderFixIntoNew;
    case Repair::kReadAsVersion:
    case Repair::kReadAsVersionInPlace:
    case Repair::kReadAsVersionIntoNew:
      return Repair::kReadAsVersionIntoNew;
    case Repair::kCopyOrClear:
    case Repair::kCopyShared:
    case Repair::kClearShared:
      return Repair::kCopyShared;
    case Repair::kNone:
    case Repair::kTwin:
    case Repair::kNoneNewPairRefused:
    case Repair::kNoSafeRun:
    case Repair::kRebuildIndex:
    case Repair::kMemoFileBack:
    // Their runs name a new table of one version beside the run in place;
    // no repair names that run alone, and the hint's own runs hold it.
    case Repair::kReadAsVersion3:
    case Repair::kReadAsVersion4:
      break;
  }
  return Repair::kNone;
}

Repair safe_repair_into_new(Repair repair, const TableFacts& as_read, const GateFacts& facts,
                            const HintFix* fixed) {
  const Repair into_new = repair_into_new(repair);
  if (into_new == Repair::kNone) return Repair::kNone;
  const Repair safe = safe_repair(into_new, as_read, facts, fixed);
  return safe != Repair::kNone && repair_into_new(safe) == safe ? safe : Repair::kNone;
}

Repair safe_repair(Repair repair, const TableFacts& as_read, const GateFacts& facts,
                   const HintFix* fixed) {
  const std::vector<Request> runs = repair_runs(repair, facts.table.name);
  if (runs.empty()) return repair;
  std::vector<bool> passed;
  bool recount_would_do = false;
  for (const Request& run : runs) {
    const GateVerdict verdict = verdict_of(run, as_read, facts, fixed);
    passed.push_back(verdict.passes());
    // A new table of the header's count would leave records out: with the
    // count worked out from the file it keeps them.
    if (verdict.code == "gate.count.records_beyond" && run.output) {
      Request recounted = run;
      recounted.count = CountAsked::kWorkedOut;
      recount_would_do = verdict_of(recounted, as_read, facts, fixed).passes();
    }
  }
  if (std::all_of(passed.begin(), passed.end(), [](bool p) { return p; })) return repair;
  if (recount_would_do && (repair == Repair::kCleanIntoNew || repair == Repair::kCopyShared)) {
    return Repair::kRecountIntoNew;
  }
  const bool none = std::none_of(passed.begin(), passed.end(), [](bool p) { return p; });
  // A run in place refused where the same run into a new table passes (a
  // memo file through a text-mode transfer, a header too short to rewrite):
  // the copy is the way on.
  if (const Repair copy = into_new_of(repair); none && copy != Repair::kNone) {
    const std::vector<Request> copies = repair_runs(copy, facts.table.name);
    const bool all = std::all_of(copies.begin(), copies.end(), [&](const Request& run) {
      return verdict_of(run, as_read, facts, fixed).passes();
    });
    if (all) return copy;
  }
  switch (repair) {
    case Repair::kTwinOrCleanIntoNew:
    case Repair::kHeaderFixOrTwin:
      return Repair::kTwin;
    case Repair::kReadAsVersion:
      // The runs by generation: a memo file of one dBASE layout beside the
      // table passes the runs that read it as such.
      if (passed[0] && passed[1]) return Repair::kReadAsVersionInPlace;
      if (passed[2] && passed[3]) return Repair::kReadAsVersionIntoNew;
      if (passed[0] && passed[2]) return Repair::kReadAsVersion3;
      if (passed[1] && passed[3]) return Repair::kReadAsVersion4;
      return Repair::kNoSafeRun;
    case Repair::kCopyOrClear:
      if (none) return Repair::kNoSafeRun;
      return passed[0] ? Repair::kCopyShared : Repair::kClearShared;
    default:
      return Repair::kNoSafeRun;
  }
}
