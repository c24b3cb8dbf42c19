/*
 * Lays out the whole box in its constructor, in dialog units measured on the dialog font, and
 * leaves closing to the button's accept(). The widgets are children of the dialog, which deletes
 * them.
 */
#include "app/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "app/app_icon.h"
#include "app/dialog_units.h"

namespace kyt {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("CAboutDlg"));
  setFont(DialogFont());
  // Needs the font set just above: units measured on another font would not fit the text that the
  // labels draw.
  const DialogUnits du(font());
  setWindowTitle(tr("关于 kyt-duvazevude"));
  setWindowIcon(AppIcon());
  setFixedSize(du.X(170), du.Y(62));

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("aboutIcon"));
  icon->setGeometry(du.Rect(14, 14, 21, 20));
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  icon->setPixmap(AppIcon().pixmap(32, 32));

  auto* name = new QLabel(this);
  name->setObjectName(QStringLiteral("aboutName"));
  name->setTextFormat(Qt::PlainText);
  name->setText(tr("kyt-duvazevude，1.0 版"));
  name->setGeometry(du.Rect(42, 14, 114, 8));

  auto* rights = new QLabel(this);
  rights->setObjectName(QStringLiteral("aboutRights"));
  rights->setTextFormat(Qt::PlainText);
  rights->setText(tr("© 2026 KYT 固件升级工具"));
  rights->setGeometry(du.Rect(42, 26, 114, 8));

  auto* ok = new QPushButton(tr("确定"), this);
  ok->setObjectName(QStringLiteral("1"));
  // Ends at 113 + 50 = 163 across and 41 + 14 = 55 down, 7 units short of the right and bottom
  // edges.
  ok->setGeometry(du.Rect(113, 41, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ok->setFocus();
}

}  // namespace kyt
