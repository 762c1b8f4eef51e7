// The window's view beyond its template: it scales with the window, has a
// large view of the rows alone, and a status area under the rows for
// warnings. At the template size every control keeps its template box.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QResizeEvent>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "app/dialog_template.h"
#include "app/dialog_units.h"
#include "app/programmer_dialog.h"
#include "app/qt_text.h"
#include "app/window_layout.h"

namespace velloquin {
namespace {

inline constexpr char kLargeViewMenuText[] = "&Large View";
// The status area lies under the last row: a gap, a line of text, and the
// template's margin under it again.
inline constexpr int kStatusAreaGapUnits = 3;
inline constexpr int kStatusAreaHeightUnits = 11;
inline constexpr int kStatusAreaExtraUnits = kStatusAreaGapUnits + kStatusAreaHeightUnits;
// Warnings stand out from the rows' colours: dark text on a pale yellow.
const QColor kWarningBackground(0xff, 0xf3, 0xc4);
const QColor kWarningText(0x5c, 0x1a, 0x00);

// `colour` mixed with `other`, `share` (0 to 1) of the latter.
QColor Mix(const QColor& colour, const QColor& other, double share) {
  auto mix = [share](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * share)); };
  return QColor(mix(colour.red(), other.red()), mix(colour.green(), other.green()),
                mix(colour.blue(), other.blue()));
}

}  // namespace

void ProgrammerDialog::Place(QWidget* widget, const QRect& template_box) {
  widget->setGeometry(template_box);
  template_boxes_.emplace_back(widget, template_box);
}

void ProgrammerDialog::BuildViewControls() {
  template_font_ = font();
  font_pixels_ = QFontInfo(template_font_).pixelSize();

  DialogUnits units(fontMetrics());
  status_area_ = new QLabel(this);
  status_area_->setObjectName(QStringLiteral("statusArea"));
  status_area_->setTextFormat(Qt::PlainText);
  status_area_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_area_->setContentsMargins(2, 0, 2, 0);
  status_area_->setAutoFillBackground(true);
  QPalette palette = status_area_->palette();
  palette.setColor(QPalette::Window, kWarningBackground);
  palette.setColor(QPalette::WindowText, kWarningText);
  status_area_->setPalette(palette);
  status_area_box_ = units.Rect(kPortBoxUnits.x, RowTopUnits(row_count_) + kStatusAreaGapUnits,
                                kWindowWidthUnits - 2 * kPortBoxUnits.x, kStatusAreaHeightUnits);
  status_area_->setGeometry(status_area_box_);
  status_area_->hide();

  large_view_action_ = new QAction(QString::fromLatin1(kLargeViewMenuText), this);
  large_view_action_->setCheckable(true);
  connect(large_view_action_, &QAction::toggled, this, &ProgrammerDialog::SetLargeView);
  addAction(large_view_action_);

  // The window may be made smaller down to half its size (the text then
  // shrinks with it), larger without bound, and maximised.
  const QSize size = TemplateSize();
  setMinimumSize(size.width() / 2, size.height() / 2);
  resize(size);
}

QSize ProgrammerDialog::TemplateSize() const {
  DialogUnits units{QFontMetrics(template_font_)};
  int height = ClientHeightUnits(row_count_);
  if (!warnings_.isEmpty()) height += kStatusAreaExtraUnits;
  return QSize(units.X(kWindowWidthUnits), units.Y(height));
}

QLabel* ProgrammerDialog::StateWord(int row) const {
  return row >= 0 && row < kSlotCount ? rows_[static_cast<size_t>(row)].word : nullptr;
}

QLabel* ProgrammerDialog::Counts(int row) const {
  return row >= 0 && row < kSlotCount ? rows_[static_cast<size_t>(row)].counts : nullptr;
}

RowProgressBar* ProgrammerDialog::ProgressBar(int row) const {
  return row >= 0 && row < kSlotCount ? rows_[static_cast<size_t>(row)].progress : nullptr;
}

void ProgrammerDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ApplyLayout();
}

// The window places every control itself (ApplyLayout); it has no layout
// for Qt to redo. A label's new text still asks its parent for one, and the
// dialog then spent 10 to 15 ms of the GUI thread on each such request while
// 20 rows changed their texts several times a second: those requests are
// answered here, for nothing.
bool ProgrammerDialog::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) return true;
  return QDialog::event(event);
}

void ProgrammerDialog::ApplyLayout() {
  if (!status_area_) return;  // still being built
  if (large_view_) {
    ApplyLargeLayout();
  } else {
    ApplyScaledLayout();
  }
  for (int i = 0; i < row_count_; ++i) {
    Row& row = rows_[static_cast<size_t>(i)];
    PlaceProgressBar(row);
    UpdateCountsText(row);
  }
}

void ProgrammerDialog::ApplyFontPixels(double pixels) {
  if (std::abs(pixels - font_pixels_) < 0.25) return;
  font_pixels_ = pixels;
  QFont scaled = template_font_;
  if (std::abs(pixels - QFontInfo(template_font_).pixelSize()) >= 0.25) {
    scaled.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
  }
  setFont(scaled);
  for (int i = 0; i < kSlotCount; ++i) {
    QFont bold = scaled;
    bold.setBold(true);
    rows_[static_cast<size_t>(i)].word->setFont(bold);
  }
}

void ProgrammerDialog::ApplyScaledLayout() {
  const QSize base = TemplateSize();
  const double sx = static_cast<double>(width()) / base.width();
  const double sy = static_cast<double>(height()) / base.height();
  // The text grows with the smaller of the two, so it always fits the boxes
  // as it does at the template size.
  ApplyFontPixels(QFontInfo(template_font_).pixelSize() * std::min(sx, sy));
  for (const auto& [widget, box] : template_boxes_) widget->setGeometry(ScaleRect(box, sx, sy));
  status_area_->setGeometry(ScaleRect(status_area_box_, sx, sy));
}

void ProgrammerDialog::ApplyLargeLayout() {
  LargeViewGeometry layout = LargeViewLayout(size(), row_count_, !warnings_.isEmpty());
  ApplyFontPixels(layout.font_pixels);
  for (int i = 0; i < row_count_; ++i) {
    Row& row = rows_[static_cast<size_t>(i)];
    const LargeRowBoxes& boxes = layout.rows[static_cast<size_t>(i)];
    row.port->setGeometry(boxes.port);
    row.word->setGeometry(boxes.word);
    row.status->setGeometry(boxes.status);
    row.counts->setGeometry(boxes.counts);
  }
  if (!layout.status_area.isEmpty()) status_area_->setGeometry(layout.status_area);
}

void ProgrammerDialog::SetLargeView(bool on) {
  if (on == large_view_) return;
  large_view_ = on;
  if (large_view_action_->isChecked() != on) large_view_action_->setChecked(on);
  for (const GlobalControl& control : kGlobalControls) controls_.at(control.id)->setVisible(!on);
  for (int i = 0; i < row_count_; ++i) rows_[static_cast<size_t>(i)].word->setVisible(on);
  if (on) {
    normal_geometry_ = geometry();
    setWindowState(windowState() | Qt::WindowFullScreen);
  } else {
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    if (normal_geometry_.isValid()) setGeometry(normal_geometry_);
  }
  ApplyLayout();
}

void ProgrammerDialog::PlaceProgressBar(Row& row) {
  const QRect inside = row.status->contentsRect();
  const int height = std::min(inside.height(), ProgressBarHeight(inside.height()));
  row.progress->setGeometry(inside.left(), inside.bottom() + 1 - height, inside.width(), height);
  row.status->SetBottomReserve(row.progress->Percent() >= 0 ? height : 0);
}

void ProgrammerDialog::UpdateCountsText(Row& row) {
  // The outcome words where the column has room for the longest of them,
  // else the short form; the choice follows the column's width, never the
  // counts, so all rows use the same form and it does not flip as printers
  // come. The tooltip always has every word.
  // A port the health rule flags keeps its mark whatever the form.
  const QString mark = row.view.flagged ? QStringLiteral(" \u26a0") : QString();
  const QFontMetrics metrics = row.counts->fontMetrics();
  const int room = row.counts->contentsRect().width() - metrics.horizontalAdvance(mark);
  const bool words = metrics.horizontalAdvance(QStringLiteral("99 not-in-boot-mode")) <= room;
  const QString text =
      (words ? metrics.elidedText(CountsWords(row.outcome_counts), Qt::ElideRight, room)
             : CountsShort(row.view.done, row.view.failed)) +
      mark;
  if (text != row.counts->text()) row.counts->setText(text);
}

void ProgrammerDialog::ApplyCue(Row& row, RowCue cue) {
  const QColor colour = CueColour(cue);
  const QColor text = CueTextColour(cue);
  QPalette palette = this->palette();
  if (colour.isValid()) palette.setColor(QPalette::Window, colour);
  if (text.isValid()) palette.setColor(QPalette::WindowText, text);
  row.status->setPalette(palette);
  row.status->setAutoFillBackground(colour.isValid());
  row.word->setPalette(palette);
  row.word->setText(CueWord(cue));
  // The bar in the text's own colour over a track between text and row.
  const QColor base = palette.color(QPalette::Window);
  const QColor ink = colour.isValid() ? text : QColor(0x0d, 0x47, 0xa1);
  row.progress->SetColours(ink, Mix(base, ink, colour.isValid() ? 0.3 : 0.15));
}

void ProgrammerDialog::ShowStatusWarning(const std::string& text) {
  const QString warning = ToQt(text);
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(
        this, [this, warning] { AddStatusWarning(warning); }, Qt::QueuedConnection);
    return;
  }
  AddStatusWarning(warning);
}

void ProgrammerDialog::AddStatusWarning(const QString& text) {
  if (text.isEmpty() || warnings_.contains(text)) return;
  const QSize before = TemplateSize();
  warnings_.prepend(text);
  status_area_->setText(warnings_.join(QStringLiteral("  |  ")));
  status_area_->setToolTip(warnings_.join(QLatin1Char('\n')));
  if (!status_area_->isVisible()) {
    status_area_->show();
    const QSize after = TemplateSize();
    setMinimumSize(after.width() / 2, after.height() / 2);
    // The rows keep their boxes: the window grows by the area, at its scale.
    if (!large_view_ && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
      const double sy = static_cast<double>(height()) / before.height();
      resize(width(),
             height() + static_cast<int>(std::lround((after.height() - before.height()) * sy)));
    }
  }
  ApplyLayout();
}

}  // namespace velloquin
