// Small text helpers shared by the reader of the settings file format and
// the queries on its documents. ASCII only: the format's own words and the
// registry's names compare without case in the 8-bit code page, byte by byte.
#pragma once

#include <string_view>

namespace velloquin {

inline bool RegIsBlank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view RegTrimLeft(std::string_view s) {
  while (!s.empty() && RegIsBlank(s.front())) s.remove_prefix(1);
  return s;
}

inline std::string_view RegTrimRight(std::string_view s) {
  while (!s.empty() && RegIsBlank(s.back())) s.remove_suffix(1);
  return s;
}

inline std::string_view RegTrim(std::string_view s) { return RegTrimLeft(RegTrimRight(s)); }

inline char RegLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace velloquin
