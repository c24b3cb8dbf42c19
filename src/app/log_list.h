// The event log's list: one row per log line, the newest always selected and
// in view. A row keeps its line exactly (a trailing CR LF included) but is
// drawn on one line, cut off at the right edge.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>

namespace kyt {

// The rows, appended at the end and removed all at once.
class LogModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // Qt::DisplayRole: the row's text, unchanged.
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

  void Append(const QString& text);
  void Clear();

 private:
  QList<QString> rows_;
};

// Draws line breaks and other control characters as spaces, so every row is
// one line high and all rows are the same size.
class OneLineDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class LogList final : public QListView {
  Q_OBJECT

 public:
  explicit LogList(QWidget* parent = nullptr);

  // Appends a row and makes it the selected, current and visible one.
  void AppendRow(const QString& text);
  void ClearRows();

  [[nodiscard]] int rowCount() const { return model_->rowCount(); }
  [[nodiscard]] QString rowText(int row) const;

 private:
  LogModel* model_;
};

}  // namespace kyt
