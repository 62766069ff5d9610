// Money in the second currency: which setting puts it in use, how the account dialogs and the
// price fields show it, and what reaches the database (always base units, with the rate the
// amount was typed at), on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "console_fixture.h"
#include "qm/console/account.h"
#include "qm/console/group_properties.h"
#include "qm/console/options.h"
#include "qm/console/user_properties.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;

// The four currency values as the Options store them; nullptr leaves a value out.
struct CurrencySettings {
  // Per the cases below, only "2" puts the second currency in use; "0" and "1" both leave amounts
  // in base units whatever the other three values hold.
  const char* curuse;
  const char* rate;
  const char* name;
  const char* symbol;
};

// Writes each present value and deletes each absent one under the root key, so a case never
// inherits a value left by the case before it.
void Store(SettingsStore& s, const CurrencySettings& c) {
  const std::array<std::pair<const char*, const char*>, 4> values = {
      {{"curuse", c.curuse},
       {"currencyrate", c.rate},
       {"currencyname", c.name},
       {"currencysymbol", c.symbol}}};
  for (const auto& [name, value] : values) {
    if (value)
      s.SetText("", name, value);
    else
      s.Delete("", name);
  }
}

TEST(MoneyUnitTest, OnlyACurrencyInUseWithAPositiveRateConverts) {
  struct Case {
    const char* what;
    CurrencySettings settings;
    bool second;
    double rate;
    const char* name;
  };
  // Every case that does not convert expects rate 1 and the name "units"; an empty name falls back
  // to the symbol, and with neither name nor symbol stored the name is "currency".
  const Case cases[] = {
      {"nothing stored", {nullptr, nullptr, nullptr, nullptr}, false, 1, "units"},
      {"defined, base units in use", {"1", "0.9215", "Euro", "EUR"}, false, 1, "units"},
      {"no second currency, old values left", {"0", "0.9215", "Euro", "EUR"}, false, 1, "units"},
      {"in use", {"2", "0.9215", "Euro", "EUR"}, true, 0.9215, "Euro"},
      {"in use, no name", {"2", "2.5", "", "USD"}, true, 2.5, "USD"},
      {"in use, neither name nor symbol", {"2", "2.5", nullptr, nullptr}, true, 2.5, "currency"},
      {"leading number of the text", {"2", " 2.5 per unit", "Euro", "EUR"}, true, 2.5, "Euro"},
      {"rate of nothing", {"2", "0", "Euro", "EUR"}, false, 1, "units"},
      {"negative rate", {"2", "-2", "Euro", "EUR"}, false, 1, "units"},
      {"rate missing", {"2", nullptr, "Euro", "EUR"}, false, 1, "units"},
      {"rate unreadable", {"2", "abc", "Euro", "EUR"}, false, 1, "units"},
  };
  // One fixture serves all cases; Store rewrites or deletes all four values each time, so each
  // case's result depends on its own settings only.
  ConsoleFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store(*f.settings, c.settings);
    const MoneyUnit unit = MoneyUnit::FromSettings(*f.settings);
    EXPECT_EQ(unit.Second(), c.second);
    EXPECT_EQ(unit.Rate(), c.rate);
    EXPECT_EQ(unit.Name(), c.name);
    // PerMb appends " per Mb" to whatever Name gave, so "Euro" becomes "Euro per Mb" and the
    // fallback becomes "units per Mb".
    EXPECT_EQ(unit.PerMb(), std::string(c.name) + " per Mb");
    // The rate a new credit records is the one its amount was converted with.
    EXPECT_EQ(CurrencyRate(*f.settings), c.rate);
  }
}

TEST(MoneyUnitTest, AmountsAreShownWithTwoDecimalsOfTheExactProduct) {
  ConsoleFixture f;
  Store(*f.settings, {"2", "0.9215", "Euro", "EUR"});
  const MoneyUnit euro = MoneyUnit::FromSettings(*f.settings);
  struct Case {
    double base;
    const char* shown;
  };
  // Format multiplies the base amount by the rate and rounds the product to two decimals: 17.5 ×
  // 0.9215 = 16.12625 gives 16.13, and 0.015 × 0.9215 = 0.0138 gives 0.01.
  const Case cases[] = {
      {17.5, "16.13"},   // 16.12625
      {30, "27.64"},     // 27.645 is 27.6449999... as a double
      {0.015, "0.01"},   // a price per Mb
      {-0.001, "0.00"},  // no "-0.00"
      {-10, "-9.21"},   {0, "0.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(euro.Format(c.base), c.shown) << c.base;
  // Stored turns a shown amount into base units and Shown turns it back; the round trip of 10 is
  // checked within 1e-12 because dividing and multiplying by 0.9215 need not give 10 exactly.
  EXPECT_NEAR(euro.Shown(euro.Stored(10)), 10, 1e-12);
  // With a default-constructed unit the same 27.64 appears, so the result comes from the double's
  // value of 27.645 and not from the multiplication by a rate.
  EXPECT_EQ(MoneyUnit().Format(27.645), "27.64");
  EXPECT_EQ(FixedText(2.25, 1), "2.2");  // round half to even on an exact double
}

TEST(MoneyUnitTest, TheRateDialogGivesBackTheExactPriceWhenItsFigureIsConfirmed) {
  ScriptedPrompter p;
  // The model keeps the exact price 0.015 and only shows it to two decimals.
  RateModel rate(p, 0.015);
  EXPECT_EQ(rate.Text(), "0.01");
  // Text that, once trimmed, matches the shown "0.01" gives back the kept 0.015; any other
  // spelling, even "0.010" for the same value, is parsed as a new figure.
  EXPECT_EQ(rate.Accept(" 0.01 "), 0.015);
  EXPECT_EQ(rate.Accept("0.010"), 0.01);  // typed anew
  EXPECT_TRUE(p.shown.empty());

  ConsoleFixture f;
  Store(*f.settings, {"2", "0.9215", "Euro", "EUR"});
  PriceSetting price;
  price.SetUnit(MoneyUnit::FromSettings(*f.settings));
  // A base price of 0.015 at rate 0.9215 is 0.0138225 Euro, shown as 0.01.
  price.Load(true, 0.015);
  EXPECT_EQ(price.PriceText(), "0.01");
  // OK on the figure as shown keeps 0.015 base units, not 0.01 Euro.
  price.SetShownPrice(RateModel(p, price.ShownPrice()).Accept("0.01").value());
  EXPECT_EQ(price.Price(), 0.015);
  // A new shown price is converted back: 0.05 Euro becomes 0.05 / 0.9215 ≈ 0.05426 base units,
  // which shows as 0.05 again.
  price.SetShownPrice(0.05);
  EXPECT_NEAR(price.Price(), 0.05 / 0.9215, 1e-15);
  EXPECT_EQ(price.PriceText(), "0.05");
}

TEST(MoneyUnitTest, TheOptionsRefuseARateOfNothing) {
  ScriptedPrompter p;
  struct Case {
    const char* rate;
    bool accepted;
  };
  const Case cases[] = {{"0.9215", true}, {"1", true}, {"0", false}, {"0.0", false},
                        {"-1.5", false},  {"", false}, {"x", false}};
  for (const Case& c : cases) {
    CurrencyDialog d;
    d.symbol = "eur";
    d.title = "Euro";
    d.rate = c.rate;
    EXPECT_EQ(d.Ok(p).has_value(), c.accepted) << c.rate;
  }
  // Five of the seven rates are refused and each refusal shows one message; the last refusal, for
  // "x", asks for a number.
  EXPECT_EQ(p.shown.size(), 5u);
  EXPECT_EQ(p.shown.back().text, kMsgEnterNumber);
}

// bob (user 2) has a money credit of 30 with 12.5 used, a traffic credit of 200 Mb with 50 used
// and an unlimited credit with 3 money and 7 Mb used; group 91 has a money credit of 15 with 5
// used; alice (user 1) has 50 Mb with 20 used and 40 Mb counted against a limit of 100. All seeded
// bill ids are at most 10, so the rows a test adds are found by bill_id > 10.
constexpr const char* kSeed =
    "INSERT INTO groups (group_id, name, mode, blocked, blockreason, own_price, trafprice) VALUES "
    "(91, 'Shop', 2, 1, 2, 1, 0.015);"
    "INSERT INTO users (user_id, username, ip_addr, group_id, monitored, blocked, blockreason, "
    "mode, traflim, trafperiod, own_price, trafprice) VALUES "
    "(1, 'alice', '10.0.0.1', 80, 1, 0, 0, 1, 100, 2, 0, 0),"
    "(2, 'bob', '10.0.0.2', 91, 1, 1, 2, 2, 0, 0, 1, 0.02);"
    "INSERT INTO traffic_use (traf_id, user_id, group_id, period, current_time, data) VALUES "
    "(8, 1, 0, 2, '2024-03-01', 40);"
    "INSERT INTO billing (bill_id, mode, object_id, group_id, date, data, usage, moneydata, "
    "moneyusage, unlimited, expiredday, closed) VALUES "
    "(1, 1, 1, 0, '2024-03-02 08:00:00', 50, 20, 0, 0, 1, '', 0),"
    "(4, 2, 2, 0, '2024-03-12 10:00:00', 0, 0, 30, 12.5, 1, '', 0),"
    "(5, 2, 2, 0, '2024-03-13 10:00:00', 200, 50, 0, 0, 0, '2024.04.01', 0),"
    "(6, 2, 2, 0, '2024-03-14 10:00:00', 0, 7, 0, 3, 1, '', 0),"
    "(10, 2, 0, 91, '2024-03-14 10:00:00', 0, 0, 15, 5, 1, '', 0)";

class SecondCurrencyTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    f_.clock.SetLocal(2024, 3, 15);
    ASSERT_TRUE(f_.database.Run(kSeed));
    // Inserting explicit ids does not move a PostgreSQL serial sequence, so it is set to 100 to
    // keep new billing rows from taking the seeded ids 1 to 10.
    if (GetParam() != Backend::SQLite) {
      ASSERT_TRUE(
          f_.database.Run("SELECT setval(pg_get_serial_sequence('billing', 'bill_id'), 100)"));
    }
    // A second session reads back what the models committed, through the same connection string as
    // the fixture's database.
    observer_.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(observer_.Connect(f_.database.ConnectionString(), "", ""));
    f_.Start();
  }
  // Runs the query, moves to the first row and returns column 1 as a double; every query passed
  // here selects one value.
  double Number(const std::string& sql) {
    observer_.Execute(sql, db::FetchFirst);
    return observer_.ColumnDouble(1);
  }
  std::vector<std::string> Cells(const AccountModel& m, size_t row) {
    const auto& c = m.Rows().at(row).cells;
    return {c.at(3), c.at(4), c.at(5)};  // Credit, Used, Balance
  }

  ConsoleFixture f_{GetParam()};
  db::DbSession observer_;
};

INSTANTIATE_TEST_SUITE_P(Db, SecondCurrencyTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

TEST_P(SecondCurrencyTest, TheAccountShowsAndTakesMoneyInTheCurrencyInUse) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* what;
    CurrencySettings settings;
    const char* caption;
    const char* money;       // bob's money balance
    Strings cash_row;        // bob's money credit: 30 base, 12.5 used
    const char* unlim_used;  // 3 base units spent on an unlimited credit
    Strings group_row;       // Shop's money credit: 15 base, 5 used
    double rate;             // what a cash credit of 10 is stored with
  };
  // Each money figure is the base figure times the rate, rounded to two decimals: 30 × 0.9215 =
  // 27.645 shows 27.64, 17.5 × 2.5 = 43.75; a rate of 0 falls back to base units as in the unit
  // test.
  const Case cases[] = {
      {"base units",
       {"1", "0.9215", "Euro", "EUR"},
       "Money balance, units",
       "17.50",
       {"30.00", "12.50", "17.50"},
       "3.00",
       {"15.00", "5.00", "10.00"},
       1},
      {"euro",
       {"2", "0.9215", "Euro", "EUR"},
       "Money balance, Euro",
       "16.13",
       {"27.64", "11.52", "16.13"},
       "2.76",
       {"13.82", "4.61", "9.21"},
       0.9215},
      {"dollar by its symbol",
       {"2", "2.5", "", "USD"},
       "Money balance, USD",
       "43.75",
       {"75.00", "31.25", "43.75"},
       "7.50",
       {"37.50", "12.50", "25.00"},
       2.5},
      {"rate of nothing",
       {"2", "0", "Euro", "EUR"},
       "Money balance, units",
       "17.50",
       {"30.00", "12.50", "17.50"},
       "3.00",
       {"15.00", "5.00", "10.00"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store(*f_.settings, c.settings);
    // Removes the rows the previous case added, so each case sees only the seeded credits and its
    // own new row is the only one with bill_id > 10.
    ASSERT_TRUE(f_.database.Run("DELETE FROM billing WHERE bill_id > 10"));

    AccountModel bob(*f_.ctx, AccountOwner::User, 2);
    EXPECT_EQ(bob.MoneyBalanceCaption(), c.caption);
    EXPECT_EQ(bob.MoneyBalance(), c.money);
    // Traffic stays in Mb whatever the currency.
    EXPECT_EQ(bob.TrafficBalance(), "150.00");
    ASSERT_EQ(bob.Rows().size(), 3u);
    EXPECT_EQ(Cells(bob, 0), c.cash_row);
    EXPECT_EQ(Cells(bob, 1), (Strings{"200.00", "50.00", "150.00"}));
    EXPECT_EQ(Cells(bob, 2), (Strings{"Unlim", c.unlim_used, "-"}));
    EXPECT_EQ(bob.Rows()[2].cells.at(7), "7.00");  // "Used, Mb"

    // 10 typed: shown as typed, stored in base units with the rate it was typed at.
    ASSERT_TRUE(bob.AddProviderCredit({CreditKind::ProviderCash, 10, true, ""}));
    // The row just added shows the typed 10 with one decimal and its used amount as "0", unlike
    // the two decimals of the stored rows.
    EXPECT_EQ(Cells(bob, 3), (Strings{"10.0", "0", "10.0"}));
    bob.Accept();
    // The amount is divided by the rate before it is stored: 10 Euro at 0.9215 is about 10.8519
    // base units, 10 at 2.5 is 4, and at rate 1 it stays 10.
    EXPECT_NEAR(Number("SELECT moneydata FROM billing WHERE bill_id > 10"), 10 / c.rate, 1e-9);
    EXPECT_DOUBLE_EQ(Number("SELECT currencydata FROM billing WHERE bill_id > 10"), c.rate);

    AccountModel shop(*f_.ctx, AccountOwner::Group, 91);
    // The group's only money row gives its balance, 15 − 5 = 10 base units, converted like bob's.
    EXPECT_EQ(shop.MoneyBalance(), c.group_row[2]);
    EXPECT_EQ(Cells(shop, 0), c.group_row);
    // Provider traffic records the rate too; its amount is Mb.
    ASSERT_TRUE(shop.AddProviderCredit({CreditKind::ProviderTraffic, 10, true, ""}));
    shop.Accept();
    // The 10 Mb are stored as typed; only the money amount of a cash credit is divided by the
    // rate.
    EXPECT_EQ(Number("SELECT data FROM billing WHERE group_id = 91 AND bill_id > 10"), 10);
    EXPECT_DOUBLE_EQ(
        Number("SELECT currencydata FROM billing WHERE group_id = 91 AND bill_id > 10"), c.rate);
  }
}

TEST_P(SecondCurrencyTest, CorporateAccountsHaveNoMoneyToConvert) {
  Store(*f_.settings, {"2", "2.5", "Euro", "EUR"});
  AccountModel alice(*f_.ctx, AccountOwner::User, 1);
  // alice's corporate profile shows "N/A" for money even while a currency with rate 2.5 is in use.
  EXPECT_EQ(alice.MoneyBalance(), "N/A");
  EXPECT_EQ(alice.TrafficBalance(), "30.00");
  // The limit of 100 Mb minus the 40 Mb counted in traffic_use leaves 60; the traffic balance
  // above is 50 − 20 = 30.
  EXPECT_EQ(alice.TrafficLimitBalance(), "60.00");
  EXPECT_EQ(Cells(alice, 0), (std::vector<std::string>{"50.00", "20.00", "30.00"}));
  ASSERT_TRUE(alice.AddCorporateCredit(false, 5));
  alice.Accept();
  EXPECT_EQ(Number("SELECT data FROM billing WHERE bill_id > 10"), 5);
  // Only provider credits carry a rate.
  EXPECT_EQ(Number("SELECT count(*) FROM billing WHERE bill_id > 10 AND currencydata > 0"), 0);
}

TEST_P(SecondCurrencyTest, PricesAreShownAndTypedInTheCurrencyInUseAndStoredInBaseUnits) {
  Store(*f_.settings, {"2", "2.5", "Euro", "EUR"});
  {
    GroupPropertiesModel shop(*f_.ctx, 91);
    shop.ShowPage(GroupPage::Limits);
    EXPECT_EQ(shop.Rates().Unit().PerMb(), "Euro per Mb");
    // 0.015 × 2.5 = 0.0375, shown to two decimals.
    EXPECT_EQ(shop.PriceText(), "0.04");  // 0.015 base units
    shop.Accept();                        // unchanged: the stored price stays exact
  }
  // Accepting without an edit keeps 0.015 exactly instead of storing 0.04 / 2.5 = 0.016.
  EXPECT_EQ(Number("SELECT trafprice FROM groups WHERE group_id = 91"), 0.015);
  {
    GroupPropertiesModel shop(*f_.ctx, 91);
    shop.ShowPage(GroupPage::Limits);
    shop.Rates().SetShownPrice(0.1);
    EXPECT_EQ(shop.PriceText(), "0.10");
    shop.Accept();
  }
  // The shown 0.1 Euro is stored as 0.1 / 2.5 = 0.04 base units.
  EXPECT_DOUBLE_EQ(Number("SELECT trafprice FROM groups WHERE group_id = 91"), 0.04);

  {
    UserPropertiesModel bob(*f_.ctx, 2);
    bob.ShowPage(SheetPage::Limits);
    // 0.02 × 2.5 = 0.05.
    EXPECT_EQ(bob.PriceText(), "0.05");  // 0.02 base units
    bob.Rates().SetShownPrice(0.25);
    ASSERT_TRUE(bob.Accept());
  }
  // The shown 0.25 Euro is stored as 0.25 / 2.5 = 0.1 base units.
  EXPECT_DOUBLE_EQ(Number("SELECT trafprice FROM users WHERE user_id = 2"), 0.1);
}

}  // namespace
}  // namespace qm::console
