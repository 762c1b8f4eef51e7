#include "app/file_selection.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QSortFilterProxyModel>

namespace velloquin {
namespace {

// Qt reads a filter's patterns as separated by blanks, so "*.bot;*.cbt" would
// match nothing. The dialog keeps showing the filter as written, lets every
// name through its own model (greyed) and this proxy shows folders and boot
// files, enabled.
class BootFileProxy final : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (!files) return true;
    QModelIndex index = files->index(row, 0, parent);
    return files->isDir(index) || IsBootFileName(files->fileName(index));
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
    if (index.isValid()) flags |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return flags;
  }
};

}  // namespace

std::optional<QString> QtFileDialogs::ChooseFile(QWidget* owner, const QString& filter) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);  // the chosen file need not exist
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(filter);
  dialog.setProxyModel(new BootFileProxy(&dialog));
  if (auto* files = qobject_cast<QFileSystemModel*>(dialog.proxyModel()->sourceModel())) {
    files->setNameFilterDisables(true);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

void QtFileDialogs::ShowMessage(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox::information(owner, caption, text, QMessageBox::Ok);
}

bool QtFileDialogs::Ask(QWidget* owner, const QString& caption, const QString& text) {
  return QMessageBox::warning(owner, caption, text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::Yes;
}

bool IsBootFileName(const QString& name) {
  return name.endsWith(QLatin1String(".bot"), Qt::CaseInsensitive) ||
         name.endsWith(QLatin1String(".cbt"), Qt::CaseInsensitive);
}

}  // namespace velloquin
