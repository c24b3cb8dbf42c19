#include "app/main_dialog.h"

#include <QAction>
#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>

#include "app/about_dialog.h"
#include "app/app_icon.h"
#include "app/dialog_table.h"
#include "app/firmware_list.h"
#include "app/log_list.h"
#include "base/messages.h"
#include "app/hotplug_monitor.h"

namespace kyt {
namespace {

// Rows a drop-down list shows when opened.
constexpr int kDropDownRows = 30;

// The main dialog's name in the dialog table.
constexpr std::string_view kDialogName = "IDD_KYTDUVAZEVUDE_DIALOG";

// The length comes from the view, so the text needs no terminating zero.
QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QPushButton* MakeButton(QWidget* parent, const QString& id, const QString& caption,
                        const QRect& geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(id);
  button->setGeometry(geometry);
  // Enter clicks the focused button through the dialog's key handling; no
  // button is ever the default one.
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

QComboBox* MakeDropDownList(QComboBox* combo, const QString& id, const DialogUnits& du, int x, int y,
                            int w) {
  combo->setObjectName(id);
  combo->setEditable(false);
  combo->setMaxVisibleItems(kDropDownRows);
  // The given height is that of the opened list; closed, the list is as
  // high as the style makes it for the font.
  const QRect r = du.Rect(x, y, w, 0);
  combo->setGeometry(r.x(), r.y(), r.width(), combo->sizeHint().height());
  return combo;
}

QGroupBox* MakeGroupBox(QWidget* parent, const QString& name, const QString& caption,
                        const QRect& geometry) {
  auto* group = new QGroupBox(caption, parent);
  group->setObjectName(name);
  group->setGeometry(geometry);
  group->setFocusPolicy(Qt::NoFocus);
  return group;
}

}  // namespace

CkytduvazevudeDlg::CkytduvazevudeDlg(const AppContext& context)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      context_(context),
      units_(DialogFont()),
      logic_(*this, DialogServices{.clock = context.clock,
                                   .launcher = context.launcher,
                                   .ports = context.ports,
                                   .link = link_,
                                   .stallLimitMs = context.stallLimitMs,
                                   .recordPath = context.recordPath,
                                   .language = context.language}) {
  // Every byte from the device, in order, however the reads split them.
  link_.SetReceiver([this](std::span<const uint8_t> bytes) { logic_.ReceiveBytes(bytes); });
  connect(&link_, &QtSerialLink::deviceLost, this, &CkytduvazevudeDlg::OnDeviceLost);
  stallTimer_ = new QTimer(this);
  stallTimer_->setSingleShot(true);
  connect(stallTimer_, &QTimer::timeout, this, [this] { logic_.CheckStall(); });
  if (context.deviceEvents != nullptr) {
    hotplug_ = new HotplugMonitor(*context.deviceEvents, this);
    connect(hotplug_, &HotplugMonitor::portsChanged, this, [this] { logic_.EnumerateSerialPorts(); });
  }
  setObjectName(QStringLiteral("CkytduvazevudeDlg"));
  setFont(DialogFont());
  const DialogTemplate& table = DialogNamed(kDialogName);
  setWindowTitle(QString::fromUtf8(table.caption));
  setWindowIcon(AppIcon());
  setSizeGripEnabled(false);
  resize(units_.X(table.width), units_.Y(table.height));
  CreateControls();
  // The working directory of the process now, not the executable's folder.
  logic_.OnInitDialog(context_.readWorkDir ? context_.readWorkDir() : std::nullopt);
  m_portCombo->setFocus();
}

CkytduvazevudeDlg::~CkytduvazevudeDlg() = default;

void CkytduvazevudeDlg::CreateControls() {
  const DialogUnits& du = units_;
  const Language language = context_.language;
  // Created from the dialog table, in its order, which is the tab chain's.
  // Every control has a fixed place; there is no layout, so resizing the
  // window moves nothing.
  std::map<int, QPushButton*> buttons;
  std::vector<QWidget*> chain;
  for (const DialogControl& c : DialogControls()) {
    if (c.dialog != kDialogName) continue;
    const QRect units = PlaceOf(c, language);
    const QString name = ObjectNameOf(c);
    const QString caption = tr(c.caption);
    const QRect geometry = du.Rect(units.x(), units.y(), units.width(), units.height());
    if (c.kind == "COMBOBOX") {
      const bool firmware = c.id == ControlId("IDC_FIRMWARE_COMBO");
      QComboBox* combo = firmware ? new FirmwareList(this) : new QComboBox(this);
      MakeDropDownList(combo, name, du, units.x(), units.y(), units.width());
      (firmware ? m_firmwareCombo : m_portCombo) = combo;
      chain.push_back(combo);
    } else if (c.kind == "PUSHBUTTON") {
      chain.push_back(buttons[c.id] = MakeButton(this, name, caption, geometry));
    } else if (c.kind == "GROUPBOX") {
      // Under every other control, so that they stay visible and clickable.
      MakeGroupBox(this, name, caption, geometry)->lower();
    } else if (c.kind == "LISTBOX") {
      m_logList = new LogList(this);
      m_logList->setObjectName(name);
      m_logList->setGeometry(geometry);
      chain.push_back(m_logList);
    } else if (c.id == ControlId("IDC_PROGRESS")) {
      m_progress = new QProgressBar(this);
      m_progress->setObjectName(name);
      m_progress->setGeometry(geometry);
      m_progress->setRange(0, 100);
      m_progress->setValue(0);
      m_progress->setTextVisible(false);
      m_progress->setFocusPolicy(Qt::NoFocus);
    } else if (c.id == ControlId("IDC_SERIAL")) {
      // The serial line has no visible control; this keeps its place and id.
      m_serialPlaceholder = new QWidget(this);
      m_serialPlaceholder->setObjectName(name);
      m_serialPlaceholder->setGeometry(geometry);
      m_serialPlaceholder->setFocusPolicy(Qt::NoFocus);
      m_serialPlaceholder->hide();
    }
  }
  m_firmwareCombo->addItem(tr("<可用的固件版本列表>"));
  for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
  QPushButton* const connectButton = buttons.at(ControlId("IDC_CONNECT"));
  QPushButton* const refreshPorts = buttons.at(ControlId("IDC_REFRESH_PORTS"));
  QPushButton* const refreshFirmware = refreshFirmware_ =
      buttons.at(ControlId("IDC_REFRESH_FIRMWARE"));
  QPushButton* const disconnectButton = buttons.at(ControlId("IDC_DISCONNECT"));
  QPushButton* const fetchFirmware = fetchFirmware_ = buttons.at(ControlId("IDC_FETCH_FIRMWARE"));
  QPushButton* const clearLog = buttons.at(ControlId("IDC_CLEAR_LOG"));
  QPushButton* const startUpgrade = buttons.at(ControlId("IDC_START_UPGRADE"));

  DialogLogic& logic = logic_;
  connect(refreshPorts, &QPushButton::clicked, this, [&logic] { logic.EnumerateSerialPorts(); });
  connect(connectButton, &QPushButton::clicked, this, [&logic] { logic.OnBnClickedConnect(); });
  connect(disconnectButton, &QPushButton::clicked, this, [&logic] { logic.OnBnClickedDisconnect(); });
  connect(refreshFirmware, &QPushButton::clicked, this, [&logic] { logic.RefreshFirmwareList(); });
  connect(fetchFirmware, &QPushButton::clicked, this, [&logic] { logic.FetchLatestFirmware(); });
  connect(clearLog, &QPushButton::clicked, this, [&logic] { logic.ClearLog(); });
  connect(startUpgrade, &QPushButton::clicked, this, [&logic] { logic.OnBnClickedStartUpgrade(); });
  // Only the user's choice: `activated` is not raised by changes the
  // program makes to the list.
  connect(m_firmwareCombo, &QComboBox::activated, this,
          [&logic](int index) { logic.OnCbnSelchangeFirmware(index); });

  // Window managers do not let programs add to the window menu, so its
  // entries live in the dialog's context menu.
  systemMenu_ = new QMenu(this);
  systemMenu_->setObjectName(QStringLiteral("systemMenu"));
  connect(systemMenu_->addAction(tr("关闭(&C)")), &QAction::triggered, this,
          &QDialog::reject);
  systemMenu_->addSeparator();
  aboutAction_ = systemMenu_->addAction(tr("关于 kyt-duvazevude(&A)..."));
  aboutAction_->setObjectName(QStringLiteral("aboutAction"));
  connect(aboutAction_, &QAction::triggered, this, &CkytduvazevudeDlg::OnAbout);
}

void CkytduvazevudeDlg::OnDeviceLost(const QString& reason) { logic_.DeviceLost(reason.toStdString()); }

// Locks the controls that choose or renew the firmware. The port, clear and start buttons stay
// enabled, so their handlers in the logic can still be called mid-transfer.
void CkytduvazevudeDlg::ShowTransferRunning(bool running) {
  m_firmwareCombo->setEnabled(!running);
  refreshFirmware_->setEnabled(!running);
  fetchFirmware_->setEnabled(!running);
}

// A negative delay cancels the pending check. Any other delay replaces it, as starting a running
// QTimer restarts it, so at most one check is pending.
void CkytduvazevudeDlg::ScheduleStallCheck(int64_t delayMs) {
  if (delayMs < 0) {
    stallTimer_->stop();
    return;
  }
  // QTimer takes an int: a delay of 0 becomes 1 ms, and 5,000,000,000 becomes 2,147,483,647.
  stallTimer_->start(static_cast<int>(std::clamp<int64_t>(delayMs, 1, INT32_MAX)));
}

void CkytduvazevudeDlg::done(int result) {
  // A second request to end can arrive while the question is open; it is dropped, so that the
  // boxes do not stack up. Returning early leaves the dialog visible, and QDialog then ignores the
  // close event.
  if (asking_) return;
  if (logic_.transferRunning() && !ConfirmQuit()) return;
  // The logic is told while the dialog is still up; QDialog::done then hides it and makes exec()
  // return.
  logic_.OnDialogEnding();
  QDialog::done(result);
}

bool CkytduvazevudeDlg::ConfirmQuit() {
  asking_ = true;
  QMessageBox box(QMessageBox::Question, windowTitle(), FromUtf8(logic_.eventLog().Text(Msg::kQuitQuestion)),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName(QStringLiteral("quitQuestionBox"));
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Yes)->setText(tr("是(&Y)"));
  box.button(QMessageBox::No)->setText(tr("否(&N)"));
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  const bool yes = box.exec() == QMessageBox::Yes;
  asking_ = false;
  // The transfer may have ended while the box was shown; Yes still ends.
  return yes;
}

void CkytduvazevudeDlg::keyPressEvent(QKeyEvent* event) {
  // Key_Return is the main key and Key_Enter the keypad's. The latter carries KeypadModifier,
  // which is masked out below; Enter with Ctrl, Shift or Alt goes on to QDialog.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // No button is the default: Enter clicks the focused push button, and
    // anywhere else it ends the dialog as OK.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      // With a disabled button focused, Enter does nothing: it must not fall through and end the
      // dialog.
      if (button->isEnabled()) button->click();
    } else {
      accept();
    }
    return;
  }
  QDialog::keyPressEvent(event);  // Esc ends the dialog as Cancel
}

void CkytduvazevudeDlg::contextMenuEvent(QContextMenuEvent* event) {
  // popup() returns at once; the chosen action arrives later through its triggered signal.
  systemMenu_->popup(event->globalPos());
  event->accept();
}

void CkytduvazevudeDlg::OnAbout() {
  // open() does not block, so the box cannot be a local variable; it deletes itself when closed.
  auto* about = new CAboutDlg(this);
  about->setAttribute(Qt::WA_DeleteOnClose);
  about->open();
}

void CkytduvazevudeDlg::AddLogRow(std::string_view line) {
  m_logList->AppendRow(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void CkytduvazevudeDlg::ClearLogRows() { m_logList->ClearRows(); }

void CkytduvazevudeDlg::SetFirmwareItems(const std::vector<std::string>& names) {
  // The tooltip shows the path of the previously selected row, which the new list may not contain.
  m_firmwareCombo->setToolTip(QString());
  QStringList items;
  items.reserve(static_cast<qsizetype>(names.size()));
  for (const std::string& name : names) {
    items.append(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }
  m_firmwareCombo->clear();
  m_firmwareCombo->addItems(items);
  // Adding rows to an empty combo box selects the first one. This undoes that, so no firmware
  // looks chosen before SelectFirmware is called.
  m_firmwareCombo->setCurrentIndex(-1);
}

// The same index addresses the combo row and the catalogue entry, so both must be in the same
// order. With three entries, 2 shows the third path, while 3 or -1 clears the tooltip.
void CkytduvazevudeDlg::SelectFirmware(int index) {
  m_firmwareCombo->setCurrentIndex(index);
  const auto& rows = logic_.catalogue().entries();
  m_firmwareCombo->setToolTip(index >= 0 && static_cast<std::size_t>(index) < rows.size()
                                  // Plain text: a name is never read as markup.
                                  ? Qt::convertFromPlainText(FromUtf8(rows[static_cast<std::size_t>(index)].path),
                                                             Qt::WhiteSpaceNoWrap)
                                  : QString());
}

void CkytduvazevudeDlg::SetPortEntries(const std::vector<std::string>& entries) {
  QStringList items;
  items.reserve(static_cast<qsizetype>(entries.size()));
  for (const std::string& e : entries) items.append(FromUtf8(e));
  m_portCombo->clear();
  // A non-empty list now has its first entry selected, until SelectPort says otherwise.
  m_portCombo->addItems(items);
}

void CkytduvazevudeDlg::SelectPort(int index) {
  // An index outside the list selects nothing: with two ports, 2 becomes -1.
  m_portCombo->setCurrentIndex(index >= 0 && index < m_portCombo->count() ? index : -1);
}

void CkytduvazevudeDlg::ShowErrorBox(std::string_view text, std::string_view caption) {
  // Plain text: the box shows whatever the system listed, never as markup.
  QMessageBox box(QMessageBox::NoIcon, FromUtf8(caption), FromUtf8(text), QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.setObjectName(QStringLiteral("portErrorBox"));
  // Blocks the caller until the box is closed, yet timers, received bytes and hotplug events still
  // reach the logic meanwhile.
  box.exec();
}

void CkytduvazevudeDlg::SetProgressRange(uint32_t maximum) {
  // The top stays within 1 and INT32_MAX: a range of 0 to 0 would turn the bar into a busy
  // indicator, and 3,000,000,000 would not fit an int.
  const int top = static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(maximum, 1), INT32_MAX));
  m_progress->setRange(0, top);
}

void CkytduvazevudeDlg::SetProgressPosition(uint32_t position) {
  // QProgressBar ignores a value beyond its maximum, so 120 of 100 is cut to 100; otherwise the
  // bar would stay where it was.
  m_progress->setValue(static_cast<int>(std::min<uint32_t>(position, static_cast<uint32_t>(m_progress->maximum()))));
}

// Gives the top after clamping, which may differ from the one requested: 1 after
// SetProgressRange(0).
uint32_t CkytduvazevudeDlg::ProgressMaximum() const { return static_cast<uint32_t>(m_progress->maximum()); }

}  // namespace kyt
