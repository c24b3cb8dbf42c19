// The main dialog driven as a user drives it, against a fixed clock, a fake
// launcher and firmware folders in a temporary directory.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QAbstractItemView>
#include <memory>

#include "app/about_dialog.h"
#include "app/app_context.h"
#include "app/log_list.h"
#include "app/firmware_list.h"
#include "app/main_dialog.h"
#include "firmware/firmware_fetch.h"
#include "firmware/firmware_catalogue.h"
#include "support/fake_launcher.h"
#include "support/fake_ports.h"
#include "support/recording_log.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace kyt;
using std::string_literals::operator""s;

namespace {

// Passing the size converts exactly the stamp's bytes, without relying on a zero after them. Log()
// strips this prefix from each row.
const QString kStamp = QString::fromUtf8(test::kFixedStamp.data(), qsizetype(test::kFixedStamp.size()));
const QString kFetching = QStringLiteral("正在获取最新固件......");
// The port discovery's line: the harness lists no serial ports.
const QString kNoDevice = QStringLiteral("KYT串设备断开");
// The last line of a scan that leaves the list empty, so nothing could be selected and loaded.
const QString kBadIndex = QStringLiteral("当前选择无效，没有找到固件文件");
// Ends a fetch before any program is launched, when the firmware folder has no .git of its own.
const QString kNotRepository = QStringLiteral("固件文件夹不是git仓库，未获取最新固件");

// Intel HEX text of an image of `size` bytes at address 0, no version blocks.
QByteArray HexOfSize(int size) {
  // Cuts the image into data records of at most 16 bytes: size 20 gives one record of 16 at
  // address 0 and one of 4 at 0x0010. The address field has 16 bits and no extended address
  // records are written, so the size must stay within 64 KiB.
  QByteArray text;
  for (int at = 0; at < size; at += 16) {
    const int n = qMin(16, size - at);
    QByteArray rec;
    // The record's head: byte count, address high byte, address low byte, and type 0 for data.
    rec.append(char(n)).append(char(at >> 8)).append(char(at & 0xFF)).append(char(0));
    // The payload restarts at 0x30 in each record, so the files of one test differ in their
    // length, not in their pattern.
    for (int i = 0; i < n; ++i) rec.append(char(0x30 + i));
    int sum = 0;
    for (const char c : rec) sum += static_cast<unsigned char>(c);
    // The two's complement makes all bytes of a record add up to 0 modulo 256. For size 4 the
    // bytes 04 00 00 00 30 31 32 33 sum to 0xCA, so the checksum is 0x36.
    rec.append(char((-sum) & 0xFF));
    text += ':' + rec.toHex().toUpper() + "\r\n";
  }
  // The end-of-file record: no data, type 01, checksum FF. With size 0 it is the whole text.
  return text + ":00000001FF\r\n";
}

// The name keeps its .hex ending: "b.hex" with 8 bytes gives "b.hex.bin,8Byte".
QString BinLine(const QString& name, int size) {
  return QStringLiteral("转换后的BIN文件：%1.bin,%2Byte").arg(name).arg(size);
}

// The rows of one complete load, in order. The first keeps its CR LF because the list stores a
// row's text as it was appended. Both version lines say "not found" because HexOfSize writes no
// version blocks.
QStringList LoadLines(const QString& name, int size) {
  return {QStringLiteral("HEX文件的基地址:0x00000000\r\n"), QStringLiteral("HEX文件解析完成"),
          QStringLiteral("未找到Bootloader版本"), QStringLiteral("未找到APP版本"), BinLine(name, size)};
}

// One dialog over a temporary working directory.
class Harness {
 public:
  // The dialog is not made here, so a test can still write files or replace readWorkDir before
  // Start(). The lambda holds its own copy of the path.
  Harness() {
    const std::string dir = workDir.path().toStdString();
    context.readWorkDir = [dir] { return std::optional<std::string>(dir); };
  }

  // Only the path: the folder exists once WriteHex, MakeRepository or the test itself makes it. A
  // test that does none of these runs without a firmware folder.
  QString Folder() const { return workDir.filePath(QStringLiteral("kyt-firmware")); }

  // Makes the firmware folder a repository of its own, so that the fetch
  // goes on to run git (through the fake launcher).
  void MakeRepository() { QVERIFY(QDir().mkpath(Folder() + QStringLiteral("/.git"))); }

  // Makes the folders in between too, so "x.hex/in.hex" creates a folder named x.hex. The ending
  // is not looked at: notes.txt gets HEX text as well. A failed QVERIFY leaves only this helper;
  // the test is marked as failed but goes on.
  void WriteHex(const QString& relative, int size = 4) {
    const QString path = Folder() + '/' + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(HexOfSize(size));
  }

  // Constructing the dialog already runs the first scan and fetch, so files, the repository and
  // changes to the context must be in place before this call. The launcher's hook is set first for
  // the same reason.
  CkytduvazevudeDlg& Start() {
    // Counts the log's rows when the fetch starts, also during start-up,
    // before `dialog` is set.
    launcher.onStart = [this](const test::FakeLauncher::Call&) {
      // Stays -1 if a program starts while no window has a log list yet.
      int rows = -1;
      // Searches the application's windows instead of using `dialog`, which is still null while
      // the constructor runs.
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* list = w->findChild<LogList*>(QStringLiteral("1011"))) rows = list->rowCount();
      }
      logRowsAtStart.push_back(rows);
    };
    dialog = std::make_unique<CkytduvazevudeDlg>(context);
    return *dialog;
  }

  // For tests that need focus, keys or a laid-out window. An inactive window gives only a warning
  // here; the test then fails at its own focus checks, if it has any.
  CkytduvazevudeDlg& StartShown() {
    Start();
    dialog->show();
    dialog->activateWindow();
    if (!QTest::qWaitForWindowActive(dialog.get())) qWarning("window not active");
    return *dialog;
  }

  // Finds a control by its object name, the resource number as text. The result is null if the
  // name is unknown or the control is of another type, and callers use it unchecked.
  template <typename T = QWidget>
  T* Control(const char* id) const {
    return dialog->findChild<T*>(QLatin1String(id));
  }
  LogList* List() const { return Control<LogList>("1011"); }
  QComboBox* Firmware() const { return Control<QComboBox>("1004"); }

  // The log's rows without their stamps; every stamp is checked.
  QStringList Log() const {
    // A wrong stamp only warns, and the row is still cut by the stamp's length, so the caller's
    // comparison works on whatever follows.
    QStringList out;
    for (int i = 0; i < List()->rowCount(); ++i) {
      const QString row = List()->rowText(i);
      if (!row.startsWith(kStamp)) qWarning() << "bad stamp" << row;
      out << row.mid(kStamp.size());
    }
    return out;
  }

  // Reads what the drop-down list shows; the catalogue behind it is a separate list, which
  // catalogue() compares with this one.
  QStringList Items() const {
    QStringList out;
    for (int i = 0; i < Firmware()->count(); ++i) out << Firmware()->itemText(i);
    return out;
  }

  // Members are destroyed in reverse order. Declared first, the directory is removed last, after
  // the dialog that worked in it.
  QTemporaryDir workDir;
  test::FixedClock clock;
  test::FakeLauncher launcher;
  test::FakePorts ports;  // none
  std::vector<int> logRowsAtStart;  // log rows when each program started
  // Built from the three fakes, so it has to be declared after them. Tests may change it until
  // Start() hands it to the dialog.
  AppContext context{clock, launcher, ports};
  // Declared last so that it is destroyed first, while the context and the fakes still exist.
  std::unique_ptr<CkytduvazevudeDlg> dialog;
};

}  // namespace

// Each test makes its own Harness, so no log, folder or launcher state passes from one to the
// next. A slot ending in _data supplies the rows for the slot of the same name without that
// ending.
class MainDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpWithTwoFirmwareFiles();
  void startUpWithoutFirmwareFolder();
  void startUpWithUnreadableWorkDir();
  void workDirIsTheCurrentDirectoryAtStartUp();
  void catalogue_data();
  void catalogue();
  void choosingARowLoadsExactlyThatFile();
  void refreshRebuildsWithoutLoadingTwice();
  void clearEmptiesTheLog();
  void newestRowIsSelectedAndInView();
  void rowKeepsLineBreaksButIsOneLineHigh();
  void longRowCanBeReadWhole();
  void longLogLineIsCutAtACharacterBoundary_data();
  void longLogLineIsCutAtACharacterBoundary();
  void escEndsTheDialog_data();
  void escEndsTheDialog();
  void closeBoxEndsTheDialog();
  void enterOnAFocusedButtonClicksIt_data();
  void enterOnAFocusedButtonClicksIt();
  void enterElsewhereEndsTheDialog_data();
  void enterElsewhereEndsTheDialog();
  void tabOrder();
  void geometry_data();
  void geometry();
  void windowProperties();
  void aboutBoxOpensFromTheContextMenu();
  void fetchRunsGitAndReportsItsEndInOneLine();
  void firmwareListElidesInTheMiddleAndShowsTheFullPath();
};

// The files differ in size, so the image length tells which one was loaded: 8 bytes means b.hex,
// the last row. The fake launcher is never told that its program ended, so the log holds no end
// line for the fetch.
void MainDialogTest::startUpWithTwoFirmwareFiles() {
  Harness h;
  h.WriteHex(QStringLiteral("a.hex"), 4);
  h.WriteHex(QStringLiteral("b.hex"), 8);
  h.MakeRepository();
  h.Start();

  QCOMPARE(h.Log(), (QStringList{kNoDevice, kFetching}) + LoadLines(QStringLiteral("b.hex"), 8));
  QCOMPARE(h.Items(), (QStringList{QStringLiteral("a.hex"), QStringLiteral("b.hex")}));
  QCOMPARE(h.Firmware()->currentIndex(), 1);
  QCOMPARE(h.dialog->loader().image()->length(), 8u);
  // The fetch line comes before the launch, and the launch before the scan.
  QCOMPARE(h.launcher.calls.size(), 1u);
  // Two rows stood in the log at the launch, the no-device line and the fetching line; the load
  // lines were still to come.
  QCOMPARE(h.logRowsAtStart, std::vector<int>{2});
}

// Scan and fetch each report the missing folder in their own way, and neither stops the other: the
// fetch line still appears, but no program is started.
void MainDialogTest::startUpWithoutFirmwareFolder() {
  Harness h;
  h.Start();
  // The folder it looked for is named.
  QCOMPARE(h.Log(), (QStringList{kNoDevice, QStringLiteral("未找到固件文件夹：") + h.Folder(), kFetching,
                                 kNotRepository, kBadIndex}));
  // The placeholder row is gone and nothing is selected.
  QCOMPARE(h.Firmware()->count(), 0);
  QCOMPARE(h.Firmware()->currentIndex(), -1);
  QVERIFY(h.launcher.calls.empty());
}

void MainDialogTest::startUpWithUnreadableWorkDir() {
  Harness h;
  h.WriteHex(QStringLiteral("a.hex"));
  // An empty optional stands for a current directory that cannot be read. It must replace the
  // harness's function before Start(), which asks for the directory. The file a.hex exists, yet it
  // must not be listed.
  h.context.readWorkDir = [] { return std::optional<std::string>(); };
  h.Start();
  QVERIFY(h.launcher.calls.empty());
  QCOMPARE(h.Firmware()->count(), 0);
  // Of the four rows only the first and last are compared; the fetching line must not be among
  // them, as the fetch gives up before announcing itself.
  QCOMPARE(h.Log().size(), 4);
  QCOMPARE(h.Log().first(), kNoDevice);
  QCOMPARE(h.Log().last(), kBadIndex);
  QVERIFY(!h.Log().contains(kFetching));
}

void MainDialogTest::workDirIsTheCurrentDirectoryAtStartUp() {
  Harness h;
  h.WriteHex(QStringLiteral("cwd.hex"));
  h.context.readWorkDir = ReadCurrentDirectory;
  // The current directory belongs to the whole process, so it is put back right after Start(). A
  // check that fails further down then cannot leave later tests in a deleted directory.
  const QString before = QDir::currentPath();
  QVERIFY(QDir::setCurrent(h.workDir.path()));
  h.Start();
  QVERIFY(QDir::setCurrent(before));

  QVERIFY(h.dialog->workDir().has_value());
  // Both sides are made canonical because the temporary directory may be reached through a
  // symbolic link, and the two paths could then differ as text.
  QCOMPARE(QDir(QString::fromStdString(*h.dialog->workDir())).canonicalPath(),
           QDir(h.workDir.path()).canonicalPath());
  QCOMPARE(h.Items(), QStringList{QStringLiteral("cwd.hex")});
  // Later changes of the current directory do not move the firmware folder.
  h.dialog->findChild<QPushButton*>(QStringLiteral("1005"))->click();
  QCOMPARE(h.Items(), QStringList{QStringLiteral("cwd.hex")});
}

void MainDialogTest::catalogue_data() {
  QTest::addColumn<QStringList>("files");     // HEX files to write
  QTest::addColumn<QStringList>("folders");   // empty folders to make
  QTest::addColumn<QStringList>("links");     // "name -> target" symbolic links
  QTest::addColumn<QStringList>("items");     // the list afterwards
  QTest::addColumn<bool>("leftOut");          // the left-out line is logged

  // A sub-folder is searched only if its own name ends in .hex: in.hex is listed, no.hex in
  // "plain" is not. The found file is shown by its bare name and sorted among the others.
  QTest::newRow("sub-folder named x.hex")
      << QStringList{"a.hex", "x.hex/in.hex", "plain/no.hex", "z.hex"} << QStringList{}
      << QStringList{} << QStringList{"a.hex", "in.hex", "z.hex"} << false;
  QTest::newRow("only notes.txt") << QStringList{"notes.txt"} << QStringList{} << QStringList{}
                                  << QStringList{} << false;
  // The ending matches in any case, and so does the order: a, B, C, where plain byte order would
  // put B and C before a.
  QTest::newRow("upper-case names")
      << QStringList{"B.HEX", "a.Hex", "C.hex"} << QStringList{} << QStringList{}
      << QStringList{"a.Hex", "B.HEX", "C.hex"} << false;
  QTest::newRow("Chinese names")
      << QStringList{QStringLiteral("固件_新.hex"), QStringLiteral("固件_旧.HEX")} << QStringList{}
      << QStringList{} << QStringList{QStringLiteral("固件_新.hex"), QStringLiteral("固件_旧.HEX")}
      << false;
  QStringList many;
  // Padding to three digits, fw000.hex to fw128.hex, makes the order by name the same as the order
  // by number.
  for (int i = 0; i < 129; ++i) many << QStringLiteral("fw%1.hex").arg(i, 3, 10, QLatin1Char('0'));
  // The list holds 128 rows, so exactly the last name, fw128.hex, is left out and the left-out
  // line is logged.
  QTest::newRow("129 files") << many << QStringList{} << QStringList{} << many.mid(0, 128) << true;
  // Both links end in .hex, so by name they qualify for the search. One leads from sub.hex back up
  // to the firmware folder, the other from the firmware folder to itself. Following them would
  // list a.hex and b.hex again and again.
  QTest::newRow("symlink loop")
      << QStringList{"a.hex", "sub.hex/b.hex"} << QStringList{}
      << QStringList{"sub.hex/up.hex -> ..", "self.hex -> ."} << QStringList{"a.hex", "b.hex"}
      << false;
  QTest::newRow("folder named .hex with nothing in it")
      << QStringList{"a.hex"} << QStringList{"empty.hex"} << QStringList{}
      << QStringList{"a.hex"} << false;
}

void MainDialogTest::catalogue() {
  QFETCH(QStringList, files);
  QFETCH(QStringList, folders);
  QFETCH(QStringList, links);
  QFETCH(QStringList, items);
  QFETCH(bool, leftOut);

  Harness h;
  QVERIFY(QDir().mkpath(h.Folder()));
  // Every file gets the default 4 bytes, which the check of the last log line relies on.
  for (const QString& f : files) h.WriteHex(f);
  for (const QString& d : folders) QVERIFY(QDir().mkpath(h.Folder() + '/' + d));
  for (const QString& l : links) {
    const QStringList parts = l.split(QStringLiteral(" -> "));
    // The target is stored as written, so ".." and "." are taken from the folder that holds the
    // link.
    QVERIFY(QFile::link(parts[1], h.Folder() + '/' + parts[0]));
  }
  h.Start();

  QCOMPARE(h.Items(), items);
  // The last row is chosen after a scan; for an empty list this gives 0 - 1 = -1, which is Qt's
  // "no selection".
  QCOMPARE(h.Firmware()->currentIndex(), int(items.size()) - 1);
  const QStringList log = h.Log();
  QCOMPARE(log.mid(0, 2), (QStringList{kNoDevice, kFetching}));
  QCOMPARE(log.contains(QStringLiteral("固件文件超过128个，只列出前128个")), leftOut);
  QCOMPARE(log.last(), items.isEmpty() ? kBadIndex : BinLine(items.last(), 4));
  // Each row's path is the file under the firmware folder that has its name.
  const auto& rows = h.dialog->catalogue().entries();
  QCOMPARE(int(rows.size()), int(items.size()));
  for (const FirmwareEntry& e : rows) {
    const QString path = QString::fromStdString(e.path);
    QVERIFY2(path.startsWith(h.Folder() + '/'), qPrintable(path));
    // The slash in front makes the whole file name match, not just the end of a longer one.
    QVERIFY2(path.endsWith('/' + QString::fromStdString(e.fileName)), qPrintable(path));
    QVERIFY(QFileInfo(path).isFile());
  }
}

// Sizes 4, 20 and 36 need one, two and three HEX records, so a wrong or partly read file shows in
// the image length.
void MainDialogTest::choosingARowLoadsExactlyThatFile() {
  Harness h;
  h.WriteHex(QStringLiteral("a.hex"), 4);
  h.WriteHex(QStringLiteral("b.hex"), 20);
  h.WriteHex(QStringLiteral("c.hex"), 36);
  h.StartShown();
  QComboBox* list = h.Firmware();
  QCOMPARE(list->currentIndex(), 2);

  struct Step {
    Qt::Key key;
    int index;
    const char* name;
    int size;
  };
  // The steps depend on each other: from row 2 at start-up the keys lead to 0, 1 and 2. Each key
  // really changes the row, so each must give exactly one activated signal.
  const Step steps[] = {{Qt::Key_Home, 0, "a.hex", 4}, {Qt::Key_Down, 1, "b.hex", 20},
                        {Qt::Key_End, 2, "c.hex", 36}};
  list->setFocus();
  for (const Step& s : steps) {
    // Without this the log would also hold the rows of start-up or of the step before.
    h.List()->ClearRows();
    QSignalSpy activated(list, &QComboBox::activated);
    QTest::keyClick(list, s.key);
    QCOMPARE(activated.size(), 1);
    QCOMPARE(list->currentIndex(), s.index);
    QCOMPARE(h.Log(), LoadLines(QLatin1String(s.name), s.size));
    QCOMPARE(h.dialog->loader().image()->length(), uint32_t(s.size));
  }
}

void MainDialogTest::refreshRebuildsWithoutLoadingTwice() {
  Harness h;
  h.WriteHex(QStringLiteral("a.hex"), 4);
  h.Start();
  // Written after the start-up scan, so b.hex can only get into the list through the refresh
  // button.
  h.WriteHex(QStringLiteral("b.hex"), 8);
  h.List()->ClearRows();
  h.Control<QPushButton>("1005")->click();
  h.Control<QPushButton>("1005")->click();
  // Two rebuilds, each loading the last row once; the program's own changes
  // to the list start no load of their own.
  QCOMPARE(h.Log(), LoadLines(QStringLiteral("b.hex"), 8) + LoadLines(QStringLiteral("b.hex"), 8));
  QCOMPARE(h.Items(), (QStringList{QStringLiteral("a.hex"), QStringLiteral("b.hex")}));
  QCOMPARE(h.Firmware()->currentIndex(), 1);
}

void MainDialogTest::clearEmptiesTheLog() {
  Harness h;
  h.Start();
  QVERIFY(h.List()->rowCount() > 0);
  h.Control<QPushButton>("1008")->click();
  QCOMPARE(h.List()->rowCount(), 0);
  // Clearing an already empty log must be harmless.
  h.Control<QPushButton>("1008")->click();
  QCOMPARE(h.List()->rowCount(), 0);
  // An empty text still makes a row, which then holds the stamp alone.
  h.dialog->AppendLog("");
  QCOMPARE(h.List()->rowCount(), 1);
  QCOMPARE(h.List()->rowText(0), kStamp);
}

void MainDialogTest::newestRowIsSelectedAndInView() {
  Harness h;
  h.StartShown();
  LogList* list = h.List();
  // Far more rows than the list can show, so the first and the last cannot be in view together.
  for (int i = 0; i < 300; ++i) h.dialog->AppendLog("line " + std::to_string(i));
  const int last = list->rowCount() - 1;
  QCOMPARE(list->currentRow(), last);
  QVERIFY(list->isRowVisible(last));
  QVERIFY(!list->isRowVisible(0));

  // The user scrolls up and picks an early row; the next line takes the
  // selection back and scrolls down to it.
  QTest::keyClick(list, Qt::Key_Home);
  QCOMPARE(list->currentRow(), 0);
  QVERIFY(list->isRowVisible(0));
  // The click needs the Home key before it: only with the list scrolled to its top does row 2 lie
  // inside the viewport.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(2).center());
  QCOMPARE(list->currentRow(), 2);
  h.dialog->AppendLog("newest");

  // `last` is an index, so there were last + 1 rows before this line and last + 2 after it.
  QCOMPARE(list->rowCount(), last + 2);
  QCOMPARE(list->currentRow(), last + 1);
  QVERIFY(list->isRowVisible(last + 1));
  QVERIFY(!list->isRowVisible(2));
  QCOMPARE(list->rowAt(list->rowRect(last + 1).center()), last + 1);

  // Clearing takes the selection with it.
  list->ClearRows();
  QCOMPARE(list->currentRow(), -1);
  h.dialog->AppendLog("after clear");
  QCOMPARE(list->currentRow(), 0);
  QVERIFY(list->isRowVisible(0));
}

void MainDialogTest::rowKeepsLineBreaksButIsOneLineHigh() {
  Harness h;
  h.Start();
  LogList* list = h.List();
  list->ClearRows();
  h.dialog->AppendLog("ends with CR LF\r\n");
  h.dialog->AppendLog("two\r\nlines\tand a tab");
  QCOMPARE(list->rowCount(), 2);
  // The stored text is what was appended, line end included; only DisplayText changes it, for
  // drawing.
  QCOMPARE(list->rowText(0), kStamp + QStringLiteral("ends with CR LF\r\n"));
  QCOMPARE(list->rowText(1), kStamp + QStringLiteral("two\r\nlines\tand a tab"));
  // Drawn without the line end, other breaks as spaces, so each row stays one line.
  QCOMPARE(LogList::DisplayText(list->rowText(0)), kStamp + QStringLiteral("ends with CR LF"));
  // CR and LF become one space each, hence two spaces between the words, and the tab becomes one.
  QCOMPARE(LogList::DisplayText(list->rowText(1)), kStamp + QStringLiteral("two  lines and a tab"));
  QCOMPARE(LogList::DisplayText(QStringLiteral("a\u2028b\u2029c")), QStringLiteral("a b c"));
  QCOMPARE(list->rowRect(1).top() - list->rowRect(0).top(), list->rowHeight());
  QVERIFY(list->rowHeight() < 2 * QFontMetrics(list->font()).lineSpacing());
}

void MainDialogTest::longRowCanBeReadWhole() {
  Harness h;
  h.StartShown();
  LogList* list = h.List();
  QScrollBar* across = list->horizontalScrollBar();
  // Rows that fit need no scroll bar.
  list->ClearRows();
  h.dialog->AppendLog("fits");
  // A scroll range of 0 means there is nothing to scroll to.
  QCOMPARE(across->maximum(), 0);
  const QString tail = QStringLiteral("held by process 30161 (slept-forever): stop it or wait");
  const QString text = QString(120, QLatin1Char('x')) + tail;
  h.dialog->AppendLog(text.toStdString());
  const int row = list->rowCount() - 1;
  const QString whole = kStamp + text;
  // Measured in the list's own font, so the later checks hold whatever font the machine has.
  const int width = QFontMetrics(list->font()).horizontalAdvance(whole);
  QVERIFY2(width > list->viewport()->width(), "the row must be wider than the list");
  // The scroll bar reaches the row's end: scrolled there, the end is in view.
  QTRY_VERIFY(across->isVisible());
  // The range's end plus the viewport's width is the rightmost pixel that scrolling can reach; it
  // must not fall short of the text's width.
  QVERIFY2(across->maximum() + list->viewport()->width() >= width, qPrintable(QString::number(across->maximum())));
  QVERIFY(list->contentWidth() >= width);
  // The newest row stays in view with the bar there.
  QVERIFY(list->isRowVisible(row));
  // The keyboard scrolls across too.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Right);
  QVERIFY(across->value() > 0);
  QTest::keyClick(list, Qt::Key_Left);
  QCOMPARE(across->value(), 0);
  QCOMPARE(list->currentRow(), row);
  // The row under the pointer shows its whole text.
  const QPoint at = list->rowRect(row).center();
  // Sent by hand because a real tooltip would need a resting pointer. It goes to the viewport, the
  // widget that gets the mouse events of a scrolling area, with the point in both local and screen
  // coordinates.
  QHelpEvent tip(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &tip);
  QTRY_VERIFY(QToolTip::isVisible());
  // The tooltip is rich text, so it is turned back into plain text before it is compared.
  QCOMPARE(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(), whole);
  // It must be gone before the short row is tried, or the check there would see this one.
  QToolTip::hideText();
  QTRY_VERIFY(!QToolTip::isVisible());
  // A short row under the pointer has none; clearing takes the bar away.
  h.dialog->AppendLog("short");
  const QPoint shortAt = list->rowRect(list->rowCount() - 1).center();
  QHelpEvent none(QEvent::ToolTip, shortAt, list->viewport()->mapToGlobal(shortAt));
  QApplication::sendEvent(list->viewport(), &none);
  // That something does not appear cannot be polled for, so the test gives it a moment and then
  // looks.
  QTest::qWait(100);
  QVERIFY(!QToolTip::isVisible());
  list->ClearRows();
  QCOMPARE(across->maximum(), 0);
}

void MainDialogTest::longLogLineIsCutAtACharacterBoundary_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("shown");
  const QString gu = QStringLiteral("固");  // three bytes in UTF-8
  // 80 characters of 3 bytes make exactly 240 bytes, the longest text that is not cut.
  QTest::newRow("240 bytes stay whole") << gu.repeated(80) << gu.repeated(80);
  // One byte plus 79 characters is 1 + 237 = 238 bytes. The 80th would end at byte 241, past the
  // limit, so it is dropped whole and the row stays below 240.
  QTest::newRow("cut falls inside a character")
      << QStringLiteral("a") + gu.repeated(100) << QStringLiteral("a") + gu.repeated(79);
  QTest::newRow("ASCII cut at 240") << QString(300, QLatin1Char('x')) << QString(240, QLatin1Char('x'));
}

void MainDialogTest::longLogLineIsCutAtACharacterBoundary() {
  QFETCH(QString, text);
  QFETCH(QString, shown);
  Harness h;
  h.Start();
  h.dialog->AppendLog(text.toStdString());
  const QString row = h.List()->rowText(h.List()->rowCount() - 1);
  // The stamp does not count towards the 240 bytes: the row holds it in full and then the cut
  // text.
  QCOMPARE(row, kStamp + shown);
  // A character cut in two would have been decoded to the replacement character.
  QVERIFY(!row.contains(QChar::ReplacementCharacter));
}

void MainDialogTest::escEndsTheDialog_data() {
  QTest::addColumn<QString>("focus");
  QTest::newRow("port list") << QStringLiteral("1000");
  QTest::newRow("firmware list") << QStringLiteral("1004");
  QTest::newRow("push button") << QStringLiteral("1009");
  QTest::newRow("log list") << QStringLiteral("1011");
}

void MainDialogTest::escEndsTheDialog() {
  QFETCH(QString, focus);
  Harness h;
  h.StartShown();
  QWidget* target = h.dialog->findChild<QWidget*>(focus);
  target->setFocus();
  QSignalSpy finished(h.dialog.get(), &QDialog::finished);
  QTest::keyClick(target, Qt::Key_Escape);
  // Exactly one signal: the key must not be handled by both the focused control and the dialog.
  QCOMPARE(finished.size(), 1);
  QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
  QVERIFY(!h.dialog->isVisible());
}

void MainDialogTest::closeBoxEndsTheDialog() {
  Harness h;
  h.StartShown();
  QSignalSpy finished(h.dialog.get(), &QDialog::finished);
  QVERIFY(h.dialog->close());
  QCOMPARE(finished.size(), 1);
  QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
}

void MainDialogTest::enterOnAFocusedButtonClicksIt_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<int>("key");
  for (const char* id : {"1001", "1002", "1005", "1006", "1007", "1008", "1009"}) {
    QTest::newRow(id) << QString::fromLatin1(id) << int(Qt::Key_Return);
  }
  QTest::newRow("1008 keypad Enter") << QStringLiteral("1008") << int(Qt::Key_Enter);
}

void MainDialogTest::enterOnAFocusedButtonClicksIt() {
  QFETCH(QString, id);
  QFETCH(int, key);
  Harness h;
  h.StartShown();
  auto* button = h.dialog->findChild<QPushButton*>(id);
  button->setFocus();
  QCOMPARE(QApplication::focusWidget(), button);
  QSignalSpy clicked(button, &QPushButton::clicked);
  QSignalSpy finished(h.dialog.get(), &QDialog::finished);
  // A real keypad sends Enter with this modifier, so the simulated key carries it too.
  const auto modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
  QTest::keyClick(button, Qt::Key(key), modifiers);
  QCOMPARE(clicked.size(), 1);
  // The key must be used up by the button; if it also reached the dialog's own Enter handling, the
  // dialog would end.
  QCOMPARE(finished.size(), 0);
  QVERIFY(h.dialog->isVisible());
}

void MainDialogTest::enterElsewhereEndsTheDialog_data() {
  QTest::addColumn<QString>("focus");
  QTest::newRow("port list") << QStringLiteral("1000");
  QTest::newRow("firmware list") << QStringLiteral("1004");
  QTest::newRow("log list") << QStringLiteral("1011");
}

void MainDialogTest::enterElsewhereEndsTheDialog() {
  QFETCH(QString, focus);
  Harness h;
  h.WriteHex(QStringLiteral("a.hex"));
  h.StartShown();
  QWidget* target = h.dialog->findChild<QWidget*>(focus);
  target->setFocus();
  QSignalSpy finished(h.dialog.get(), &QDialog::finished);
  const int rows = h.List()->rowCount();
  QTest::keyClick(target, Qt::Key_Return);
  QCOMPARE(finished.size(), 1);
  // Enter accepts, whereas Esc and the close box reject.
  QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
  QCOMPARE(h.List()->rowCount(), rows);  // no button was clicked, nothing loaded
}

void MainDialogTest::tabOrder() {
  Harness h;
  h.StartShown();
  QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("1000"));
  QStringList visited;
  // Ten controls take the focus, so the tenth Tab is back at 1000, where the walk began. Groups,
  // the progress bar and the serial line are not stops.
  for (int i = 0; i < 10; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(visited, (QStringList{"1001", "1002", "1004", "1005", "1006", "1007", "1008", "1009",
                                 "1011", "1000"}));
  // From the first control backwards the order wraps to the last one.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("1011"));
}

void MainDialogTest::geometry_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<QRect>("units");  // x, y, width, height in dialog units
  // For the drop-down lists the height is only an upper limit, since the style decides how high a
  // closed list is.
  QTest::newRow("1000 port list") << "1000" << QRect(12, 17, 111, 30);
  QTest::newRow("1001 连接") << "1001" << QRect(166, 16, 34, 14);
  QTest::newRow("1002 刷新") << "1002" << QRect(129, 16, 34, 14);
  QTest::newRow("1004 firmware list") << "1004" << QRect(12, 52, 224, 30);
  QTest::newRow("串口 group") << "serialGroup" << QRect(5, 2, 237, 37);
  QTest::newRow("固件信息 group") << "firmwareGroup" << QRect(5, 39, 237, 54);
  QTest::newRow("1005 刷新固件列表") << "1005" << QRect(12, 70, 50, 14);
  QTest::newRow("1006 断开") << "1006" << QRect(203, 16, 34, 14);
  QTest::newRow("1007 获取最新固件") << "1007" << QRect(70, 70, 50, 14);
  QTest::newRow("1008 清空显示") << "1008" << QRect(128, 70, 50, 14);
  QTest::newRow("1009 开始升级") << "1009" << QRect(186, 70, 50, 14);
  QTest::newRow("1011 log") << "1011" << QRect(5, 95, 237, 117);
  QTest::newRow("1012 progress") << "1012" << QRect(0, 213, 249, 7);
  QTest::newRow("1013 serial line") << "1013" << QRect(113, 0, 60, 25);
}

void MainDialogTest::geometry() {
  QFETCH(QString, id);
  QFETCH(QRect, units);
  Harness h;
  h.StartShown();

  // Works out the expected pixels independently of the dialog's own conversion, from the font it
  // really uses. The horizontal base is the rounded average width of the 52 letters, the vertical
  // base the font's height.
  const QFontMetrics fm(h.dialog->font());
  const double bx = qRound(fm.horizontalAdvance(QStringLiteral(
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0);
  const double by = fm.height();
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height. With bases 8 and 16, the box at 128, 70 of size 50 by 14 runs from pixel 256, 140 to
  // 356, 168.
  const auto px = [&](int x, int y) { return QPoint(qRound(x * bx / 4), qRound(y * by / 8)); };
  QCOMPARE(h.dialog->size(), QSize(px(249, 220).x(), px(249, 220).y()));
  // Both corners are converted and rounded, not the size, so controls that share an edge in units
  // share it in pixels. QRect counts its bottom right corner as inside, hence the step back by
  // one: 355, 167 in the example.
  const QRect expected(px(units.x(), units.y()),
                       px(units.x() + units.width(), units.y() + units.height()) - QPoint(1, 1));

  QWidget* w = h.dialog->findChild<QWidget*>(id);
  QVERIFY(w);
  const auto check = [&] {
    if (qobject_cast<QComboBox*>(w)) {
      // Closed, a drop-down list is as high as the style makes it.
      QCOMPARE(w->x(), expected.x());
      QCOMPARE(w->y(), expected.y());
      QCOMPARE(w->width(), expected.width());
      QCOMPARE(w->height(), w->sizeHint().height());
      QVERIFY(w->height() <= expected.height());
    } else {
      QCOMPARE(w->geometry(), expected);
    }
  };
  check();
  // Resizing the window moves and stretches nothing.
  h.dialog->resize(h.dialog->width() + 300, h.dialog->height() + 200);
  // The window system may apply the new size later, so the second check waits for it.
  QTRY_COMPARE(h.dialog->width(), px(249, 0).x() + 300);
  check();
}

void MainDialogTest::windowProperties() {
  Harness h;
  CkytduvazevudeDlg& d = h.Start();
  QCOMPARE(d.windowTitle(), QStringLiteral("kyt-duvazevude-1.0.12"));
  QVERIFY(d.parentWidget() == nullptr);
  const Qt::WindowFlags flags = d.windowFlags();
  QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(flags & Qt::WindowSystemMenuHint);
  QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(!d.isSizeGripEnabled());
  // A default button would take Enter away from the lists, where it has to end the dialog.
  for (QPushButton* b : d.findChildren<QPushButton*>()) {
    QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
  }
  // The dialog's texts are drawn in a font that has the Chinese characters.
  QVERIFY(QFontMetrics(d.font()).inFontUcs4(U'固'));
  QVERIFY(QFontMetrics(d.font()).inFontUcs4(U'连'));
  const QList<QSize> sizes = d.windowIcon().availableSizes();
  for (const int s : {16, 24, 32, 48, 256}) QVERIFY2(sizes.contains(QSize(s, s)), qPrintable(QString::number(s)));
  auto* progress = h.Control<QProgressBar>("1012");
  QCOMPARE(progress->value(), 0);
  // The dialog is not shown in this test, so isVisible() would be false for every control;
  // isVisibleTo() tells whether this one is hidden by itself.
  QVERIFY(!h.Control<QWidget>("1013")->isVisibleTo(&d));
  auto* ports = h.Control<QComboBox>("1000");
  QVERIFY(!ports->isEditable() && !h.Firmware()->isEditable());
  QCOMPARE(h.List()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  QCOMPARE(h.List()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

void MainDialogTest::aboutBoxOpensFromTheContextMenu() {
  Harness h;
  h.StartShown();
  const QStringList logBefore = h.Log();
  QWidget* viewport = h.List()->viewport();
  // The event goes to the log's viewport, so the menu has to open from a click on a control and
  // not just on the bare dialog.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), viewport->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(viewport, &event);

  QMenu* menu = h.dialog->systemMenu();
  QTRY_VERIFY(menu->isVisible());
  const QList<QAction*> actions = menu->actions();
  QVERIFY(actions.size() >= 2);
  QVERIFY(actions[actions.size() - 2]->isSeparator());
  QCOMPARE(actions.last()->text(), QStringLiteral("关于 kyt-duvazevude(&A)..."));
  // The letter after & in the entry's text is its shortcut while the menu is open.
  QTest::keyClick(menu, Qt::Key_A);

  QPointer<CAboutDlg> about;
  // The assignment is repeated at each poll until the box exists; the second half then waits until
  // it is on the screen.
  QTRY_VERIFY((about = h.dialog->findChild<CAboutDlg*>()) && about->isVisible());
  QVERIFY(!menu->isVisible());
  QVERIFY(about->isModal());
  QCOMPARE(about->windowTitle(), QStringLiteral("关于 kyt-duvazevude"));
  const DialogUnits& du = h.dialog->units();
  QCOMPARE(about->size(), QSize(du.X(170), du.Y(62)));
  auto* name = about->findChild<QLabel*>(QStringLiteral("aboutName"));
  QCOMPARE(name->text(), QStringLiteral("kyt-duvazevude，1.0 版"));
  QCOMPARE(name->textFormat(), Qt::PlainText);
  QVERIFY(!about->findChild<QLabel*>(QStringLiteral("aboutRights"))->text().isEmpty());
  QVERIFY(!about->findChild<QLabel*>(QStringLiteral("aboutIcon"))->pixmap().isNull());
  auto* ok = about->findChild<QPushButton*>(QStringLiteral("1"));
  QCOMPARE(ok->text(), QStringLiteral("确定"));
  QVERIFY(ok->isDefault());

  QTest::mouseClick(ok, Qt::LeftButton);
  // The QPointer turns null only when the box is deleted, so hiding it would not be enough.
  QTRY_VERIFY(about.isNull());
  QVERIFY(h.dialog->isVisible());
  QCOMPARE(h.Log(), logBefore);
}

// One fetch is three programs in a row: the configuration check, the filter check and the pull.
// Each starts only after the one before has ended, and the fake launcher numbers them on, so the
// first fetch has calls 0 to 2 and the second 3 to 5.
void MainDialogTest::fetchRunsGitAndReportsItsEndInOneLine() {
  Harness h;
  h.WriteHex(QStringLiteral("a.hex"));
  h.MakeRepository();
  h.Start();
  // The start-up fetch: its configuration check is still running.
  QCOMPARE(h.launcher.calls.size(), 1u);
  // Entries are a key, a line feed, the value and a zero byte. The s suffix keeps the zero bytes,
  // where a plain literal would end at the first one.
  h.launcher.Exit(0, 0, "core.bare\nfalse\0remote.origin.url\n/srv/fw.git\0"s);
  QCOMPARE(h.launcher.calls.size(), 2u);
  // Exit code 1 does not stop the fetch here: it means that nothing matched, and the pull follows.
  h.launcher.Exit(1, 1);  // the filters: none defined
  QCOMPARE(h.launcher.calls.size(), 3u);
  const test::FakeLauncher::Call& pull = h.launcher.calls[2];
  QCOMPARE(pull.program, std::string("git"));
  QVERIFY(pull.args == PullArgs(h.Folder().toStdString()));
  QVERIFY(pull.environment == GitEnvironment());
  const QStringList before = h.Log();
  h.launcher.Exit(2, 0, "Already up to date.\n");
  // Exactly one row is added: a pull that brings nothing new causes no rescan and no second load.
  QCOMPARE(h.Log(), before + QStringList{QStringLiteral("获取最新固件完成：已是最新")});

  // The button starts the same; new files arrive with the pull, and the list
  // is refreshed as the refresh button does.
  h.Control<QPushButton>("1007")->click();
  QCOMPARE(h.launcher.calls.size(), 4u);
  h.launcher.Exit(3, 0, "core.bare\nfalse\0"s);
  h.launcher.Exit(4, 1);
  // Written before the pull is reported as ended, as git would have left it, so the rescan that
  // follows can find it.
  h.WriteHex(QStringLiteral("b.hex"), 8);
  h.List()->ClearRows();
  h.launcher.Exit(5, 0, "Updating 1..2\nFast-forward\n b.hex | 2 ++\n");
  QCOMPARE(h.Log(), QStringList{QStringLiteral("获取最新固件完成：固件已更新")} + LoadLines(QStringLiteral("b.hex"), 8));
  QCOMPARE(h.Items(), (QStringList{QStringLiteral("a.hex"), QStringLiteral("b.hex")}));
}

// The two long names differ only in the digit just before the ending, so cutting them at the end
// would make them look alike.
void MainDialogTest::firmwareListElidesInTheMiddleAndShowsTheFullPath() {
  Harness h;
  const QString stem = QString(60, QLatin1Char('x'));
  h.WriteHex(stem + QStringLiteral("_V1.hex"));
  h.WriteHex(stem + QStringLiteral("_V2.hex"));
  h.WriteHex(QStringLiteral("<b>&amp;.hex"));  // sorts first
  h.StartShown();
  auto* list = qobject_cast<FirmwareList*>(h.Firmware());
  QVERIFY(list);
  const auto tipText = [&] { return QTextDocumentFragment::fromHtml(list->toolTip()).toPlainText(); };
  // The chosen row's whole path.
  QCOMPARE(tipText(), h.Folder() + '/' + stem + QStringLiteral("_V2.hex"));

  list->setFocus();
  // Half the list's width makes sure that the long names do not fit.
  const int width = list->width() / 2;
  QTest::keyClick(list, Qt::Key_Home);
  // As plain text: a name is never markup.
  QCOMPARE(tipText(), h.Folder() + QStringLiteral("/<b>&amp;.hex"));
  QTest::keyClick(list, Qt::Key_Down);
  const QString first = list->ShownText(width);
  QCOMPARE(tipText(), h.Folder() + '/' + stem + QStringLiteral("_V1.hex"));
  QTest::keyClick(list, Qt::Key_Down);
  const QString second = list->ShownText(width);
  QCOMPARE(tipText(), h.Folder() + '/' + stem + QStringLiteral("_V2.hex"));
  // Both are cut, in the middle: the ends that tell them apart stay.
  QVERIFY2(first.contains(QChar(0x2026)), qPrintable(first));
  QVERIFY(first.endsWith(QStringLiteral("_V1.hex")));
  QVERIFY(second.endsWith(QStringLiteral("_V2.hex")));
  QVERIFY(first.startsWith(QStringLiteral("xxx")));
  QCOMPARE(list->view()->textElideMode(), Qt::ElideMiddle);
  // An empty list has no tooltip.
  QVERIFY(QDir(h.Folder()).removeRecursively());
  // With the folder gone the refresh leaves no rows, and the path of the row chosen before must
  // not linger in the tooltip.
  h.Control<QPushButton>("1005")->click();
  QVERIFY(list->toolTip().isEmpty());
}

// Supplies main() with a QApplication and runs the slots. The moc file is included after it
// because a class with Q_OBJECT defined in a source file needs its generated code in the same
// unit.
QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
