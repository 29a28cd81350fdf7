// Memo files: the .dbt or .fpt file beside a table that holds the texts (and
// pictures, objects) of its memo fields. A record's memo field holds only the
// number of the block where its memo starts.
//
// The three layouts:
//
// dBASE III .dbt. A 512-byte header whose bytes 0-3 hold the next free block
// (little-endian); the rest of the header is not read. Blocks of 512 bytes,
// block 0 being the header. A memo's text runs from the start of its block up
// to the first 0x1A (most writers put two); it has no length field, and may
// cover any number of blocks.
//
// dBASE IV .dbt. Bytes 0-3 the next free block (little-endian), bytes 20-21
// the block size (little-endian, usually 512); the header fills the blocks
// before byte 512. Each memo starts on a block with FF FF 08 00, then a 4-byte
// little-endian length that includes these 8 bytes, then the text.
//
// FoxPro .fpt (FoxPro 2 and Visual FoxPro). Bytes 0-3 the next free block
// (big-endian), bytes 6-7 the block size (big-endian; 64 and 512 are common,
// 1 occurs); the header fills the blocks before byte 512, so the first data
// block is the one at or after byte 512. Each memo starts on a block with a
// 4-byte big-endian type (0 picture, 1 text, 2 object) and a 4-byte
// big-endian length of the data that follows, these 8 bytes not included.
//
// In every layout the first data block is the first one at or after byte 512,
// and the next free block is where a writer puts its next memo: it must lie
// past every block in use, and within (or just at the end of) the file.
//
// A pointer in a table is 10 ASCII digits, right-justified with blanks or
// zero-padded (blanks or zero: no memo), or, in Visual FoxPro's 4-byte memo
// fields, a little-endian block number (zero, or four blanks: no memo).
//
// Every byte of a memo file, and of a pointer, is untrusted: nothing here
// reads or writes outside a buffer or a file, whatever they hold. Files are
// reached through the file slot layer. Fallible operations follow the table
// library: they clear the error state, name the object and file, and on
// failure store a code and return it; 0 is success.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "table/dbf_format.h"

class DbfTextView;

// ---- The memo file, read ----

constexpr uint32_t kMemoHeaderBytes = 512;
constexpr uint32_t kDbase3BlockSize = 512;
constexpr uint32_t kFoxProBlockSize = 64;  // of a new, empty FoxPro memo file

enum class MemoHeaderState : uint8_t {
  kGood,
  kTooShort,        // the file ends before the header's fields
  kZeroBlockSize,   // dBASE IV or FoxPro header with block size 0: no memo can be found
};

struct MemoFile {
  MemoKind kind = MemoKind::none;
  std::string name;
  int16_t slot = -1;
  int64_t size = 0;
  MemoHeaderState state = MemoHeaderState::kTooShort;
  uint32_t next_free = 0;    // as stored
  uint32_t block_size = 0;   // in use: 512 for dBASE III, else as stored
  uint32_t first_block = 0;  // the first block at or after byte 512
  // Set: the file is read with a text-mode transfer undone (memo_read_through);
  // `size` is then the size of the file the view shows, and nothing is written.
  std::shared_ptr<const DbfTextView> view;
};

// Opens `name` (read only, or with `update` for the header repair) and reads
// its header. A header that cannot be used is no failure: `state` says so.
// Fails with ERR_OPEN, ERR_FILESIZE (a size that cannot be found) or
// ERR_READ; the file is closed again then.
int16_t memo_open(MemoFile* memo, const char* name, MemoKind kind, int update);
int16_t memo_close(MemoFile* memo);
// Reads the size and the header fields of the open memo file again.
int16_t memo_reread_header(MemoFile* memo);
// From now on reads the open memo file through `view` (a text-mode
// transfer undone over it), its header fields read again that way; such a
// file is only read, never written (ERR_WRITE). 0, or ERR_READ.
int16_t memo_read_through(MemoFile* memo, std::shared_ptr<const DbfTextView> view);
// Up to `count` bytes of the memo file from `offset` (through its view where
// it has one); fewer at its end, -1 on a failure.
int64_t memo_read_bytes(const MemoFile& memo, int64_t offset, uint8_t* buffer, std::size_t count);

// A memo file of `kind` that holds no memo yet, named `name` but not on disk
// (slot -1): its header alone, dBASE IV blocks of 512 bytes, FoxPro blocks of
// 64. Every pointer held against it fails without a read; as the source of
// memo_create it gives the new file a fresh header of its kind.
MemoFile memo_empty_file(MemoKind kind, const std::string& name);

// The bytes of the header blocks: all a new memo file with the header of
// `memo` holds before its first memo (memo_create).
uint64_t memo_header_bytes(const MemoFile& memo);

// Blocks the file reaches into: its size in blocks, a last part block counted.
uint64_t memo_file_blocks(const MemoFile& memo);

// ---- Pointers ----

struct MemoPointer {
  bool present = false;      // false: blanks, zeros, an all-NUL field: no memo
  bool number = true;        // false: neither blanks nor digits (present is true then)
  uint64_t block = 0;
  bool zero_padded = false;  // 10-byte text with leading zeros, kept so in a rewrite
};

// Reads the pointer in a memo field of `length` bytes: 4 is a binary block
// number, any other length text.
MemoPointer memo_read_pointer(const uint8_t* field, uint16_t length);
// Stores `block` in the field in the style of `like` (blanks or zeros before
// the digits; 4 bytes binary). False when it does not fit the field.
bool memo_write_pointer(uint8_t* field, uint16_t length, uint64_t block, const MemoPointer& like);
// Blanks, or zeros for a 4-byte field.
void memo_clear_pointer(uint8_t* field, uint16_t length);

// ---- Judging one memo ----

enum class MemoVerdict : uint8_t {
  kGood,
  kCut,             // dBASE III text that runs to the file's end without its 0x1A: kept
  kNotNumber,
  kBelowFirst,      // below the first data block: inside the header
  kPastEnd,         // at or past the end of the file
  kWrongBlockHeader,
  kLengthPastEnd,
};

// Whether a pointer with this verdict is cleared by a repair.
bool memo_verdict_clears(MemoVerdict verdict);

struct MemoExtent {
  MemoVerdict verdict = MemoVerdict::kGood;
  uint64_t block = 0;
  int64_t offset = 0;        // of the block in the file
  // dBASE IV / FoxPro: the block header and the data; dBASE III: the text
  // without its 0x1A. What a copy takes over.
  int64_t bytes = 0;
  uint64_t end_block = 0;    // the first block past the memo (its 0x1A included)
  uint32_t found_type = 0;   // FoxPro: the type read; dBASE IV: the first 4 bytes, big-endian
  uint64_t stored_length = 0;  // the length read (dBASE IV, FoxPro)
};

// The memo that `pointer` refers to, judged. The memo file must have a good
// header. Fails only when the file cannot be read (ERR_SEEK, ERR_READ).
int16_t memo_extent(const MemoFile& memo, const MemoPointer& pointer, MemoExtent* extent);

// ---- Writing ----

// A new memo file, written memo after memo in fresh, sequential blocks.
struct MemoWriter {
  MemoKind kind = MemoKind::none;
  std::string name;  // the name it gets at memo_commit
  int16_t slot = -1;
  uint32_t block_size = 0;
  uint64_t next_block = 0;  // where the next memo goes
};

// Creates the new memo file under a temporary name beside `name`, with the
// header of `source`: its header blocks copied (a fresh header when `source`
// is a memo_empty_file), the next free block to be set by memo_finish.
// Until memo_commit gives it `name`, closing it, the process ending and the
// signals that end it remove it. Refused with ERR_EXISTS (object "create")
// when anything at all is under `name`; fails with ERR_CREATE, ERR_READ,
// ERR_WRITE.
int16_t memo_create(MemoWriter* out, const char* name, const MemoFile& source);
// Appends the memo `extent` of `source` (good or cut) to `out`, padded to whole
// blocks; a cut dBASE III text gets its 0x1A 0x1A. Gives the new block.
int16_t memo_copy(MemoWriter* out, const MemoFile& source, const MemoExtent& extent,
                  uint64_t* new_block);
// The bytes memo_copy adds to `out` for `extent` of `source`.
uint64_t memo_copy_bytes(const MemoWriter& out, const MemoFile& source, const MemoExtent& extent);
// The size of the new file so far: its header blocks and every memo copied.
uint64_t memo_written_bytes(const MemoWriter& out);
// Writes the next free block into the header, and hands the file's bytes to
// the platform; the file stays open under its temporary name.
int16_t memo_finish(MemoWriter* out);
// Closes the finished file and gives it its name, never replacing what has
// appeared there meanwhile (ERR_EXISTS, object "create"); ERR_CLOSE, or
// ERR_RENAME when the name cannot be given. On any failure the file is removed.
int16_t memo_commit(MemoWriter* out);
// As memo_commit, the file then held under its name (fs_commit_held) until
// fs_release_held: the memo file of a new table, which must not stay
// without it when a signal ends the run before the table has its name.
int16_t memo_commit_held(MemoWriter* out);
// Closes an uncommitted file, which removes it (after a failure elsewhere).
void memo_abandon(MemoWriter* out);
// Closes a finished file and sets it aside under its temporary name
// (fs_park), to be named with the rest of its set; `parked` gets its
// number. ERR_CLOSE when closing fails, and the file is removed then.
int16_t memo_park(MemoWriter* out, int* parked);

// Where every layout keeps the next free block in its header, and its 4
// bytes for `next_free` in the byte order of `kind`.
constexpr int64_t kMemoNextFreeAt = 0;
std::array<uint8_t, 4> memo_next_free_bytes(MemoKind kind, uint32_t next_free);
// What ends a dBASE III text.
constexpr std::array<uint8_t, 2> kMemoTextEnd{0x1A, 0x1A};
// The bytes of the file memo_create makes from the memo_empty_file `empty`
// once memo_finish has set its next free block, no memo copied into it: its
// header blocks, fresh, the next free block the first data block.
std::vector<uint8_t> memo_empty_file_bytes(const MemoFile& empty);

// Stores `next_free` in the header of a memo file open for update.
int16_t memo_write_next_free(MemoFile* memo, uint32_t next_free);
// Appends 0x1A 0x1A to a memo file open for update (the end of a cut dBASE
// III memo) and measures it again.
int16_t memo_append_end_marker(MemoFile* memo);

// ---- Over all the records ----

// The start blocks pointers claim, and the record that claimed each first.
class MemoBlockClaims {
 public:
  // 0 when `record` is the first to claim `block`; otherwise the first
  // record that did (and `block` stays that record's).
  int64_t claim(uint64_t block, int64_t record);

 private:
  std::unordered_map<uint64_t, int64_t> first_claim_;
};

// The next free block a header must hold: past every block in use, at or
// past the file's end, never inside the header.
uint64_t memo_sound_next_free(const MemoFile& memo, uint64_t used_end);
