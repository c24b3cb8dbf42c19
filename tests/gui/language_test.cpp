// The window's language follows the locale: Chinese as given for Chinese
// locales and for C/POSIX, English for others, every text included.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/about_dialog.h"
#include "app/app_context.h"
#include "app/app_language.h"
#include "app/log_list.h"
#include "app/main_dialog.h"
#include "base/messages.h"
#include "support/fake_launcher.h"
#include "support/fake_ports.h"
#include "support/recording_log.h"

using namespace kyt;

namespace {

// Every text a user can read in `root`: window title, labels, buttons, group
// boxes, list items, actions, log rows.
QStringList VisibleTexts(QWidget* root) {
  QStringList out{root->windowTitle()};
  for (auto* w : root->findChildren<QLabel*>()) out << w->text();
  for (auto* w : root->findChildren<QAbstractButton*>()) out << w->text();
  for (auto* w : root->findChildren<QGroupBox*>()) out << w->title();
  for (auto* w : root->findChildren<QComboBox*>()) {
    for (int i = 0; i < w->count(); ++i) out << w->itemText(i);
  }
  for (auto* a : root->findChildren<QAction*>()) out << a->text();
  for (auto* list : root->findChildren<LogList*>()) {
    for (int i = 0; i < list->rowCount(); ++i) out << list->rowText(i);
  }
  return out;
}

// Characters that only the simplified script writes, among those the
// window's Simplified Chinese texts use.
bool HasSimplifiedOnly(const QString& text) {
  static const QString simplified = QStringLiteral("设备获连开错误读写数据无应过库远网络执进记录属转为个发线级断败载择当仓储结将确请没项务变复继续归时实动参传启显关于试");
  for (const QChar c : text) {
    if (simplified.contains(c)) return true;
  }
  return false;
}

bool HasChinese(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
  }
  return false;
}

// The window as main() makes it: in the language UseLanguageFor chose.
struct Window {
  explicit Window(Language language) {
    const std::string dir = workDir.path().toStdString();
    context.readWorkDir = [dir] { return std::optional<std::string>(dir); };
    context.language = language;
    dialog = std::make_unique<CkytduvazevudeDlg>(context);
  }
  QString Text(const char* id) const {
    return dialog->findChild<QAbstractButton*>(QLatin1String(id))->text();
  }
  QRect Geometry(const char* id) const {
    return dialog->findChild<QAbstractButton*>(QLatin1String(id))->geometry();
  }
  QTemporaryDir workDir;
  test::FixedClock clock;
  test::FakeLauncher launcher;
  test::FakePorts ports;  // none
  AppContext context{clock, launcher, ports};
  std::unique_ptr<CkytduvazevudeDlg> dialog;
};

// The quoted texts of the Windows resource script from `from` to the next
// LANGUAGE statement, comments left out.
QStringList QuotedTexts(const QString& script, const QString& from) {
  const qsizetype start = script.indexOf(from);
  if (start < 0) return {};
  const qsizetype end = script.indexOf(QStringLiteral("\nLANGUAGE"), start + 1);
  static const QRegularExpression comment(QStringLiteral("^\\s*//.*$"), QRegularExpression::MultilineOption);
  static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
  const QString section = script.mid(start, end < 0 ? -1 : end - start).remove(comment);
  QStringList texts;
  for (auto m = quoted.globalMatch(section); m.hasNext();) texts << m.next().captured(1);
  return texts;
}

// The Windows resource script's section from `language` (its LANGUAGE
// statement) says, text for text, what the window's translator installed
// last makes of the Chinese section's texts; `sample` is one of them.
void ExpectWindowsResourcesTranslated(const QString& language, const QString& sample) {
  QFile file(QStringLiteral(KYT_WINDOWS_RESOURCES));
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QString script = QString::fromUtf8(file.readAll());
  const QStringList chinese = QuotedTexts(script, QStringLiteral("IDD_ABOUTBOX DIALOGEX"));
  const QStringList translatedSection = QuotedTexts(script, language);
  QVERIFY(chinese.contains(QStringLiteral("开始升级")));
  QVERIFY(translatedSection.contains(sample));
  QStringList expected;
  for (const QString& text : chinese) {
    // Texts without a translation (the caption, fonts, class names) stay.
    QString translated = QCoreApplication::translate("kyt::CkytduvazevudeDlg", text.toUtf8().constData());
    if (translated == text) translated = QCoreApplication::translate("kyt::CAboutDlg", text.toUtf8().constData());
    expected << translated;
  }
  QCOMPARE(translatedSection, expected);
}

}  // namespace

// Where a translator is installed it stays, and the last one installed
// answers first: the Simplified Chinese cases come first, then Traditional
// Chinese, then English.
class LanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void chineseAndServerLocalesKeepTheGivenTexts_data();
  void chineseAndServerLocalesKeepTheGivenTexts();
  void taiwanAndHongKongGetTraditionalChineseEverywhere_data();
  void taiwanAndHongKongGetTraditionalChineseEverywhere();
  void windowsResourcesHaveTheSameTraditionalChinese();
  void otherLocalesGetEnglishEverywhere();
  void windowsResourcesHaveTheSameEnglish();
};

void LanguageTest::chineseAndServerLocalesKeepTheGivenTexts_data() {
  QTest::addColumn<QString>("locale");
  QTest::newRow("zh_CN") << QStringLiteral("zh_CN");
  QTest::newRow("zh_SG") << QStringLiteral("zh_SG");
  QTest::newRow("C") << QStringLiteral("C");
}

void LanguageTest::chineseAndServerLocalesKeepTheGivenTexts() {
  QFETCH(QString, locale);
  QCOMPARE(UseLanguageFor(*qApp, locale), Language::kSimplifiedChinese);
  Window w(Language::kSimplifiedChinese);
  QCOMPARE(w.Text("1001"), QStringLiteral("连接"));
  QCOMPARE(w.Text("1009"), QStringLiteral("开始升级"));
  QVERIFY(VisibleTexts(w.dialog.get()).contains(QStringLiteral("[12-34-56-789] KYT串设备断开")));
  CAboutDlg about(w.dialog.get());
  QCOMPARE(about.windowTitle(), QStringLiteral("关于 kyt-duvazevude"));
}

void LanguageTest::taiwanAndHongKongGetTraditionalChineseEverywhere_data() {
  QTest::addColumn<QString>("locale");
  QTest::newRow("zh_TW") << QStringLiteral("zh_TW");
  QTest::newRow("zh_HK") << QStringLiteral("zh_HK");
}

void LanguageTest::taiwanAndHongKongGetTraditionalChineseEverywhere() {
  QFETCH(QString, locale);
  QCOMPARE(UseLanguageFor(*qApp, locale), Language::kTraditionalChinese);
  Window w(Language::kTraditionalChinese);
  QCOMPARE(w.Text("1001"), QStringLiteral("連線"));
  QCOMPARE(w.Text("1006"), QStringLiteral("中斷"));
  QCOMPARE(w.Text("1009"), QStringLiteral("開始升級"));
  // Where the controls sit in Chinese.
  QCOMPARE(w.Geometry("1006"), w.dialog->units().Rect(203, 16, 34, 14));
  QCOMPARE(w.Geometry("1009"), w.dialog->units().Rect(186, 70, 50, 14));
  QCOMPARE(w.dialog->findChild<QGroupBox*>(QStringLiteral("serialGroup"))->title(), QStringLiteral("序列埠"));
  QCOMPARE(w.dialog->findChild<QGroupBox*>(QStringLiteral("firmwareGroup"))->title(), QStringLiteral("韌體資訊"));

  const QStringList texts = VisibleTexts(w.dialog.get());
  QVERIFY2(texts.contains(QStringLiteral("[12-34-56-789] KYT序列埠裝置已中斷連線")), qPrintable(texts.join('\n')));
  for (const QString& t : texts) QVERIFY2(!HasSimplifiedOnly(t), qPrintable(t));

  CAboutDlg about(w.dialog.get());
  QCOMPARE(about.windowTitle(), QStringLiteral("關於 kyt-duvazevude"));
  for (const QString& t : VisibleTexts(&about)) QVERIFY2(!HasSimplifiedOnly(t), qPrintable(t));

  QTest::mouseClick(w.dialog->findChild<QAbstractButton*>(QStringLiteral("1006")), Qt::LeftButton);
  QVERIFY(VisibleTexts(w.dialog.get()).contains(QStringLiteral("[12-34-56-789] 已中斷KYT序列埠裝置的連線")));
}

// The Windows window's Traditional Chinese templates and strings say what
// this window says in Traditional Chinese.
void LanguageTest::windowsResourcesHaveTheSameTraditionalChinese() {
  ExpectWindowsResourcesTranslated(QStringLiteral("LANGUAGE LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL"),
                                   QStringLiteral("開始升級"));
}

void LanguageTest::otherLocalesGetEnglishEverywhere() {
  QCOMPARE(UseLanguageFor(*qApp, QStringLiteral("en_US")), Language::kEnglish);
  Window w(Language::kEnglish);
  QCOMPARE(w.Text("1001"), QStringLiteral("Connect"));
  QCOMPARE(w.Text("1006"), QStringLiteral("Disconnect"));
  QCOMPARE(w.Text("1009"), QStringLiteral("Start upgrade"));
  // The dialog table's English places: room for the longer captions.
  QCOMPARE(w.Geometry("1006"), w.dialog->units().Rect(195, 16, 42, 14));
  QCOMPARE(w.Geometry("1009"), w.dialog->units().Rect(180, 70, 56, 14));

  const QStringList texts = VisibleTexts(w.dialog.get());
  QVERIFY2(texts.contains(QStringLiteral("[12-34-56-789] KYT serial device disconnected")),
           qPrintable(texts.join('\n')));
  for (const QString& t : texts) QVERIFY2(!HasChinese(t), qPrintable(t));

  CAboutDlg about(w.dialog.get());
  QCOMPARE(about.windowTitle(), QStringLiteral("About kyt-duvazevude"));
  for (const QString& t : VisibleTexts(&about)) QVERIFY2(!HasChinese(t), qPrintable(t));

  // Disconnect's own line comes from the window, not the core.
  QTest::mouseClick(w.dialog->findChild<QAbstractButton*>(QStringLiteral("1006")), Qt::LeftButton);
  QVERIFY(VisibleTexts(w.dialog.get())
              .contains(QStringLiteral("[12-34-56-789] Disconnected from the KYT serial device")));
}

// The Windows window's English templates and strings say what this window
// says in English, text for text, in the order of the Chinese ones.
void LanguageTest::windowsResourcesHaveTheSameEnglish() {
  ExpectWindowsResourcesTranslated(QStringLiteral("LANGUAGE LANG_ENGLISH"), QStringLiteral("Start upgrade"));
}

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
