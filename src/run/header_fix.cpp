#include "run/header_fix.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "memo/memo_check.h"
#include "memo/memo_kind.h"
#include "run/console_report.h"
#include "support/helpers.h"
#include "table/dbf_layout.h"
#include "table/dbf_text_view.h"

namespace {

constexpr std::size_t kCandidatesShown = 4;

// A refusal's words and the repair it names, told as the console tells a
// finding's repair.
std::string named(std::string what, Repair repair) { return what + repair_hint(repair); }

bool joined_at_records_end(const DbfRecordSpan& span) {
  return span.joined_offset >= 0 && span.eof_offset < 0;
}

std::string joined_text(const DbfRecordSpan& span) {
  return text_of("second table joined at offset %lld", static_cast<long long>(span.joined_offset));
}

// Every finding that names a repair names `repair` instead.
void reroute(std::vector<Finding>& findings, Repair repair) {
  for (Finding& f : findings) {
    if (f.repair != Repair::kNone) f.repair = repair;
  }
}

// Why /F cannot work out the header from these descriptors, in words, and
// the repair that can; nothing when it can.
std::optional<std::pair<std::string, Repair>> descriptor_refusal(const DbfGeometry& geometry) {
  switch (geometry.refusal) {
    case DbfRefusal::kNoDescriptors:
      return std::pair{std::string("no field descriptors in the header"), Repair::kTwin};
    case DbfRefusal::kCutInHeader:
      return std::pair{std::string("table file ends inside its header"), Repair::kTwin};
    case DbfRefusal::kDamagedDescriptors:
      if (geometry.damaged_zeroed) {
        const bool one = geometry.damaged_first == geometry.damaged_last;
        return std::pair{(one ? text_of("field descriptor %d holds", geometry.damaged_first)
                              : text_of("field descriptors %d to %d hold", geometry.damaged_first,
                                        geometry.damaged_last)) +
                             " nothing but zero bytes",
                         Repair::kTwin};
      }
      return std::pair{std::string("damaged field descriptors in the header"), Repair::kTwin};
    case DbfRefusal::kUnexplained: {
      const std::vector<DbfCandidate>& c = geometry.candidates;
      if (c.empty()) return std::pair{std::string("no worked-out header explains the file"), Repair::kTwin};
      std::string text = text_of(
          "no worked-out header explains the file clearly: the best reads records from offset "
          "%lu, %u bytes long, at %d of 100",
          static_cast<unsigned long>(c[0].start), unsigned{c[0].length}, c[0].score);
      if (c.size() > 1) text += text_of(", the next at %d", c[1].score);
      return std::pair{text, Repair::kTwin};
    }
    case DbfRefusal::kFieldsShort: {
      const DbfCandidate& c = geometry.candidates.front();
      return std::pair{
          text_of("the header's count of %lu records ends at the file's end with records of %u "
                  "bytes, but its fields cover %lu: a header of an older version of the table, a "
                  "field fewer",
                  static_cast<unsigned long>(geometry.stated_record_count), unsigned{c.length},
                  static_cast<unsigned long>(geometry.field_record_length)),
          Repair::kTwin};
    }
    case DbfRefusal::kNone:
      break;
  }
  return std::nullopt;
}

// A known version byte whose kind of memo file is not the one beside the
// table: the memo findings read the memo file in a layout it does not have
// (or found none of the version's kind), and the version /F gives back, the
// one of the memo file beside, takes their place.
void diagnose_memo_version(const DbfTable* input, uint8_t own, uint8_t version,
                           std::vector<Finding>& findings) {
  std::erase_if(findings, [](const Finding& f) { return f.code.starts_with("memo."); });
  const MemoKind kind = dbf_memo_kind(own);
  const MemoKind beside = dbf_memo_kind(version);
  const std::string what =
      kind == MemoKind::none
          ? text_of("version byte 0x%02X keeps no memo file", unsigned{own})
          : text_of("version byte 0x%02X keeps its memos in a %s file", unsigned{own},
                    dbf_memo_kind_text(kind));
  const std::string file = memo_file_beside(dbf_name(input), beside);
  Finding f = make_finding(
      "header.version.memo_kind",
      what + text_of(", but the memo file beside the table, %s, is a %s one; its fields, header "
                     "and memo file make it 0x%02X",
                     path_name(file.c_str()), dbf_memo_kind_text(beside), unsigned{version}),
      Repair::kHeaderFix);
  f.offset = 0;
  f.found = own;
  f.expected = version;
  findings.insert(findings.begin(), std::move(f));
}

}  // namespace

std::string misplaced_records_refusal(const DbfGeometry& geometry, const DbfRecordSpan& span,
                                      bool counted_from_size) {
  // Where /F refuses the descriptors, only a twin's header places the records.
  const Repair repair =
      geometry.refusal == DbfRefusal::kNone ? Repair::kHeaderFixOrTwin : Repair::kTwin;
  switch (geometry.misplaced) {
    case Misplacement::kHeaderInsideDescriptors:
      return named("header length inside the field descriptors", repair);
    case Misplacement::kRecordsElsewhere:
      return named("records start elsewhere than the header length says", repair);
    case Misplacement::kRecordLength:
      return named("record length disagrees with the fields and the file size", repair);
    case Misplacement::kTextTransfer:
      return named("table passed through a text-mode transfer", Repair::kHeaderFixIntoNew);
    case Misplacement::kHeaderBeyondFile:  // nothing to read there: no record is harmed
    case Misplacement::kNone:
      break;
  }
  if (counted_from_size && joined_at_records_end(span)) {
    return named(joined_text(span), Repair::kHeaderFixIntoNew);
  }
  return {};
}

std::string unexplained_records_refusal(const DbfGeometry& geometry, bool twin) {
  // A twin's header is the caller's word for where the records are.
  if (twin) return {};
  // Damaged descriptors too: the judge weighed the records and acted on none.
  if (geometry.judged && !geometry.consistent && geometry.chosen < 0 && !geometry.no_descriptors) {
    if (geometry.refusal == DbfRefusal::kFieldsShort) {
      const auto refusal = descriptor_refusal(geometry);
      return named(refusal->first, refusal->second);
    }
    return named("records do not lie where the header says, and no header explains them clearly",
                 Repair::kTwin);
  }
  return {};
}

std::string header_fix_refusal(const DbfGeometry& geometry, const DbfRecordSpan& span, bool twin,
                               bool in_place) {
  // Nothing judged: a dBASE 7 header, or a file too short to hold a header at all.
  if (!geometry.judged) {
    return dbf_is_dbase7(geometry.version) ? "dBASE 7 header"
                                           : named("table file ends inside its header", Repair::kTwin);
  }
  if (!twin) {
    if (const auto refusal = descriptor_refusal(geometry)) {
      return named(refusal->first, refusal->second);
    }
  }
  if (in_place && geometry.transfer != DbfTransfer::kNone) {
    return named("text-mode transfer: in place the table would shrink or grow everywhere",
                 Repair::kHeaderFixIntoNew);
  }
  if (in_place && joined_at_records_end(span)) {
    return named(joined_text(span) + ": in place its first byte would become the end-of-file byte",
                 Repair::kHeaderFixIntoNew);
  }
  return {};
}

DbfFixContext header_fix_context(const DbfTable* input, const DbfJudgement& judgement,
                                 int64_t given_count, HeaderFixAsked asked) {
  DbfFixContext context = dbf_fix_context(input, judgement.geometry, judgement.header, given_count);
  context.clear_lost_memo = asked.clear_lost_memo;
  context.index_unusable = asked.clear_unusable_index;
  const char* name = dbf_name(input);
  if (context.dbt_found) {
    context.dbt_content = memo_file_kind_by_content(memo_file_beside(name, MemoKind::dbt3),
                                                    &context.dbt_content_from_a_memo);
  }
  if (context.fpt_found) {
    context.fpt_content = memo_file_kind_by_content(memo_file_beside(name, MemoKind::fpt),
                                                    &context.fpt_content_from_a_memo);
  }
  return context;
}

int16_t apply_header_fix(DbfTable* input, const DbfJudgement& judgement, bool twin,
                         int64_t given_count, HeaderFixAsked asked, HeaderFixRun& run) {
  const DbfFixContext context = header_fix_context(input, judgement, given_count, asked);
  run.fix = dbf_plan_header_fix(judgement.geometry, judgement.span, judgement.header, context);
  run.partial_record = dbf_partial_record(run.fix);
  if (judgement.view != nullptr && !twin) dbf_read_through(input, judgement.view);
  const int16_t applied = dbf_apply_header_fix(input, run.fix, twin);
  // What clearing every pointer clears, counted on the table as /F reads it.
  if (applied == 0 &&
      (run.fix.memo_lost != MemoKind::none || run.fix.memo_missing != MemoKind::none)) {
    run.fix.memo_pointers = memo_pointers_present(input);
  }
  run.lines = dbf_header_fix_lines(run.fix);
  run.line_findings = dbf_header_fix_findings(run.fix);
  run.notes = dbf_header_fix_notes(run.fix);
  return applied;
}

bool header_fix_adds_eof(const DbfTable* written, bool new_table, const HeaderFixRun& run) {
  return new_table ? dbf_record_count(written) == 0 : run.fix.eof_added;
}

int16_t finish_header_fix(DbfTable* written, bool new_table, const HeaderFixRun& run) {
  return header_fix_adds_eof(written, new_table, run) ? dbf_write_eof_marker(written) : 0;
}

void diagnose_judgement(const DbfTable* input, const DbfJudgement& judgement, bool twin,
                        std::vector<Finding>& findings) {
  // A twin's header is the caller's word: its findings stand as the check made them.
  if (twin) return;
  const DbfGeometry& g = judgement.geometry;
  if (!g.judged) {
    // /F refuses a header it does not read (dBASE 7): no finding sends there.
    for (Finding& f : findings) {
      if (f.repair == Repair::kHeaderFix) f.repair = Repair::kNone;
    }
    return;
  }
  if (judgement.header.empty()) return;
  if (g.refusal == DbfRefusal::kUnexplained && !g.consistent) {
    // No header explains the file: nothing but a twin's header repairs it.
    reroute(findings, Repair::kTwin);
    std::vector<Finding> weighed;
    weighed.push_back(make_finding(
        "header.unexplained",
        text_of("no worked-out header explains the file clearly (the least score is %d of 100, "
                "the least lead %d): the judge weighed",
                kJudgeMinScore, kJudgeMargin)));
    const std::size_t shown = std::min(g.candidates.size(), kCandidatesShown);
    for (std::size_t i = 0; i < shown; ++i) {
      weighed.push_back(make_finding("header.candidate", "  " + dbf_candidate_text(g.candidates[i]),
                                     Repair::kNone, Severity::kNote));
    }
    findings.insert(findings.begin(), weighed.begin(), weighed.end());
    return;
  }
  if (g.refusal == DbfRefusal::kFieldsShort) {
    // No run from this header reads the records where they are.
    reroute(findings, Repair::kTwin);
    if (const auto refusal = descriptor_refusal(g)) {
      findings.insert(findings.begin(),
                      make_finding("header.fields.short", refusal->first, refusal->second));
    }
    return;
  }
  if (g.refusal == DbfRefusal::kDamagedDescriptors || g.refusal == DbfRefusal::kCutInHeader ||
      g.refusal == DbfRefusal::kNoDescriptors) {
    // The fields cannot be known: a repair from these descriptors would
    // write a terminator over them.
    reroute(findings, Repair::kTwin);
    // Damage the field findings name already needs no line of its own.
    const bool told = g.refusal == DbfRefusal::kNoDescriptors ||
                      (g.refusal == DbfRefusal::kDamagedDescriptors && !g.damaged_zeroed);
    if (const auto refusal = told ? std::nullopt : descriptor_refusal(g)) {
      findings.insert(findings.begin(),
                      make_finding("header.descriptors.damaged", refusal->first, refusal->second));
    }
    return;
  }
  if (g.transfer != DbfTransfer::kNone) {
    reroute(findings, Repair::kHeaderFixIntoNew);
    Finding f = make_finding(
        "file.text_transfer",
        text_of("the file passed through a text-mode transfer (%s): undone at %zu %s, every "
                "record's deletion flag is blank or '*'",
                dbf_transfer_text(g.transfer), g.transfer_places,
                g.transfer_places == 1 ? "place" : "places"),
        Repair::kHeaderFixIntoNew);
    f.found = static_cast<int64_t>(g.transfer_places);
    findings.insert(findings.begin(), std::move(f));
  }
  if (judgement.span.joined_offset >= 0) {
    const bool at_end = joined_at_records_end(judgement.span);
    if (at_end) reroute(findings, Repair::kHeaderFixIntoNew);
    Finding f = make_finding(
        "file.second_table",
        text_of("second table (version byte 0x%02X) at offset %lld, %s",
                unsigned{judgement.span.joined_version},
                static_cast<long long>(judgement.span.joined_offset),
                at_end ? "right after the records" : "after the end-of-file byte"),
        Repair::kHeaderFixIntoNew);
    f.offset = judgement.span.joined_offset;
    findings.push_back(std::move(f));
  }
  // A count /R? would take from the file's size that is not the judge's
  // (padding of 0x1A counted as records, a partial last one left out): /F.
  const DbfOffset size = dbf_file_size(input);
  const DbfOffset whole = dbf_whole_records(size, g.records_start, g.record_length,
                                            dbf_last_byte(input) == dbf_layout::kEndOfFile);
  if (g.refusal == DbfRefusal::kNone && g.record_length > 0 && whole >= 0 &&
      whole != DbfOffset{judgement.span.record_count}) {
    for (Finding& f : findings) {
      if (f.repair == Repair::kRecount) f.repair = Repair::kHeaderFix;
    }
  }
  // An unknown version byte: the version /F works out, which keeps the memo file.
  const uint8_t own = judgement.header[0];
  if (g.refusal != DbfRefusal::kNone || dbf_is_dbase7(own)) return;
  const DbfFixContext context = header_fix_context(input, judgement, -1);
  const uint8_t version =
      dbf_repaired_version(own, dbf_version_facts(g, judgement.header, context));
  if (dbf_is_known_version(own)) {
    if (version != own) diagnose_memo_version(input, own, version, findings);
    return;
  }
  const MemoKind kind = dbf_memo_kind(version);
  const bool memo_beside = kind == MemoKind::fpt ? context.fpt_found : context.dbt_found;
  std::erase_if(findings, [&](const Finding& f) {
    // The memo file the worked-out version keeps is there.
    return memo_beside && f.code == "memo.file.missing";
  });
  for (Finding& f : findings) {
    if (f.code != "header.version.unknown") continue;
    f.text = text_of("unknown version byte 0x%02X; its fields, header and memo file make it 0x%02X",
                     unsigned{own}, unsigned{version});
    f.repair = Repair::kHeaderFix;
    f.found = own;
    f.expected = version;
  }
}
