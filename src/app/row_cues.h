// What a row shows beside its status text, in Qt's terms: the colours and
// word of its cue (station/row_cue), a progress bar while the firmware
// streams, and the printers it finished. The status text itself always stays
// exactly as the cycle writes it.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "station/printer_outcomes.h"
#include "station/row_cue.h"

namespace velloquin {

// The row's background for a cue; invalid for kNone (the window's own colour).
QColor CueColour(RowCue cue);
// The text colour on CueColour(cue); invalid for kNone (the window's own).
QColor CueTextColour(RowCue cue);
// One word for the cue ("DONE", "FAILED", ...), so the state can be told
// without telling colours apart.
QString CueWord(RowCue cue);

// WCAG relative luminance of a colour (0 black to 1 white) and the contrast
// ratio of two colours (1 to 21).
double RelativeLuminance(const QColor& colour);
double ContrastRatio(const QColor& a, const QColor& b);

// The counts beside a row. With the outcome words: "3 programmed, 1 failed"
// (every outcome that happened; "0 programmed" before the first printer).
QString CountsWords(const OutcomeCounts& outcomes);
// Short: "✔ 3  ✖ 1" (programmed or already current, every other outcome).
QString CountsShort(int done, int failed);

// A bar painted along the bottom of a status text.
class RowProgressBar final : public QWidget {
 public:
  // The bar is never thinner than this, whatever the window's size.
  static constexpr int kMinHeight = 8;
  explicit RowProgressBar(QWidget* parent);
  // 0 to 100; a negative value hides the bar.
  void SetPercent(int percent);
  int Percent() const { return percent_; }
  // The colours of the bar on its row: the filled part and the rest.
  void SetColours(const QColor& filled, const QColor& track);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int percent_ = -1;
  QColor filled_{0x0d, 0x47, 0xa1};
  QColor track_{0xc8, 0xcc, 0xd2};
};

}  // namespace velloquin
