// Positions and sizes of the dialogs are given in dialog units of the dialog
// font: a horizontal unit is a quarter of the font's average character width,
// a vertical unit an eighth of its height.
#pragma once

#include <QFont>
#include <QRect>

namespace kyt {

// The font of both dialogs: a CJK sans serif at 9 points.
[[nodiscard]] QFont DialogFont();

class DialogUnits {
 public:
  // baseX is the average advance of A-Z and a-z, rounded to whole pixels;
  // baseY is the font's height (ascent plus descent).
  explicit DialogUnits(const QFont& font);

  [[nodiscard]] int baseX() const { return baseX_; }
  [[nodiscard]] int baseY() const { return baseY_; }

  // round(x * baseX / 4) and round(y * baseY / 8).
  [[nodiscard]] int X(int x) const;
  [[nodiscard]] int Y(int y) const;

  // A rectangle given by its left, top, width and height in dialog units.
  // Its four edges are converted, so that adjacent rectangles stay adjacent
  // and one that ends at the dialog's edge ends there in pixels as well.
  [[nodiscard]] QRect Rect(int x, int y, int w, int h) const;

 private:
  int baseX_;
  int baseY_;
};

}  // namespace kyt
