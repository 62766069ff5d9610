/*
 * Backs three small input dialogs: one picks an accounting period, one takes a non-negative limit
 * and one takes a bounded rate. Each model checks the chosen or typed value, reports a refusal
 * through its Prompter and keeps the last value it accepted.
 */
#include "qm/console/limit_dialogs.h"

#include <charconv>
#include <cmath>

#include "qm/console/context.h"

namespace qm::console {

namespace {

// Strips only spaces and tabs from both ends, so other whitespace stays and makes the parse fail.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view PeriodName(int period) {
  if (period == kPeriodDay) return "Day";
  if (period == kPeriodMonth) return "Month";
  return {};
}

std::string FormatPrice(double price) {
  // Not printf: the program runs under the user's locale, and the figure keeps its point.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, price, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

AccountingPeriodModel::AccountingPeriodModel(Prompter& prompter, int period) : prompter_(prompter) {
  // Only the two known periods preselect a row. The row index is the period minus one, and Accept
  // adds the one back.
  if (period == kPeriodDay || period == kPeriodMonth) choice_ = period - 1;
}

void AccountingPeriodModel::Choose(std::optional<int> index) {
  // An index outside the choices clears the choice instead of keeping the old one, so Accept then
  // asks the user to choose.
  if (index && (*index < 0 || *index >= static_cast<int>(kChoices.size()))) index.reset();
  choice_ = index;
}

std::optional<int> AccountingPeriodModel::Accept() {
  if (!choice_) {
    prompter_.Tell(kMsgChoose, kShortCaption);
    return std::nullopt;
  }
  return *choice_ + 1;
}

std::optional<int> LimitModel::Accept(std::string_view text) {
  text = Trim(text);
  int value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading plus and no spaces, and p != end rejects trailing text such as
  // "12x". A number too large for int fails through ec.
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || p != end || value < 0) {
    prompter_.Tell(kMsgRange, kShortCaption);
    return std::nullopt;
  }
  value_ = value;
  return value;
}

std::optional<double> RateModel::Accept(std::string_view text) {
  text = Trim(text);
  // Text equal to shown_ gives back value_ as it is, without parsing or range checks.
  if (text == shown_) return value_;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || p != end || !std::isfinite(value)) {
    prompter_.Tell(kMsgNumber, kShortCaption);
    return std::nullopt;
  }
  if (value < 0 || value > kMax) {
    prompter_.Tell(kMsgRange, kShortCaption);
    return std::nullopt;
  }
  value_ = value;
  return value;
}

}  // namespace qm::console
