#include "run/run.h"

// Found by a search of the program file for "VeRsIoN="; nothing reads it.
[[gnu::used]] char version_marker[] = "VeRsIoN=HDRMEDIC v108 Jan 28 1991";

#if defined(__MINGW32__)
// MinGW's runtime expands wildcards in the arguments where it is built to:
// "?" would become the name of a one-letter file. Windows shells leave them
// to the program, and this one takes every argument as written.
extern "C" int _dowildcard;
int _dowildcard = 0;
#endif

int main(int argc, char** argv) { return run_program(argc, argv); }
