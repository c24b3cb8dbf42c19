#include "app/log_list.h"

#include <QItemSelectionModel>

namespace kyt {

int LogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_.size()) return {};
  return rows_.at(index.row());
}

void LogModel::Append(const QString& text) {
  const int row = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), row, row);
  rows_.append(text);
  endInsertRows();
}

void LogModel::Clear() {
  if (rows_.isEmpty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void OneLineDelegate::initStyleOption(QStyleOptionViewItem* option,
                                      const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  for (QChar& c : option->text) {
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator) {
      c = QLatin1Char(' ');
    }
  }
}

LogList::LogList(QWidget* parent) : QListView(parent), model_(new LogModel(this)) {
  setModel(model_);
  setItemDelegate(new OneLineDelegate(this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTextElideMode(Qt::ElideNone);
  setWordWrap(false);
}

void LogList::AppendRow(const QString& text) {
  model_->Append(text);
  const QModelIndex last = model_->index(model_->rowCount() - 1);
  selectionModel()->setCurrentIndex(last, QItemSelectionModel::ClearAndSelect);
  scrollTo(last);
}

void LogList::ClearRows() { model_->Clear(); }

QString LogList::rowText(int row) const { return model_->data(model_->index(row), Qt::DisplayRole).toString(); }

}  // namespace kyt
