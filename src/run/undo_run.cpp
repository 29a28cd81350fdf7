#include "run/undo_run.h"

#include <string>

#include "run/undo_entry.h"
#include "support/errors.h"
#include "support/helpers.h"
#include "table/dbf_table.h"
#include "undo/undo_reader.h"
#include "undo/undo_restore.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFound = 1;

Status delivered(Report& report) {
  if (report.delivered()) return {};
  return Status::failure(ERR_WRITE, "", "standard output");
}

// Whether the request asks for anything but /U and /C: a restore takes the
// table back as it was, so a switch that shapes a repair has no meaning
// here, and one that names another file (/O, /H) would be taken for a place
// to restore into.
bool other_switches(const Request& r) {
  return r.output || r.twin || r.count != CountAsked::kHeader || r.count_number ||
         r.start_record != 0 || r.read_layout != 0 || r.write_generation != 0 || r.high_bytes ||
         r.diagnose || r.fix_header || r.no_undo_file || r.clear_lost_memo || r.split_size;
}

}  // namespace

Status run_undo(const Request& request, Report& report, int& exit_status) {
  if (other_switches(request)) return Status::failure(ERR_PARAM, "", "/U takes no switch but /C");
  // The table as a repair run names it: the default extension where none is given.
  std::string table = request.table;
  if (path_extension(table.c_str()) == nullptr) table += kDefaultExtension;
  const std::string undo_name = undo_file_name(table);

  const UndoPlan plan = undo_plan(table);
  if (plan.check.code == UndoCode::kNone) {
    if (request.clean) return undo_failure(plan.check, false);
    report.undo_none(undo_name);
    exit_status = kExitDone;
    return delivered(report);
  }
  // An undo file that could not be read as one has no entry to show.
  if (plan.entries == 0) return undo_failure(plan.check, false);
  report.undo_entry(plan, undo_name, request.clean);
  if (!plan.check.ok()) return undo_failure(plan.check, false);
  if (Status told = delivered(report); !told.ok()) return told;
  if (!request.clean) {
    exit_status = kExitFound;
    return {};
  }
  const UndoResult restored = undo_restore(table);
  if (!restored.ok()) return undo_failure(restored, false);
  report.undo_restored(plan);
  exit_status = kExitDone;
  return delivered(report);
}
