// The dialog table (dialog/dialog_table.h) as the Qt window reads it: each
// dialog's size and caption, and each control's kind, id and place.
#pragma once

#include <QRect>
#include <span>
#include <string_view>

#include "base/messages.h"

namespace kyt {

struct DialogTemplate {
  std::string_view name;  // "IDD_ABOUTBOX"
  int width = 0;          // in dialog units
  int height = 0;
  const char* caption = "";  // in the program's own language
};

struct DialogControl {
  std::string_view dialog;  // the dialog's name
  std::string_view kind;    // the resource script's statement: "PUSHBUTTON", ...
  std::string_view name;    // "IDC_CONNECT"
  int id = 0;
  const char* objectName = "";  // "" for the id's number
  const char* caption = "";     // in the program's own language, the source of its translations
  QRect units;                  // x, y, width, height in dialog units, in the program's own language
};

// The dialog named `name`; the table has it.
[[nodiscard]] const DialogTemplate& DialogNamed(std::string_view name);

// Every dialog's controls, in the table's order (each dialog's tab order).
[[nodiscard]] std::span<const DialogControl> DialogControls();

// Where `control` sits in `language`: its own place unless the table gives
// one for the language.
[[nodiscard]] QRect PlaceOf(const DialogControl& control, Language language);

// The Qt object name of `control`: its object name, else its id's number.
[[nodiscard]] QString ObjectNameOf(const DialogControl& control);

namespace dialog_table_ids {
struct NamedId {
  std::string_view name;
  int id;
};
#define KYT_DIALOG(...)
#define KYT_CONTROL(dialog, kind, name, id, ...) NamedId{#name, id},
#define KYT_PLACE(...)
#define KYT_STRING(...)
inline constexpr NamedId kControls[] = {
#include "dialog/dialog_table.h"
};
#undef KYT_DIALOG
#undef KYT_CONTROL
#undef KYT_PLACE
#undef KYT_STRING
}  // namespace dialog_table_ids

// The id the dialog table gives the control named `name` ("IDC_CONNECT"). A
// name the table does not have fails to compile.
consteval int ControlId(std::string_view name) {
  for (const dialog_table_ids::NamedId& control : dialog_table_ids::kControls) {
    if (control.name == name) return control.id;
  }
  throw "the dialog table has no control of this name";
}

}  // namespace kyt
