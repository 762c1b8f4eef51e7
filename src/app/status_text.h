// A row's status text. It holds the cycle's text exactly as written (text()),
// and draws as much of it as the box allows: a text too long for the box is
// cut with a visible ellipsis and carried whole by the tooltip. Only the
// asterisks that trail a progress text ("... 41% Data Sent *****") are cut
// without a mark: they repeat what the percentage says.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QString>

namespace velloquin {

// What of `text` fits in `width` pixels: the whole text; or the text with
// some or all of its trailing asterisks left off; or its start with an
// ellipsis. `*cut` tells whether anything other than asterisks was left off.
QString FitStatusText(const QString& text, const QFontMetrics& metrics, int width, bool* cut);

class StatusText final : public QLabel {
 public:
  explicit StatusText(QWidget* parent);

  // Replaces the text (QLabel::setText, and the fit and tooltip at once).
  void ShowText(const QString& text);

  // A note that leads the tooltip (why the row is marked stalled); empty: none.
  void SetNote(const QString& note);
  // Room kept free at the bottom of the box (for the progress bar), in pixels.
  void SetBottomReserve(int pixels);
  // Whether the text as last drawn left off more than asterisks.
  bool IsCut() const { return cut_; }
  // The part of the box the text is drawn in.
  QRect TextRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void Refit();
  QString note_;
  QString shown_;
  QString last_text_;
  int bottom_reserve_ = 0;
  bool cut_ = false;
};

}  // namespace velloquin
