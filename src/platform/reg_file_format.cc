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

// Text values are written as quoted text whenever that keeps their exact
// bytes: "text" is a line of text with exactly one terminating zero (what a
// registry import stores for it), and str:"text" is the same line stored
// without that zero, as the window saves its file paths. Any other bytes
// (a zero inside, a line break) keep their exact form as hex(1).
enum class TextForm { kNone, kTerminated, kBare };

bool IsLineOfText(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == 0 || bytes[i] == '\n' || bytes[i] == '\r') return false;
  }
  return true;
}

TextForm TextFormOf(const std::vector<uint8_t>& data) {
  if (!data.empty() && data.back() == 0) {
    return IsLineOfText(data.data(), data.size() - 1) ? TextForm::kTerminated : TextForm::kNone;
  }
  return IsLineOfText(data.data(), data.size()) ? TextForm::kBare : TextForm::kNone;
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
  const TextForm form = v.type == ValueType::kString ? TextFormOf(v.data) : TextForm::kNone;
  if (form != TextForm::kNone) {
    const size_t length = form == TextForm::kTerminated ? v.data.size() - 1 : v.data.size();
    *out += prefix + (form == TextForm::kBare ? kRegBareTextPrefix : "") +
            EscapeQuoted({reinterpret_cast<const char*>(v.data.data()), length}) + nl;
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
