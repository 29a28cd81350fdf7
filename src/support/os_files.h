// The platform's file mechanics that keep a run from harming what it did not
// mean to touch: standard streams that can never be taken by a table, opens
// that never block and refuse special files, files created only where nothing
// exists, an exclusive advisory lock for a table written in place, and new
// files that appear under their name complete or not at all.
//
// POSIX forms, and Windows forms under _WIN32. Only the file slot layer and
// the program entry call these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Why an open, a creation or a rename below failed.
enum class OsRefusal : int16_t {
  kNone = 0,
  kFailed,      // the platform refused (missing file, no permission, no room, ...)
  kExists,      // something is already there under the name
  kNotRegular,  // a FIFO, socket or device other than the null device
  kLocked,      // another process holds a lock on the file
  kCloseFailed, // closing failed: what was still buffered may not have reached the file
};

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so
// that no file opened later can get one of them and receive report text.
// False when a closed one could not be opened.
bool os_guard_standard_streams();

// Opens an existing file, never waiting (a FIFO without a writer, a device).
// Regular files open; so do a directory and the null device, which the
// table library then fails on as it always has. Anything else is refused
// with kNotRegular. With `update` the file is opened for reading and
// writing and an exclusive advisory lock is taken on it, held until the
// stream closes: kLocked when another process holds one. Where the file
// system has no locks the file is opened without one.
std::FILE* os_open_existing(const char* name, bool update, OsRefusal& why);

// Whether anything at all is under `name`: a file, a directory, a special
// file, or a symbolic link (a dangling one too; a link is not followed).
bool os_name_taken(const char* name);

// Creates `name` as a new file for reading and writing in one step: fails
// with kExists when anything is under the name (a link is not followed, an
// existing file is never emptied).
std::FILE* os_create_new(const char* name, OsRefusal& why);

// Creates a new file for reading and writing beside `final_name`, named
// "<final_name>.<process id>.tmp" (or ".<process id>.<n>.tmp" when that is
// taken), and stores its name in `temp_name`. Where that name would be longer
// than the directory allows for one entry, the base name of `final_name` is
// cut short before the suffix, so the temporary name fits where the asked
// one does.
std::FILE* os_create_temporary(const char* final_name, std::string& temp_name, OsRefusal& why);

// Gives the file `temp_name` the name `final_name`, never replacing what is
// there: kExists then, and `temp_name` stays as it was.
bool os_rename_new(const char* temp_name, const char* final_name, OsRefusal& why);

// While a name is held, an interrupt, termination, hang-up, broken pipe or
// file size limit signal (each one that was not ignored when the first name
// was held) removes the file and then ends the process as the signal would
// have.
// At most kHeldNames at once; a name that does not fit is not held (false).
constexpr int kHeldNames = 2;
bool os_hold_temporary(const char* name);
void os_release_temporary(const char* name);
