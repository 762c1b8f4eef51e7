// velloquin-icons FOLDER SIZE...: writes the window's icon as
// FOLDER/<size>x<size>/apps/velloquin.png for each size, the layout of an
// icon theme, for the installation. Run at build time.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <string>

#include "app/app_icon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: velloquin-icons FOLDER SIZE...\n");
    return 2;
  }
  QGuiApplication application(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 1 || size > 1024) {
      std::fprintf(stderr, "velloquin-icons: not a size: %s\n", argv[i]);
      return 2;
    }
    const QString apps = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
    const QString file = apps + QStringLiteral("/velloquin.png");
    if (!QDir().mkpath(apps) || !velloquin::DrawAppIcon(size).save(file, "PNG")) {
      std::fprintf(stderr, "velloquin-icons: cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
