#include "app/app_language.h"

#include <QCoreApplication>
#include <QTranslator>
#include <iterator>

// The compiled translations are embedded in the program; a static library
// needs its resources named once to keep them.
static void InitTranslationResources() { Q_INIT_RESOURCE(kyt_translations); }

namespace kyt {
namespace {

// Each language's translation (":/i18n/<name>.qm"), none for the program's own.
constexpr const char* kTranslations[] = {
#define KYT_LANGUAGE(enumerator, id, option, locale, script, regions, translation, ...) translation,
#include "base/language_list.h"
#undef KYT_LANGUAGE
};
static_assert(std::size(kTranslations) == kLanguageCount);

}  // namespace

Language UseLanguageFor(QCoreApplication& app, const QString& localeName) {
  const Language language = LanguageForLocale(localeName.toStdString());
  const QString name = QLatin1String(kTranslations[static_cast<std::size_t>(language)]);
  if (!name.isEmpty()) {
    InitTranslationResources();
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral(":/i18n/") + name + QStringLiteral(".qm"))) {
      QCoreApplication::installTranslator(translator);
    }
  }
  return language;
}

}  // namespace kyt
