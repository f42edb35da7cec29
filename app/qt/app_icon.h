// The application icon (resource IDR_MAINFRAME), drawn in code: a device with
// an upward arrow, at 32x32 and 16x16. The pixmap and the icon: GUI thread,
// after QApplication exists; the image needs no application object (the
// desktop's icon files are drawn from it at build time).
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace t42rm::app {

QImage AppIconImage(int size);   // any size, transparent background
QPixmap AppIconPixmap(int size);  // 16 and 32 have their own drawings
QIcon AppIcon();                  // both sizes

}  // namespace t42rm::app
