/*
 * Builds two read-only statistics dialogs, one for a user and one for a group. Each takes its
 * figures once, at construction, from its model's Figures. Every figure sits in a right-aligned,
 * read-only line edit. The same control number serves as that edit's object name suffix and as its
 * key in Field. A default Close button accepts the dialog, and OpenGroupStatistics shows the group
 * dialog modally.
 */
#include "qm/console/ui/stats_dlgs.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "qm/console/ui/bitmaps.h"
#include "qm/console/user_list.h"

namespace qm::console::ui {

namespace {

QString Q(std::string_view s) {
  // Converts using the view's explicit length, so the text needs no terminating null.
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The control number becomes the object name suffix, so 1064 gives figure1064. Field switches on
// the same number, so the two must stay in step.
QLineEdit* Figure(const std::string& text, int control, QWidget* parent) {
  auto* e = new QLineEdit(QString::fromStdString(text), parent);
  e->setObjectName(QStringLiteral("figure%1").arg(control));
  e->setReadOnly(true);
  e->setAlignment(Qt::AlignRight);
  e->setMaximumWidth(110);
  return e;
}

// The icon and the heading at the top of both windows.
QHBoxLayout* Heading(std::string_view text, int image, QWidget* parent) {
  auto* icon = new QLabel(parent);
  // Renders the list image at 32 by 32 pixels.
  icon->setPixmap(ListImage(image).pixmap(32, 32));
  auto* heading = new QLabel(Q(text), parent);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  heading->setFont(bold);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addSpacing(8);
  row->addWidget(heading, 1);
  return row;
}

// Each pair becomes one labelled form row, in the order given.
QGroupBox* Box(const char* title, std::initializer_list<std::pair<const char*, QLineEdit*>> rows,
               QWidget* parent) {
  auto* box = new QGroupBox(QString::fromLatin1(title), parent);
  auto* form = new QFormLayout(box);
  for (const auto& [label, field] : rows) form->addRow(QString::fromLatin1(label), field);
  return box;
}

// Made the default button so Enter closes the dialog; clicking it calls accept.
QPushButton* Close(QDialog* dlg) {
  auto* close = new QPushButton(QStringLiteral("Close"), dlg);
  close->setObjectName(QStringLiteral("close"));
  close->setDefault(true);
  QObject::connect(close, &QPushButton::clicked, dlg, &QDialog::accept);
  return close;
}

}  // namespace

CUserStatsDlg::CUserStatsDlg(AppContext& ctx, int user_id, QWidget* parent)
    : QDialog(parent), model_(ctx, user_id) {
  setObjectName(QStringLiteral("userStatsDialog"));
  setWindowTitle(Q(UserStatsModel::kCaption));
  // Figures are read only once, so the fields show a snapshot and are not refreshed while the
  // dialog is open.
  const UserStatistics& f = model_.Figures();
  period_traffic_ = Figure(f.period_traffic, 1064, this);
  period_time_ = Figure(f.period_time, 1067, this);
  received_ = Figure(f.received, 1068, this);
  sent_ = Figure(f.sent, 1069, this);
  close_ = Close(this);
  auto* tip = new QGroupBox(QStringLiteral("Tip"), this);
  auto* tip_text = new QLabel(Q(UserStatsModel::kTip), tip);
  tip_text->setWordWrap(true);
  (new QVBoxLayout(tip))->addWidget(tip_text);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(Box("Accounting period",
                       {{"Data received, Mb", period_traffic_}, {"Time On-Line, hr", period_time_}},
                       this));
  boxes->addWidget(
      Box("Overall", {{"Data received, Mb", received_}, {"Data sent, Mb", sent_}}, this));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(Heading(UserStatsModel::kCaption, kImgUser, this));
  layout->addLayout(boxes);
  layout->addWidget(tip);
  layout->addLayout(buttons);
  // Focus starts on Close rather than on the first read-only field.
  close_->setFocus();
}

// Returns the field created under a control number, or nullptr for any other number. 1067 is valid
// here but not in the group dialog.
QLineEdit* CUserStatsDlg::Field(int control) const {
  switch (control) {
    case 1064:
      return period_traffic_;
    case 1067:
      return period_time_;
    case 1068:
      return received_;
    case 1069:
      return sent_;
    default:
      return nullptr;
  }
}

CGroupStatsDlg::CGroupStatsDlg(AppContext& ctx, int group_id, QWidget* parent)
    : QDialog(parent), model_(ctx, group_id) {
  setObjectName(QStringLiteral("groupStatsDialog"));
  setWindowTitle(Q(GroupStatsModel::kCaption));
  const GroupStatistics& f = model_.Figures();
  period_traffic_ = Figure(f.period_traffic, 1064, this);
  received_ = Figure(f.received, 1068, this);
  sent_ = Figure(f.sent, 1069, this);
  close_ = Close(this);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(Box("Accounting period", {{"Data received, Mb", period_traffic_}}, this));
  boxes->addWidget(
      Box("Overall", {{"Data received, Mb", received_}, {"Data sent, Mb", sent_}}, this));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(Heading(GroupStatsModel::kCaption, kImgGroup, this));
  layout->addLayout(boxes);
  layout->addLayout(buttons);
  close_->setFocus();
}

// Same mapping as the user dialog, without the time field.
QLineEdit* CGroupStatsDlg::Field(int control) const {
  switch (control) {
    case 1064:
      return period_traffic_;
    case 1068:
      return received_;
    case 1069:
      return sent_;
    default:
      return nullptr;
  }
}

// Blocks in exec until the dialog closes. The dialog lives on the stack and is destroyed on
// return.
void OpenGroupStatistics(QWidget* parent, AppContext& ctx, int group_id) {
  CGroupStatsDlg dlg(ctx, group_id, parent);
  dlg.exec();
}

}  // namespace qm::console::ui
