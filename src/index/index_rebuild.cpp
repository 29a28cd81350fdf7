// The indexes a repair leaves behind.

#include <algorithm>
#include <string>
#include <vector>

#include "index/index_expression.h"
#include "index/index_file.h"

namespace {

bool names_field(const std::vector<std::string>& names, const std::string& field) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return index_name_is_field(name, field); });
}

// What of the change reaches `tag`'s keys: the changed fields its
// expressions name (added to `fields`, each once) and whether it asks for
// the deletion flag. A tag whose key expression could not be read is taken
// as reached by every field: no one can say it is not.
struct Reach {
  bool fields = false;
  bool deletion = false;
  bool any() const { return fields || deletion; }
};

Reach reach_of(const IndexTag& tag, const IndexChange& change, std::vector<std::string>& fields) {
  Reach reach;
  // The names as written, not only those matched to the table's fields: a
  // field the handle lists under another spelling still counts.
  const std::vector<std::string> key = index_expression_names(tag.key_expression);
  const std::vector<std::string> condition = index_expression_names(tag.for_expression);
  for (const std::string& field : change.fields_changed) {
    if (!tag.key_expression.empty() && !names_field(key, field) && !names_field(condition, field)) {
      continue;
    }
    reach.fields = true;
    if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
  }
  if (tag.key_expression.empty() && !change.deletion_changed.empty()) reach.deletion = true;
  reach.deletion = reach.deletion || (!change.deletion_changed.empty() &&
                                      (index_expression_uses_deleted(tag.key_expression) ||
                                       index_expression_uses_deleted(tag.for_expression)));
  return reach;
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
    rebuild.count = change.count_changed;
    rebuild.unread = !index.readable || index.tags.empty();
    std::vector<std::string> fields;
    for (const IndexTag& tag : index.tags) {
      const Reach reach = reach_of(tag, change, fields);
      rebuild.deletion = rebuild.deletion || reach.deletion;
      if (rebuild.count || rebuild.unread || reach.any()) rebuild.tags.push_back(tag.name);
    }
    // The fields are named in the change's order, whichever tag met them first.
    for (const std::string& field : change.fields_changed) {
      if (std::find(fields.begin(), fields.end(), field) != fields.end()) {
        rebuild.fields.push_back(field);
      }
    }
    rebuild.whole = rebuild.count || rebuild.unread || rebuild.tags.size() == index.tags.size();
    if (rebuild.whole) {
      rebuild.tags.clear();
      for (const IndexTag& tag : index.tags) rebuild.tags.push_back(tag.name);
    }
    if (rebuild.whole || !rebuild.tags.empty()) rebuilds.push_back(std::move(rebuild));
  }
  return rebuilds;
}
