// Queries and edits on a parsed settings file: keys, their subkeys and
// their values, with names compared the registry's way.
#include "platform/reg_file.h"

#include "platform/reg_text.h"

namespace velloquin {
namespace {

// A path counts only as a whole part: "A\B" and "a" are at or below "a", but "AB" is not, so a
// sibling sharing a prefix never matches.
bool IsAtOrBelow(std::string_view section_path, std::string_view path) {
  return section_path.size() >= path.size() &&
         RegNamesEqual(section_path.substr(0, path.size()), path) &&
         (section_path.size() == path.size() || section_path[path.size()] == '\\');
}

bool EndsWithBlankLine(const std::vector<std::string>& lines) {
  return !lines.empty() && RegTrim(lines.back()).empty();
}

}  // namespace

bool RegNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (RegLower(a[i]) != RegLower(b[i])) return false;
  }
  return true;
}

// On failure *parts may keep the parts split so far: "A\" adds "A", then finds the empty part
// after the backslash and returns false.
bool SplitKeyPath(std::string_view path, std::vector<std::string>* parts) {
  parts->clear();
  if (path.empty() || path.front() == '-' ||
      path.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return false;
  }
  while (true) {
    size_t slash = path.find('\\');
    std::string_view part = path.substr(0, slash);
    if (part.empty()) return false;
    parts->emplace_back(part);
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

bool IsWritableValueName(std::string_view name) {
  return name.find_first_of("\r\n") == std::string_view::npos;
}

bool RegKeyExists(const RegDocument& document, std::string_view path) {
  for (const RegSection& section : document.sections) {
    if (IsAtOrBelow(section.path, path)) return true;
  }
  return false;
}

// Tries the whole path, then each shorter prefix cut at a backslash: with section "HKLM\Soft\X",
// "hklm\soft\y" fails whole, then "hklm\soft" matches, giving "HKLM\Soft\y".
std::string RegCanonicalPath(const RegDocument& document, std::string_view path) {
  // Case folding keeps lengths, so a known prefix can be copied from a section.
  for (size_t end = path.size(); end != std::string_view::npos && end > 0;
       end = path.rfind('\\', end - 1)) {
    std::string_view prefix = path.substr(0, end);
    for (const RegSection& section : document.sections) {
      if (IsAtOrBelow(section.path, prefix)) {
        return section.path.substr(0, end) + std::string(path.substr(end));
      }
    }
  }
  return std::string(path);
}

// The key's own section is skipped by the size test, so rest always starts after the separating
// backslash; a name is kept in the spelling it first appears with.
std::vector<std::string> RegSubKeyNames(const RegDocument& document, std::string_view path) {
  std::vector<std::string> names;
  for (const RegSection& section : document.sections) {
    if (section.path.size() <= path.size() || !IsAtOrBelow(section.path, path)) continue;
    std::string_view rest = std::string_view(section.path).substr(path.size() + 1);
    std::string_view name = rest.substr(0, rest.find('\\'));
    bool known = false;
    for (const std::string& n : names) known = known || RegNamesEqual(n, name);
    if (!known) names.emplace_back(name);
  }
  return names;
}

const RegSection* RegFindSection(const RegDocument& document, std::string_view path) {
  for (const RegSection& section : document.sections) {
    if (RegNamesEqual(section.path, path)) return &section;
  }
  return nullptr;
}

// The reference stays valid only until the next change to document->sections.
RegSection& RegEnsureSection(RegDocument* document, std::string_view path) {
  if (const RegSection* found = RegFindSection(*document, path)) {
    return const_cast<RegSection&>(*found);
  }
  // Keep one blank line between sections, as an export has them.
  if (document->sections.empty()) {
    // The first section is preceded by a blank preamble line, added unless the preamble already
    // ends with one.
    if (!EndsWithBlankLine(document->preamble)) document->preamble.emplace_back();
  } else {
    std::vector<RegItem>& items = document->sections.back().items;
    if (items.empty() || items.back().is_value || !RegTrim(items.back().text).empty()) {
      items.push_back(RegItem{});
    }
  }
  // The new section starts with one blank item; RegSetValue inserts at the front of a section
  // without values, so that blank stays last.
  document->sections.push_back(RegSection{RegCanonicalPath(*document, path), {RegItem{}}});
  return document->sections.back();
}

// A new value goes after the last value item: with [v1, comment, v2, blank] it lands before the
// blank, keeping trailing comments and blanks last.
void RegSetValue(RegSection* section, std::string_view name, const RegValue& value) {
  if (RegItem* existing = RegFindValue(section, name)) {
    existing->value = value;
    return;
  }
  auto where = section->items.begin();
  for (auto it = section->items.begin(); it != section->items.end(); ++it) {
    if (it->is_value) where = it + 1;
  }
  RegItem item;
  item.is_value = true;
  item.name = name;
  item.value = value;
  section->items.insert(where, std::move(item));
}

// Only the first item with a matching name is returned; later duplicates are never reached.
RegItem* RegFindValue(RegSection* section, std::string_view name) {
  for (RegItem& item : section->items) {
    if (item.is_value && RegNamesEqual(item.name, name)) return &item;
  }
  return nullptr;
}

}  // namespace velloquin
