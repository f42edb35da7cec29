// The icon files of the desktop entry are the dialog's own icon: each PNG the
// build wrote reads back pixel for pixel as the dialog draws it at that size.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include "app/qt/app_icon.h"

namespace {

class IconFile : public ::testing::TestWithParam<int> {};

TEST_P(IconFile, IsTheDialogsIconAtItsSize) {
  const int size = GetParam();
  const QString path = QStringLiteral(T42RM_ICON_DIR "/%1x%1/apps/t42rm-upgrade-gui.png").arg(size);
  QImage file(path);
  ASSERT_FALSE(file.isNull()) << path.toStdString();
  const QImage drawn = t42rm::app::AppIconImage(size);
  EXPECT_EQ(file.size(), drawn.size());
  EXPECT_EQ(file.convertToFormat(QImage::Format_ARGB32), drawn.convertToFormat(QImage::Format_ARGB32));
  // Not an empty square: the body's colour is there.
  EXPECT_EQ(drawn.pixelColor(size / 2, size / 5).alpha(), 255);
}

INSTANTIATE_TEST_SUITE_P(HicolorSizes, IconFile, ::testing::Values(16, 22, 24, 32, 48, 64, 128, 256));

}  // namespace
