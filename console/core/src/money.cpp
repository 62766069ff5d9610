/*
 * Turns amounts into fixed-point text and reads an optional second currency from settings.
 * MoneyUnit stays on the base unit unless the settings select a second currency with a usable rate
 * and name.
 */
#include "qm/console/money.h"

#include <charconv>
#include <cmath>

namespace qm::console {

// to_chars keeps the decimal point whatever the locale; a failed conversion gives empty text.
std::string FixedText(double value, int decimals) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return std::string();
  std::string out(buf, end);
  // -0.004 rounds to "-0.00".
  if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

MoneyUnit MoneyUnit::FromSettings(const SettingsStore& settings) {
  MoneyUnit unit;
  // Only curuse 2 switches to the second currency; any other value keeps the default unit.
  if (settings.GetNumber("", "curuse") != 2) return unit;
  // Readers take the leading number of a setting.
  const std::string text = settings.GetText("", "currencyrate").value_or("");
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin != end && *begin == ' ') ++begin;
  double rate = 0;
  const auto [stop, ec] = std::from_chars(begin, end, rate);
  (void)stop;
  // A rate that is missing, unparsable, zero, negative or not finite keeps the base unit. Text
  // after the leading number is ignored.
  if (ec != std::errc() || !std::isfinite(rate) || !(rate > 0)) return unit;
  std::string name = settings.GetText("", "currencyname").value_or("");
  if (name.empty()) name = settings.GetText("", "currencysymbol").value_or("");
  // Not "units": the figures are not in the base units.
  if (name.empty()) name = kUnnamed;
  unit.second_ = true;
  unit.rate_ = rate;
  unit.name_ = std::move(name);
  return unit;
}

std::string MoneyUnit::Format(double base) const {
  return FixedText(Shown(base), 2);
}

}  // namespace qm::console
