// The window's language: Chinese, the program's own, for Chinese locales and
// for C/POSIX; English for the locales of any other language.
#pragma once

#include <QString>

#include "base/messages.h"

class QCoreApplication;

namespace kyt {

// Chooses the language for `localeName` (such as QLocale::system().name():
// "zh_CN", "en_US", "C"): sets the core's texts to it and, for English,
// installs the window's English translation into `app`. Call once, before
// any window is made. Returns the language chosen.
Language UseLanguageFor(QCoreApplication& app, const QString& localeName);

}  // namespace kyt
