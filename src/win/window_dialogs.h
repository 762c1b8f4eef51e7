// The Windows window's dialogs with the operator: the file dialog and message
// boxes behind a seam (the system's, or none for unattended runs), and the
// About box.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace velloquin::win {

// What the operator answers: the file dialog and message boxes, behind a seam
// so that an unattended run never waits on a box.
class WindowDialogs {
 public:
  virtual ~WindowDialogs() = default;
  // The file-open dialog for boot files, owned by `owner`: the chosen path
  // (which need not exist), or nothing when the operator cancels.
  virtual std::optional<std::string> ChooseFile(HWND owner) = 0;
  // A message box with one OK button.
  virtual void ShowMessage(HWND owner, const std::string& caption, const std::string& text) = 0;
  // A warning with Yes and No (No the default); true for Yes.
  virtual bool Ask(HWND owner, const std::string& caption, const std::string& text) = 0;
};

// The system's own dialogs.
class SystemDialogs final : public WindowDialogs {
 public:
  std::optional<std::string> ChooseFile(HWND owner) override;
  void ShowMessage(HWND owner, const std::string& caption, const std::string& text) override;
  bool Ask(HWND owner, const std::string& caption, const std::string& text) override;
};

// Nobody is there: messages go to standard error, questions are answered
// Yes, and no file is chosen.
class UnattendedDialogs final : public WindowDialogs {
 public:
  std::optional<std::string> ChooseFile(HWND owner) override;
  void ShowMessage(HWND owner, const std::string& caption, const std::string& text) override;
  bool Ask(HWND owner, const std::string& caption, const std::string& text) override;
};

// The About box's dialog procedure (template 100): no members of its own;
// OK, Escape or the close box close it. It is centred over its owner.
INT_PTR CALLBACK AboutBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Puts `window` in the middle of `area` (screen coordinates).
void CentreWindowIn(HWND window, const RECT& area);

}  // namespace velloquin::win
