// The program's entry: the classic command line, one table a call, run as
// the phases listed in run.cpp.
#pragma once

// Runs the whole program on the platform's argument list and gives the exit
// status of a completed run (0, or 1 where /D or a dry run of /F found
// something), or 2 after the usage screen. A fatal error prints its one line
// and ends the process with exit status 2 (through the fatal handler of
// support/errors.h).
int run_program(int argc, char** argv);
