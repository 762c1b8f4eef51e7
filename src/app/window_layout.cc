/*
 * Pure geometry for the dialog: scaling template boxes, sizing the progress bar, and dividing the
 * screen for the large view into up to 20 rows of four columns, plus an optional warning strip.
 * Nothing here touches a widget; the dialog applies the rectangles.
 */
#include "app/window_layout.h"

#include <algorithm>
#include <cmath>

#include "app/row_cues.h"

namespace velloquin {

// Scales both edges, not the size, so boxes that touch at the template size still touch after
// rounding. x=10 and w=15 at 1.5 give left 15, right lround(37.5)=38, width 23. Each side is at
// least 1 px.
QRect ScaleRect(const QRect& base, double sx, double sy) {
  const int left = static_cast<int>(std::lround(base.x() * sx));
  const int top = static_cast<int>(std::lround(base.y() * sy));
  const int right = static_cast<int>(std::lround((base.x() + base.width()) * sx));
  const int bottom = static_cast<int>(std::lround((base.y() + base.height()) * sy));
  return QRect(left, top, std::max(1, right - left), std::max(1, bottom - top));
}

int ProgressBarHeight(int inside_height) {
  // 30% of the inside, never below kMinHeight: 40 px gives 12, and 20 px gives 6, raised to 8.
  return std::max(RowProgressBar::kMinHeight, static_cast<int>(std::lround(inside_height * 0.3)));
}

LargeViewGeometry LargeViewLayout(QSize area, int rows, bool status_area) {
  LargeViewGeometry layout;
  // Clamping keeps the row count from being zero, so the pitch division always has a divisor.
  rows = std::clamp(rows, 1, 20);
  const int margin = std::max(4, area.height() / 100);
  // A warning under the rows takes the room of half a row.
  const double row_room = rows + (status_area ? 0.5 : 0.0);
  // At 1080 px high with 20 rows and no warning: margin 10, pitch 1060/20 = 53, gap 4, font
  // lround(22.26) = 22.
  const int pitch = std::max(8, static_cast<int>((area.height() - 2 * margin) / row_room));
  const int gap = std::max(2, pitch / 12);
  // Text about half the row's height: 22 px for 20 rows on a 1080-line
  // screen; never so large that a few rows turn into posters.
  layout.font_pixels = std::clamp(static_cast<int>(std::lround(pitch * 0.42)), 6, 56);

  const int width = area.width() - 2 * margin;
  // At 1920 px wide: width 1900, port 266, word 247, counts 361, status 1900−874−12 = 1014.
  const int port_width = width * 14 / 100;
  const int word_width = width * 13 / 100;
  const int counts_width = width * 19 / 100;
  const int status_width = width - port_width - word_width - counts_width - 3 * gap;
  const int x_port = margin;
  const int x_word = x_port + port_width + gap;
  const int x_status = x_word + word_width + gap;
  const int x_counts = x_status + status_width + gap;
  for (int row = 0; row < rows; ++row) {
    const int top = margin + row * pitch;
    const int height = pitch - gap;
    LargeRowBoxes& boxes = layout.rows[static_cast<size_t>(row)];
    boxes.port = QRect(x_port, top, port_width, height);
    boxes.word = QRect(x_word, top, word_width, height);
    boxes.status = QRect(x_status, top, status_width, height);
    boxes.counts = QRect(x_counts, top, counts_width, height);
  }
  if (status_area) {
    // Runs from below the last row down to the bottom margin, and is at least 1 px high.
    const int top = margin + rows * pitch;
    layout.status_area = QRect(margin, top, width, std::max(1, area.height() - margin - top));
  }
  return layout;
}

}  // namespace velloquin
