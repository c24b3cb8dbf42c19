#include "win/window_language.h"

#include <iterator>

#include "platform/win32/wide_text.h"
#include "win/resource.h"

namespace kyt {
namespace {

// The dialog table names each id and gives its number, for the Qt window,
// which has no resource.h; they must agree.
#define KYT_DIALOG(name, id, ...) static_assert((name) == (id));
#define KYT_CONTROL(dialog, kind, name, id, ...) static_assert((name) == (id));
#define KYT_PLACE(...)
#define KYT_STRING(name, id, ...) static_assert((name) == (id));
#include "dialog/dialog_table.h"
#undef KYT_DIALOG
#undef KYT_CONTROL
#undef KYT_PLACE
#undef KYT_STRING

// RT_DIALOG and RT_STRING as wide names: the headers spell them for the
// narrow or the wide calls, by UNICODE.
const LPCWSTR kDialogType = MAKEINTRESOURCEW(5);
const LPCWSTR kStringType = MAKEINTRESOURCEW(6);

}  // namespace

Language UseUserInterfaceLanguage() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  // "zh-CN", "en-US"...; an unknown id gives no name, and the program's own
  // language.
  const int length = ::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                                        LOCALE_NAME_MAX_LENGTH, 0);
  const Language language =
      LanguageForLocale(length > 0 ? platform::Narrow(std::wstring(name, static_cast<std::size_t>(length - 1))) : "");
  ::SetThreadUILanguage(ResourceLanguage(language));
  return language;
}

LANGID ResourceLanguage(Language language) {
  static constexpr LANGID kResourceLanguages[] = {
#define KYT_LANGUAGE(enumerator, id, option, locale, script, regions, translation, primary, sub, ...) \
  MAKELANGID(primary, sub),
#include "base/language_list.h"
#undef KYT_LANGUAGE
  };
  static_assert(std::size(kResourceLanguages) == kLanguageCount);
  return kResourceLanguages[static_cast<std::size_t>(language)];
}

HRSRC LocalResources::Find(LPCWSTR type, LPCWSTR name) const {
  if (HRSRC found = ::FindResourceExW(instance_, type, name, language_); found != nullptr) return found;
  return ::FindResourceW(instance_, name, type);
}

INT_PTR LocalResources::RunDialog(int id, HWND owner, DLGPROC proc, LPARAM param) const {
  const HRSRC found = Find(kDialogType, MAKEINTRESOURCEW(id));
  const HGLOBAL loaded = found != nullptr ? ::LoadResource(instance_, found) : nullptr;
  const auto* dialog = loaded != nullptr ? static_cast<const DLGTEMPLATE*>(::LockResource(loaded)) : nullptr;
  if (dialog == nullptr) return -1;
  return ::DialogBoxIndirectParamW(instance_, dialog, owner, proc, param);
}

std::wstring LocalResources::String(UINT id) const {
  // Strings are kept sixteen to a block: block id/16 + 1 holds string id as
  // its (id % 16)th entry, each entry a length and that many characters.
  const HRSRC found = Find(kStringType, MAKEINTRESOURCEW(id / 16 + 1));
  const HGLOBAL loaded = found != nullptr ? ::LoadResource(instance_, found) : nullptr;
  const auto* entry = loaded != nullptr ? static_cast<const WCHAR*>(::LockResource(loaded)) : nullptr;
  if (entry == nullptr) return {};
  const WCHAR* end = entry + ::SizeofResource(instance_, found) / sizeof(WCHAR);
  for (UINT i = 0; i < id % 16; ++i) {
    if (entry >= end) return {};
    entry += 1 + *entry;
  }
  if (entry >= end || entry + 1 + *entry > end) return {};
  return std::wstring(entry + 1, *entry);
}

}  // namespace kyt
