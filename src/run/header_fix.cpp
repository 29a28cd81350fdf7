#include "run/header_fix.h"

const char* misplaced_records_refusal(const DbfGeometry& geometry) {
  switch (geometry.misplaced) {
    case Misplacement::kHeaderInsideDescriptors:
      return "header length inside the field descriptors (repair: /F, or /H with a healthy twin "
             "table)";
    case Misplacement::kRecordsElsewhere:
      return "records start elsewhere than the header length says (repair: /F, or /H with a "
             "healthy twin table)";
    case Misplacement::kRecordLength:
      return "record length disagrees with the fields and the file size (repair: /F, or /H with a "
             "healthy twin table)";
    case Misplacement::kHeaderBeyondFile:  // nothing to read there: no record is harmed
    case Misplacement::kNone:
      break;
  }
  return nullptr;
}

const char* header_fix_refusal(const DbfGeometry& geometry, bool twin) {
  if (!geometry.judged) return "dBASE 7 header";
  if (twin) return nullptr;
  if (geometry.no_descriptors) {
    return "no field descriptors in the header (repair: /H with a healthy twin table)";
  }
  if (geometry.damaged_descriptors) {
    return "damaged field descriptors in the header (repair: /H with a healthy twin table)";
  }
  return nullptr;
}

int16_t apply_header_fix(DbfTable* input, const DbfJudgement& judgement, bool twin,
                         int32_t given_count, HeaderFixRun& run) {
  const DbfFixContext context =
      dbf_fix_context(input, judgement.geometry, judgement.header, given_count);
  run.fix = dbf_plan_header_fix(judgement.geometry, judgement.span, judgement.header, context);
  run.lines = dbf_header_fix_lines(run.fix);
  run.partial_record = dbf_partial_record(run.fix);
  return dbf_apply_header_fix(input, run.fix, twin);
}

bool header_fix_adds_eof(const DbfTable* written, bool new_table, const HeaderFixRun& run) {
  return new_table ? dbf_record_count(written) == 0 : run.fix.eof_added;
}

int16_t finish_header_fix(DbfTable* written, bool new_table, const HeaderFixRun& run) {
  return header_fix_adds_eof(written, new_table, run) ? dbf_write_eof_marker(written) : 0;
}
