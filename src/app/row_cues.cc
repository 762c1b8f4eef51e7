/*
 * Turns the cue tables of station/row_cue, which hold colours as packed 0xRRGGBB integers and
 * words as Latin-1 strings, into Qt colours and strings, builds the two forms of a row's counts
 * text, and implements the progress bar. The bar keeps a percent and two colours. SetPercent and
 * SetColours repaint only on a real change, and paintEvent draws the whole track and then the
 * filled share over it.
 */
#include "app/row_cues.h"

#include <QPainter>
#include <algorithm>

namespace velloquin {
namespace {

// kNoCueColour maps to an invalid QColor, so callers can test isValid() and keep the window's
// palette. Any other value unpacks bits 16–23, 8–15 and 0–7 as red, green and blue: 0x123456 gives
// (0x12, 0x34, 0x56).
QColor FromRgb(uint32_t rgb) {
  if (rgb == kNoCueColour) return QColor();
  return QColor((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

uint32_t ToRgb(const QColor& colour) {
  // toRgb() first, so a colour held as HSV or CMYK still yields RGB channels; alpha is dropped.
  QColor rgb = colour.toRgb();
  return (static_cast<uint32_t>(rgb.red()) << 16) | (static_cast<uint32_t>(rgb.green()) << 8) |
         static_cast<uint32_t>(rgb.blue());
}

}  // namespace

QColor CueColour(RowCue cue) { return FromRgb(CueRgb(cue)); }

QColor CueTextColour(RowCue cue) { return FromRgb(CueTextRgb(cue)); }

QString CueWord(RowCue cue) { return QString::fromLatin1(CueWordText(cue)); }

double RelativeLuminance(const QColor& colour) { return RelativeLuminanceRgb(ToRgb(colour)); }

double ContrastRatio(const QColor& a, const QColor& b) {
  return ContrastRatioRgb(ToRgb(a), ToRgb(b));
}

// Walks the outcomes in enum order, skips zero counts and joins the rest with ", ". Counts 3 at
// index 0 and 1 at index 2 give "3 <word 0>, 1 <word 2>".
QString CountsWords(const OutcomeCounts& outcomes) {
  QString text;
  for (int k = 0; k < kOutcomeCount; ++k) {
    int count = outcomes[static_cast<size_t>(k)];
    if (count == 0) continue;
    if (!text.isEmpty()) text += QStringLiteral(", ");
    text += QStringLiteral("%1 %2").arg(count).arg(
        QString::fromLatin1(OutcomeWord(static_cast<Outcome>(k))));
  }
  // All counts zero: the kProgrammed word with 0, not an empty label.
  if (text.isEmpty()) {
    text = QStringLiteral("0 ") + QString::fromLatin1(OutcomeWord(Outcome::kProgrammed));
  }
  return text;
}

QString CountsShort(int done, int failed) {
  return QStringLiteral("\u2714 %1  \u2716 %2").arg(done).arg(failed);
}

RowProgressBar::RowProgressBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void RowProgressBar::SetPercent(int percent) {
  // Every negative becomes -1, so repeated hides compare equal and return early; values above 100
  // clamp to 100.
  percent = percent < 0 ? -1 : std::min(percent, 100);
  if (percent == percent_) return;
  percent_ = percent;
  setVisible(percent_ >= 0);
  update();
}

void RowProgressBar::SetColours(const QColor& filled, const QColor& track) {
  if (filled == filled_ && track == track_) return;
  filled_ = filled;
  track_ = track;
  update();
}

void RowProgressBar::paintEvent(QPaintEvent*) {
  if (percent_ < 0) return;
  QPainter painter(this);
  painter.fillRect(rect(), track_);
  QRect filled = rect();
  // Integer share of the width: 150 px at 41% fills 150*41/100 = 61 px.
  filled.setWidth(filled.width() * percent_ / 100);
  painter.fillRect(filled, filled_);
}

}  // namespace velloquin
