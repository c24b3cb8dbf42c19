/*
 * Builds the About box from the dialog table: the dialog's own entry gives caption and size, then
 * the controls of all dialogs are walked and those of this one become widgets. The font is set
 * before anything is measured, because the dialog units behind each size and place are derived
 * from it.
 */
#include "app/about_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <string_view>

#include "app/app_icon.h"
#include "app/dialog_table.h"
#include "app/dialog_units.h"

namespace kyt {
namespace {

// The About box's name in the dialog table.
constexpr std::string_view kDialogName = "IDD_ABOUTBOX";

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("CAboutDlg"));
  setFont(DialogFont());
  const DialogUnits du(font());
  const DialogTemplate& table = DialogNamed(kDialogName);
  setWindowTitle(tr(table.caption));
  setWindowIcon(AppIcon());
  setFixedSize(du.X(table.width), du.Y(table.height));

  // From the dialog table; no caption there needs a place of its own in
  // any language.
  for (const DialogControl& c : DialogControls()) {
    if (c.dialog != kDialogName) continue;
    const QRect geometry = du.Rect(c.units.x(), c.units.y(), c.units.width(), c.units.height());
    // A control of another kind makes no widget, so a new kind in the table needs its own branch
    // here. The widgets have the dialog as parent, which deletes them with itself.
    if (c.kind == "ICON") {
      auto* icon = new QLabel(this);
      icon->setObjectName(ObjectNameOf(c));
      icon->setGeometry(geometry);
      icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      icon->setPixmap(AppIcon().pixmap(32, 32));
    } else if (c.kind == "LTEXT") {
      auto* label = new QLabel(this);
      label->setObjectName(ObjectNameOf(c));
      // Without this, QLabel would guess the format and could take a caption for rich text.
      label->setTextFormat(Qt::PlainText);
      label->setText(tr(c.caption));
      label->setGeometry(geometry);
    } else if (c.kind == "DEFPUSHBUTTON") {
      auto* ok = new QPushButton(tr(c.caption), this);
      ok->setObjectName(ObjectNameOf(c));
      ok->setGeometry(geometry);
      ok->setDefault(true);
      connect(ok, &QPushButton::clicked, this, &QDialog::accept);
      ok->setFocus();
    }
  }
}

}  // namespace kyt
