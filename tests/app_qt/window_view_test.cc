// The window beyond its template size: scaling, the large view, the status
// area, readable colours and status texts that are never cut silently.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <map>
#include <thread>

#include "app/dialog_template.h"
#include "app/dialog_units.h"
#include "app/programmer_dialog.h"
#include "app/row_cues.h"
#include "app/status_text.h"
#include "app/window_layout.h"
#include "cycle/row_controls.h"
#include "window_fixture.h"

namespace velloquin {
namespace {

using testing_support::WindowFixture;

StatusText* Status(ProgrammerDialog& dialog, int row) {
  return static_cast<StatusText*>(dialog.Control(RowStatusControlIds[static_cast<size_t>(row)]));
}

// Every text a control shows, by control.
std::map<QWidget*, QString> Texts(ProgrammerDialog& dialog) {
  std::map<QWidget*, QString> texts;
  for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (auto* label = qobject_cast<QLabel*>(child)) texts[child] = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(child)) texts[child] = button->text();
    if (auto* box = qobject_cast<QComboBox*>(child)) texts[child] = box->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(child)) texts[child] = edit->text();
  }
  return texts;
}

// Whether two controls overlap in the template itself (the two check boxes
// do, by one unit).
bool OverlapInTemplate(ProgrammerDialog& dialog, QWidget* a, QWidget* b) {
  auto box = [&](QWidget* widget) {
    for (const GlobalControl& control : kGlobalControls) {
      if (dialog.Control(control.id) == widget) {
        return QRect(control.box.x, control.box.y, control.box.width, control.box.height);
      }
    }
    return QRect();
  };
  return box(a).intersects(box(b));
}

// The shown controls, none over another (unless the template has them so)
// and all inside the window.
void ExpectNothingOverlaps(ProgrammerDialog& dialog, const char* where) {
  std::vector<QWidget*> shown;
  for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->isVisible()) shown.push_back(child);
  }
  ASSERT_GT(shown.size(), 20u) << where;
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_TRUE(dialog.rect().contains(shown[i]->geometry()))
        << where << ": " << shown[i]->objectName().toStdString() << " leaves the window";
    for (size_t j = i + 1; j < shown.size(); ++j) {
      if (OverlapInTemplate(dialog, shown[i], shown[j])) continue;
      EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
          << where << ": " << shown[i]->objectName().toStdString() << " over "
          << shown[j]->objectName().toStdString();
    }
  }
}

// At half, full and double size: the same texts, nothing overlapping, text
// and bars scaled with the window; back at the template size every control
// is where the template puts it.
TEST(WindowView, ScalesWithTheWindowKeepingTextsAndLayout) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(20);
  dialog.ShowStatusWarning("Settings file /tmp/s.reg: line 3: not a value");
  fixture.table.Slots[0].State = Downloading;
  dialog.SetStatusText(1003, "Flash Update In Progress, 41% Data Sent ****");
  dialog.RefreshRows();
  dialog.show();
  const QSize base = dialog.TemplateSize();
  ASSERT_EQ(dialog.size(), base) << "the window opens at its template size";
  DialogUnits units(dialog.fontMetrics());
  const int font_pixels = QFontInfo(dialog.font()).pixelSize();
  const auto texts = Texts(dialog);

  struct Scale {
    int percent;
    const char* name;
  };
  for (Scale scale : {Scale{50, "50 %"}, Scale{200, "200 %"}, Scale{100, "100 %"}}) {
    dialog.resize(base * scale.percent / 100);
    QCoreApplication::processEvents();
    ASSERT_EQ(dialog.size(), base * scale.percent / 100) << scale.name;
    EXPECT_EQ(Texts(dialog), texts) << scale.name;
    ExpectNothingOverlaps(dialog, scale.name);
    const double pixels = QFontInfo(Status(dialog, 0)->font()).pixelSize();
    EXPECT_NEAR(pixels / font_pixels, scale.percent / 100.0, 0.15) << scale.name;
    EXPECT_GE(dialog.ProgressBar(0)->height(), RowProgressBar::kMinHeight) << scale.name;
    EXPECT_TRUE(dialog.ProgressBar(0)->isVisible()) << scale.name;
  }
  // Back at 100 %: the template's boxes, to the pixel.
  EXPECT_EQ(dialog.Control(1050)->geometry(), units.Rect(397, 7, 44, 20));
  EXPECT_EQ(dialog.Control(1041)->geometry(), units.Rect(121, 285, 372, 13));
  EXPECT_EQ(dialog.Control(1036)->geometry(), units.Rect(7, 285, 112, 13));
  EXPECT_EQ(QFontInfo(dialog.font()).pixelSize(), font_pixels);
}

TEST(WindowView, OpensAtTheTemplateSizeAndCanBeMaximised) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  DialogUnits units(dialog.fontMetrics());
  EXPECT_EQ(dialog.size(), QSize(units.X(kWindowWidthUnits), units.Y(ClientHeightUnits(4))));
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_LT(dialog.minimumWidth(), dialog.width());
  EXPECT_GT(dialog.maximumWidth(), 10 * dialog.width());
  EXPECT_TRUE(dialog.StatusArea()->isHidden()) << "nothing to say yet";
}

// The large view: the rows alone, filling a 1080-line screen, status text of
// at least 16 px, the state also in a word, bars of at least 8 px.
TEST(WindowView, LargeViewShowsTheRowsAloneInLargeText) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(20);
  dialog.show();
  const auto texts = Texts(dialog);
  QAction* menu_item = nullptr;
  for (QAction* action : dialog.actions()) {
    if (action->text() == QStringLiteral("&Large View")) menu_item = action;
  }
  ASSERT_NE(menu_item, nullptr) << "the context menu offers the large view";
  menu_item->trigger();
  ASSERT_TRUE(dialog.IsLargeView());
  EXPECT_TRUE(dialog.windowState() & Qt::WindowFullScreen);
  // The offscreen screen is small: lay the view out as on a 1080-line screen.
  dialog.setWindowState(Qt::WindowNoState);
  dialog.resize(1920, 1080);
  fixture.table.Slots[2].State = Downloading;
  dialog.SetStatusText(1007, "Flash Update In Progress, 41% Data Sent ****");
  fixture.table.Slots[3].State = Done;
  dialog.SetStatusText(1009, "*** DONE PROGRAMMING PRINTER ***");
  dialog.RefreshRows();
  QCoreApplication::processEvents();

  for (int id : {1042, 1043, 1046, 1047, 1048, 1049, 1050}) {
    EXPECT_FALSE(dialog.Control(id)->isVisible()) << id;
  }
  ASSERT_EQ(dialog.size(), QSize(1920, 1080));
  for (int row = 0; row < 20; ++row) {
    EXPECT_GE(QFontInfo(Status(dialog, row)->font()).pixelSize(), 16) << "row " << row + 1;
    EXPECT_TRUE(dialog.StateWord(row)->isVisible());
  }
  EXPECT_EQ(dialog.StateWord(3)->text(), QStringLiteral("DONE"));
  EXPECT_EQ(dialog.StateWord(2)->text(), QStringLiteral("WORKING"));
  EXPECT_EQ(dialog.StateWord(0)->text(), QStringLiteral("WAITING"));
  EXPECT_GE(dialog.ProgressBar(2)->height(), RowProgressBar::kMinHeight);
  EXPECT_GT(Status(dialog, 19)->geometry().bottom(), 1080 * 9 / 10) << "the rows fill the screen";
  EXPECT_TRUE(dialog.Counts(3)->text().contains(QStringLiteral("1 programmed")))
      << dialog.Counts(3)->text().toStdString();
  ExpectNothingOverlaps(dialog, "large view");

  // Escape leaves the large view; the texts are as they were.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.IsLargeView());
  EXPECT_TRUE(dialog.isVisible()) << "Escape in the large view does not close";
  EXPECT_FALSE(menu_item->isChecked());
  EXPECT_TRUE(dialog.Control(1050)->isVisible());
  EXPECT_FALSE(dialog.StateWord(0)->isVisible());
}

TEST(WindowView, LargeViewLayoutOnA1080LineScreen) {
  for (int rows : {4, 12, 20}) {
    for (bool status_area : {false, true}) {
      LargeViewGeometry layout = LargeViewLayout(QSize(1920, 1080), rows, status_area);
      EXPECT_GE(layout.font_pixels, 16) << rows << " rows";
      for (int row = 0; row + 1 < rows; ++row) {
        const LargeRowBoxes& a = layout.rows[static_cast<size_t>(row)];
        const LargeRowBoxes& b = layout.rows[static_cast<size_t>(row + 1)];
        EXPECT_LT(a.status.bottom(), b.status.top());
        EXPECT_LT(a.port.right(), a.word.left());
        EXPECT_LT(a.word.right(), a.status.left());
        EXPECT_LT(a.status.right(), a.counts.left());
        EXPECT_LE(a.counts.right(), 1920);
      }
      const QRect last = layout.rows[static_cast<size_t>(rows - 1)].status;
      if (status_area) {
        EXPECT_GT(layout.status_area.top(), last.bottom());
        EXPECT_LE(layout.status_area.bottom(), 1080);
      } else {
        EXPECT_GT(last.bottom(), 1000) << "the rows fill the screen";
      }
    }
  }
}

// Every state's text is readable on its colour (4.5:1 at least), the states
// have colours of their own, and so has a stalled row.
TEST(WindowView, StateColoursGiveTextEnoughContrast) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  const RowCue cues[] = {RowCue::kNone,  RowCue::kWorking,          RowCue::kDone,
                         RowCue::kError, RowCue::kWaitingForButton, RowCue::kStalled};
  for (RowCue cue : cues) {
    QColor background = CueColour(cue);
    QColor text = CueTextColour(cue);
    if (cue == RowCue::kNone) {
      background = dialog.palette().color(QPalette::Window);
      text = dialog.palette().color(QPalette::WindowText);
    }
    EXPECT_GE(ContrastRatio(text, background), 4.5) << CueWord(cue).toStdString();
    for (RowCue other : cues) {
      if (other != cue && cue != RowCue::kNone && other != RowCue::kNone) {
        EXPECT_NE(CueColour(cue), CueColour(other));
      }
    }
  }
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(RelativeLuminance(QColor(0x80, 0x80, 0x80)), 0.2159, 1e-3);
  // The row takes its state's colours.
  fixture.table.Slots[1].State = Done;
  dialog.SetStatusText(1005, "*** DONE PROGRAMMING PRINTER ***");
  dialog.RefreshRows();
  EXPECT_EQ(Status(dialog, 1)->palette().color(QPalette::Window), CueColour(RowCue::kDone));
  EXPECT_EQ(Status(dialog, 1)->palette().color(QPalette::WindowText), CueTextColour(RowCue::kDone));
}

// The done colour stays while the row waits for the unplug or the button,
// whatever else happens, and goes when the next printer's cycle starts.
TEST(WindowView, DoneColourHeldUntilUnplugOrNextPrinter) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  PortSlot& slot = fixture.table.Slots[0];
  slot.State = Done;
  dialog.SetStatusText(1003, "*** DONE PROGRAMMING PRINTER ***, Waiting for Disconnect");
  for (int look = 0; look < 50; ++look) {
    fixture.virtual_clock.Advance(60 * 1000);
    dialog.RefreshRows();
    ASSERT_EQ(dialog.RowDecoration(0).cue, RowCue::kDone) << "minute " << look;
  }
  slot.State = Restarting;
  dialog.SetStatusText(1003, "Printer Disconnected; Restarting...");
  dialog.RefreshRows();
  EXPECT_EQ(dialog.RowDecoration(0).cue, RowCue::kNone);
}

// A status text too long for its box is cut with a visible ellipsis and
// carried whole by the tooltip; a progress text loses only asterisks.
TEST(WindowView, StatusTextsAreNeverCutSilently) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  dialog.show();
  const QString done = QStringLiteral(
      "*** DONE PROGRAMMING PRINTER ***, Waiting for Disconnect/Re-connect or Button push to "
      "re-program printer.");
  dialog.SetStatusText(1003, done.toStdString());
  StatusText* status = Status(dialog, 0);
  EXPECT_EQ(status->text(), done) << "the text itself stays whole";
  EXPECT_TRUE(status->IsCut());
  EXPECT_EQ(status->toolTip(), done);
  const QString progress =
      QStringLiteral("Flash Update In Progress, 66% Data Sent ") + QString(90, '*');
  dialog.SetStatusText(1003, progress.toStdString());
  EXPECT_FALSE(status->IsCut()) << "only asterisks were left off";
  EXPECT_TRUE(status->toolTip().isEmpty());
  dialog.SetStatusText(1003, "Looking for Printer to be connected.");
  EXPECT_FALSE(status->IsCut());
  EXPECT_TRUE(status->toolTip().isEmpty());
  // Twice as large, the long text fits better but the rule is the same.
  dialog.resize(dialog.size() * 2);
  dialog.SetStatusText(1003, done.toStdString());
  EXPECT_EQ(status->toolTip().isEmpty(), !status->IsCut());

  struct Case {
    QString text;
    int width_chars;
    bool cut;
    QString starts;
  };
  const QFontMetrics metrics(dialog.font());
  const int x = metrics.horizontalAdvance(QLatin1Char('x'));
  const Case cases[] = {
      {QStringLiteral("short"), 40, false, QStringLiteral("short")},
      {QStringLiteral("Flash Update In Progress, 41% Data Sent ****"), 30, true,
       QStringLiteral("Flash Update")},
      {QStringLiteral("Sent ") + QString(60, '*'), 30, false, QStringLiteral("Sent *")},
      {QStringLiteral("ERROR: Verify Failed Press Button on Dongle to Retry"), 20, true,
       QStringLiteral("ERROR")},
  };
  for (const Case& c : cases) {
    bool cut = false;
    QString shown = FitStatusText(c.text, metrics, c.width_chars * x, &cut);
    EXPECT_EQ(cut, c.cut) << c.text.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(shown), c.width_chars * x) << c.text.toStdString();
    EXPECT_TRUE(shown.startsWith(c.starts)) << shown.toStdString();
    EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut) << shown.toStdString();
  }
}

// The status area: hidden until a warning comes, then under the rows, which
// keep their boxes; the window grows by it.
TEST(WindowView, StatusAreaShowsWarningsUnderTheRows) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  dialog.show();
  const QSize before = dialog.size();
  const QRect last_row = dialog.Control(1009)->geometry();
  dialog.ShowStatusWarning("Settings file /tmp/s.reg: line 3: not a value");
  QCoreApplication::processEvents();
  QLabel* area = dialog.StatusArea();
  EXPECT_TRUE(area->isVisible());
  EXPECT_TRUE(area->text().contains(QStringLiteral("line 3: not a value")));
  EXPECT_GT(area->geometry().top(), last_row.bottom());
  EXPECT_EQ(dialog.Control(1009)->geometry(), last_row) << "the rows stay where they were";
  EXPECT_EQ(dialog.width(), before.width());
  EXPECT_GT(dialog.height(), before.height());
  EXPECT_LE(area->geometry().bottom(), dialog.height());
  EXPECT_GE(ContrastRatio(area->palette().color(QPalette::WindowText),
                          area->palette().color(QPalette::Window)),
            4.5);
  // Another warning (from another thread, too) joins it; the same one once.
  std::thread([&] { dialog.ShowStatusWarning("records cannot be written"); }).join();
  dialog.ShowStatusWarning("records cannot be written");
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.StatusWarnings(),
            QStringList({QStringLiteral("records cannot be written"),
                         QStringLiteral("Settings file /tmp/s.reg: line 3: not a value")}));
  EXPECT_TRUE(area->toolTip().contains(QStringLiteral("records cannot be written")));
}

TEST(WindowView, ScaledBoxesNeverOverlapWhenTheTemplatesDoNot) {
  // Two boxes side by side and one under them, at awkward scales.
  const QRect a(7, 38, 112, 13), b(121, 38, 372, 13), c(7, 51, 112, 13);
  for (double s : {0.5, 0.37, 1.0, 1.33, 2.0, 2.71}) {
    EXPECT_FALSE(ScaleRect(a, s, s).intersects(ScaleRect(b, s, s))) << s;
    EXPECT_FALSE(ScaleRect(a, s, s * 1.1).intersects(ScaleRect(c, s, s * 1.1))) << s;
  }
  EXPECT_EQ(ScaleRect(a, 1.0, 1.0), a);
  EXPECT_EQ(ProgressBarHeight(10), RowProgressBar::kMinHeight);
  EXPECT_GT(ProgressBarHeight(60), RowProgressBar::kMinHeight);
}

}  // namespace
}  // namespace velloquin
