#include "run/run.h"

int run_program(int, char**) { return 0; }
