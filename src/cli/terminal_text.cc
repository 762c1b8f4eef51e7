/*
 * Measures and cuts UTF-8 text by terminal columns. NextPiece splits the text into pieces: a CSI
 * escape sequence, one valid UTF-8 character, or one stray byte. CharColumns gives each character
 * its width. DisplayWidth sums those widths, FitColumns copies pieces while they fit and writes
 * '?' for each stray byte, and PadColumns fits a text and then pads it with blanks.
 */
#include "cli/terminal_text.h"

#include <cstdint>

namespace velloquin {
namespace {

// Three bytes that take one column; FitColumns reserves that one column for it.
constexpr char kEllipsis[] = "\xe2\x80\xa6";  // "…", one column

// One piece of the text: an escape sequence, a character, or a byte that is
// not UTF-8.
struct Piece {
  size_t length = 0;  // bytes in the text
  int columns = 0;
  bool valid = true;  // false: a stray byte, shown as '?'
};

int CharColumns(uint32_t c) {
  // Control characters (C0, DEL and C1) take no column.
  if (c == 0 || c < 0x20 || (c >= 0x7f && c < 0xa0)) return 0;
  if ((c >= 0x0300 && c <= 0x036f) || (c >= 0x1ab0 && c <= 0x1aff) ||
      (c >= 0x20d0 && c <= 0x20ff) || (c >= 0xfe20 && c <= 0xfe2f) || c == 0x200b ||
      (c >= 0xfe00 && c <= 0xfe0f)) {
    return 0;  // combining marks, zero width space, variation selectors
  }
  // These ranges take two columns; any code point not listed takes one.
  if ((c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf && c != 0x303f) ||
      (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
      (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
      (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1f64f) ||
      (c >= 0x1f900 && c <= 0x1f9ff) || (c >= 0x20000 && c <= 0x3fffd)) {
    return 2;
  }
  return 1;
}

Piece NextPiece(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  // A CSI sequence runs to the first byte in 0x40 to 0x7E; if there is none, the rest of the text
  // counts as the sequence.
  if (first == 0x1b && at + 1 < text.size() && text[at + 1] == '[') {
    size_t end = at + 2;
    while (end < text.size() && !(byte(end) >= 0x40 && byte(end) <= 0x7e)) ++end;
    return {end < text.size() ? end - at + 1 : text.size() - at, 0, true};
  }
  if (first < 0x80) return {1, CharColumns(first), true};
  int extra = -1;
  // The lead bytes 0xC0, 0xC1 and 0xF5 upward, and a lone continuation byte, leave extra at -1, so
  // each is a stray byte.
  if (first >= 0xc2 && first <= 0xdf) extra = 1;
  if (first >= 0xe0 && first <= 0xef) extra = 2;
  if (first >= 0xf0 && first <= 0xf4) extra = 3;
  // A sequence cut short by the end of the text is also one stray byte of one column.
  if (extra < 0 || at + static_cast<size_t>(extra) >= text.size()) return {1, 1, false};
  // The mask keeps the lead byte's payload bits: for 0xE2 with extra 2, 0x3f>>2 is 0x0f, which
  // gives 0x2.
  uint32_t c = first & (0x3f >> extra);
  for (int k = 1; k <= extra; ++k) {
    const unsigned char next = byte(at + static_cast<size_t>(k));
    if ((next & 0xc0) != 0x80) return {1, 1, false};
    c = (c << 6) | (next & 0x3f);
  }
  // Overlong forms and surrogates are not characters either.
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Example: E0 80 80 decodes to 0, below the 0x800 minimum for three bytes, so it counts as
  // overlong.
  if (c < kMin[extra] || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) return {1, 1, false};
  return {static_cast<size_t>(extra) + 1, CharColumns(c), true};
}

}  // namespace

int DisplayWidth(const std::string& text) {
  int columns = 0;
  for (size_t at = 0; at < text.size();) {
    Piece piece = NextPiece(text, at);
    columns += piece.columns;
    at += piece.length;
  }
  return columns;
}

std::string FitColumns(const std::string& text, int columns, bool ellipsis, bool* cut) {
  if (cut) *cut = false;
  if (columns <= 0) {
    if (cut) *cut = !text.empty();
    return {};
  }
  const bool fits = DisplayWidth(text) <= columns;
  // Room for the ellipsis when the text does not fit.
  const int room = fits || !ellipsis ? columns : columns - 1;
  std::string out;
  int used = 0;
  for (size_t at = 0; at < text.size();) {
    Piece piece = NextPiece(text, at);
    // Zero-width pieces pass even when the room is full, but the first piece that overflows ends
    // the copy, and any escape sequences after it are dropped.
    if (used + piece.columns > room) {
      if (cut) *cut = true;
      if (ellipsis) out += kEllipsis;
      return out;
    }
    if (piece.valid) {
      out.append(text, at, piece.length);
    } else {
      // The '?' takes the one column the stray byte was counted as.
      out.push_back('?');
    }
    used += piece.columns;
    at += piece.length;
  }
  return out;
}

std::string PadColumns(const std::string& text, int columns) {
  std::string out = FitColumns(text, columns, true);
  int width = DisplayWidth(out);
  // The text is fitted first, so it never exceeds columns, and padding makes the width exact.
  if (width < columns) out.append(static_cast<size_t>(columns - width), ' ');
  return out;
}

}  // namespace velloquin
