// Help and About: the Help button opens the help page "Zambrix.html" from the
// installation folder with the desktop's opener (never through a shell); when
// there is no opener to take it, a message box says where the page is. The
// About box shows the version.
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>
#include <string>

namespace velloquin {

inline constexpr char kHelpPageName[] = "Zambrix.html";

// Opens a page with the desktop's opener; its outcome is not looked at.
using UrlOpener = std::function<bool(const QUrl&)>;

// file:// address of the help page in `boot_directory` (which ends with '/').
QUrl HelpPageUrl(const std::string& boot_directory);

// Asks `opener` (the desktop's, when empty) to open the help page; true when
// the opener took it. Nothing is logged either way.
bool OpenHelpPage(const std::string& boot_directory, const UrlOpener& opener);

// What the window says when no opener took the page (a machine without a
// desktop's opener or browser): where the page lies, so the operator can open
// it by other means.
inline constexpr char kHelpCaption[] = "Help";
std::string NoHelpOpenerText(const std::string& boot_directory);

// The About box: icon, version, notice and OK, centred over its owner.
class AboutDialog final : public QDialog {
 public:
  explicit AboutDialog(QWidget* owner);
};

}  // namespace velloquin
