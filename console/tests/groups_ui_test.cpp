// The group windows on the offscreen platform: the sheet's pages enabling by mode, the nested
// "Add user to the group" dialog, and the group list's commands reached from the main window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "console_fixture.h"
#include "qm/console/ui/account_dlgs.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/group_sheet.h"
#include "qm/console/ui/group_windows.h"
#include "qm/console/ui/limit_dlgs.h"
#include "qm/console/ui/user_windows.h"
#include "qm/console/ui/views.h"
#include "qm/uikit/testing.h"

namespace qm::console::ui {
namespace {

using testing::ConsoleFixture;

// Runs fn on the next event-loop turn, inside the modal loop of the dialog that the following call
// opens, and waits until that dialog is active. OnModal must be called before the call that opens
// the dialog, because that call blocks until the dialog closes.
void OnModal(std::function<void(QDialog*)> fn) {
  QTimer::singleShot(0, [fn] {
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    fn(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
  });
}

// Office (90) holds alice, and carol in group 80 is the only monitored user outside it.
class GroupsUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object must exist before the fixture's database is used or any widget is
    // built.
    uikit::testing::App("console_groups_ui_tests");
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    ASSERT_TRUE(f_.database.Run(
        "INSERT INTO groups (group_id, name, descrip, mode, traflim, trafperiod) VALUES "
        "(90, 'Office', 'Desks', 1, 100, 2);"
        "INSERT INTO users (user_id, username, group_id, monitored) VALUES "
        "(1, 'carol', 80, 1), (2, 'alice', 90, 1)"));
    f_.Start();
  }
  // Reads through the fixture's own session, which is the one the console writes with.
  std::string Scalar(const std::string& sql) {
    f_.session.Execute(sql, db::FetchFirst);
    return f_.session.ColumnText(1);
  }
  // The model is created before the frame, which takes it by reference. frame_ is declared after
  // model_, so it is destroyed first.
  CSplitterFrame& Frame() {
    model_ = std::make_unique<MainFrameModel>(*f_.ctx);
    frame_ = std::make_unique<CSplitterFrame>(*model_);
    RegisterUserWindows(*frame_, *f_.ctx);
    RegisterGroupWindows(*frame_, *f_.ctx);
    frame_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    return *frame_;
  }
  // Selects the group row named `name` in the group pane.
  void SelectGroup(const QString& name) {
    // Focus comes first so the group pane becomes the active pane, which the rename test asserts
    // before running its command.
    frame_->Groups()->setFocus();
    for (int r = 0; r < frame_->Groups()->topLevelItemCount(); ++r)
      if (frame_->Groups()->topLevelItem(r)->text(0) == name)
        frame_->Groups()->topLevelItem(r)->setSelected(true);
  }

  ConsoleFixture f_;
  std::unique_ptr<MainFrameModel> model_;
  std::unique_ptr<CSplitterFrame> frame_;
};

// Tabs 0, 1 and 2 are General, Access and Limits. Mode 1 with period 2 shows "Month" and an
// editable traffic limit. Choosing mode 2 on the Access page disables the limit, blanks the period
// and enables the rate box.
TEST_F(GroupsUiTest, PagesEnableTheirFieldsByTheModeTheAccessPageSets) {
  CGroupPropertiesSheet sheet(*f_.ctx, 90, nullptr);
  EXPECT_EQ(sheet.General()->Name()->text(), QStringLiteral("Office"));
  EXPECT_TRUE(sheet.General()->Name()->isReadOnly());
  EXPECT_EQ(sheet.General()->Users()->count(), 1);
  sheet.Tabs()->setCurrentIndex(2);
  EXPECT_TRUE(sheet.Limits()->ChangeTraffic()->isEnabled());
  EXPECT_EQ(sheet.Limits()->PeriodField()->text(), QStringLiteral("Month"));
  EXPECT_EQ(sheet.Limits()->TrafficField()->text(), QStringLiteral("100"));
  EXPECT_FALSE(sheet.Limits()->Rates()->isEnabled() &&
               sheet.Limits()->Rates()->ChangeButton()->isEnabled());
  sheet.Tabs()->setCurrentIndex(1);
  EXPECT_TRUE(sheet.Access()->ModeButton(1)->isChecked());
  sheet.Access()->ModeButton(2)->click();
  sheet.Tabs()->setCurrentIndex(2);
  EXPECT_FALSE(sheet.Limits()->ChangeTraffic()->isEnabled());
  EXPECT_TRUE(sheet.Limits()->PeriodField()->text().isEmpty());
  EXPECT_TRUE(sheet.Limits()->Rates()->UseGlobalBox()->isEnabled());
}

// The dialog lists only carol, and Add is enabled only while an item is selected. carol appears
// second on the sheet but stays in group 80 until OK is clicked.
TEST_F(GroupsUiTest, AddUserMovesTheChosenCandidatesAndOkWritesThem) {
  CGroupPropertiesSheet sheet(*f_.ctx, 90, nullptr);
  OnModal([](QDialog* d) {
    auto* dlg = qobject_cast<CAddUserToGroupDlg*>(d);
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(dlg->List()->count(), 1);
    EXPECT_FALSE(dlg->AddButton()->isEnabled());
    dlg->List()->item(0)->setSelected(true);
    EXPECT_TRUE(dlg->AddButton()->isEnabled());
    dlg->AddButton()->click();
    EXPECT_EQ(dlg->List()->count(), 0);
    dlg->accept();
  });
  sheet.General()->AddButton()->click();
  ASSERT_EQ(sheet.General()->Users()->count(), 2);
  EXPECT_EQ(sheet.General()->Users()->item(1)->text(), QStringLiteral("carol"));
  EXPECT_EQ(Scalar("SELECT group_id FROM users WHERE user_id = 1"), "80");
  sheet.OkButton()->click();
  EXPECT_EQ(Scalar("SELECT group_id FROM users WHERE user_id = 1"), "90");
}

// Rename runs through its command id, and delete through the toolbar action, which goes to the
// group because the group pane is active. After the delete, alice is in 80 and the pane has one
// row left.
TEST_F(GroupsUiTest, TheGroupPaneRenamesAndDeletesTheSelectedGroup) {
  CSplitterFrame& frame = Frame();
  SelectGroup(QStringLiteral("Office"));
  ASSERT_EQ(model_->ActivePane(), Pane::Groups);
  OnModal([](QDialog* d) {
    auto* dlg = qobject_cast<CRenameGroupDlg*>(d);
    ASSERT_NE(dlg, nullptr);
    dlg->Edit()->setText(QStringLiteral("Front desk"));
    dlg->accept();
  });
  frame.RunCommand(kCmdGrpRename);
  EXPECT_EQ(Scalar("SELECT name FROM groups WHERE group_id = 90"), "Front desk");

  // The toolbar's Delete reaches the group while the group pane is active.
  SelectGroup(QStringLiteral("Front desk"));
  f_.prompter.Script({PromptAnswer::Yes});
  frame.CommandAction(kCmdBarDelete)->trigger();
  EXPECT_EQ(Scalar("SELECT count(*) FROM groups WHERE group_id = 90"), "0");
  EXPECT_EQ(Scalar("SELECT group_id FROM users WHERE user_id = 2"), "80");
  EXPECT_EQ(frame.Groups()->topLevelItemCount(), 1);
}

// User 1 is put in mode 2 before the dialog opens. The new credit defaults to unlimited and never
// expiring, and choosing cash enables only the cash field. After one new credit, Add is disabled,
// and Accept writes a single billing row with 25.
TEST_F(GroupsUiTest, AddCreditStartsUnlimitedAndNeverExpiringAndAllowsOneCredit) {
  ASSERT_TRUE(f_.database.Run("UPDATE users SET mode = 2 WHERE user_id = 1"));
  CAccountDlg dlg(*f_.ctx, AccountOwner::User, 1, nullptr);
  EXPECT_EQ(dlg.Field("timeBalance")->text(), QStringLiteral("N/A"));
  EXPECT_EQ(dlg.Field("moneyBalance")->text(), QStringLiteral("0.00"));
  EXPECT_EQ(dlg.List()->columnCount(), 10);
  OnModal([](QDialog* d) {
    auto* add = qobject_cast<CAddCreditDlg*>(d);
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->KindButton(CreditKind::ProviderUnlimited)->isChecked());
    EXPECT_TRUE(add->NeverButton()->isChecked());
    EXPECT_FALSE(add->CashEdit()->isEnabled());
    EXPECT_FALSE(add->Date()->isEnabled());
    add->KindButton(CreditKind::ProviderCash)->setChecked(true);
    EXPECT_TRUE(add->CashEdit()->isEnabled());
    EXPECT_FALSE(add->TrafficEdit()->isEnabled());
    add->CashEdit()->setValue(25);
    add->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  dlg.AddButton()->click();
  ASSERT_EQ(dlg.List()->topLevelItemCount(), 1);
  EXPECT_EQ(dlg.List()->topLevelItem(0)->text(6), QStringLiteral("Money"));
  EXPECT_EQ(dlg.List()->topLevelItem(0)->text(9), QStringLiteral("New"));
  EXPECT_FALSE(dlg.AddButton()->isEnabled());
  dlg.Model().Accept();
  EXPECT_EQ(Scalar("SELECT count(*) FROM billing WHERE object_id = 1 AND moneydata = 25"), "1");
}

// With QM_SHOT_DIR set, the sheet's pages and both account dialogs are saved as PNG files there,
// over credits of every kind, for a look at widths, alignment and long names.
TEST_F(GroupsUiTest, Screenshots) {
  // The test is skipped unless an output directory is given.
  const char* dir = std::getenv("QM_SHOT_DIR");
  if (!dir) GTEST_SKIP() << "QM_SHOT_DIR not set";
  ASSERT_TRUE(f_.database.Run(
      "UPDATE groups SET name = 'Accounting and controlling, second floor, east wing', "
      "mode = 2, blocked = 1, blockreason = 3 WHERE group_id = 90;"
      "UPDATE users SET mode = 2, group_id = 90 WHERE user_id = 1;"
      "INSERT INTO billing (mode, object_id, date, data, usage, moneydata, moneyusage, unlimited, "
      "expiredday, closed) VALUES "
      "(2, 1, '2024-03-01 09:12:44', 0, 0, 1500, 312.75, 1, '', 0),"
      "(2, 1, '2024-03-05 14:02:10', 2048, 1934.5, 0, 0, 0, '2024.04.05', 0),"
      "(2, 1, '2024-03-09 08:00:00', 0, 3521.25, 0, 88.5, 1, '', 1);"
      "INSERT INTO billing (mode, group_id, date, data, usage, moneydata, moneyusage, unlimited, "
      "closed) VALUES (2, 90, '2024-03-02 10:00:00', 0, 0, 250, 20, 1, 0)"));
  const QString out = QString::fromLocal8Bit(dir);
  // Each widget is shown and given 50 ms to lay out and paint before it is grabbed.
  auto save = [&](QWidget* w, const QString& name) {
    w->show();
    QTest::qWait(50);
    EXPECT_TRUE(w->grab().save(out + QStringLiteral("/") + name));
  };
  {
    CGroupPropertiesSheet sheet(*f_.ctx, 90, nullptr);
    const char* names[] = {"group-general.png", "group-access.png", "group-limits.png"};
    for (int p = 0; p < 3; ++p) {
      sheet.Tabs()->setCurrentIndex(p);
      save(&sheet, QString::fromLatin1(names[p]));
    }
  }
  {
    CAccountDlg dlg(*f_.ctx, AccountOwner::User, 1, nullptr);
    dlg.Model().AddProviderCredit({CreditKind::ProviderUnlimited, 0, false, "2024.06.30"});
    // Moving the combo to index 1 and back leaves index 0 selected after a real change, so Qt
    // emits the change signal for index 0.
    dlg.PeriodCombo()->setCurrentIndex(1);
    dlg.PeriodCombo()->setCurrentIndex(0);
    save(&dlg, QStringLiteral("account-user.png"));
    CAddCreditDlg add(dlg.Model(), nullptr);
    save(&add, QStringLiteral("add-credit.png"));
  }
  {
    CAccountDlg dlg(*f_.ctx, AccountOwner::Group, 90, nullptr);
    save(&dlg, QStringLiteral("account-group.png"));
  }
  // User 1 is switched to mode 5 before a new account dialog is opened as the parent of the update
  // dialog.
  ASSERT_TRUE(f_.database.Run("UPDATE users SET mode = 5 WHERE user_id = 1"));
  CAccountDlg dlg(*f_.ctx, AccountOwner::User, 1, nullptr);
  CUpdateAccountDlg update(dlg.Model(), nullptr);
  save(&update, QStringLiteral("update-account.png"));
}

}  // namespace
}  // namespace qm::console::ui
