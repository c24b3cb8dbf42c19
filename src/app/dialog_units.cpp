/*
 * Turns layouts written in dialog units into pixels, so that they grow with the font, which is
 * measured once, in the constructor.
 */
#include "app/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>

namespace kyt {

QFont DialogFont() {
  QFont font;
  font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("Source Han Sans SC"), QStringLiteral("Droid Sans Fallback"),
                    QStringLiteral("Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(9);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Adding 26, half of 52, rounds to the nearest pixel: 389 gives 7, 390 gives 8.
  baseX_ = qMax(1, (letters + 26) / 52);
  baseY_ = qMax(1, metrics.height());
}

int DialogUnits::X(int x) const { return qRound(x * baseX_ / 4.0); }

int DialogUnits::Y(int y) const { return qRound(y * baseY_ / 8.0); }

QRect DialogUnits::Rect(int x, int y, int w, int h) const {
  const int left = X(x);
  const int top = Y(y);
  // With baseX 7, x = 2 and w = 1 give 5 - 4 = 1 pixel, though X(1) alone is 2.
  return QRect(left, top, X(x + w) - left, Y(y + h) - top);
}

}  // namespace kyt
