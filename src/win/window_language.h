// The window's language: chosen once at start-up by the user's interface
// language, for the dialog templates and texts the program carries in each
// of its languages and for the core's log lines and boxes.
#pragma once

#include <windows.h>

#include <string>

#include "base/messages.h"

namespace kyt {

// The language for the user's interface language (LanguageForLocale of its
// locale name, as on Linux by the locale); sets this thread's interface
// language, so that the system's own boxes follow where they can. Call once,
// before any window is made; give the result to the window (WinContext).
Language UseUserInterfaceLanguage();

// The language id of the program's resources in `language`.
[[nodiscard]] LANGID ResourceLanguage(Language language);

// The program's dialog templates and strings in one language. The system's
// resource loader would pick by the thread's interface language, which not
// every system lets a program set; these look the language up themselves.
// A resource missing in the language is taken in whichever the file has.
class LocalResources {
 public:
  LocalResources(HINSTANCE instance, LANGID language) : instance_(instance), language_(language) {}

  [[nodiscard]] HINSTANCE instance() const { return instance_; }
  // Runs dialog template `id` modally, as DialogBoxParamW does.
  INT_PTR RunDialog(int id, HWND owner, DLGPROC proc, LPARAM param) const;
  // String `id` of the string table; empty when there is none.
  [[nodiscard]] std::wstring String(UINT id) const;

 private:
  [[nodiscard]] HRSRC Find(LPCWSTR type, LPCWSTR name) const;

  HINSTANCE instance_;
  LANGID language_;
};

}  // namespace kyt
