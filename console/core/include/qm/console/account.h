// The "Account" dialog of a user or a group without widgets: balances, the statement of credits
// (`billing` rows) and at most one new credit and one credit to close per opening, written only
// at OK; the credit dialogs' checks ("Update an account", "Add credit").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/clock.h"
#include "qm/console/context.h"
#include "qm/console/money.h"
#include "qm/db/session.h"

namespace qm::console {

enum class AccountOwner { User, Group };

enum class CreditKind { Traffic, Time, ProviderTraffic, ProviderCash, ProviderUnlimited };

struct NewCredit {
  CreditKind kind = CreditKind::Traffic;
  // Mb or hours; cash as typed, in the currency the dialog shows.
  double amount = 0;
  bool never_expires = true;
  std::string expiry;  // "%Y.%m.%d" when it expires
};

struct StatementColumn {
  std::string_view caption;
  int width;
  bool figures = false;  // amounts, lined up on the right
};

struct StatementRow {
  int bill_id = 0;  // 0 for the credit added in this opening
  std::vector<std::string> cells;
};

// Statement periods of the combo "Show records for period:".
enum class StatementPeriod : int { All = 0, Today = 1, LastWeek = 2, LastMonth = 3 };

// First day of a statement period. Early in a month "Last week" reaches into the month before,
// kept to that month's real days.
db::DbDate StatementStart(StatementPeriod period, db::DbDate today);

// The rate a new credit records in `currencydata`: "currencyrate" when "curuse" is 2 (and the rate
// is usable), else 1.
double CurrencyRate(SettingsStore& settings);

class AccountModel {
 public:
  static constexpr std::string_view kCaption = "Account";
  static constexpr std::string_view kNA = "N/A";
  static constexpr std::string_view kMsgSelectCredit = "Please select credit to close";
  static constexpr std::string_view kMsgPositive = "Please enter positive figure for the parameter";
  static constexpr std::string_view kMsgCaption = "Quellmark";

  AccountModel(AppContext& ctx, AccountOwner owner, int id);

  AccountOwner Owner() const { return owner_; }
  int Mode() const { return mode_; }
  const std::string& Header() const { return header_; }
  std::string_view TypeText() const;

  // The currency money is shown and typed in (the base units unless a second one is in use).
  const MoneyUnit& Money() const { return money_; }
  // "Money balance, units", or the second currency's name instead of "units".
  std::string MoneyBalanceCaption() const { return "Money balance, " + money_.Name(); }

  // Balances as shown ("%.2f", or "N/A" where the mode has none); money in Money().
  const std::string& TrafficBalance() const { return traffic_balance_; }
  const std::string& TimeBalance() const { return time_balance_; }
  const std::string& MoneyBalance() const { return money_balance_; }
  const std::string& TrafficLimit() const { return traffic_limit_; }
  const std::string& TrafficLimitBalance() const { return traffic_limit_balance_; }
  const std::string& TimeLimit() const { return time_limit_; }
  const std::string& TimeLimitBalance() const { return time_limit_balance_; }

  // The statement.
  std::vector<StatementColumn> Columns() const;
  const std::vector<StatementRow>& Rows() const { return rows_; }
  StatementPeriod Period() const { return period_; }
  bool OnlyActive() const { return only_active_; }
  void SetPeriod(StatementPeriod period);
  void SetOnlyActive(bool on);

  // "Add credit...": which dialog ("Update an account" for corporate modes, "Add credit" for
  // Provider) and whether a credit may still be added in this opening.
  bool AddEnabled() const { return !added_ && mode_ != 0; }
  bool ProviderDialog() const { return mode_ == 2; }
  // "Update an account" of a user: the choices the radios allow.
  bool TrafficChoiceEnabled() const { return mode_ == 1 || mode_ == 5; }
  bool TimeChoiceEnabled() const { return mode_ == 4 || mode_ == 5; }
  // The console's today: where the expiry picker of "Add credit" starts.
  LocalTime Today() const { return ctx_.Time().Local(); }
  // "Update an account" OK (corporate modes): false after the refusal.
  bool AddCorporateCredit(bool time, double amount);
  // "Add credit" OK (Provider).
  bool AddProviderCredit(const NewCredit& credit);
  const std::optional<NewCredit>& Added() const { return added_; }

  // "Close credit": false after "Please select credit to close" (or when one is already chosen).
  bool CloseEnabled() const { return !closing_; }
  bool CloseCredit(std::optional<size_t> row);
  std::optional<int> Closing() const { return closing_; }

  // OK: the owner's write sequence.
  void Accept();

  uint64_t Revision() const { return rev_; }

 private:
  void LoadUser();
  void LoadGroup();
  void BuildRows();
  StatementRow NewRow(size_t number) const;
  void StampAddition();
  void WriteUser();
  void WriteGroup();

  AppContext& ctx_;
  AccountOwner owner_;
  int id_;
  MoneyUnit money_;
  int mode_ = 0;
  std::string header_;
  std::string traffic_balance_, time_balance_, money_balance_, traffic_limit_,
      traffic_limit_balance_, time_limit_, time_limit_balance_;
  StatementPeriod period_ = StatementPeriod::All;
  bool only_active_ = false;
  std::vector<StatementRow> rows_;
  std::optional<NewCredit> added_;
  std::string added_time_;  // "%d.%m.%Y" and "%H:%M:%S" of the addition
  std::string added_date_;
  std::optional<int> closing_;
  uint64_t rev_ = 0;
};

}  // namespace qm::console
