// The program's entry: the classic command line, one table a call, run as
// the phases listed in run.cpp.
#pragma once

#include "run/report.h"
#include "run/request.h"
#include "support/status.h"

// Runs the whole program on the platform's argument list and gives the exit
// status of a completed run (0, or 1 where /D or a dry run of /F found
// something), or 2 after the usage screen. A fatal error prints its one line
// and ends the process with exit status 2 (through the fatal handler of
// support/errors.h).
int run_program(int argc, char** argv);

// The whole run of one request, every line told through `report`: the run
// both command lines drive. It holds no state outside its own context, so
// that runs of several tables may go on at once on threads of their own.
// On success `exit_status` is the classic one (as run_program gives it); a
// failure is returned, told through nothing, for the caller to render.
Status run_request(const Request& request, Report& report, int& exit_status);
