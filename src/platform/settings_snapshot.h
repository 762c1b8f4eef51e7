// What the keys of the settings store read from: one parsed file, shared by
// every key opened while the file stays the same, and an index of each
// section's values by name, built the first time a key of the section is
// opened. A port map of tens of thousands of entries is then parsed once and
// each name found at once, however many rows open their ports.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/reg_file.h"

namespace velloquin {

struct SectionIndex {
  // By name folded to lower case; the first of values named alike.
  std::unordered_map<std::string, const RegItem*> values;
  std::vector<std::string> subkeys;
};

class SharedDocument {
 public:
  explicit SharedDocument(RegDocument document) : document_(std::move(document)) {}
  const RegDocument& document() const { return document_; }
  // The index of the section at `path` (empty when there is none). It points
  // into this document: hold the document while using it.
  std::shared_ptr<const SectionIndex> Index(const std::string& path) const;

 private:
  RegDocument document_;
  mutable std::mutex mutex_;  // guards indexes_
  mutable std::unordered_map<std::string, std::shared_ptr<const SectionIndex>> indexes_;
};

// A key's view: its values and subkeys at the time it was read.
struct KeySnapshot {
  std::shared_ptr<const SharedDocument> document;
  std::shared_ptr<const SectionIndex> index;

  KeySnapshot(std::shared_ptr<const SharedDocument> shared, const std::string& path)
      : document(std::move(shared)), index(document->Index(path)) {}
  // The value named `name` (any case), null when there is none.
  const RegItem* Find(std::string_view name) const;
};

std::string RegFoldName(std::string_view name);

}  // namespace velloquin
