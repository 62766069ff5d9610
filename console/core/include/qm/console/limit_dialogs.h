// The small dialogs and the price box that the users', groups' and accounts' windows share: the
// "Accounting period" dialog (Day or Month), the "Limit" dialog (a whole number of Mb or hours),
// the "Rate" dialog (a price per Mb) and the "Use global settings" box with its price field.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qm/console/money.h"
#include "qm/prompter.h"

namespace qm::console {

inline constexpr int kPeriodDay = 1;
inline constexpr int kPeriodMonth = 2;

// "Day" for 1, "Month" for 2, "" for any other period.
std::string_view PeriodName(int period);
// A price as the windows show it ("%.2f").
std::string FormatPrice(double price);

// "Accounting period": a combo of "Day" and "Month"; OK without a choice is refused.
class AccountingPeriodModel {
 public:
  static constexpr std::string_view kCaption = "Accounting period";
  static constexpr std::array<std::string_view, 2> kChoices = {"Day", "Month"};
  static constexpr std::string_view kMsgChoose = "Please choose an accounting period";

  // Starts on `period` when it is 1 or 2, else with no choice.
  explicit AccountingPeriodModel(Prompter& prompter, int period = 0);
  // Combo position, or nullopt for none.
  void Choose(std::optional<int> index);
  std::optional<int> Choice() const { return choice_; }
  // OK: 1 (Day) or 2 (Month); nullopt after the refusal (the dialog stays open).
  std::optional<int> Accept();

 private:
  Prompter& prompter_;
  std::optional<int> choice_;
};

// "Limit": "Limit for the user:", a whole number, and a unit label ("Mbytes", "Mb", "Hrs", "Hr").
class LimitModel {
 public:
  static constexpr std::string_view kCaption = "Limit";
  static constexpr std::string_view kPrompt = "Limit for the user:";
  static constexpr std::string_view kMsgRange = "Please enter an integer between 0 and 2147483647.";

  LimitModel(Prompter& prompter, std::string_view unit, int value = 0)
      : prompter_(prompter), unit_(unit), value_(value) {}
  const std::string& Unit() const { return unit_; }
  int Value() const { return value_; }
  // OK with the field's text: the limit, or nullopt after the refusal.
  std::optional<int> Accept(std::string_view text);

 private:
  Prompter& prompter_;
  std::string unit_;
  int value_;
};

// "Rate": "Enter the rate please", a number from 0 to 65535 "units per Mb" (or per Mb of the
// second currency in use).
class RateModel {
 public:
  static constexpr std::string_view kCaption = "Rate";
  static constexpr std::string_view kPrompt = "Enter the rate please";
  static constexpr std::string_view kUnit = "units per Mb";
  static constexpr std::string_view kMsgNumber = "Please enter a number.";
  static constexpr std::string_view kMsgRange = "Please enter a number between 0 and 65535.";
  static constexpr double kMax = 65535;

  explicit RateModel(Prompter& prompter, double value = 0)
      : prompter_(prompter), value_(value), shown_(FormatPrice(value)) {}
  double Value() const { return value_; }
  // The figure the dialog opens with.
  const std::string& Text() const { return shown_; }
  // OK: the typed number. The figure confirmed as it was shown gives back the exact value it
  // was opened with: "%.2f" must not round a price of 0.015 to 0.02 behind the user's back.
  std::optional<double> Accept(std::string_view text);

 private:
  Prompter& prompter_;
  double value_;
  std::string shown_;
};

// The "Rates" group: "Use global settings" checked means the installation's tariff applies (own
// price off, the price field empty and disabled); unchecked shows the held price and sets the own
// price. The held price survives the box being checked.
class PriceSetting {
 public:
  // From the stored own_price flag and trafprice.
  void Load(bool own_price, double price) {
    own_price_ = own_price;
    price_ = price;
  }
  void SetUseGlobal(bool use_global) { own_price_ = !use_global; }
  // The stored price (base units).
  void SetPrice(double price) { price_ = price; }
  // The currency the price is shown and typed in.
  void SetUnit(MoneyUnit unit) { unit_ = std::move(unit); }
  const MoneyUnit& Unit() const { return unit_; }
  // The price in Unit(), for the Rate dialog, and its answer: the same figure keeps the stored
  // price to the last digit.
  double ShownPrice() const { return unit_.Shown(price_); }
  void SetShownPrice(double shown) {
    if (shown != ShownPrice()) price_ = unit_.Stored(shown);
  }

  bool UseGlobal() const { return !own_price_; }
  bool OwnPrice() const { return own_price_; }
  double Price() const { return price_; }
  // The field and its "Change" button.
  bool PriceEnabled() const { return own_price_; }
  std::string PriceText() const { return own_price_ ? unit_.Format(price_) : std::string(); }

 private:
  bool own_price_ = false;
  double price_ = 0;
  MoneyUnit unit_;
};

}  // namespace qm::console
