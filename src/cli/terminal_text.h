// Text for a terminal line: how many columns a text takes and how to cut it
// to a width without breaking a character or an escape sequence. Texts are
// UTF-8; a byte that is not part of a valid UTF-8 character (8-bit text of
// another code page) is shown as '?', so the terminal never receives half a
// character.
#pragma once

#include <string>

namespace velloquin {

// The columns `text` takes on a terminal: escape sequences (ESC [ ... final
// byte) take none, wide (East Asian) characters two, combining marks none.
int DisplayWidth(const std::string& text);

// `text` cut to at most `columns` columns. With `ellipsis`, a cut text ends
// in "…" (counted in the columns). Escape sequences are kept whole; after a
// cut inside coloured text the caller resets the colour. `*cut` (optional)
// tells whether anything was left off.
std::string FitColumns(const std::string& text, int columns, bool ellipsis, bool* cut = nullptr);

// `text` made exactly `columns` wide: cut (with an ellipsis) or padded.
std::string PadColumns(const std::string& text, int columns);

}  // namespace velloquin
