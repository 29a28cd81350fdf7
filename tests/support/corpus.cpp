#include "support/corpus.h"

#include <algorithm>
#include <cctype>

namespace testing_dbf {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

fs::path corpus_file(const std::string& relative) {
  const fs::path dir = corpus_dir();
  return dir.empty() ? fs::path() : dir / relative;
}

bool corpus_present() {
  return !corpus_dir().empty();
}

fs::path copy_corpus_table(const std::string& relative, const fs::path& dir, bool with_memo) {
  const fs::path source = corpus_file(relative);
  const fs::path target = dir / source.filename();
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  if (!with_memo) return target;
  const std::string stem = lower(source.stem().string());
  for (const auto& entry : fs::directory_iterator(source.parent_path())) {
    const std::string ext = lower(entry.path().extension().string());
    if ((ext == ".dbt" || ext == ".fpt") && lower(entry.path().stem().string()) == stem) {
      const fs::path memo = dir / entry.path().filename();
      fs::copy_file(entry.path(), memo, fs::copy_options::overwrite_existing);
      fs::permissions(memo, fs::perms::owner_read | fs::perms::owner_write,
                      fs::perm_options::add);
    }
  }
  return target;
}

}  // namespace testing_dbf
