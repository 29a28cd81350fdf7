// The index room's own machinery, shared by the readers of each kind: reads
// that check every byte is there, the map of pages a file's trees have
// reached, the record numbers a tag holds, and the walk down a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/index_layout.h"

namespace index_walk {

uint16_t le16(const uint8_t* p);
uint32_t le32(const uint8_t* p);
uint32_t be32(const uint8_t* p);

// The text at `p`: up to the first NUL within `max` bytes, trailing blanks
// dropped (writers pad names and expressions either way).
std::string text_at(const uint8_t* p, std::size_t max);

class TagWalk;

// One index file being judged.
class FileJudge {
 public:
  FileJudge(IndexBytes& bytes, const IndexTable& table, IndexReport& report);

  int64_t size() const { return size_; }
  const IndexTable& table() const { return table_; }
  // Whether the tags' trees are walked (IndexTable::headers_only).
  bool walks_trees() const { return !table_.headers_only; }
  IndexReport& report() { return report_; }

  // Reads n bytes at `offset` into `out`; a read that fails marks the file
  // unread (kNotRead, once) and every later read fails too.
  bool read(int64_t offset, std::size_t n, std::vector<uint8_t>& out);
  bool failed() const { return failed_; }

  // Claims `length` bytes at `offset` for a page the tree of `walk` reaches
  // (nullptr: the file's own header or tag table): false, with its finding,
  // when they run past the file's end, start off a multiple of `alignment`,
  // or overlap anything claimed before, the header included.
  bool claim(int64_t offset, int64_t length, int64_t alignment, TagWalk* walk);

  void finding(IndexProblem problem, int64_t offset = -1, int64_t found = -1,
               int64_t expected = -1);
  // A finding of `tag` as a whole, outside any walk of its tree.
  void tag_finding(const IndexTag& tag, IndexProblem problem, int64_t offset = -1,
                   int64_t found = -1, int64_t expected = -1);

 private:
  IndexBytes& bytes_;
  const IndexTable& table_;
  IndexReport& report_;
  int64_t size_;
  std::vector<bool> units_;  // the 512-byte units claimed
  bool failed_ = false;
};

// One tag being judged: its findings (at most kShown of each problem, the
// rest counted), the record numbers it holds, and its key count.
class TagWalk {
 public:
  static constexpr int kShown = 8;

  TagWalk(FileJudge& file, IndexTag& tag);
  TagWalk(const TagWalk&) = delete;
  TagWalk& operator=(const TagWalk&) = delete;

  FileJudge& file() { return file_; }
  IndexTag& tag() { return tag_; }

  void finding(IndexProblem problem, int64_t offset = -1, int64_t record = -1, int64_t found = -1,
               int64_t expected = -1);
  // A leaf entry's record number, in the page at `page`.
  void record(uint64_t number, int64_t page);
  void add_keys(int64_t keys) { keys_ += keys; }
  // The tree is damaged: its keys cannot be counted.
  void broken() { complete_ = false; }
  // The tree is not walked (headers only): its keys are not counted either.
  void not_walked() { complete_ = false; }
  bool complete() const { return complete_; }
  // Before the tree: a header not `usable` (the tree broken) or a judge of
  // headers only (the tree not walked) ends the walk here, its keys not
  // counted. True when the tree is to be walked.
  bool begins(bool usable) {
    if (usable && file_.walks_trees()) return true;
    if (usable) {
      not_walked();
    } else {
      broken();
    }
    finish();
    return false;
  }

  // Ends the walk: the findings not shown, the key count, and, with
  // `compare`, the count held against the table's (not for a compound
  // file's tag directory, whose keys are the tags).
  void finish(bool compare = true);

 private:
  FileJudge& file_;
  IndexTag& tag_;
  int64_t keys_ = 0;
  bool complete_ = true;
  std::vector<int> shown_;  // per problem
  int64_t not_shown_ = 0;
  std::vector<bool> records_;  // the record numbers met; empty for a table too large to track
};

// A page of the tree, as read.
struct Page {
  int64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// Walks the tree of `walk` from `root`: claims every page it reaches
// (page_bytes long, on multiples of `alignment`), reads it, and gives it to
// `visit`, which adds the offsets of the pages below it to `children`. Each
// page is read once, in key order; the depth is bounded.
template <typename Visit>
void walk_tree(TagWalk& walk, int64_t root, std::size_t page_bytes, int64_t alignment,
               Visit&& visit) {
  FileJudge& file = walk.file();
  if (!file.claim(root, static_cast<int64_t>(page_bytes), alignment, &walk)) {
    walk.broken();
    return;
  }
  struct Pending {
    int64_t offset;
    int depth;
  };
  std::vector<Pending> stack{{root, 0}};
  Page page;
  std::vector<int64_t> children;
  std::vector<Pending> claimed;
  while (!stack.empty()) {
    const Pending next = stack.back();
    stack.pop_back();
    page.offset = next.offset;
    if (!file.read(next.offset, page_bytes, page.bytes)) {
      walk.broken();
      return;
    }
    children.clear();
    if (!visit(page, children)) walk.broken();
    if (children.empty()) continue;
    if (next.depth + 1 > index_layout::kMaxDepth) {
      walk.finding(IndexProblem::kTreeTooDeep, next.offset);
      walk.broken();
      continue;
    }
    claimed.clear();
    for (const int64_t child : children) {
      if (file.claim(child, static_cast<int64_t>(page_bytes), alignment, &walk)) {
        claimed.push_back({child, next.depth + 1});
      } else {
        walk.broken();
      }
    }
    // Last pushed, first read: the leftmost child goes on top.
    stack.insert(stack.end(), claimed.rbegin(), claimed.rend());
  }
}

// The judging of each kind, filling `file`'s report.
void judge_ndx(FileJudge& file);
void judge_ntx(FileJudge& file);
void judge_mdx(FileJudge& file);
void judge_cdx(FileJudge& file);
void judge_idx(FileJudge& file);

// The tag's expressions read: its fields (a note for names that are none
// of the table's), and what its keys are counted against.
void describe_tag(FileJudge& file, IndexTag& tag);

}  // namespace index_walk
