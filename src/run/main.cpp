#include "run/run.h"

// Found by a search of the program file for "VeRsIoN="; nothing reads it.
[[gnu::used]] char version_marker[] = "VeRsIoN=HDRMEDIC v108 Jan 28 1991";

int main(int argc, char** argv) { return run_program(argc, argv); }
