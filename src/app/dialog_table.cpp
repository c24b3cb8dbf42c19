/*
 * Turns the dialog table into three constant arrays by including the same list three times, each
 * time with one macro that yields an initializer while the others expand to nothing. The lookups
 * scan those arrays from the start, so the first match wins.
 */
#include "app/dialog_table.h"

#include <QString>
#include <iterator>

namespace kyt {
namespace {

struct DialogPlace {
  std::string_view dialog;
  std::string_view name;
  Language language;
  QRect units;
};

#define KYT_DIALOG(name, id, width, height, style, exstyle, caption) {#name, width, height, caption},
#define KYT_CONTROL(...)
#define KYT_PLACE(...)
#define KYT_STRING(...)
const DialogTemplate kDialogs[] = {
#include "dialog/dialog_table.h"
};
#undef KYT_DIALOG
#undef KYT_CONTROL
// KYT_PLACE and KYT_STRING stay empty from the pass above; only the two macros that change roles
// are redefined.
#define KYT_DIALOG(...)
#define KYT_CONTROL(dialog, kind, name, id, object, caption, windowClass, x, y, w, h, style) \
  {#dialog, #kind, #name, id, object, caption, QRect(x, y, w, h)},
const DialogControl kControls[] = {
#include "dialog/dialog_table.h"
};
#undef KYT_CONTROL
#undef KYT_PLACE
#define KYT_CONTROL(...)
#define KYT_PLACE(dialog, name, language, x, y, w, h) {#dialog, #name, Language::language, QRect(x, y, w, h)},
const DialogPlace kPlaces[] = {
#include "dialog/dialog_table.h"
};
#undef KYT_DIALOG
#undef KYT_CONTROL
#undef KYT_PLACE
#undef KYT_STRING

}  // namespace

const DialogTemplate& DialogNamed(std::string_view name) {
  for (const DialogTemplate& d : kDialogs) {
    if (d.name == name) return d;
  }
  // Reached only for a name the table lacks: the returned reference must still refer to a dialog.
  return kDialogs[0];
}

std::span<const DialogControl> DialogControls() { return kControls; }

QRect PlaceOf(const DialogControl& control, Language language) {
  for (const DialogPlace& p : kPlaces) {
    if (p.dialog == control.dialog && p.name == control.name && p.language == language) return p.units;
  }
  return control.units;
}

QString ObjectNameOf(const DialogControl& control) {
  // With an empty object name and id 1001, the name is "1001".
  return *control.objectName != '\0' ? QLatin1String(control.objectName) : QString::number(control.id);
}

}  // namespace kyt
