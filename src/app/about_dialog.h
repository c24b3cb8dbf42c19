// The About box: the program's icon, name and version, and OK.
#pragma once

#include <QDialog>

namespace kyt {

class CAboutDlg final : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace kyt
