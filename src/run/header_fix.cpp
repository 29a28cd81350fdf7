#include "run/header_fix.h"

#include <algorithm>
#include <string_view>

#include "memo/memo_check.h"
#include "memo/memo_kind.h"
#include "support/helpers.h"
#include "table/dbf_layout.h"
#include "table/dbf_text_view.h"

namespace {

constexpr char kLabel[] = "\t  header repair: ";
constexpr char kByCopy[] = " (repair: /F /C with /O)";
constexpr char kByTwin[] = " (repair: /H with a healthy twin table)";
constexpr char kByRecount[] = " (repair: /R? with /C)";
constexpr char kByFix[] = " (repair: /F)";
constexpr std::size_t kCandidatesShown = 4;

// A refusal's text outlives the call that made it: the error state keeps a pointer.
const char* kept(std::string text) {
  static std::string refusal;
  refusal = std::move(text);
  return refusal.c_str();
}

bool joined_at_records_end(const DbfJudgement& j) {
  return j.span.joined_offset >= 0 && j.span.eof_offset < 0;
}

std::string joined_text(const DbfJudgement& j) {
  return text_of("second table joined at offset %lld",
                 static_cast<long long>(j.span.joined_offset));
}

// Every finding's repair is replaced by `repair`.
void reroute(std::vector<std::string>& findings, const char* repair) {
  for (std::string& finding : findings) {
    const std::size_t at = finding.rfind(" (repair: ");
    if (at == std::string::npos || !finding.ends_with(")")) continue;
    finding.resize(at);
    finding += repair;
  }
}

}  // namespace

const char* misplaced_records_refusal(const DbfJudgement& judgement, bool counted_from_size) {
  const DbfGeometry& geometry = judgement.geometry;
  // Where /F refuses the descriptors, only a twin's header places the records.
  const bool fixable = geometry.refusal == DbfRefusal::kNone;
  const auto named = [&](const char* what) {
    return kept(std::string(what) +
                (fixable ? " (repair: /F, or /H with a healthy twin table)" : kByTwin));
  };
  switch (geometry.misplaced) {
    case Misplacement::kHeaderInsideDescriptors:
      return named("header length inside the field descriptors");
    case Misplacement::kRecordsElsewhere:
      return named("records start elsewhere than the header length says");
    case Misplacement::kRecordLength:
      return named("record length disagrees with the fields and the file size");
    case Misplacement::kTextTransfer:
      return "table passed through a text-mode transfer (repair: /F /C with /O)";
    case Misplacement::kHeaderBeyondFile:  // nothing to read there: no record is harmed
    case Misplacement::kNone:
      break;
  }
  if (counted_from_size && joined_at_records_end(judgement)) {
    return kept(joined_text(judgement) + kByCopy);
  }
  return nullptr;
}

const char* unexplained_records_refusal(const DbfJudgement& judgement, bool twin) {
  const DbfGeometry& geometry = judgement.geometry;
  // A twin's header is the caller's word for where the records are.
  if (twin) return nullptr;
  // Damaged descriptors too: the judge weighed the records and acted on none.
  if (geometry.judged && !geometry.consistent && geometry.chosen < 0 && !geometry.no_descriptors) {
    return "records do not lie where the header says, and no header explains them clearly "
           "(repair: /H with a healthy twin table)";
  }
  return nullptr;
}

const char* header_fix_refusal(const DbfJudgement& judgement, bool twin, bool in_place) {
  const DbfGeometry& geometry = judgement.geometry;
  if (!geometry.judged) return "dBASE 7 header";
  if (!twin) {
    switch (geometry.refusal) {
      case DbfRefusal::kNoDescriptors:
        return "no field descriptors in the header (repair: /H with a healthy twin table)";
      case DbfRefusal::kCutInHeader:
        return "table file ends inside its header (repair: /H with a healthy twin table)";
      case DbfRefusal::kDamagedDescriptors:
        if (geometry.damaged_zeroed) {
          const bool one = geometry.damaged_first == geometry.damaged_last;
          return kept((one ? text_of("field descriptor %d holds", geometry.damaged_first)
                           : text_of("field descriptors %d to %d hold", geometry.damaged_first,
                                     geometry.damaged_last)) +
                      " nothing but zero bytes" + kByTwin);
        }
        return "damaged field descriptors in the header (repair: /H with a healthy twin table)";
      case DbfRefusal::kUnexplained: {
        const std::vector<DbfCandidate>& c = geometry.candidates;
        if (c.empty()) return kept(std::string("no worked-out header explains the file") + kByTwin);
        std::string text = text_of(
            "no worked-out header explains the file clearly: the best reads records from offset "
            "%lu, %u bytes long, at %d of 100",
            static_cast<unsigned long>(c[0].start), unsigned{c[0].length}, c[0].score);
        if (c.size() > 1) text += text_of(", the next at %d", c[1].score);
        return kept(text + kByTwin);
      }
      case DbfRefusal::kNone:
        break;
    }
  }
  if (in_place && geometry.transfer != DbfTransfer::kNone) {
    return "text-mode transfer: in place the table would shrink or grow everywhere (repair: /F "
           "/C with /O)";
  }
  if (in_place && joined_at_records_end(judgement)) {
    return kept(joined_text(judgement) +
                ": in place its first byte would become the end-of-file "
                "byte" +
                kByCopy);
  }
  return nullptr;
}

DbfFixContext header_fix_context(const DbfTable* input, const DbfJudgement& judgement,
                                 int32_t given_count) {
  DbfFixContext context = dbf_fix_context(input, judgement.geometry, judgement.header, given_count);
  const char* name = dbf_name(input);
  if (context.dbt_found) {
    context.dbt_content = memo_file_kind_by_content(memo_file_beside(name, MemoKind::dbt3));
  }
  if (context.fpt_found) {
    context.fpt_content = memo_file_kind_by_content(memo_file_beside(name, MemoKind::fpt));
  }
  return context;
}

int16_t apply_header_fix(DbfTable* input, const DbfJudgement& judgement, bool twin,
                         int32_t given_count, HeaderFixRun& run) {
  const DbfFixContext context = header_fix_context(input, judgement, given_count);
  run.fix = dbf_plan_header_fix(judgement.geometry, judgement.span, judgement.header, context);
  run.lines = dbf_header_fix_lines(run.fix);
  run.partial_record = dbf_partial_record(run.fix);
  if (judgement.view != nullptr && !twin) dbf_read_through(input, judgement.view);
  return dbf_apply_header_fix(input, run.fix, twin);
}

int16_t finish_header_fix(DbfTable* written, bool new_table, const HeaderFixRun& run) {
  const bool add = new_table ? dbf_record_count(written) == 0 : run.fix.eof_added;
  return add ? dbf_write_eof_marker(written) : 0;
}

void diagnose_judgement(const DbfTable* input, const DbfJudgement& judgement, bool twin,
                        std::vector<std::string>& findings) {
  // A twin's header is the caller's word: its findings stand as the check made them.
  if (twin) return;
  const DbfGeometry& g = judgement.geometry;
  if (!g.judged) {
    // /F refuses a header it does not read (dBASE 7): no finding sends there.
    for (std::string& finding : findings) {
      if (finding.ends_with(kByFix))
        finding.resize(finding.size() - std::string_view(kByFix).size());
    }
    return;
  }
  if (judgement.header.empty()) return;
  if (g.refusal == DbfRefusal::kUnexplained && !g.consistent) {
    // No header explains the file: nothing but a twin's header repairs it.
    reroute(findings, kByTwin);
    findings.insert(findings.begin(),
                    text_of("no worked-out header explains the file clearly (the least score is "
                            "%d of 100, the least lead %d): the judge weighed",
                            kJudgeMinScore, kJudgeMargin));
    const std::size_t shown = std::min(g.candidates.size(), kCandidatesShown);
    for (std::size_t i = 0; i < shown; ++i) {
      findings.insert(findings.begin() + static_cast<std::ptrdiff_t>(i + 1),
                      "  " + dbf_candidate_text(g.candidates[i]));
    }
    return;
  }
  if (g.refusal == DbfRefusal::kDamagedDescriptors || g.refusal == DbfRefusal::kCutInHeader ||
      g.refusal == DbfRefusal::kNoDescriptors) {
    // The fields cannot be known: a repair from these descriptors would
    // write a terminator over them.
    reroute(findings, kByTwin);
    // Damage the field findings name already needs no line of its own.
    const bool named = g.refusal == DbfRefusal::kNoDescriptors ||
                       (g.refusal == DbfRefusal::kDamagedDescriptors && !g.damaged_zeroed);
    if (const char* refusal = named ? nullptr : header_fix_refusal(judgement, false, false)) {
      findings.insert(findings.begin(), refusal);
    }
    return;
  }
  if (g.transfer != DbfTransfer::kNone) {
    reroute(findings, kByCopy);
    findings.insert(findings.begin(),
                    text_of("the file passed through a text-mode transfer (%s): undone at %zu "
                            "%s, every record's deletion flag is blank or '*'%s",
                            dbf_transfer_text(g.transfer), g.transfer_places,
                            g.transfer_places == 1 ? "place" : "places", kByCopy));
  }
  if (judgement.span.joined_offset >= 0) {
    const bool at_end = joined_at_records_end(judgement);
    if (at_end) reroute(findings, kByCopy);
    findings.push_back(text_of("second table (version byte 0x%02X) at offset %lld, %s%s",
                               unsigned{judgement.span.joined_version},
                               static_cast<long long>(judgement.span.joined_offset),
                               at_end ? "right after the records" : "after the end-of-file byte",
                               kByCopy));
  }
  // A count /R? would take from the file's size that is not the judge's
  // (padding of 0x1A counted as records, a partial last one left out): /F.
  const DbfOffset size = dbf_file_size(input);
  const DbfOffset whole = dbf_whole_records(size, g.records_start, g.record_length,
                                            dbf_last_byte(input) == dbf_layout::kEndOfFile);
  if (g.refusal == DbfRefusal::kNone && g.record_length > 0 && whole >= 0 &&
      whole != DbfOffset{judgement.span.record_count}) {
    for (std::string& finding : findings) {
      if (finding.ends_with(kByRecount))
        finding.replace(finding.size() - std::string_view(kByRecount).size(),
                        std::string_view(kByRecount).size(), kByFix);
    }
  }
  // An unknown version byte: the version /F works out, which keeps the memo file.
  const uint8_t own = judgement.header[0];
  if (g.refusal != DbfRefusal::kNone || dbf_is_known_version(own) || dbf_is_dbase7(own)) return;
  const DbfFixContext context = header_fix_context(input, judgement, -1);
  const uint8_t version =
      dbf_repaired_version(own, dbf_version_facts(g, judgement.header, context));
  const MemoKind kind = dbf_memo_kind(version);
  const bool memo_beside = kind == MemoKind::fpt ? context.fpt_found : context.dbt_found;
  std::erase_if(findings, [&](const std::string& finding) {
    // The memo file the worked-out version keeps is there.
    return memo_beside && finding.starts_with("memo fields, but no memo file");
  });
  for (std::string& finding : findings) {
    if (!finding.starts_with("unknown version byte")) continue;
    finding = text_of(
        "unknown version byte 0x%02X; its fields, header and memo file make it "
        "0x%02X (repair: /F)",
        unsigned{own}, unsigned{version});
  }
}

void print_header_fix(std::FILE* out, const HeaderFixRun& run, bool clean) {
  if (run.lines.empty()) {
    std::fprintf(out, "%sheader agrees with the file\n", kLabel);
    return;
  }
  for (const std::string& line : run.lines) std::fprintf(out, "%s%s\n", kLabel, line.c_str());
  if (!clean) std::fprintf(out, "%snothing written without /C\n", kLabel);
}

void print_zero_records(std::FILE* out, const HeaderFixRun& run, bool clean) {
  const char* done = clean ? " -> marked deleted" : " -> to be marked deleted";
  for (const std::string& run_text : run.zero_runs.findings()) {
    std::fprintf(out, "%s%s%s\n", kLabel, run_text.c_str(), done);
  }
}
