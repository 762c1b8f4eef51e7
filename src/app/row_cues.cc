#include "app/row_cues.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "cycle/port_slot.h"

namespace velloquin {

RowCue CueOfState(int32_t state) {
  if (IsPrinterWorkState(state)) return RowCue::kWorking;
  switch (state) {
    case Done:
      return RowCue::kDone;
    case Failed:
      return RowCue::kError;
    case NotInBootMode:
      return RowCue::kWaitingForButton;
    default:
      return RowCue::kNone;
  }
}

// Strong colours, told apart from two metres away, each with a text colour
// of at least 4.5:1 contrast on it (the tests compute it).
QColor CueColour(RowCue cue) {
  switch (cue) {
    case RowCue::kWorking:
      return QColor(0x15, 0x65, 0xc0);  // blue
    case RowCue::kDone:
      return QColor(0x1b, 0x7a, 0x36);  // green
    case RowCue::kError:
      return QColor(0xc6, 0x28, 0x28);  // red
    case RowCue::kWaitingForButton:
      return QColor(0xf9, 0xa8, 0x25);  // amber
    case RowCue::kStalled:
      return QColor(0x6a, 0x1b, 0x9a);  // violet: neither working blue nor an error
    case RowCue::kNone:
      break;
  }
  return QColor();
}

QColor CueTextColour(RowCue cue) {
  switch (cue) {
    case RowCue::kWaitingForButton:
      return QColor(Qt::black);
    case RowCue::kWorking:
    case RowCue::kDone:
    case RowCue::kError:
    case RowCue::kStalled:
      return QColor(Qt::white);
    case RowCue::kNone:
      break;
  }
  return QColor();
}

QString CueWord(RowCue cue) {
  switch (cue) {
    case RowCue::kWorking:
      return QStringLiteral("WORKING");
    case RowCue::kDone:
      return QStringLiteral("DONE");
    case RowCue::kError:
      return QStringLiteral("FAILED");
    case RowCue::kWaitingForButton:
      return QStringLiteral("NO BOOT MODE");
    case RowCue::kStalled:
      return QStringLiteral("STALLED");
    case RowCue::kNone:
      break;
  }
  return QStringLiteral("WAITING");
}

double RelativeLuminance(const QColor& colour) {
  auto linear = [](int value) {
    double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.red()) + 0.7152 * linear(rgb.green()) + 0.0722 * linear(rgb.blue());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  double la = RelativeLuminance(a);
  double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString CountsWords(const OutcomeCounts& outcomes) {
  QString text;
  for (int k = 0; k < kOutcomeCount; ++k) {
    int count = outcomes[static_cast<size_t>(k)];
    if (count == 0) continue;
    if (!text.isEmpty()) text += QStringLiteral(", ");
    text += QStringLiteral("%1 %2").arg(count).arg(
        QString::fromLatin1(OutcomeWord(static_cast<Outcome>(k))));
  }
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
  filled.setWidth(filled.width() * percent_ / 100);
  painter.fillRect(filled, filled_);
}

}  // namespace velloquin
