// The event log's list: one row per log line, the newest always selected and
// in view. A row keeps its line exactly (a trailing CR LF included) but is
// drawn on one line, as dialog/log_row.h shows it. A row wider than the list
// can be read whole: a horizontal scroll bar comes when one is, and the row
// under the pointer shows its whole text as a tooltip when it is cut.
//
// Rows are all one height and only the visible ones are drawn, so appending
// costs the same with ten rows as with a hundred thousand. (A QListView
// lays out every row again after each insertion, which makes a long upgrade
// log slower with every line.)
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QList>
#include <QRect>
#include <QString>
#include <QTimer>

namespace kyt {

class LogList final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogList(QWidget* parent = nullptr);

  // Appends a row and makes it the selected row, scrolled into view.
  void AppendRow(const QString& text);
  // Removes every row; the selection and the scroll position go with them.
  void ClearRows();

  [[nodiscard]] int rowCount() const { return static_cast<int>(rows_.size()); }
  // The row's text exactly as appended.
  [[nodiscard]] QString rowText(int row) const;
  // The selected row, -1 when there is none.
  [[nodiscard]] int currentRow() const { return current_; }
  // Selects `row` (-1 for none) and scrolls it into view.
  void setCurrentRow(int row);

  [[nodiscard]] int rowHeight() const;
  // The row's place in the viewport (it may lie outside the visible part).
  [[nodiscard]] QRect rowRect(int row) const;
  // Whether the whole row can be seen.
  [[nodiscard]] bool isRowVisible(int row) const;
  // The row at a viewport position, -1 below the last row.
  [[nodiscard]] int rowAt(const QPoint& viewportPos) const;

  // The text as drawn: without the line ends it ends with, other line breaks
  // and control characters as spaces, so that every row is one line.
  [[nodiscard]] static QString DisplayText(const QString& text);
  // How wide the widest row is drawn, its margins included, in pixels.
  [[nodiscard]] int contentWidth() const { return widest_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  // Rows that fit the viewport whole, at least 1.
  [[nodiscard]] int fullRows() const;
  // The width a row is drawn at, its margins included.
  [[nodiscard]] int RowWidth(const QString& text) const;
  void UpdateScrollRange();
  void ScrollIntoView(int row);
  // Draws the rows again: at once when they were last drawn a frame or more
  // ago, else at the end of that frame (with the scroll bar, when rows were
  // appended meanwhile). During an upgrade rows come a thousand times a
  // second; nobody reads them that fast, and drawing every one would keep
  // the window from answering the device.
  void RequestRepaint();
  void scrollContentsBy(int dx, int dy) override;

  QList<QString> rows_;
  int current_ = -1;
  int widest_ = 0;  // RowWidth of the widest row
  QTimer repaintTimer_;
  QElapsedTimer sinceRepaint_;
};

}  // namespace kyt
