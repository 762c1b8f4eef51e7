/*
 * Tests the Qt window's Help and About behaviour and its drawn icon through WindowFixture, which
 * records the addresses handed to the opener and the messages shown. The Help tests click a
 * control twice and check both calls. The About tests open the box and inspect it from a timer
 * that fires inside the box's own event loop.
 */
#include "app/about_help.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/app_icon.h"
#include "window_fixture.h"

namespace velloquin {
namespace {

using testing_support::WindowFixture;

TEST(Help, OpensThePageBesideTheBootProgramsEveryTime) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  // Two clicks show that the page opens on every press, each time with the same file address.
  QTest::mouseClick(static_cast<QPushButton*>(dialog.Control(1046)), Qt::LeftButton);
  QTest::mouseClick(static_cast<QPushButton*>(dialog.Control(1046)), Qt::LeftButton);
  ASSERT_EQ(fixture.opened.size(), 2u);
  EXPECT_EQ(fixture.opened[0], QUrl("file:///opt/velloquin/share/Zambrix.html"));
  EXPECT_EQ(fixture.opened[1], fixture.opened[0]);
  EXPECT_TRUE(fixture.dialogs.messages.empty());
}

// Without a desktop opener the operator is told where the page lies, each
// time Help is pressed.
TEST(Help, WithoutAnOpenerTheWindowSaysWhereThePageIs) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  // This is set after the window is made, so the opener's result is consulted at click time.
  fixture.opener_result = false;
  QTest::mouseClick(static_cast<QPushButton*>(dialog.Control(1046)), Qt::LeftButton);
  QTest::mouseClick(static_cast<QPushButton*>(dialog.Control(1046)), Qt::LeftButton);
  EXPECT_EQ(fixture.opened.size(), 2u);
  ASSERT_EQ(fixture.dialogs.messages.size(), 2u);
  EXPECT_EQ(fixture.dialogs.messages[0].caption, QString("Help"));
  EXPECT_EQ(fixture.dialogs.messages[0].text,
            QString("No program to show the help page was found.\nThe help page is "
                    "/opt/velloquin/share/Zambrix.html; open it in a web browser."));
}

TEST(Help, PageAddressOfAnOddFolder) {
  // The blank, the umlaut and the '#' must survive as part of the local path rather than be read
  // as URL syntax.
  QUrl url = HelpPageUrl("/srv/Stätion #1/share/");
  EXPECT_TRUE(url.isLocalFile());
  EXPECT_EQ(url.toLocalFile(), QString("/srv/Stätion #1/share/Zambrix.html"));
}

// Runs `inspect` on the modal box once it is up, then closes it with `close`.
void WhenModalOpens(const std::function<void(QDialog*)>& inspect) {
  // Queued with zero delay before the box opens, the call runs once the box's modal loop starts,
  // so the active modal widget is the box. An ASSERT failure here only leaves the lambda, and the
  // caller's inspected flag catches that.
  QTimer::singleShot(0, [inspect] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    inspect(box);
  });
}

TEST(About, OpensFromTheContextMenuItemAndClosesWithOk) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  dialog.show();
  QAction* item = nullptr;
  for (QAction* action : dialog.actions()) {
    if (action->text() == QString("&About Velloquin...")) item = action;
  }
  ASSERT_NE(item, nullptr);
  // With this policy the window's own actions form its right-click menu, so the item found in
  // actions() is the menu's item.
  EXPECT_EQ(dialog.contextMenuPolicy(), Qt::ActionsContextMenu);
  bool inspected = false;
  WhenModalOpens([&](QDialog* box) {
    inspected = true;
    EXPECT_EQ(box->windowTitle(), QString("About Zambrix"));
    QStringList texts;
    bool has_icon = false;
    for (QLabel* label : box->findChildren<QLabel*>()) {
      texts << label->text();
      if (!label->pixmap().isNull()) has_icon = true;
    }
    EXPECT_TRUE(texts.contains("Velloquin Version 1.20"));
    EXPECT_TRUE(has_icon);
    auto buttons = box->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QString("OK"));
    EXPECT_TRUE(buttons[0]->isDefault());
    QTest::mouseClick(buttons[0], Qt::LeftButton);
  });
  item->trigger();  // returns when the box is closed
  EXPECT_TRUE(inspected);
  EXPECT_TRUE(dialog.isVisible()) << "About changes nothing";
}

TEST(About, EscapeClosesTheBoxNotTheWindow) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  dialog.show();
  WhenModalOpens([](QDialog* box) { QTest::keyClick(box, Qt::Key_Escape); });
  dialog.ShowAbout();
  // If Escape reached the window instead of the box, the window would be hidden.
  EXPECT_TRUE(dialog.isVisible());
}

TEST(AppIcon, DrawnAtEverySize) {
  QIcon icon = AppIcon();
  ASSERT_FALSE(icon.isNull());
  for (int size : {16, 32, 64}) {
    QImage image = DrawAppIcon(size);
    EXPECT_EQ(image.size(), QSize(size, size));
    // For sizes 16, 32 and 64 this probe lies at (8, 9), (16, 19) and (32, 38). Pixel (0, 0) must
    // be fully transparent.
    EXPECT_NE(image.pixelColor(size / 2, size * 3 / 5).alpha(), 0) << "the body is drawn";
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the corners stay clear";
  }
}

}  // namespace
}  // namespace velloquin
