// A memo file's layout read from its own bytes, not from its name or from the
// table's version byte: what a table whose version byte was lost needs, to
// be given back the version whose memo file lies beside it.
//
//   dBASE III .dbt  no block headers: a memo's text starts its block.
//   dBASE IV .dbt   a little-endian block size at offset 20, and each memo's
//                   block starts with FF FF 08 00.
//   FoxPro .fpt     a big-endian block size at offset 6, and each memo's
//                   block starts with a big-endian type 0, 1 or 2.
//
// The first data block is the first one at or after byte 512 (memo_file.h).
// A file that holds no memo yet is judged by its header alone. Every byte is
// untrusted; nothing is read outside what the reader gives.
#pragma once

#include <cstdint>
#include <string>

#include "table/dbf_format.h"
#include "table/dbf_geometry.h"

// The layout of the memo file of `size` bytes read by `read`;
// MemoKind::none when it is too short to hold a header, or shows no layout.
// `from_a_memo`, where given, tells whether a memo's block decided it: a
// file that holds no memo yet is judged by bytes of its header alone, which
// some writers leave as they found them.
MemoKind memo_kind_by_content(const DbfByteReader& read, int64_t size,
                              bool* from_a_memo = nullptr);

// As memo_kind_by_content, of the file `name`, opened read only for the
// purpose; MemoKind::none when it cannot be read.
MemoKind memo_file_kind_by_content(const std::string& name, bool* from_a_memo = nullptr);
