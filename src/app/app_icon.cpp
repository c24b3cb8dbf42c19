#include "app/app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace kyt {

// A blue tile with a chip on it and an arrow pointing up into the chip:
// firmware going onto the device. Drawn on a 48-unit grid and scaled.
QPixmap DrawAppIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 48.0, size / 48.0);

  QLinearGradient tile(0, 0, 0, 48);
  tile.setColorAt(0, QColor(0x2F, 0x80, 0xED));
  tile.setColorAt(1, QColor(0x15, 0x4E, 0xA8));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(1, 1, 46, 46), 9, 9);

  // The chip's pins, three on each side.
  p.setBrush(QColor(0xE8, 0xF0, 0xFE));
  for (int i = 0; i < 3; ++i) {
    const double at = 15 + i * 7.5;
    p.drawRect(QRectF(at, 7, 3, 5));
    p.drawRect(QRectF(at, 36, 3, 5));
    p.drawRect(QRectF(7, at, 5, 3));
    p.drawRect(QRectF(36, at, 5, 3));
  }
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(11, 11, 26, 26), 3, 3);

  // The arrow.
  p.setBrush(QColor(0x15, 0x4E, 0xA8));
  const QPolygonF arrow({QPointF(24, 14), QPointF(33, 24), QPointF(27.5, 24), QPointF(27.5, 33),
                         QPointF(20.5, 33), QPointF(20.5, 24), QPointF(15, 24)});
  p.drawPolygon(arrow);
  return pixmap;
}

QIcon AppIcon() {
  QIcon icon;
  for (const int size : kAppIconSizes) icon.addPixmap(DrawAppIcon(size));
  return icon;
}

}  // namespace kyt
