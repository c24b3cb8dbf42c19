// The log list under a burst of rows, as an upgrade appends them: the rows,
// the selection and the scrolling follow every append at once, and the
// drawing, held back while rows keep coming, always catches up with the
// newest row and leaves the scroll bar drawing again.
#include <QApplication>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>

#include "app/log_list.h"

using kyt::LogList;

namespace {

// Remembers how many rows the list had at each of its viewport's paints.
class PaintWatch final : public QObject {
 public:
  explicit PaintWatch(LogList* list) : list_(list) { list->viewport()->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++paints;
      rowsAtLastPaint = list_->rowCount();
    }
    return false;
  }
  int paints = 0;
  int rowsAtLastPaint = -1;

 private:
  LogList* list_;
};

}  // namespace

class LogListBurstTest : public QObject {
  Q_OBJECT
 private slots:
  void burstKeepsStateAtOnceAndDrawsTheNewestRowAfterwards();
  void singleRowAfterQuietIsDrawn();
};

void LogListBurstTest::burstKeepsStateAtOnceAndDrawsTheNewestRowAfterwards() {
  LogList list;
  list.resize(300, 120);
  list.show();
  QVERIFY(QTest::qWaitForWindowExposed(&list));
  PaintWatch watch(&list);

  const int rows = 400;
  for (int i = 0; i < rows; ++i) {
    list.AppendRow(QStringLiteral("[12-34-56-789] Programming->%1Byte").arg(i * 64));
    QCOMPARE(list.rowCount(), i + 1);
    QCOMPARE(list.currentRow(), i);
    QVERIFY(list.isRowVisible(i));
    QCOMPARE(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
    QApplication::processEvents();
  }
  // Once the rows stop, the newest is drawn and the scroll bar draws again.
  QTRY_COMPARE_WITH_TIMEOUT(watch.rowsAtLastPaint, rows, 5000);
  QTRY_VERIFY_WITH_TIMEOUT(list.verticalScrollBar()->updatesEnabled(), 5000);
  QVERIFY(watch.paints >= 1);
}

void LogListBurstTest::singleRowAfterQuietIsDrawn() {
  LogList list;
  list.resize(300, 120);
  list.show();
  QVERIFY(QTest::qWaitForWindowExposed(&list));
  PaintWatch watch(&list);
  list.AppendRow(QStringLiteral("first"));
  QTRY_COMPARE_WITH_TIMEOUT(watch.rowsAtLastPaint, 1, 5000);
  QVERIFY(list.verticalScrollBar()->updatesEnabled());
}

QTEST_MAIN(LogListBurstTest)
#include "log_list_burst_test.moc"
