/*
 * Implements the window's operator dialogs in two ways. SystemDialogs shows the real file-open
 * dialog and message boxes. UnattendedDialogs shows no box: it prints to standard error, agrees to
 * every question and chooses no file. AboutBoxProc runs the About box and places it over its owner
 * with CentreWindowIn.
 */
#include "win/window_dialogs.h"

#include <commdlg.h>

#include <algorithm>
#include <cstdio>

#include "win/window_logic.h"  // the file dialog's filter

namespace velloquin::win {

// The offset is clamped to the area's left and top edges, so a window larger than the area lines
// up with them. A 1000-wide window in an 800-wide area starting at 0 gives (800 - 1000) / 2 =
// -100, which is raised to 0. Size, Z order and activation stay as they are.
void CentreWindowIn(HWND window, const RECT& area) {
  RECT box;
  GetWindowRect(window, &box);
  const int width = box.right - box.left;
  const int height = box.bottom - box.top;
  const int x = std::max<int>(area.left, area.left + (area.right - area.left - width) / 2);
  const int y = std::max<int>(area.top, area.top + (area.bottom - area.top - height) / 2);
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK AboutBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      RECT owner;
      HWND parent = GetParent(window);
      // The box is centred only when the owner's rectangle could be read. Returning TRUE lets the
      // system give the default control the focus.
      if (parent != nullptr && GetWindowRect(parent, &owner)) CentreWindowIn(window, owner);
      return TRUE;
    }
    case WM_COMMAND:
      // Escape and the close box arrive as IDCANCEL, and the button's ID becomes the dialog's
      // result.
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        EndDialog(window, LOWORD(wparam));
        return TRUE;
      }
      break;
  }
  return FALSE;
}

std::optional<std::string> SystemDialogs::ChooseFile(HWND owner) {
  // The filter holds embedded zeros, so it lives in a std::string whose buffer stays valid for the
  // whole dialog call.
  const std::string filter = BootFilesFilter();
  std::string file(32768, '\0');
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // The chosen file need not exist: no OFN_FILEMUSTEXIST. No read-only box.
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
  if (!GetOpenFileNameA(&dialog)) return std::nullopt;
  file.resize(file.find('\0'));
  return file;
}

void SystemDialogs::ShowMessage(HWND owner, const std::string& caption, const std::string& text) {
  MessageBoxA(owner, text.c_str(), caption.c_str(), MB_OK);
}

bool SystemDialogs::Ask(HWND owner, const std::string& caption, const std::string& text) {
  // Only IDYES counts as true, so any other return, including 0 from a failed call, reads as No.
  return MessageBoxA(owner, text.c_str(), caption.c_str(),
                     MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

std::optional<std::string> UnattendedDialogs::ChooseFile(HWND) { return std::nullopt; }

void UnattendedDialogs::ShowMessage(HWND, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

bool UnattendedDialogs::Ask(HWND, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s (answered Yes)\n", caption.c_str(), text.c_str());
  return true;
}

}  // namespace velloquin::win
