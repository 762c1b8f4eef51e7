/*
 * Builds the file address of the help page in the boot directory and opens it through an injected
 * opener or, when none is given, through QDesktopServices. It supplies the text shown when nothing
 * took the page, and lays out the fixed-size modal About box, with every position given in dialog
 * units and converted to pixels by DialogUnits from the dialog's own font.
 */
#include "app/about_help.h"

#include <QDesktopServices>
#include <algorithm>
#include <QLabel>
#include <QPushButton>

#include "app/app_icon.h"
#include "app/dialog_template.h"
#include "app/dialog_units.h"
#include "app/qt_text.h"

namespace velloquin {

QUrl HelpPageUrl(const std::string& boot_directory) {
  return QUrl::fromLocalFile(ToQt(boot_directory + kHelpPageName));
}

bool OpenHelpPage(const std::string& boot_directory, const UrlOpener& opener) {
  QUrl url = HelpPageUrl(boot_directory);
  // An empty std::function tests false, so a default opener falls back to the desktop's; tests
  // pass their own to avoid launching anything.
  return opener ? opener(url) : QDesktopServices::openUrl(url);
}

std::string NoHelpOpenerText(const std::string& boot_directory) {
  return "No program to show the help page was found.\nThe help page is " + boot_directory +
         kHelpPageName + "; open it in a web browser.";
}

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QString::fromLatin1(kAboutCaption));
  setWindowIcon(AppIcon());
  setModal(true);
  DialogUnits units(fontMetrics());
  setFixedSize(units.X(kAboutWidthUnits), units.Y(kAboutHeightUnits));
  auto place = [&units](QWidget* widget, const DialogBox& box) {
    widget->setGeometry(units.Rect(box.x, box.y, box.width, box.height));
  };

  auto* icon = new QLabel(this);
  QRect icon_box = units.Rect(kAboutIconUnits.x, kAboutIconUnits.y, kAboutIconUnits.width,
                              kAboutIconUnits.height);
  // The icon is kept square at the box's top-left: a 40 by 32 pixel box gives a 32 by 32 icon.
  int side = std::min(icon_box.width(), icon_box.height());
  icon->setPixmap(AppIcon().pixmap(side, side));
  icon->setGeometry(icon_box.x(), icon_box.y(), side, side);

  // Plain texts: an "&" is shown as it is.
  auto* version = new QLabel(QString::fromLatin1(kAboutVersionText), this);
  version->setTextFormat(Qt::PlainText);
  place(version, kAboutVersionUnits);
  auto* notice = new QLabel(QString::fromLatin1(kAboutNoticeText), this);
  notice->setTextFormat(Qt::PlainText);
  place(notice, kAboutNoticeUnits);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  place(ok, kAboutOkUnits);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace velloquin
