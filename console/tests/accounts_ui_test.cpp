// The Account dialogs and their credit dialogs on the offscreen platform: the start states by the
// owner's mode, and the money fields named after the currency in use. With QM_SHOT_DIR set,
// AccountShots saves every account window over a demonstration database (accounts-shots.sh).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "console_fixture.h"
#include "qm/console/group_properties.h"
#include "qm/console/ui/account_dlgs.h"
#include "qm/console/ui/group_sheet.h"
#include "qm/console/ui/limit_dlgs.h"
#include "qm/console/ui/user_sheet.h"
#include "qm/uikit/testing.h"

namespace qm::console::ui {
namespace {

using testing::ConsoleFixture;

// The callback is queued before the click, which runs a modal dialog's own event loop. When that
// loop starts, QTRY_VERIFY waits for the dialog to become the active modal widget before handing
// it over.
void OnModal(std::function<void(QDialog*)> fn) {
  QTimer::singleShot(0, [fn] {
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    fn(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
  });
}

// Returns the text of the label that the parent's QFormLayout pairs with the field, or an empty
// string if the field is not in a form layout or its label is not a QLabel.
QString LabelOf(QWidget* field) {
  auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout());
  if (!form) return {};
  auto* label = qobject_cast<QLabel*>(form->labelForField(field));
  return label ? label->text() : QString();
}

class AccountsUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::testing::App("console_groups_ui_tests");
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    f_.clock.SetLocal(2024, 3, 15);
    // Dave's one cash credit of 40 with 10 used gives a balance of 30 in base units. Group 91 has
    // a price of its own, 0.02 per Mb.
    ASSERT_TRUE(f_.database.Run(
        "INSERT INTO groups (group_id, name, mode, traflim, trafperiod, own_price, trafprice) "
        "VALUES (90, 'Office', 1, 100, 2, 0, 0), (91, 'Shop', 2, 0, 0, 1, 0.02);"
        "INSERT INTO users (user_id, username, ip_addr, group_id, monitored, mode) VALUES "
        "(1, 'alice', '10.0.0.1', 90, 1, 1), (2, 'bob', '10.0.0.2', 90, 1, 4),"
        "(3, 'carol', '10.0.0.3', 90, 1, 5), (4, 'dave', '10.0.0.4', 91, 1, 2);"
        "INSERT INTO billing (mode, object_id, date, moneydata, moneyusage, unlimited) VALUES "
        "(2, 4, '2024-03-01 10:00:00', 40, 10, 1)"));
    f_.Start();
  }
  // This puts a second currency in use at 2.5 to one. Money is shown multiplied by the rate and
  // stored divided by it.
  void EuroInUse() {
    f_.settings->SetText("", "curuse", "2");
    f_.settings->SetText("", "currencyname", "Euro");
    f_.settings->SetText("", "currencysymbol", "EUR");
    f_.settings->SetText("", "currencyrate", "2.5");
  }

  ConsoleFixture f_;
};

TEST_F(AccountsUiTest, UpdateAnAccountOffersTheKindsOfTheOwnersMode) {
  struct Case {
    AccountOwner owner;
    int id;
    bool traffic_enabled, time_enabled, traffic_checked, time_shown;
  };
  const Case cases[] = {
      {AccountOwner::User, 1, true, false, true, true},
      {AccountOwner::User, 2, false, true, false, true},
      {AccountOwner::User, 3, true, true, true, true},
      {AccountOwner::Group, 90, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    AccountModel model(*f_.ctx, c.owner, c.id);
    CUpdateAccountDlg dlg(model, nullptr);
    dlg.show();
    // Exactly one edit is enabled, the one whose kind is checked. Bob's time-only mode leaves time
    // checked. A group's dialog hides the time button.
    EXPECT_EQ(dlg.TrafficEdit()->isEnabled(), c.traffic_checked);
    EXPECT_EQ(dlg.TimeEdit()->isEnabled(), !c.traffic_checked);
    EXPECT_EQ(dlg.TrafficButton()->isEnabled(), c.traffic_enabled);
    EXPECT_EQ(dlg.TimeButton()->isEnabled(), c.time_enabled);
    EXPECT_EQ(dlg.TrafficButton()->isChecked(), c.traffic_checked);
    EXPECT_EQ(dlg.TimeButton()->isVisible(), c.time_shown);
    EXPECT_EQ(dlg.TrafficEdit()->value(), 0.1);
    EXPECT_EQ(dlg.TimeEdit()->value(), 0.1);
    // The amount of the checked kind is the credit.
    (c.traffic_checked ? dlg.TrafficEdit() : dlg.TimeEdit())->setValue(2.5);
    // Ok takes the amount of the checked kind as the credit added to the model.
    dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_TRUE(model.Added());
    EXPECT_EQ(model.Added()->kind, c.traffic_checked ? CreditKind::Traffic : CreditKind::Time);
    EXPECT_EQ(model.Added()->amount, 2.5);
  }
}

TEST_F(AccountsUiTest, AddCreditPickerStartsAtTheConsolesToday) {
  AccountModel model(*f_.ctx, AccountOwner::User, 4);
  CAddCreditDlg dlg(model, nullptr);
  // The picker starts at the fixture clock's day, not the machine's.
  EXPECT_EQ(dlg.Date()->date(), QDate(2024, 3, 15));
  dlg.ExpiresButton()->setChecked(true);
  dlg.KindButton(CreditKind::ProviderTraffic)->setChecked(true);
  dlg.TrafficEdit()->setValue(500);
  dlg.Date()->setDate(QDate(2024, 4, 30));
  dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  ASSERT_TRUE(model.Added());
  // The chosen date is stored as yyyy.MM.dd. Checking the expiry button clears never_expires.
  EXPECT_EQ(model.Added()->expiry, "2024.04.30");
  EXPECT_FALSE(model.Added()->never_expires);
}

TEST_F(AccountsUiTest, MoneyFieldsNameTheCurrencyInUse) {
  struct Case {
    bool euro;
    const char* caption;
    const char* balance;
    const char* unit;
    const char* price;
    const char* per_mb;
  };
  const Case cases[] = {
      {false, "Money balance, units", "30.00", "units", "0.02", "units per Mb"},
      {true, "Money balance, Euro", "75.00", "Euro", "0.05", "Euro per Mb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    // The price is reset before each case because the previous case's Ok wrote a new one.
    ASSERT_TRUE(f_.database.Run("UPDATE groups SET trafprice = 0.02 WHERE group_id = 91"));
    if (c.euro) EuroInUse();
    CAccountDlg dlg(*f_.ctx, AccountOwner::User, 4, nullptr);
    // In Euro at 2.5, the balance of 30 shows as 75.00, the credit of 40 as 100.00, and the price
    // of 0.02 as 0.05.
    EXPECT_EQ(LabelOf(dlg.Field("moneyBalance")), QString::fromLatin1(c.caption));
    EXPECT_EQ(dlg.Field("moneyBalance")->text(), QString::fromLatin1(c.balance));
    EXPECT_EQ(dlg.List()->topLevelItem(0)->text(3),
              c.euro ? QStringLiteral("100.00") : QStringLiteral("40.00"));
    CAddCreditDlg add(dlg.Model(), nullptr);
    EXPECT_EQ(add.findChild<QLabel*>(QStringLiteral("cashUnit"))->text(),
              QString::fromLatin1(c.unit));

    CGroupPropertiesSheet sheet(*f_.ctx, 91, nullptr);
    sheet.Tabs()->setCurrentIndex(2);
    CRatesBox* rates = sheet.Limits()->Rates();
    EXPECT_EQ(rates->PriceField()->text(), QString::fromLatin1(c.price));
    EXPECT_EQ(rates->UnitLabel()->text(), QString::fromLatin1(c.per_mb));
    // "Change" opens the Rate dialog on the shown figure and unit; 0.1 typed is 0.1 shown.
    OnModal([&](QDialog* d) {
      auto* rate = qobject_cast<CRateDlg*>(d);
      ASSERT_NE(rate, nullptr);
      EXPECT_EQ(rate->Edit()->text(), QString::fromLatin1(c.price));
      EXPECT_EQ(rate->findChild<QLabel*>(QStringLiteral("unitLabel"))->text(),
                QString::fromLatin1(c.per_mb));
      rate->Edit()->setText(QStringLiteral("0.1"));
      rate->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    rates->ChangeButton()->click();
    EXPECT_EQ(rates->PriceField()->text(), QStringLiteral("0.10"));
    sheet.OkButton()->click();
    f_.session.Execute("SELECT trafprice FROM groups WHERE group_id = 91", db::FetchFirst);
    // The 0.1 typed is stored divided by the rate: 0.1 in base units, 0.04 in Euro.
    EXPECT_DOUBLE_EQ(f_.session.ColumnDouble(1), c.euro ? 0.04 : 0.1);
  }
}

TEST_F(AccountsUiTest, StatementColumnsKeepTheirWidthsAndGrowForWideFigures) {
  ASSERT_TRUE(f_.database.Run(
      "INSERT INTO billing (mode, object_id, date, moneydata, moneyusage, unlimited) VALUES "
      "(2, 4, '2024-03-02 10:00:00', 98765432.5, 12345678.25, 1)"));
  CAccountDlg dlg(*f_.ctx, AccountOwner::User, 4, nullptr);
  dlg.show();
  const auto columns = dlg.Model().Columns();
  ASSERT_EQ(dlg.List()->columnCount(), static_cast<int>(columns.size()));
  const QFontMetrics metrics(dlg.List()->font());
  // Row 1 is the bill inserted here, dated after the seeded one.
  QTreeWidgetItem* wide = dlg.List()->topLevelItem(1);
  for (int c = 0; c < dlg.List()->columnCount(); ++c) {
    SCOPED_TRACE(c);
    // Each column is at least its declared width and wider than its widest text. The columns
    // flagged as figures, and only those, are right-aligned.
    EXPECT_GE(dlg.List()->columnWidth(c), columns[static_cast<size_t>(c)].width);
    EXPECT_GT(dlg.List()->columnWidth(c), metrics.horizontalAdvance(wide->text(c)));
    EXPECT_EQ((wide->textAlignment(c) & Qt::AlignRight) != 0,
              columns[static_cast<size_t>(c)].figures);
  }
  EXPECT_EQ(wide->text(3), QStringLiteral("98765432.50"));
}

// Every account window over the database of accounts-demo-db.py and the settings of
// accounts-shots.sh, saved as PNG files in QM_SHOT_DIR.
TEST(AccountShots, EveryWindow) {
  const char* out = std::getenv("QM_SHOT_DIR");
  const char* db = std::getenv("QM_SHOT_DB");
  // The test is skipped unless both the output folder and the database file are given.
  if (!out || !db) GTEST_SKIP() << "set QM_SHOT_DIR and QM_SHOT_DB to save the pictures";
  uikit::testing::App("console_groups_ui_tests");
  ConsoleFixture f;
  f.clock.SetLocal(2024, 3, 15, 14, 32, 5);
  // The optional settings file replaces the fixture's settings and is reloaded before the DSN is
  // pointed at the given SQLite file. LoadConsoleSettings then reopens the context on that
  // database.
  if (const char* reg = std::getenv("QM_SHOT_SETTINGS")) {
    std::filesystem::copy_file(reg, f.settings->Path(),
                               std::filesystem::copy_options::overwrite_existing);
    f.settings->Load();
  }
  f.settings->SetText("", "bill dsn", std::string("Driver=SQLite3;Database=") + db);
  f.ctx->LoadConsoleSettings(DbAccount{"", ""});
  // Each window is shown and raised, and the test waits 150 ms for it to paint before grabbing it
  // into name.png.
  auto save = [&](QWidget* w, const char* name) {
    w->show();
    w->activateWindow();
    w->raise();
    QTest::qWait(150);
    EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/") +
                               QString::fromLatin1(name) + QStringLiteral(".png")));
  };

  for (int group : {90, 91}) {
    CGroupPropertiesSheet sheet(*f.ctx, group, nullptr);
    const char* names[2][3] = {
        {"group-corporate-1-general", "group-corporate-2-access", "group-corporate-3-limits"},
        {"group-provider-1-general", "group-provider-2-access", "group-provider-3-limits"}};
    for (int p = 0; p < 3; ++p) {
      sheet.Tabs()->setCurrentIndex(p);
      // The row of names is chosen by group - 90, so this loop holds only for groups 90 and 91.
      save(&sheet, names[group - 90][p]);
    }
    if (group == 91) {
      // The Rate dialog opens on the figure the Rates box currently shows.
      CRateDlg rate(f.ctx->Prompts(), sheet.Limits()->Rates()->PriceField()->text().toDouble(),
                    nullptr, "Euro per Mb");
      save(&rate, "rate");
    }
  }

  // The user's own price shares the Rates box.
  for (int user : {3, 4}) {
    CUserPropertiesSheet sheet(*f.ctx, user, nullptr);
    sheet.Tabs()->setCurrentIndex(2);
    save(&sheet, user == 4 ? "user-provider-limits" : "user-corporate-limits");
  }

  struct Shot {
    AccountOwner owner;
    int id;
    const char* name;
  };
  const Shot shots[] = {
      {AccountOwner::User, 1, "account-user-traffic"},
      {AccountOwner::User, 2, "account-user-time"},
      {AccountOwner::User, 3, "account-user-traffic-time"},
      {AccountOwner::User, 4, "account-user-provider"},
      {AccountOwner::User, 5, "account-user-provider-empty"},
      {AccountOwner::Group, 90, "account-group-corporate"},
      {AccountOwner::Group, 91, "account-group-provider"},
  };
  for (const Shot& s : shots) {
    CAccountDlg dlg(*f.ctx, s.owner, s.id, nullptr);
    save(&dlg, s.name);
  }

  {
    // A new credit of each provider kind, and one to close.
    CAccountDlg dlg(*f.ctx, AccountOwner::User, 4, nullptr);
    {
      CAddCreditDlg add(dlg.Model(), nullptr);
      add.KindButton(CreditKind::ProviderCash)->setChecked(true);
      add.CashEdit()->setValue(2500);
      add.ExpiresButton()->setChecked(true);
      save(&add, "add-credit");
    }
    // The credit and the closing stay pending, since the dialog is never accepted; the shot shows
    // them as listed before any write.
    dlg.Model().AddProviderCredit({CreditKind::ProviderCash, 2500, false, "2024.06.30"});
    dlg.Model().CloseCredit(1);
    dlg.PeriodCombo()->setCurrentIndex(3);
    save(&dlg, "account-user-provider-new");
  }
  for (const Shot& s : {Shot{AccountOwner::User, 3, "update-account-user"},
                        Shot{AccountOwner::User, 2, "update-account-time"},
                        Shot{AccountOwner::Group, 90, "update-account-group"}}) {
    AccountModel model(*f.ctx, s.owner, s.id);
    CUpdateAccountDlg dlg(model, nullptr);
    save(&dlg, s.name);
  }
  {
    CAccountDlg dlg(*f.ctx, AccountOwner::User, 3, nullptr);
    dlg.Model().AddCorporateCredit(true, 12.5);
    dlg.ActiveBox()->setChecked(true);
    save(&dlg, "account-user-traffic-time-new");
  }
  // The same provider account in the base units.
  f.settings->SetText("", "curuse", "1");
  CAccountDlg base(*f.ctx, AccountOwner::User, 4, nullptr);
  save(&base, "account-user-provider-base");
}

}  // namespace
}  // namespace qm::console::ui
