// Choosing the firmware file: the file dialog (through a seam, so tests answer
// it); the verification file found by name and the two saved paths are the
// station's (station/saved_paths).
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "station/saved_paths.h"

class QWidget;

namespace velloquin {

// Filter of the file dialog: the description shown, four blanks after
// "files", and its patterns.
inline constexpr char kBootFilesFilter[] = "Boot files    (*.bot;*.cbt)";

// The dialogs an operator answers while choosing a file.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The file-open dialog with `filter`, owned by `owner`; the full path of the
  // chosen file (which need not exist), or nothing when the operator cancels.
  virtual std::optional<QString> ChooseFile(QWidget* owner, const QString& filter) = 0;
  // A message box with one OK button; returns when the operator has closed it.
  virtual void ShowMessage(QWidget* owner, const QString& caption, const QString& text) = 0;
  // A warning with Yes and No (No the default); true for Yes.
  virtual bool Ask(QWidget* owner, const QString& caption, const QString& text) = 0;
};

// The desktop's own dialogs.
class QtFileDialogs final : public FileDialogs {
 public:
  std::optional<QString> ChooseFile(QWidget* owner, const QString& filter) override;
  void ShowMessage(QWidget* owner, const QString& caption, const QString& text) override;
  bool Ask(QWidget* owner, const QString& caption, const QString& text) override;
};

// Whether a file name matches the boot files' patterns (*.bot, *.cbt).
bool IsBootFileName(const QString& name);

}  // namespace velloquin
