#include "app/app_language.h"

#include <QCoreApplication>
#include <QTranslator>

// The compiled translations are embedded in the program; a static library
// needs its resources named once to keep them.
static void InitTranslationResources() { Q_INIT_RESOURCE(kyt_translations); }

namespace kyt {

Language UseLanguageFor(QCoreApplication& app, const QString& localeName) {
  const Language language = LanguageForLocale(localeName.toStdString());
  SetLanguage(language);
  if (language == Language::kEnglish) {
    InitTranslationResources();
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral(":/i18n/kyt-duvazevude_en.qm"))) {
      QCoreApplication::installTranslator(translator);
    }
  }
  return language;
}

}  // namespace kyt
