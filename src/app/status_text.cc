#include "app/status_text.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

namespace velloquin {

QString FitStatusText(const QString& text, const QFontMetrics& metrics, int width, bool* cut) {
  *cut = false;
  if (metrics.horizontalAdvance(text) <= width) return text;
  qsizetype stars = 0;
  while (stars < text.size() && text[text.size() - 1 - stars] == QLatin1Char('*')) ++stars;
  const QString head = text.left(text.size() - stars);
  const int head_width = metrics.horizontalAdvance(head);
  if (stars > 0 && head_width <= width) {
    // Keep as many asterisks as fit: the bar still grows as it did. Start
    // from what the asterisks' own width allows; a progress text is redrawn
    // at every chunk, so this must not measure the text once per asterisk.
    const int star = std::max(1, metrics.horizontalAdvance(QLatin1Char('*')));
    qsizetype keep = std::min<qsizetype>(stars, (width - head_width) / star + 1);
    while (keep > 0 && metrics.horizontalAdvance(head + QString(keep, QLatin1Char('*'))) > width) {
      --keep;
    }
    return head + QString(keep, QLatin1Char('*'));
  }
  *cut = true;
  return metrics.elidedText(text, Qt::ElideRight, width);
}

StatusText::StatusText(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void StatusText::ShowText(const QString& text) {
  if (text == this->text()) return;
  setText(text);
  Refit();
}

void StatusText::SetNote(const QString& note) {
  if (note == note_) return;
  note_ = note;
  Refit();
}

void StatusText::SetBottomReserve(int pixels) {
  if (pixels == bottom_reserve_) return;
  bottom_reserve_ = pixels;
  Refit();
  update();
}

QRect StatusText::TextRect() const {
  QRect inside = contentsRect();
  inside.setBottom(inside.bottom() - bottom_reserve_);
  return inside;
}

void StatusText::Refit() {
  last_text_ = text();
  shown_ = FitStatusText(last_text_, fontMetrics(), TextRect().width(), &cut_);
  QString tip = note_;
  if (cut_) tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + last_text_;
  if (tip != toolTip()) setToolTip(tip);
}

void StatusText::paintEvent(QPaintEvent*) {
  if (text() != last_text_) Refit();  // setText() gives no notice of its own
  QPainter painter(this);
  drawFrame(&painter);
  painter.setPen(palette().color(foregroundRole()));
  // The text sits in the middle of what the bar leaves; when that is less
  // than a line, at the top, so the bar covers no more than descenders.
  const QRect area = TextRect();
  const int flags = Qt::TextSingleLine | Qt::AlignLeft |
                    (area.height() >= fontMetrics().height() ? Qt::AlignVCenter : Qt::AlignTop);
  painter.drawText(area, flags, shown_);
}

void StatusText::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Refit();
}

void StatusText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) Refit();
}

bool StatusText::event(QEvent* event) {
  // A tooltip asked for before the next paint must already carry a new text.
  if (event->type() == QEvent::ToolTip && text() != last_text_) Refit();
  return QLabel::event(event);
}

}  // namespace velloquin
