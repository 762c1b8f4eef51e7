// Writing the settings file: each value in the form an export gives it, long
// hex lists wrapped as the registry editor wraps them.
#include <cstdio>

#include "platform/reg_file.h"

namespace velloquin {
namespace {

// Long hex lists are wrapped as the registry editor wraps them: a line ends
// with ",\" before this column and the next one starts with two blanks.
constexpr size_t kHexWrapColumn = 78;

std::string EscapeQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A text value is written as "text" when its bytes are a line of text and
// exactly one terminating zero; anything else keeps its exact bytes as hex(1).
bool IsPlainText(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0 || data[i] == '\n' || data[i] == '\r') return false;
  }
  return true;
}

void AppendHexList(std::string line, const std::vector<uint8_t>& data, const char* nl,
                   std::string* out) {
  const size_t continuation_indent = 2;
  for (size_t i = 0; i < data.size(); ++i) {
    char piece[4];
    std::snprintf(piece, sizeof piece, i + 1 < data.size() ? "%02x," : "%02x", data[i]);
    if (line.size() + 3 > kHexWrapColumn && line.size() > continuation_indent) {
      *out += line + "\\" + nl;
      line.assign(continuation_indent, ' ');
    }
    line += piece;
  }
  *out += line + nl;
}

void AppendValue(const RegItem& item, const char* nl, std::string* out) {
  std::string prefix = item.name.empty() ? "@=" : EscapeQuoted(item.name) + "=";
  const RegValue& v = item.value;
  if (v.type == ValueType::kString && IsPlainText(v.data)) {
    *out += prefix +
            EscapeQuoted({reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1}) + nl;
  } else if (v.type == ValueType::kDword && v.data.size() == 4) {
    char number[16];
    std::snprintf(
        number, sizeof number, "dword:%08x",
        v.data[0] | v.data[1] << 8 | v.data[2] << 16 | static_cast<uint32_t>(v.data[3]) << 24);
    *out += prefix + number + nl;
  } else if (v.type == ValueType::kBinary) {
    AppendHexList(prefix + "hex:", v.data, nl, out);
  } else {
    char type[24];
    std::snprintf(type, sizeof type, "hex(%x):", static_cast<uint32_t>(v.type));
    AppendHexList(prefix + type, v.data, nl, out);
  }
}

}  // namespace

std::string FormatRegFile(const RegDocument& document) {
  const char* nl = document.crlf ? "\r\n" : "\n";
  std::string out = document.header + nl;
  for (const std::string& line : document.preamble) out += line + nl;
  for (const RegSection& section : document.sections) {
    out += "[" + section.path + "]" + nl;
    for (const RegItem& item : section.items) {
      if (item.is_value) {
        AppendValue(item, nl, &out);
      } else {
        out += item.text + nl;
      }
    }
  }
  return out;
}

}  // namespace velloquin
