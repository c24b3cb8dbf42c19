/*
 * Paints the closed combo box itself, so that a long name loses its middle and not its end.
 * paintEvent() asks the style how wide the text field is and passes that width to ShownText().
 */
#include "app/firmware_list.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace kyt {

FirmwareList::FirmwareList(QWidget* parent) : QComboBox(parent) {
  view()->setTextElideMode(Qt::ElideMiddle);
}

QString FirmwareList::ShownText(int width) const {
  return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, width);
}

void FirmwareList::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // Shortens only the copy to be painted; currentText() keeps the full name.
  option.currentText = ShownText(field.width());
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace kyt
