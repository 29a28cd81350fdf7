// Positioned transfers of large blocks, beside a file slot's stream.
//
// A run that walks a table record by record moves most of its bytes in
// blocks: each transfer goes straight between the caller's buffer and the
// file at the given offset, in one call to the platform. Neither moves the
// slot's stream or the position the layer keeps for it, so the record-at-a-
// time operations can take over at any point after a seek.
//
// Before going round the stream, each empties the stream's own buffer:
// pending writes reach the file first, and buffered input is dropped (the
// stream stays at its position), so the stream never serves bytes that a
// positioned write has since replaced. Like the rest of the layer they never
// touch the error state.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads up to n bytes at `offset`. Returns the bytes read, fewer than n only
// at the end of the file or when a failure stopped the transfer after some
// bytes; -1 when it failed before any byte (or the slot is not an open file).
int64_t fs_read_at(int16_t slot, void* buffer, std::size_t n, int64_t offset);

// Writes n bytes at `offset`, which lies within the file or at its end (a
// write past the end, which would leave a hole, is refused). Returns the
// bytes written, fewer than n when a failure (a full disk, a file size
// limit) stopped the transfer after some bytes; -1 when it failed before
// any byte.
int64_t fs_write_at(int16_t slot, const void* buffer, std::size_t n, int64_t offset);

// As fs_read_at, for several threads reading one file at once while nothing
// writes to it: the stream's own buffer is neither emptied nor read, the
// file is read round it (os_read_at).
int64_t fs_read_at_shared(int16_t slot, void* buffer, std::size_t n, int64_t offset);
