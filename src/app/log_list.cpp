/*
 * A scrolling list of text rows that draws itself and follows its newest row. Appending, selecting
 * and scrolling all end in RequestRepaint, which draws at once or leaves the drawing to a timer,
 * so that a burst of rows costs one drawing per frame. The vertical scroll bar counts rows and the
 * horizontal one pixels; geometry, hit testing and painting are computed from their values.
 * Whatever changes the rows, the font or the size must therefore update the scroll range before it
 * scrolls.
 */
#include "app/log_list.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTextDocument>
#include <QToolTip>
#include <string>

#include "dialog/log_row.h"

namespace kyt {
namespace {

// Space left of the text, in pixels.
constexpr int kTextIndent = 2;

// Shortest time between two drawings of the rows while rows keep coming.
constexpr int kFrameMs = 25;

}  // namespace

LogList::LogList(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setBackgroundRole(QPalette::Base);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(1);
  UpdateScrollRange();
  repaintTimer_.setSingleShot(true);
  connect(&repaintTimer_, &QTimer::timeout, this, [this] {
    sinceRepaint_.start();
    verticalScrollBar()->setUpdatesEnabled(true);  // and draws it
    viewport()->update();
  });
}

// Draws at once if the last frame is over, else at its end. With a drawing at 0 ms and a request
// at 10 ms, the timer runs for 15 ms, and requests until then add nothing.
void LogList::RequestRepaint() {
  if (repaintTimer_.isActive()) return;  // already due at the end of this frame
  if (!sinceRepaint_.isValid() || sinceRepaint_.elapsed() >= kFrameMs) {
    sinceRepaint_.start();
    verticalScrollBar()->setUpdatesEnabled(true);  // held by AppendRow a moment ago, if the frame just ended
    viewport()->update();
    return;
  }
  repaintTimer_.start(static_cast<int>(kFrameMs - sinceRepaint_.elapsed()));
}

// Painting reads the scroll bars' values, so no pixels need shifting; a redraw is enough.
void LogList::scrollContentsBy(int, int) { RequestRepaint(); }

void LogList::AppendRow(const QString& text) {
  rows_.append(text);
  widest_ = qMax(widest_, RowWidth(text));
  // Within a frame of the last drawing, the scroll bar (whose range grows
  // with every row) is drawn with the rows at the frame's end, not now.
  if (repaintTimer_.isActive() || (sinceRepaint_.isValid() && sinceRepaint_.elapsed() < kFrameMs)) {
    verticalScrollBar()->setUpdatesEnabled(false);
  }
  // The range must grow first: a scroll bar clamps its value, so the new last row could not be
  // scrolled to otherwise. setCurrentRow then requests the repaint that releases a held scroll
  // bar.
  UpdateScrollRange();
  setCurrentRow(rowCount() - 1);
}

void LogList::ClearRows() {
  if (rows_.isEmpty()) return;
  rows_.clear();
  current_ = -1;
  widest_ = 0;
  UpdateScrollRange();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
}

QString LogList::rowText(int row) const {
  return row >= 0 && row < rowCount() ? rows_.at(row) : QString();
}

// A row out of range clears the selection and leaves the scroll position alone.
void LogList::setCurrentRow(int row) {
  current_ = row >= 0 && row < rowCount() ? row : -1;
  if (current_ >= 0) ScrollIntoView(current_);
  RequestRepaint();
}

int LogList::rowHeight() const { return fontMetrics().height() + 2; }

// Relative to the viewport: with the scroll bar at 10 and rows 18 pixels high, row 12 starts at
// 36. Rows above the view get a negative top.
QRect LogList::rowRect(int row) const {
  const int top = (row - verticalScrollBar()->value()) * rowHeight();
  return QRect(0, top, viewport()->width(), rowHeight());
}

bool LogList::isRowVisible(int row) const {
  if (row < 0 || row >= rowCount()) return false;
  const QRect r = rowRect(row);
  // Only a row in full view counts. QRect's bottom is its last pixel line, hence the strict
  // comparison.
  return r.top() >= 0 && r.bottom() < viewport()->height();
}

int LogList::rowAt(const QPoint& viewportPos) const {
  if (viewportPos.y() < 0) return -1;
  const int row = verticalScrollBar()->value() + viewportPos.y() / rowHeight();
  return row < rowCount() ? row : -1;
}

// Measuring, painting and the tooltip all use this text, so the widths agree with what is drawn.
QString LogList::DisplayText(const QString& text) {
  return QString::fromStdString(ShownLogRow(text.toStdString()));
}

int LogList::RowWidth(const QString& text) const {
  return 2 * kTextIndent + fontMetrics().horizontalAdvance(DisplayText(text));
}

// A viewport of 100 pixels holds 5 full rows of 18. At least 1, so that paging still moves in a
// very low window.
int LogList::fullRows() const { return qMax(1, viewport()->height() / rowHeight()); }

void LogList::UpdateScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(fullRows());
  // With 20 rows and 5 in view the maximum is 15, which shows rows 15 to 19.
  bar->setRange(0, qMax(0, rowCount() - fullRows()));
  QScrollBar* across = horizontalScrollBar();
  across->setSingleStep(qMax(1, fontMetrics().averageCharWidth() * 4));
  across->setPageStep(qMax(1, viewport()->width()));
  across->setRange(0, qMax(0, widest_ - viewport()->width()));
}

// Scrolls as little as needed. With 5 full rows from row 10, going to row 15 sets the bar to 11,
// and rows 11 to 14 stay in view.
void LogList::ScrollIntoView(int row) {
  QScrollBar* bar = verticalScrollBar();
  if (row < bar->value()) {
    bar->setValue(row);
  } else if (row >= bar->value() + fullRows()) {
    bar->setValue(row - fullRows() + 1);
  }
}

void LogList::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QPalette::ColorGroup group = isActiveWindow() ? QPalette::Active : QPalette::Inactive;
  const int height = rowHeight();
  // Only rows touching the exposed area are drawn, including one partly visible at the bottom.
  const int first = qMax(0, verticalScrollBar()->value() + event->rect().top() / height);
  const int last = qMin(rowCount() - 1, verticalScrollBar()->value() + event->rect().bottom() / height);
  for (int row = first; row <= last; ++row) {
    const QRect r = rowRect(row);
    const bool selected = row == current_;
    if (selected) painter.fillRect(r, palette().brush(group, QPalette::Highlight));
    painter.setPen(palette().color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    // Drawn at its full width, moved by the horizontal scroll bar, and
    // clipped by the viewport: cut off, not elided.
    const QRect textRect(r.left() + kTextIndent - horizontalScrollBar()->value(), r.top(), QWIDGETSIZE_MAX / 2,
                         r.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     DisplayText(rows_.at(row)));
    if (selected && hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = r;
      focus.backgroundColor = palette().color(group, QPalette::Highlight);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
  }
}

void LogList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
  // The horizontal scroll bar, come or gone, changes the rows in view.
  if (current_ >= 0) ScrollIntoView(current_);
}

void LogList::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const int row = rowAt(event->position().toPoint());
    // A click below the last row keeps the selection.
    if (row >= 0) setCurrentRow(row);
    event->accept();
    return;
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void LogList::keyPressEvent(QKeyEvent* event) {
  // Keys of the numeric keypad carry a modifier of their own and still navigate; with any other
  // modifier the key goes to the base class.
  if (rowCount() == 0 || (event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier))) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  const int from = qMax(current_, 0);
  int to;
  switch (event->key()) {
    case Qt::Key_Up: to = from - 1; break;
    // Without a current row, Down selects row 0 instead of skipping to row 1.
    case Qt::Key_Down: to = current_ < 0 ? 0 : from + 1; break;
    case Qt::Key_PageUp: to = from - fullRows(); break;
    case Qt::Key_PageDown: to = from + fullRows(); break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = rowCount() - 1; break;
    default:
      // Enter, Esc and the rest go on to the dialog.
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  setCurrentRow(qBound(0, to, rowCount() - 1));
  event->accept();
}

void LogList::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // Measured again from zero, since a smaller font may make the widest row narrower.
    widest_ = 0;
    for (const QString& row : rows_) widest_ = qMax(widest_, RowWidth(row));
    UpdateScrollRange();
    viewport()->update();
  } else if (event->type() == QEvent::ActivationChange) {
    // The highlight and text colours depend on whether the window is active.
    viewport()->update();
  }
}

void LogList::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The focus frame around the current row comes and goes with the focus.
  viewport()->update();
}

void LogList::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

bool LogList::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QAbstractScrollArea::viewportEvent(event);
  // The whole text of a row that is cut, as plain text: a row is never markup.
  const auto* help = static_cast<QHelpEvent*>(event);
  const int row = rowAt(help->pos());
  const int shownFrom = horizontalScrollBar()->value();
  // Once scrolled sideways, even a short row may have its start cut off, so the tooltip is
  // withheld only from a row that fits and is unscrolled.
  if (row < 0 || (shownFrom == 0 && RowWidth(rows_.at(row)) <= viewport()->width())) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(DisplayText(rows_.at(row)), Qt::WhiteSpaceNormal),
                     viewport(), rowRect(row));
  return true;
}

}  // namespace kyt
