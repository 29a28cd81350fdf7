// A memo file that passed through a text-mode transfer. A copy in text mode
// maps line ends (every 0x0A made 0x0D 0x0A, or every 0x0D 0x0A made 0x0A),
// and memos are mostly text: every block after the first place it touched
// moves, and the table's pointers lead into the middle of other memos. A
// dBASE IV or FoxPro memo's block head then no longer stands where its
// pointer says, and a dBASE III pointer may fall past the end of a file that
// shrank: the pointers fail, and a repair would clear them, though every
// memo is still there, one byte later or earlier per line end.
//
// The judgement: the pointers that fail as the file stands are held against
// the file read with each mapping undone (table/dbf_text_view.h, built only
// where the whole file agrees with that mapping). A transfer is recognised
// where its view reads right more of the pointers than the file as it stands
// and fewer fail through it than as it stands, among them some that failed:
// in a healthy memo file with a damaged pointer, the view moves the sound
// ones out of place. A dBASE III file has no block heads: only its pointers
// past the end show a transfer.
//
// Every 0x0A made 0x0D 0x0A is undone exactly. Every 0x0D 0x0A made 0x0A is
// not, where the file held a 0x0A of its own before the transfer (a length
// field, binary data): the view puts a 0x0D before it too, and the blocks
// after it read one byte early. A memo's block head is then looked for a few
// bytes on, each such byte moving the rest one byte further: where heads are
// found only so, the transfer is recognised but cannot be undone (`exact`
// false), and no run reads the memo file through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "table/dbf_geometry.h"
#include "table/dbf_table.h"

struct MemoTransfer {
  DbfTransfer transfer = DbfTransfer::kNone;
  std::shared_ptr<const DbfTextView> view;  // the memo file with the transfer undone
  std::size_t places = 0;    // the places the transfer touched
  int64_t judged = 0;        // pointers judged
  int64_t failing = 0;       // of them, failing as the file stands
  int64_t right_through = 0;  // of those, reading right through the view
  // The view reads every pointer that reads right at all: the memo file can
  // be read through it as it was.
  bool exact = true;

  bool found() const { return transfer != DbfTransfer::kNone; }
};

// The pointers of `table`'s memo fields that lead somewhere, from its
// records (its count, as many whole ones as its file holds), at most `most`
// of them, spread over the table. None where the memo fields are not placed
// where the record ends (memo_fields_placed). Read through the table layer.
std::vector<MemoPointer> memo_sampled_pointers(const DbfTable* table,
                                               std::size_t most = std::size_t{1} << 16);

// Judges `memo` (open, its header usable) by `pointers`. Fails only when the
// memo file cannot be read: then nothing is found.
MemoTransfer memo_judge_transfer(const MemoFile& memo, const std::vector<MemoPointer>& pointers);

// "memo file t.dbt passed through a text-mode transfer (every 0x0D 0x0A
// became 0x0A): 5 of its 6 memo pointers read right only with it undone",
// and where it cannot be undone exactly, what to do instead.
std::string memo_transfer_text(const std::string& memo_file, const MemoTransfer& transfer);
