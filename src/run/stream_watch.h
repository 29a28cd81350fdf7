// Whether anybody watches a standard stream's lines as they come.
#pragma once

#include <cstdio>

// True when what goes to `stream` is read only once the run is over: it goes
// to the null device, or to a regular file that `other` does not write too.
// Terminals and consoles, pipes and the rest may be shown as the lines come;
// and a file shared with `other` must keep the two streams' lines in order.
// False whenever it cannot be told.
bool stream_unwatched(std::FILE* stream, std::FILE* other);
