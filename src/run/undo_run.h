// /U: what the newest entry of a table's undo file would restore (a dry run,
// nothing written), and with /C the table and its memo file put back as they
// were before that repair in place.
#pragma once

#include "run/report.h"
#include "run/request.h"
#include "support/status.h"

// The run of /U on `request.table`. Exit status (set when it succeeds): the
// dry run 1 when there is an entry to restore, 0 when the table has no undo
// file; /U /C 0 after a restore. Whatever would make a restore unsafe (a
// file changed since the repair, a damaged or foreign undo file) is the
// failure, and nothing is written.
Status run_undo(const Request& request, Report& report, int& exit_status);
