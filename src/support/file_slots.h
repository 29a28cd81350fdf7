// Numbered file slots over buffered std::FILE* streams.
//
// The table library reaches files only through this layer. Slots 0 to 4 are
// predefined (standard streams), so the first file opened gets slot 5. Each
// thread has at most 20 streams open at once, the five predefined ones
// included. Every failure is a -1 result; the layer never touches the error
// state.
//
// Any thread may open, create, commit and close slots at the same time as
// others; a slot is then used by the thread that holds it, one at a time.
// There are slots for kSlotThreads threads each holding its full share at
// once: the most tables the subcommands work on at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "support/os_files.h"

enum : int16_t {
  FS_READ = 0x01,
  FS_WRITE = 0x02,
  FS_UPDATE = 0x04,
  FS_BINARY = 0x10,
};

constexpr int16_t kPredefinedSlots = 5;
constexpr int16_t kMaxOpenStreams = 20;  // for each thread, the predefined ones included
constexpr int16_t kSlotThreads = 64;
constexpr int16_t kSlotCount =
    kPredefinedSlots + kSlotThreads * (kMaxOpenStreams - kPredefinedSlots);
constexpr std::size_t kStreamBufferSize = 128 * 1024;

// Page-aligned: the kernel copies into a misaligned buffer several times slower.
struct alignas(4096) StreamBuffer {
  std::array<char, kStreamBufferSize> bytes;
};

struct FileSlot {
  std::string name;  // private copy of the name given to fs_open
  std::FILE* stream = nullptr;
  int16_t in_use = 0;
  int16_t mode = 0;
  int16_t stream_open = 0;
  int64_t position = 0;  // byte position as the layer keeps it
  // The stream's buffer (setvbuf), made with the record and reused by every
  // open of the slot; it must outlive the stream, so the stream closes first.
  std::unique_ptr<StreamBuffer> buffer;
  // A temporary file from fs_create_temporary: the name it is to get at
  // fs_commit; empty for every other slot.
  std::string final_name;
  std::thread::id owner;  // the thread that opened the stream: it counts against its limit
};

// Builds the stream open mode ("rb", "r+b", "wb", "rt", ...) for `mode`.
// Returns false, leaving `out` empty, when the low three bits are not exactly
// one of FS_READ, FS_WRITE, FS_UPDATE.
bool fs_mode_text(int16_t mode, std::array<char, 4>& out);

// Slot number (5 to kSlotCount - 1) or -1. FS_READ and FS_UPDATE open an
// existing file without waiting and refuse special files; FS_UPDATE also takes an
// exclusive advisory lock, held until the slot closes (os_open_existing).
// fs_last_refusal() tells why an open failed.
int16_t fs_open(const char* name, int16_t mode);
// Closing a temporary file that was not committed removes it.
int16_t fs_close(int16_t slot);

// Creates `name` as a new file, open for reading and writing (mode
// FS_UPDATE | FS_BINARY), in one step that fails when anything exists
// under the name: OsRefusal::kExists then. Slot number or -1.
int16_t fs_create_new(const char* name);

// As fs_create_new, but under a temporary name beside `final_name`
// (os_create_temporary), which the slot holds as its name. Until
// fs_commit the file is removed when the slot closes, when the process ends
// and on the signals that end it.
int16_t fs_create_temporary(const char* final_name);

// Closes the temporary file of `slot` and gives it its final name, never
// replacing what has appeared there (OsRefusal::kExists). On any failure
// the temporary file is removed. The slot is free afterwards. 0 or -1.
int16_t fs_commit(int16_t slot);

// As fs_commit, but the file stays held under its final name: until
// fs_release_held, the signals that remove temporary files remove it too.
// For the first file of a pair, which must not be left without the other.
int16_t fs_commit_held(int16_t slot);
void fs_release_held(const char* name);

// ---- Sets of new files, named only when the whole set is complete ----
//
// A temporary file of fs_create_temporary, once complete, is parked: its
// stream is closed and its slot freed, and the file waits under its
// temporary name, still held (a signal that ends the process removes it).
// When every file of the set is complete, each is given its name in turn;
// each name given stays held until the set is released, so that a signal
// while the names are given leaves none of them. Whatever of a set is not
// released when the process ends is removed: no part of a set is ever left
// looking complete.

// Parks the temporary file of `slot`. A close that fails removes the file
// (OsRefusal::kCloseFailed). The slot is free afterwards either way. The
// parked file's number (0 on), or -1.
int fs_park(int16_t slot);

// Gives parked file `parked` the name `final_name` (in the folder of the
// name it was created beside), never replacing what is there
// (OsRefusal::kExists). On failure the file is removed. 0 or -1.
int16_t fs_commit_parked(int parked, const char* final_name);

// Removes parked file `parked`, named or not, and forgets it.
void fs_discard_parked(int parked);

// Forgets parked file `parked`, once its whole set has its names: the file
// stays under the name it was given. One not given a name is removed.
void fs_release_parked(int parked);

// Why the calling thread's last fs_open, fs_create_new, fs_create_temporary,
// fs_commit, fs_park or fs_commit_parked failed; OsRefusal::kNone after a
// success.
OsRefusal fs_last_refusal();

// Whether anything exists under `name` (os_name_taken).
bool fs_name_taken(const char* name);

// Bytes transferred (0 to n; short at end of file) or -1 on a stream error.
int32_t fs_read(int16_t slot, void* buffer, uint16_t n);
int32_t fs_write(int16_t slot, const void* buffer, uint16_t n);

// Reads one line of at most size - 1 characters, newline kept, terminated.
// Characters stored, or -1.
int32_t fs_gets(int16_t slot, char* buffer, uint16_t size);

// Hands what the stream still buffers to the platform. 0 or -1.
int16_t fs_flush(int16_t slot);

// origin: 0 start, 1 current, 2 end. New position or -1. Positions and
// sizes have 64 bits on every platform: a table may be larger than 2 or 4 GiB.
int64_t fs_seek(int16_t slot, int64_t offset, int16_t origin);
int64_t fs_tell(int16_t slot);

// File size in bytes; -1 when it cannot be found (and for a directory).
int64_t fs_size(int16_t slot);

int16_t fs_try_open(const char* name, int16_t mode);
int16_t fs_exists(const char* name);
int16_t fs_delete(const char* name);
int16_t fs_rename(const char* old_name, const char* new_name);

// Number of streams the calling thread has open, the five predefined ones
// included.
int16_t fs_open_count();

// The stream of an open file slot (5 on), or nullptr. For the positioned
// transfers beside the streams (file_blocks.h), which must empty a stream's
// buffer before they go round it.
std::FILE* fs_stream(int16_t slot);
