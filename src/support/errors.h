// The error state of each thread, the message table and the one report line.
//
// Every fallible table operation clears the code on entry, names the object
// and file it works on, and on failure stores a code and returns it. The
// state belongs to the calling thread, and it keeps copies of the texts it
// is given: tables checked at once on several threads each see their own
// failure, whatever the others do. The run copies a failure at once into an
// owning Status (support/status.h), which the program's entry renders;
// err_report() renders the state itself.
#pragma once

#include <cstdint>

enum : int16_t {
  ERR_CREATE = 10,
  ERR_OPEN = 11,
  ERR_CLOSE = 12,
  ERR_DELETE = 13,
  ERR_WRITE = 14,
  ERR_READ = 15,
  ERR_SEEK = 16,
  ERR_MEMORY = 110,
  ERR_PARAM = 111,
  ERR_FILESIZE = 19,
  ERR_RENAME = 20,
  ERR_MUST_STOP = 112,
  ERR_PARAM_VALUE = 113,
  ERR_EXISTS = 21,
  ERR_NOT_FOUND = 22,
  ERR_NO_MORE = 114,
};

// Stores `code` and gives it back, so a failing step can `return err_set_code(...)`.
int16_t err_set_code(int16_t code);
void err_set_object(const char* text);
void err_set_file(const char* text);

int16_t err_code();
// The calling thread's copies, valid until it sets the text again (nullptr
// when it was set to nullptr).
const char* err_object();
const char* err_file();

// The message of `code`, or nullptr when the table has no row for it (0 included).
const char* err_message(int16_t code);

// Prints "\a<message>: <file> <object>\n" on standard error. With `fatal`
// non-zero the process ends with exit status 2 and the call does not return;
// otherwise it gives 0 and leaves the state as it was.
int16_t err_report(int16_t fatal);

// What a fatal report calls to end the process, on whichever thread; one for
// the whole process. The default is std::exit. A replacement must not return
// (a fuzz target throws instead); if it does, std::exit(status) follows
// anyway.
using FatalExitHandler = void (*)(int status);
void err_set_fatal_handler(FatalExitHandler handler);
// Ends the process as a fatal report does, without printing: the fatal
// handler, then std::exit(2) should it return.
[[noreturn]] void err_exit_fatal();

// The calling thread's state back to code 0 and empty texts, as at its start.
void err_reset();
