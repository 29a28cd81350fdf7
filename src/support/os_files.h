// The platform's file mechanics that keep a run from harming what it did not
// mean to touch: standard streams that can never be taken by a table, opens
// that never block and refuse special files, files created only where nothing
// exists, an exclusive advisory lock for a table written in place, new
// files that appear under their name complete or not at all, and the syncs,
// the replacing rename and the truncation that let an undo file be trusted
// to be on the disk before the first byte of a repair is.
//
// POSIX forms, and Windows forms under _WIN32. Only the file slot layer, the
// undo file and the program entry call these.
#pragma once

#include <cstddef>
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
// Any thread may hold names, several at once (a new table's and its memo
// file's temporary files, and the memo file's own name while the table is
// given its; every part of a new table split into parts with its memo file,
// until the whole set has its names; repairs into new files on many
// threads). At most kHeldNames in the whole process; a name that does not
// fit is not held (false).
constexpr int kHeldNames = 256;
bool os_hold_temporary(const char* name);
void os_release_temporary(const char* name);

// Hands what `stream` still buffers to the platform and has the platform put
// the file's data on its device (fsync; FlushFileBuffers on Windows), so
// that it outlasts a crash of the machine. False when either failed.
bool os_sync_file(std::FILE* stream);

// Syncs the folder that holds `name`, so that a rename, creation or removal
// in it outlasts a crash of the machine. Windows needs none (the rename
// below writes through); where a file system cannot sync a folder the call
// succeeds.
bool os_sync_folder_of(const char* name);

// Gives the file `temp_name` the name `final_name`, replacing in one step
// whatever file is there (rename; MoveFileExW with MOVEFILE_REPLACE_EXISTING
// and MOVEFILE_WRITE_THROUGH): a reader sees the old file or the new one,
// never neither.
bool os_rename_replace(const char* temp_name, const char* final_name, OsRefusal& why);

// Sets the size of the file open in `stream` (after emptying its buffer) to
// `size` bytes. False on failure.
bool os_truncate(std::FILE* stream, int64_t size);

// The size of the file open in `stream`, in 64 bits, or -1.
int64_t os_file_size(std::FILE* stream);

// Reads up to `n` bytes at `offset` of the file open in `stream`, going
// round the stream, whose buffer and position stay as they are (pread;
// ReadFile at an offset on Windows), so that several threads may read one
// file at once while nothing writes to it. The bytes read, fewer than `n`
// only at the end of the file or after a failure; -1 when it failed before
// any byte.
int64_t os_read_at(std::FILE* stream, void* buffer, std::size_t n, int64_t offset);

// Whether the file open in `stream` is a directory, which a POSIX system
// opens for reading.
bool os_is_directory(std::FILE* stream);

// Removes what an earlier process left of its temporary files for
// `final_name` (see os_create_temporary) when it was killed before it could:
// the files in the folder of `final_name` named "<final_name>.<number>.tmp"
// or "<final_name>.<number>.<number>.tmp", other than those this process
// holds. A name that was cut short to fit is not recognised, and stays.
// Only for a caller that holds what guards `final_name` (the table's lock),
// so that no live run's temporary file can be meant. Gives how many were
// removed, or -1 when the folder could not be read or one could not be
// removed.
int os_remove_leftover_temporaries(const char* final_name);
