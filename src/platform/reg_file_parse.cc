// Reading the settings file: strict line by line, so that anything a
// registry import would take differently is refused with its line number.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/reg_file.h"
#include "platform/reg_text.h"

namespace velloquin {
namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && RegNamesEqual(s.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = RegLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads 1 to max_digits hex digits making up all of `digits`.
std::optional<uint32_t> ParseHexNumber(std::string_view digits, size_t max_digits) {
  if (digits.empty() || digits.size() > max_digits) return std::nullopt;
  uint32_t n = 0;
  for (char c : digits) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    n = (n << 4) | static_cast<uint32_t>(d);
  }
  return n;
}

// Lines of the file without their line ends ("\n", or "\r\n").
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  // The line end of the last line is not followed by an empty line.
  bool Next(std::string_view* line) {
    if (done_ || rest_.empty()) return false;
    size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
      done_ = true;
      *line = rest_;
      last_had_cr_ = false;
    } else {
      *line = rest_.substr(0, end);
      rest_.remove_prefix(end + 1);
      last_had_cr_ = !line->empty() && line->back() == '\r';
      if (last_had_cr_) line->remove_suffix(1);
    }
    ++number_;
    return true;
  }
  int number() const { return number_; }
  bool last_had_cr() const { return last_had_cr_; }

 private:
  std::string_view rest_;
  int number_ = 0;
  bool done_ = false;
  bool last_had_cr_ = false;
};

struct LineError {
  int line;
  std::string what;
};

// Reads a quoted text at the start of *rest, with the escapes \\ and \",
// and moves *rest past its closing quote.
std::optional<std::string> ParseQuoted(std::string_view* rest, std::string* error) {
  std::string out;
  for (size_t i = 1; i < rest->size(); ++i) {
    char c = (*rest)[i];
    if (c == '"') {
      rest->remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= rest->size()) break;
      char next = (*rest)[++i];
      if (next != '\\' && next != '"') {
        *error = std::string("unknown escape \\") + next +
                 " in a quoted text (write \\\\ for a backslash, \\\" for a quote)";
        return std::nullopt;
      }
      c = next;
    }
    out.push_back(c);
  }
  *error = "a quoted text without its closing quote";
  return std::nullopt;
}

bool ParseHexBytes(std::string_view list, std::vector<uint8_t>* out) {
  list = RegTrim(list);
  if (list.empty()) return true;
  while (true) {
    size_t comma = list.find(',');
    auto byte = ParseHexNumber(RegTrim(list.substr(0, comma)), 2);
    if (!byte) return false;
    out->push_back(static_cast<uint8_t>(*byte));
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

// Parses the data after "=" into *value. A hex list may go on over further
// lines, each but the last ending with a backslash.
std::optional<std::string> ParseValueData(std::string_view data, LineReader* reader,
                                          RegValue* value) {
  const bool bare = StartsWithNoCase(data, kRegBareTextPrefix);
  if (bare) data = RegTrimLeft(data.substr(sizeof kRegBareTextPrefix - 1));
  if (!data.empty() && data.front() == '"') {
    std::string error;
    auto text = ParseQuoted(&data, &error);
    if (!text) return error;
    if (!RegTrim(data).empty()) return "unexpected characters after the quoted text";
    value->type = ValueType::kString;
    value->data.assign(text->begin(), text->end());
    // "text" is stored with its terminating zero, as the registry does;
    // str:"text" holds exactly the text.
    if (!bare) value->data.push_back(0);
    return std::nullopt;
  }
  if (bare) return "str: needs a quoted text";
  if (StartsWithNoCase(data, "dword:")) {
    auto n = ParseHexNumber(RegTrim(data.substr(6)), 8);
    if (!n) return "dword: needs 1 to 8 hex digits";
    value->type = ValueType::kDword;
    value->data = {static_cast<uint8_t>(*n), static_cast<uint8_t>(*n >> 8),
                   static_cast<uint8_t>(*n >> 16), static_cast<uint8_t>(*n >> 24)};
    return std::nullopt;
  }
  if (StartsWithNoCase(data, "hex")) {
    data.remove_prefix(3);
    value->type = ValueType::kBinary;
    if (!data.empty() && data.front() == '(') {
      size_t close = data.find(')');
      auto type = close == std::string_view::npos ? std::nullopt
                                                  : ParseHexNumber(data.substr(1, close - 1), 8);
      if (!type) return "hex(N): needs a type number of 1 to 8 hex digits";
      value->type = static_cast<ValueType>(*type);
      data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':') return "expected : after hex or hex(N)";
    std::string list(data.substr(1));
    while (true) {
      std::string_view trimmed = RegTrimRight(list);
      if (trimmed.empty() || trimmed.back() != '\\') break;
      list.resize(trimmed.size() - 1);
      std::string_view next;
      if (!reader->Next(&next)) return "the hex list goes on past the end of the file";
      list += RegTrimLeft(next);
    }
    if (!ParseHexBytes(list, &value->data)) {
      return "a hex list must be bytes of 1 or 2 hex digits separated by commas";
    }
    return std::nullopt;
  }
  if (RegTrim(data) == "-") return "deleting a value (=-) is not supported in a settings file";
  return "unknown value form (expected \"text\", str:\"text\", dword:, hex: or hex(N):)";
}

// The values read so far in one section: item positions by name folded to
// lower case, so that a repeated name is found without scanning the section
// (a port map may hold tens of thousands of values).
using ValuePositions = std::unordered_map<std::string, size_t>;

std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = RegLower(c);
  return folded;
}

std::optional<LineError> ParseValueLine(std::string_view line, LineReader* reader,
                                        RegSection* section, ValuePositions* positions) {
  const int number = reader->number();
  std::string name;
  if (line.front() == '@') {
    line.remove_prefix(1);
  } else {
    std::string error;
    auto quoted = ParseQuoted(&line, &error);
    if (!quoted) return LineError{number, "value name: " + error};
    name = std::move(*quoted);
  }
  line = RegTrimLeft(line);
  if (line.empty() || line.front() != '=')
    return LineError{number, "expected = after the value name"};
  RegValue value;
  if (auto error = ParseValueData(RegTrimLeft(line.substr(1)), reader, &value)) {
    return LineError{number, *error};
  }
  auto [known, added] = positions->emplace(FoldName(name), section->items.size());
  if (!added) {
    section->items[known->second].value = std::move(value);  // a repeated name: the later one wins
  } else {
    section->items.push_back(RegItem{});
    section->items.back().is_value = true;
    section->items.back().name = std::move(name);
    section->items.back().value = std::move(value);
  }
  return std::nullopt;
}

std::optional<LineError> ParseSectionLine(std::string_view line, int number, RegDocument* document,
                                          size_t* current) {
  if (line.back() != ']') return LineError{number, "a key line without its closing ]"};
  std::string_view path = line.substr(1, line.size() - 2);
  if (!path.empty() && path.front() == '-') {
    return LineError{number, "deleting a key ([-...]) is not supported in a settings file"};
  }
  std::vector<std::string> parts;
  if (!SplitKeyPath(path, &parts)) return LineError{number, "an empty part in the key path"};
  for (size_t i = 0; i < document->sections.size(); ++i) {
    if (RegNamesEqual(document->sections[i].path, path)) {
      *current = i;  // a repeated section adds to the first one
      return std::nullopt;
    }
  }
  document->sections.push_back(RegSection{std::string(path), {}});
  *current = document->sections.size() - 1;
  return std::nullopt;
}

}  // namespace

RegParseResult ParseRegFile(std::string_view text) {
  RegParseResult result;
  auto fail = [&result](LineError e) {
    result.line = e.line;
    result.error = std::move(e.what);
    result.document = {};
    return result;
  };
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    return fail({1, "the file is UTF-16 text; save it as 8-bit text"});
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    result.ok = true;
    return result;
  }
  RegDocument& document = result.document;
  LineReader reader(text);
  std::string_view line;
  reader.Next(&line);
  document.crlf = reader.last_had_cr();
  line = RegTrimRight(line);
  if (line != kRegHeader4 && line != kRegHeader5) {
    return fail({1, std::string("the first line must be ") + kRegHeader4 + " or " + kRegHeader5});
  }
  document.header = line;
  std::optional<size_t> current;  // index of the section being read
  std::vector<ValuePositions> positions;  // per section
  while (reader.Next(&line)) {
    std::string_view t = RegTrim(line);
    if (t.empty() || t.front() == ';') {
      // Kept as written, less stray carriage returns that the line end
      // written back would not reproduce.
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (current) {
        document.sections[*current].items.push_back(RegItem{});
        document.sections[*current].items.back().text = line;
      } else {
        document.preamble.emplace_back(line);
      }
    } else if (t.front() == '[') {
      size_t index = 0;
      if (auto e = ParseSectionLine(t, reader.number(), &document, &index)) return fail(*e);
      current = index;
    } else if (t.front() == '"' || t.front() == '@') {
      if (!current) return fail({reader.number(), "a value before the first [key] line"});
      positions.resize(document.sections.size());
      if (auto e = ParseValueLine(t, &reader, &document.sections[*current], &positions[*current])) {
        return fail(*e);
      }
    } else {
      return fail({reader.number(), "a line that is neither [key], \"value\"=, @= nor ; comment"});
    }
  }
  result.ok = true;
  return result;
}

}  // namespace velloquin
