// How the console shows money. The database keeps money in the installation's base units, which
// is what the gateway charges; when the Options put a second currency in use, the account
// dialogs and the price fields show (and take) amounts in that currency at the stored rate.
#pragma once

#include <string>
#include <string_view>

#include "qm/settings.h"

namespace qm::console {

class MoneyUnit {
 public:
  static constexpr std::string_view kBaseName = "units";
  // A second currency stored without name or symbol.
  static constexpr std::string_view kUnnamed = "currency";

  // The base units: rate 1, named "units".
  MoneyUnit() = default;
  // The second currency when "curuse" is 2 and "currencyrate" is a positive number, else the base
  // units: a rate of 0 (or none) would turn every amount into 0 and every entry into a division by
  // zero.
  static MoneyUnit FromSettings(const SettingsStore& settings);

  bool Second() const { return second_; }
  // Second-currency units per base unit; 1 for the base units.
  double Rate() const { return rate_; }
  // "units", or the second currency's name (its symbol when it has none, else "currency").
  const std::string& Name() const { return name_; }
  // "units per Mb", "Euro per Mb".
  std::string PerMb() const { return name_ + " per Mb"; }

  double Shown(double base) const { return base * rate_; }
  double Stored(double shown) const { return shown / rate_; }
  // A stored amount as the windows show it: converted, "%.2f" with a point whatever the locale.
  std::string Format(double base) const;

 private:
  bool second_ = false;
  double rate_ = 1.0;
  std::string name_{kBaseName};
};

// A number with a fixed count of decimals, always with a point (the program runs under the
// user's locale, where printf may write a comma).
std::string FixedText(double value, int decimals);

}  // namespace qm::console
