// The window's language, by the locale (LanguageForLocale): Simplified
// Chinese, the program's own, also for C/POSIX; Traditional Chinese for
// Taiwan, Hong Kong and Macau; English for the locales of any other language.
#pragma once

#include <QString>

#include "base/messages.h"

class QCoreApplication;

namespace kyt {

// Chooses the language for `localeName` (such as QLocale::system().name():
// "zh_CN", "zh_TW", "en_US", "C") and installs the window's translation into
// that language into `app` (none for the program's own). Call once, before
// any window is made. Returns the language chosen, for the window's context
// (AppContext::language) and so its log lines.
Language UseLanguageFor(QCoreApplication& app, const QString& localeName);

}  // namespace kyt
