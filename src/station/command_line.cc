/*
 * Reads the port-row count from "ports:" arguments and clamps it to kMinRows..kMaxRows.
 */
#include "station/command_line.h"

#include <cctype>

#include "platform/text_case.h"

namespace velloquin {

bool ParsePortsParameter(const std::string& argument, int* rows) {
  std::string text = argument;
  if (!text.empty() && (text[0] == '-' || text[0] == '/')) text.erase(0, 1);
  if (!StartsWithNoCase(text, "ports:")) return false;
  // 6 is the length of "ports:".
  size_t i = 6;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  // The value stops growing at 1000 or more, so "ports:99999" cannot overflow and ends as 20.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Saturate: anything this large is clamped to 20 below anyway.
    if (value < 1000) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > kMaxRows) value = kMaxRows;
  // An argument with no digits leaves 0, which becomes 4.
  if (value < kMinRows) value = kMinRows;
  *rows = static_cast<int>(value);
  return true;
}

int CommandLineRows(const std::vector<std::string>& arguments) {
  int rows = 0;
  // Other arguments leave rows unchanged, so the last "ports:" wins.
  for (const std::string& argument : arguments) ParsePortsParameter(argument, &rows);
  return rows;
}

}  // namespace velloquin
