/*
 * Folds names to lower case and builds, once per section path, the index of values and subkeys
 * that each KeySnapshot of that path shares. Lookups fold names the same way, so any case matches.
 */
#include "platform/settings_snapshot.h"

#include "platform/reg_text.h"

namespace velloquin {

std::string RegFoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = RegLower(c);
  return folded;
}

std::shared_ptr<const SectionIndex> SharedDocument::Index(const std::string& path) const {
  const std::string folded_path = RegFoldName(path);
  std::lock_guard<std::mutex> lock(mutex_);
  // Created empty under the lock, so each folded path is indexed once and later callers share it.
  auto& index = indexes_[folded_path];
  if (index) return index;
  auto built = std::make_shared<SectionIndex>();
  built->subkeys = RegSubKeyNames(document_, path);
  if (const RegSection* section = RegFindSection(document_, path)) {
    for (const RegItem& item : section->items) {
      // emplace keeps an existing entry, so the first of like-named values wins.
      if (item.is_value) built->values.emplace(RegFoldName(item.name), &item);
    }
  }
  index = std::move(built);
  return index;
}

const RegItem* KeySnapshot::Find(std::string_view name) const {
  auto it = index->values.find(RegFoldName(name));
  return it == index->values.end() ? nullptr : it->second;
}

}  // namespace velloquin
