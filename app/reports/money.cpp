// Prices read into ten-thousandths, costs multiplied in integers and rounded once, money written back.
#include "reports/money.h"

#include <limits>

namespace money {

std::optional<std::int64_t> ParsePrice(std::string_view text) {
  std::int64_t whole = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) whole = whole * 10 + (text[i] - '0');
  if (i == 0 || i > static_cast<std::size_t>(kMaxWholeDigits)) return std::nullopt;
  std::int64_t fraction = 0;
  if (i < text.size()) {
    if (text[i] != '.') return std::nullopt;
    const std::size_t first = ++i;
    std::int64_t scale = kPriceScale;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      scale /= 10;
      if (scale == 0) return std::nullopt;  // a fifth decimal place
      fraction += (text[i] - '0') * scale;
    }
    if (i == first || i != text.size()) return std::nullopt;
  }
  return whole * kPriceScale + fraction;
}

bool IsCurrencyCode(std::string_view text) {
  if (text.size() != 3) return false;
  for (char c : text) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

std::optional<std::int64_t> CostInCents(std::int64_t pulses, std::int64_t pricePerPulse) {
  const std::optional<std::int64_t> units = ExactCost(pulses, pricePerPulse);
  if (!units) return std::nullopt;
  return RoundedToCents(*units);
}

std::optional<std::int64_t> ExactCost(std::int64_t pulses, std::int64_t pricePerPulse) {
  if (pulses < 0 || pricePerPulse < 0) return std::nullopt;
  std::int64_t units = 0;
  if (__builtin_mul_overflow(pulses, pricePerPulse, &units)) return std::nullopt;
  return units;
}

std::optional<std::int64_t> RoundedToCents(std::int64_t tenThousandths) {
  if (tenThousandths < 0 || tenThousandths > std::numeric_limits<std::int64_t>::max() - 50) return std::nullopt;
  return (tenThousandths + 50) / 100;
}

std::string FormatCents(std::int64_t cents) {
  const std::string fraction = std::to_string(100 + cents % 100).substr(1);
  return std::to_string(cents / 100) + "." + fraction;
}

std::string FormatPrice(std::int64_t tenThousandths) {
  std::string fraction = std::to_string(kPriceScale + tenThousandths % kPriceScale).substr(1);
  while (fraction.size() > 2 && fraction.back() == '0') fraction.pop_back();
  return std::to_string(tenThousandths / kPriceScale) + "." + fraction;
}

}  // namespace money
