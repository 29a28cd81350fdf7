#include "cli/table_runner.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/repair_command.h"
#include "cli/run_items.h"
#include "run/run.h"
#include "support/errors.h"
#include "undo/undo_restore.h"
#include "undo/undo_result.h"
#include "support/helpers.h"

namespace {

// The verb of a failure, by the library's code.
struct Failure {
  int16_t code;
  const char* id;
  const char* verb;
  bool system_reason;  // the platform's reason says why, where it has one
};

constexpr Failure kFailures[] = {
    {ERR_OPEN, "cannot-open", "cannot open", true},
    {ERR_FILESIZE, "cannot-measure", "cannot find the size of", true},
    {ERR_READ, "cannot-read", "cannot read", false},
    {ERR_WRITE, "cannot-write", "cannot write", true},
    {ERR_SEEK, "cannot-seek", "cannot seek in", false},
    {ERR_CREATE, "cannot-create", "cannot create", true},
    {ERR_CLOSE, "cannot-close", "cannot close", true},
    {ERR_RENAME, "cannot-rename", "cannot rename", true},
    {ERR_DELETE, "cannot-delete", "cannot delete", true},
    {ERR_NOT_FOUND, "not-found", "cannot find", false},
    {ERR_MEMORY, "out-of-memory", "out of memory for", false},
};

// The classic refusal texts name their way on in the classic switches,
// " (repair: /R?)"; the subcommands name it in their own words.
std::string without_classic_hint(std::string text) {
  const std::size_t hint = text.find(" (repair: ");
  if (hint != std::string::npos && text.back() == ')') text.erase(hint);
  return text;
}

std::string last_part(const std::string& name) {
  return path_name(name.c_str());
}

}  // namespace

RunError run_error(const Status& status, const std::string& table) {
  RunError error;
  const std::string& object = status.object();
  const bool other_file = !status.file().empty() && status.file() != table;
  const std::string file = other_file ? " " + status.file() : "";
  // The header read as it stands names its fault ("too many fields", "dbf
  // header info"): no run of that header can read the records.
  const bool about_header =
      !other_file && ((status.code() == ERR_PARAM && !status.file().empty()) ||
                      (status.code() == ERR_READ && object != "record" && object != "eof marker"));
  if (about_header) {
    error.code = "header-unreadable";
    error.header = true;
    error.message = "cannot read its header: " + object;
    return error;
  }
  if (!status.refusal_id().empty() || status.code() == ERR_PARAM ||
      status.code() == ERR_PARAM_VALUE) {
    error.code = status.refusal_id().empty() ? "refused" : status.refusal_id();
    error.way_on = status.way_on();
    error.refusal = true;
    error.message = "refused: " + without_classic_hint(object);
    return error;
  }
  if (status.code() == ERR_EXISTS) {
    error.code = "exists";
    error.message = "cannot create" + file + ": it exists already";
    return error;
  }
  if (status.code() == ERR_MUST_STOP) {
    error.code = "stopped";
    error.message = "stopped" + file + ": " + object;
    return error;
  }
  const Failure* failure = nullptr;
  for (const Failure& f : kFailures) {
    if (f.code == status.code()) failure = &f;
  }
  if (failure == nullptr) {
    error.code = "failed";
    error.message = "failed" + file + (object.empty() ? "" : ": " + object);
    return error;
  }
  error.code = failure->id;
  error.message = std::string(failure->verb) + file;
  // The library names what it worked on ("record", "dbf header info"), or
  // why the platform refused ("locked by another program"); the platform's
  // own reason tells the rest.
  if (failure->system_reason && status.system_error() != 0 &&
      (object.empty() || object == "memo file" || object == "create")) {
    error.message += ": " + std::generic_category().message(status.system_error());
  } else if (!object.empty()) {
    error.message += ": " + object;
  }
  return error;
}

namespace {

ReportItem item_of(const Finding& finding) {
  ReportItem item;
  item.type = ItemType::kFinding;
  item.code = finding.code;
  item.severity = finding.severity;
  if (finding.offset >= 0) item.offset = finding.offset;
  if (finding.record >= 1) item.record = finding.record;
  if (!finding.field.empty()) item.field = finding.field;
  item.found = finding.found;
  item.expected = finding.expected;
  item.message = finding.text;
  return item;
}

// What a finding is known by, before a repair and after it.
bool same_finding(const Finding& a, const Finding& b) {
  return a.code == b.code && a.record == b.record && a.field == b.field;
}

// The findings of one run of the check over one file.
struct Checked {
  Request request;
  RunItems items;
  std::optional<RunError> error;  // the run failed before its verdict
};

class Runner {
 public:
  explicit Runner(TableRun& run) : run_(run), options_(run.options), target_(run.target) {}

  TableResult run() {
    // The run adds the default extension to a name without one, and would
    // read another file than the one named.
    if (path_extension(target_.path.c_str()) == nullptr) {
      const std::string why = "cannot open: a table's name needs an extension (" +
                              last_part(target_.path) + ".dbf would be read)";
      run_.report.error("no-extension", why);
      TableResult result;
      result.verdict = Verdict::kUnreadable;
      result.tally.failed = true;
      verdict(Verdict::kUnreadable, why);
      return result;
    }
    if (options_.command == Command::kUndo) return undo();
    return options_.command == Command::kRepair ? repair() : check();
  }

 private:
  void progress(uint64_t bytes) { run_.progress.advance(bytes); }

  // The check (/D) of `table` with the options' way of reading it.
  std::unique_ptr<Checked> check_file(const std::string& table, const CliOptions& options,
                                      bool with_progress) {
    auto checked = std::unique_ptr<Checked>(new Checked{
        Request{},
        RunItems(options.verbose, with_progress ? std::function<void(uint64_t)>(
                                                      [this](uint64_t bytes) { progress(bytes); })
                                                : nullptr),
        std::nullopt});
    const std::optional<Request> request = request_for(options, table, false, std::nullopt);
    if (!request) {
      checked->error = RunError{"refused", "refused: an option the run cannot take", true};
      return checked;
    }
    checked->request = *request;
    int status = 0;
    const Status outcome = run_request(checked->request, checked->items, status);
    if (!outcome.ok()) {
      checked->error = run_error(outcome, table);
    }
    return checked;
  }

  // The run the gravest finding's repair names on this table: the first
  // damage that names one, else (with --strict) the first note.
  // With `in_place`, the run in place its hint names (repair --in-place).
  std::optional<RepairRun> recommended(const Checked& checked, bool notes_too,
                                       bool in_place = false) const {
    const std::string output = fixed_name(target_.path);
    for (const Severity severity : {Severity::kDamage, Severity::kNote}) {
      if (severity == Severity::kNote && !notes_too) break;
      for (const Finding& finding : checked.items.findings()) {
        if (finding.severity != severity) continue;
        std::optional<RepairRun> run = in_place
                                           ? repair_run_in_place(finding, checked.request)
                                           : repair_run_for(finding, checked.request, output);
        if (run) {
          run->notes_only = checked.items.damage() == 0;
          return run;
        }
      }
    }
    return std::nullopt;
  }

  std::string command_of(const RepairRun& repair) const {
    return repair_command(repair, target_.name, fixed_name(target_.name));
  }

  void verdict(Verdict verdict, std::string message, std::optional<std::string> repair = {}) {
    run_.report.verdict(verdict, std::move(message), std::move(repair));
  }

  // An error line; a refusal's names its safe way on, where there is one.
  void error(const RunError& error, std::optional<std::string> way_on = std::nullopt) {
    ReportItem item;
    item.type = error.refusal ? ItemType::kRefusal : ItemType::kError;
    item.code = error.code;
    item.message = error.message;
    if (error.refusal && way_on) {
      item.repair = std::move(way_on);
      item.applied = false;
    }
    run_.report.item(std::move(item));
  }

  // The findings of a check, each with the command that repairs it.
  void tell_findings(const Checked& checked) {
    const std::string output = fixed_name(target_.path);
    for (const Finding& finding : checked.items.findings()) {
      ReportItem item = item_of(finding);
      if (std::optional<RepairRun> run = repair_run_for(finding, checked.request, output)) {
        item.repair = command_of(*run);
      }
      run_.report.item(std::move(item));
    }
  }

  // "201 records, memo file t.dbt (67 memos)".
  static std::string contents(const RunItems& items) {
    std::string text;
    if (const std::optional<TableSummary>& table = items.opened()) {
      const auto count = static_cast<uint32_t>(table->record_count);
      text = std::to_string(count) + (count == 1 ? " record" : " records");
    }
    if (const std::optional<MemoFileSummary>& memo = items.memo()) {
      text += ", memo file " + last_part(memo->name) + " (" + std::to_string(memo->memos) +
              (memo->memos == 1 ? " memo)" : " memos)");
    }
    return text;
  }

  // The gravest of what was found: the first finding of `severity` beside
  // the records (the header's, the memo file's), else the records' bad
  // bytes of that severity counted; and how many more findings there are,
  // the records' counted as one of each severity.
  static std::string gravest(const RunItems& items, Severity severity) {
    std::size_t beside = 0;
    const Finding* first = nullptr;
    for (const Finding& f : items.findings()) {
      if (f.code.rfind("record.", 0) == 0) continue;
      ++beside;
      if (first == nullptr && f.severity == severity) first = &f;
    }
    const RunItems::RecordCounts& damage = items.record_counts(Severity::kDamage);
    const RunItems::RecordCounts& notes = items.record_counts(Severity::kNote);
    const std::size_t summaries =
        (damage.records > 0 ? std::size_t{1} : 0) + (notes.records > 0 ? std::size_t{1} : 0);
    std::string text;
    if (first != nullptr) {
      text = first->text;
    } else {
      const RunItems::RecordCounts& counts = items.record_counts(severity);
      text =
          std::to_string(counts.bytes) +
          (severity == Severity::kNote
               ? (counts.bytes == 1 ? " zero byte padding numbers" : " zero bytes padding numbers")
               : (counts.bytes == 1 ? " bad byte" : " bad bytes")) +
          " in " + std::to_string(counts.records) + (counts.records == 1 ? " record" : " records");
    }
    const std::size_t others = beside + summaries - 1;
    if (others == 0) return text;
    return text + ", and " + std::to_string(others) +
           (others == 1 ? " more finding" : " more findings");
  }

  static Verdict verdict_of(const RunItems& items) {
    if (items.damage() > 0) return Verdict::kDamaged;
    if (items.notes() > 0) return Verdict::kNotes;
    return Verdict::kOk;
  }

  // A header that cannot be read as it stands is what a healthy twin's
  // header is for.
  std::optional<std::string> twin_command(const Checked& checked) const {
    if (!checked.error || !checked.error->header || options_.header_from) return std::nullopt;
    const std::optional<RepairRun> run =
        repair_run_for(Repair::kTwin, checked.request, fixed_name(target_.path));
    return run ? std::optional<std::string>(command_of(*run)) : std::nullopt;
  }

  TableResult unreadable(const Checked& checked, TableResult result) {
    tell_findings(checked);
    error(*checked.error);
    result.verdict = Verdict::kUnreadable;
    result.tally.failed = true;
    verdict(Verdict::kUnreadable, checked.error->message, twin_command(checked));
    return result;
  }

  // The words of an undo entry's files: "t.dbf back to 1234 bytes (now
  // 1234), 2 regions of 64 bytes"; with -v each region as an item of its
  // own, with its offset.
  void tell_undo_files(const UndoPlan& plan, bool applied) {
    for (std::size_t f = 0; f < plan.files.size(); ++f) {
      const UndoFilePlan& file = plan.files[f];
      ReportItem item;
      item.type = ItemType::kRepair;
      item.code = file.created ? "undo.created" : "undo.file";
      item.applied = applied;
      // The table is the line's own; a file beside it is named.
      const std::string name = file.table ? "" : last_part(file.name) + ": ";
      if (file.created) {
        item.message = name + "created by the repair, " +
                       (file.exists ? std::string(applied ? "removed" : "would be removed")
                                    : std::string("not there"));
        run_.report.item(std::move(item));
        continue;
      }
      uint64_t bytes = 0;
      std::size_t regions = 0;
      for (const UndoRegionPlan& region : plan.regions) {
        if (region.file != f) continue;
        ++regions;
        bytes += static_cast<uint64_t>(region.length);
      }
      item.found = file.size_now >= 0 ? std::optional<int64_t>(file.size_now) : std::nullopt;
      item.expected = file.size_before;
      const std::string now =
          applied ? ""
                  : (file.exists ? " (now " + std::to_string(file.size_now) + ")" : " (not there)");
      item.message = name + (applied ? "put back to " : "would be put back to ") +
                     std::to_string(file.size_before) + " bytes" + now + ", " +
                     std::to_string(regions) + (regions == 1 ? " region of " : " regions of ") +
                     std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
      run_.report.item(std::move(item));
      if (!options_.verbose) continue;
      for (const UndoRegionPlan& region : plan.regions) {
        if (region.file != f) continue;
        ReportItem piece;
        piece.type = ItemType::kRepair;
        piece.code = "undo.region";
        piece.applied = applied;
        piece.offset = region.offset;
        piece.message = name + std::to_string(region.length) +
                        (region.length == 1 ? " byte at offset " : " bytes at offset ") +
                        std::to_string(region.offset);
        run_.report.item(std::move(piece));
      }
    }
  }

  // Why an undo entry cannot be put back, as the restore judged it before
  // writing anything.
  static RunError undo_refusal(const UndoResult& check) {
    const std::string file = last_part(check.file);
    switch (check.code) {
      case UndoCode::kChanged:
        return {"undo-changed", "refused: " + file + " changed since the repair, nothing put back",
                true};
      case UndoCode::kDamaged:
        return {"undo-damaged", "refused: its undo file " + file + " is damaged", true};
      case UndoCode::kForeign:
        return {"undo-foreign", "refused: " + file + " is not an undo file", true};
      case UndoCode::kNewerVersion:
        return {"undo-later-version", "refused: " + file + " is the undo file of a later version",
                true};
      case UndoCode::kLocked:
        return {"cannot-open", "cannot open " + file + ": locked by another program", false};
      default:
        return {"cannot-read", "cannot read " + file, false};
    }
  }

  // undo: the classic /U over the table. The newest entry of its undo file
  // is read and every file it names checked against it (--dry-run ends
  // there: what would be put back); then /U /C puts it back, which checks
  // everything once more and refuses, writing nothing, where a file has
  // changed since the repair.
  TableResult undo() {
    TableResult result;
    const std::string undo_command = "hdrmedic undo " + command_word_quoted(target_.name);
    RunItems read(false, nullptr);
    const std::optional<Request> dry = request_of(target_.path, {"/U"});
    int status = 0;
    const Status outcome = dry ? run_request(*dry, read, status)
                               : Status::failure(ERR_PARAM, target_.path, "undo");
    if (!outcome.ok() && !read.undo_plan()) {
      error(run_error(outcome, target_.path));
      result.tally.failed = true;
      return result;
    }
    if (!read.undo_plan()) {
      result.verdict = Verdict::kOk;
      verdict(Verdict::kOk, "no undo file " + last_part(read.undo_file().value_or("")) +
                                ", nothing to put back");
      return result;
    }
    const UndoPlan& plan = *read.undo_plan();
    const std::string entry = "the repair of " + utc_text(plan.written_at);
    if (!plan.check.ok()) {
      tell_undo_files(plan, false);
      error(undo_refusal(plan.check));
      result.tally.failed = true;
      return result;
    }
    const auto counted = static_cast<int64_t>(std::max<std::size_t>(1, plan.regions.size()));
    const std::string older =
        plan.entries > 1 ? ", " + std::to_string(plan.entries - 1) +
                               (plan.entries == 2 ? " older entry left" : " older entries left")
                         : ", the undo file removed with its last entry";
    if (options_.dry_run) {
      tell_undo_files(plan, false);
      result.tally.changes_made = counted;
      result.verdict = Verdict::kOk;
      verdict(Verdict::kOk, entry + " would be undone", undo_command);
      return result;
    }
    RunItems restored(false, nullptr);
    const std::optional<Request> restore = request_of(target_.path, {"/U", "/C"});
    const Status done = restore ? run_request(*restore, restored, status)
                                : Status::failure(ERR_PARAM, target_.path, "undo");
    if (!done.ok() || !restored.restored()) {
      tell_undo_files(plan, false);
      RunError why = run_error(done, target_.path);
      // A restore cut short leaves the files between: the same command
      // completes it.
      std::optional<std::string> again;
      if (done.code() == ERR_WRITE && done.object().find("cut short") != std::string::npos) {
        why = RunError{"undo-cut-short", "the restore was cut short writing " +
                                             last_part(done.file()) + ", run it again", false};
        again = undo_command;
      } else if (const std::optional<UndoPlan>& now = restored.undo_plan();
                 now && !now->check.ok()) {
        why = undo_refusal(now->check);
      }
      ReportItem item;
      item.type = why.refusal ? ItemType::kRefusal : ItemType::kError;
      item.code = why.code;
      item.message = why.message;
      item.repair = std::move(again);
      run_.report.item(std::move(item));
      result.tally.failed = true;
      return result;
    }
    tell_undo_files(plan, true);
    result.tally.changes_made = counted;
    result.verdict = Verdict::kOk;
    verdict(Verdict::kOk, entry + " undone" + older);
    return result;
  }

  TableResult check() {
    const std::unique_ptr<Checked> checked = check_file(target_.path, options_, true);
    TableResult result;
    result.tally.damage_found = checked->items.damage();
    result.tally.notes_found = checked->items.notes();
    if (checked->error) return unreadable(*checked, result);
    tell_findings(*checked);
    const Verdict found = verdict_of(checked->items);
    result.verdict = found;
    if (found == Verdict::kOk) {
      verdict(found, contents(checked->items));
      return result;
    }
    const std::optional<RepairRun> repair =
        recommended(*checked, found == Verdict::kNotes || options_.strict);
    verdict(
        found,
        gravest(checked->items, found == Verdict::kDamaged ? Severity::kDamage : Severity::kNote),
        repair ? std::optional<std::string>(command_of(*repair)) : std::nullopt);
    return result;
  }

  // The options of the clean run: the user's, with what the repair names
  // where the user named nothing of the kind.
  CliOptions clean_options(const RepairRun& repair) const {
    CliOptions options = options_;
    const Request& r = repair.request;
    if (options.count.kind == CountKind::kHeader && r.count == CountAsked::kWorkedOut) {
      options.count.kind = CountKind::kAuto;
    }
    if (!options.read_as && r.read_layout != 0) {
      options.read_as = r.read_layout == 2 ? 2 : r.read_memo_generation;
    }
    if (r.fix_header) options.fix_header = true;
    if (!options.write_as && r.write_generation != 0) options.write_as = r.write_generation;
    return options;
  }

  // The file a clean run into `output` writes: the classic run gives a name
  // without an extension the default one.
  static std::string written_file(const std::string& output) {
    if (path_extension(output.c_str()) != nullptr) return output;
    return output + ".dbf";
  }

  TableResult repair() {
    const std::unique_ptr<Checked> before = check_file(target_.path, options_, false);
    TableResult result;
    TableTally& tally = result.tally;
    tally.damage_found = before->items.damage();
    tally.notes_found = before->items.notes();
    if (before->error) {
      tally.damage_left = tally.damage_found;
      tally.notes_left = tally.notes_found;
      return unreadable(*before, result);
    }
    const Verdict found = verdict_of(before->items);
    // An option that a clean run makes permanent (a twin's header, a count,
    // a version, the header worked out) asks for the repair by itself.
    const bool asked = options_.header_from || options_.count.kind != CountKind::kHeader ||
                       options_.read_as || options_.write_as || options_.fix_header;
    const bool wanted =
        found == Verdict::kDamaged || (found == Verdict::kNotes && options_.strict) || asked;
    if (!wanted) {
      tell_findings(*before);
      tally.notes_left = tally.notes_found;
      result.verdict = found;
      verdict(found, found == Verdict::kOk
                         ? contents(before->items) + ", nothing to repair"
                         : gravest(before->items, Severity::kNote) + ", nothing repaired");
      return result;
    }
    std::optional<RepairRun> planned = recommended(*before, options_.strict);
    // Asked for with nothing found: the clean run of the options as given.
    if (!planned && asked) {
      planned = repair_run_for(Repair::kCleanIntoNew, before->request,
                               run_.output.value_or(fixed_name(target_.path)));
    }
    const Severity severity = found == Verdict::kDamaged ? Severity::kDamage : Severity::kNote;
    const auto leave = [&](RunError why, std::optional<std::string> command) {
      tell_findings(*before);
      error(why, command);
      tally.damage_left = tally.damage_found;
      tally.notes_left = tally.notes_found;
      tally.failed = why.refusal || tally.failed;
      result.verdict = found;
      const std::string what =
          found == Verdict::kOk ? contents(before->items) : gravest(before->items, severity);
      verdict(found, what + ", not repaired", std::move(command));
      return result;
    };
    if (!planned) {
      // Damage no run of this program mends (an index file, which the
      // program that uses it rebuilds): left, and said so.
      tell_findings(*before);
      tally.damage_left = tally.damage_found;
      tally.notes_left = tally.notes_found;
      result.verdict = found;
      verdict(found, gravest(before->items, severity) + ", which no repair here mends");
      return result;
    }
    if (planned->needs_twin && !options_.header_from) {
      return leave(RunError{"needs-twin",
                            "refused: the header must come from a healthy twin table of the same "
                            "fields: give --header-from TWIN",
                            true},
                   command_of(*planned));
    }
    // In place: the run the hint names there, as the gate passed it; where
    // only a new table mends the table safely, the way on is that repair.
    std::optional<RepairRun> here;
    if (options_.in_place) {
      here = recommended(*before, options_.strict, true);
      if (!here && asked) here = repair_run_in_place(Repair::kClean, before->request);
      if (!here) {
        return leave(RunError{"in-place-refused",
                              "refused: no repair in place mends it safely: give -o FILE or "
                              "--output-dir DIR",
                              true},
                     command_of(*planned));
      }
    }
    const std::optional<std::string> output = options_.in_place ? std::nullopt : run_.output;
    const CliOptions options = clean_options(here ? *here : *planned);
    if (output) {
      if (const std::optional<RunError> made = make_folders(*output)) return leave(*made, {});
    }
    RunItems cleaned(options.verbose, [this](uint64_t bytes) { progress(bytes); });
    const std::optional<Request> request = request_for(options, target_.path, true, output);
    if (!request) {
      return leave(RunError{"refused", "refused: an option the run cannot take", true}, {});
    }
    int status = 0;
    const Status outcome = run_request(*request, cleaned, status);
    if (!outcome.ok()) {
      // A repair in place that stopped part way names every index first.
      tell_indexes_left(cleaned);
      const RunError why = run_error(outcome, target_.path);
      tally.failed = true;
      // A refusal names its safe way on, in this command line's words.
      std::optional<std::string> way_on;
      if (const std::optional<RepairRun> run =
              repair_run_for(why.way_on, before->request, fixed_name(target_.path))) {
        way_on = command_of(*run);
      }
      return leave(why, way_on);
    }
    tally.changes_made = 1;
    CliOptions plain;
    plain.verbose = options_.verbose;
    plain.high_bytes = options_.high_bytes;
    if (!output) {
      // The repair's undo file, written before its first write.
      if (const std::optional<std::string>& undo = cleaned.undo_written()) {
        ReportItem item;
        item.type = ItemType::kRepair;
        item.code = "undo.written";
        item.message = "undo file " + last_part(*undo) + " written";
        item.repair = "hdrmedic undo " + command_word_quoted(target_.name);
        item.applied = true;
        run_.report.item(std::move(item));
      }
      const std::unique_ptr<Checked> after = check_file(target_.path, plain, false);
      const std::string command = repair_command(RepairRun{*request, false}, target_.name, "");
      return repaired(*before, cleaned, *after, std::nullopt, command, result);
    }
    const std::string written = written_file(*output);
    const std::unique_ptr<Checked> after = check_file(written, plain, false);
    const std::string command = repair_command(RepairRun{*request, false}, target_.name, *output);
    return repaired(*before, cleaned, *after, written, command, result);
  }

  // Each finding as repaired or left, what the clean run changed besides,
  // the findings the new table has of its own, and the verdict on it.
  // `written`: the new table; none in place, where the lines lead with the
  // table itself.
  TableResult repaired(const Checked& before, const RunItems& cleaned, const Checked& after,
                       const std::optional<std::string>& written, const std::string& command,
                       TableResult result) {
    TableTally& tally = result.tally;
    const std::string of_written = written ? *written + ": " : "";
    const std::vector<Finding>& left = after.items.findings();
    for (const Finding& finding : before.items.findings()) {
      ReportItem item = item_of(finding);
      const bool still = std::any_of(left.begin(), left.end(),
                                     [&](const Finding& f) { return same_finding(f, finding); });
      item.repair = command;
      item.applied = !still && !after.error;
      run_.report.item(std::move(item));
    }
    for (const Finding& change : cleaned.repairs()) {
      ReportItem item = item_of(change);
      // What the repair told and left as it was (memo pointers kept) is a
      // note, never a change made.
      if (change.severity == Severity::kNote) {
        run_.report.item(std::move(item));
        continue;
      }
      item.type = ItemType::kRepair;
      item.severity.reset();
      item.applied = true;
      run_.report.item(std::move(item));
    }
    tell_indexes_left(cleaned);
    for (const Finding& finding : left) {
      const bool known = std::any_of(before.items.findings().begin(), before.items.findings().end(),
                                     [&](const Finding& f) { return same_finding(f, finding); });
      if (known) continue;
      ReportItem item = item_of(finding);
      item.message = of_written + finding.text;
      run_.report.item(std::move(item));
    }
    if (after.error) {
      RunError why = *after.error;
      why.message = of_written + why.message;
      error(why);
      tally.failed = true;
      tally.damage_left = tally.damage_found;
      result.verdict = Verdict::kUnreadable;
      verdict(Verdict::kUnreadable, written ? "written to " + *written + ", which cannot be read back"
                                            : "repaired in place, and cannot be read back");
      return result;
    }
    tally.damage_left = after.items.damage();
    tally.notes_left = after.items.notes();
    const Verdict now = verdict_of(after.items);
    result.verdict = now;
    std::string message = written ? "repaired into " + *written : std::string("repaired in place");
    if (now == Verdict::kOk) {
      message += ": " + contents(after.items);
    } else {
      message +=
          ", " + std::string(now == Verdict::kDamaged ? "damage" : "notes") + " left: " +
          gravest(after.items, now == Verdict::kDamaged ? Severity::kDamage : Severity::kNote);
    }
    verdict(now, message);
    return result;
  }

  // The index files a repair left behind, to be rebuilt by the program
  // that uses them, and those not carried to a new table: findings of the
  // index files, not of the table, so the table's verdict stands.
  void tell_indexes_left(const RunItems& cleaned) {
    for (const Finding& finding : cleaned.indexes_left()) {
      ReportItem item = item_of(finding);
      if (finding.repair == Repair::kRebuildIndex) {
        item.message = finding.text + " (rebuild the index)";
      }
      run_.report.item(std::move(item));
    }
  }

  // The folders of a new table under --output-dir, made only for a table
  // that is repaired.
  static std::optional<RunError> make_folders(const std::string& output) {
    const std::filesystem::path folder = path_of_name(output).parent_path();
    if (folder.empty()) return std::nullopt;
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (!failed) return std::nullopt;
    return RunError{"cannot-create",
                    "cannot create the folder " + name_of_path(folder) + ": " + failed.message(),
                    false};
  }

  TableRun& run_;
  const CliOptions& options_;
  const TableTarget& target_;
};

}  // namespace

TableResult run_table(TableRun& run) {
  return Runner(run).run();
}
