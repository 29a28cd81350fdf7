// The indexes a repair leaves behind.

#include <algorithm>
#include <string>
#include <vector>

#include "index/index_expression.h"
#include "index/index_file.h"

namespace {

bool names_changed_field(const std::vector<std::string>& names, const IndexChange& change) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return std::any_of(change.fields_changed.begin(), change.fields_changed.end(),
                       [&](const std::string& field) { return index_name_is_field(name, field); });
  });
}

// Whether the change reaches `tag`'s keys. A tag whose key expression could
// not be read is taken as reached by any change: no one can say it is not.
bool reaches(const IndexTag& tag, const IndexChange& change) {
  if (tag.key_expression.empty()) return true;
  // The names as written, not only those matched to the table's fields: a
  // field the handle lists under another spelling still counts.
  if (names_changed_field(index_expression_names(tag.key_expression), change) ||
      names_changed_field(index_expression_names(tag.for_expression), change)) {
    return true;
  }
  return !change.deletion_changed.empty() && (index_expression_uses_deleted(tag.key_expression) ||
                                              index_expression_uses_deleted(tag.for_expression));
}

bool anything(const IndexChange& change) {
  return change.count_changed || !change.deletion_changed.empty() || !change.fields_changed.empty();
}

}  // namespace

std::vector<IndexRebuild> index_rebuilds(const std::vector<IndexReport>& indexes,
                                         const IndexChange& change) {
  std::vector<IndexRebuild> rebuilds;
  if (!anything(change)) return rebuilds;
  for (const IndexReport& index : indexes) {
    IndexRebuild rebuild;
    rebuild.file = index.file;
    rebuild.production = index.production;
    const bool unread = !index.readable || index.tags.empty();
    for (const IndexTag& tag : index.tags) {
      if (change.count_changed || unread || reaches(tag, change)) rebuild.tags.push_back(tag.name);
    }
    rebuild.whole = change.count_changed || unread || rebuild.tags.size() == index.tags.size();
    if (rebuild.whole) {
      rebuild.tags.clear();
      for (const IndexTag& tag : index.tags) rebuild.tags.push_back(tag.name);
    }
    if (rebuild.whole || !rebuild.tags.empty()) rebuilds.push_back(std::move(rebuild));
  }
  return rebuilds;
}
