// Where the window's controls go when it is not at its template size: the
// template's pixel boxes scaled with the window, and the large view, where
// the rows alone fill the screen. Plain geometry; the dialog applies it.
#pragma once

#include <QRect>
#include <QSize>
#include <array>

namespace velloquin {

// `base` scaled by (sx, sy), edge by edge: boxes that do not overlap at the
// template size do not overlap scaled either.
QRect ScaleRect(const QRect& base, double sx, double sy);

// The progress bar's height in a status text whose inside is `inside_height`
// pixels tall: never under RowProgressBar::kMinHeight, and growing with the row.
int ProgressBarHeight(int inside_height);

// The large view: one row after another from top to bottom, each a port box,
// the state's word, the status text and the counts.
struct LargeRowBoxes {
  QRect port, word, status, counts;
};
struct LargeViewGeometry {
  int font_pixels = 0;  // for every text of the rows
  std::array<LargeRowBoxes, 20> rows{};
  QRect status_area;  // under the rows; empty without one
};
// `area`: the window's client size. `status_area`: whether a warning is shown.
LargeViewGeometry LargeViewLayout(QSize area, int rows, bool status_area);

}  // namespace velloquin
