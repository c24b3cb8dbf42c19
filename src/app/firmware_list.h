// The firmware drop-down list. Long file names are elided in the middle, so
// that names which differ only at the end still look different; the full
// path of the chosen file is the list's tooltip.
#pragma once

#include <QComboBox>

namespace kyt {

class FirmwareList final : public QComboBox {
  Q_OBJECT

 public:
  explicit FirmwareList(QWidget* parent = nullptr);

  // What the closed list shows for its current row, in `width` pixels.
  [[nodiscard]] QString ShownText(int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kyt
