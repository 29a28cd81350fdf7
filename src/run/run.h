// The run sequence: program entry, check run and clean run.
#pragma once

// Runs the whole program on the platform's argument list and gives the exit
// status of a completed run (0), or 2 after the usage screen. A fatal error
// ends the process through err_report().
int run_program(int argc, char** argv);
