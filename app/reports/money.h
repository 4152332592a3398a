// Money in the reports, without binary floating point anywhere: a price per pulse is read into an
// integer of ten-thousandths of the currency's unit ("0.12" is 1200), multiplied by whole pulses,
// and rounded half up to cents once per group of a report. A total is the sum of its groups'
// rounded costs, so the printed column adds up.
#ifndef CENTRALA_APP_REPORTS_MONEY_H
#define CENTRALA_APP_REPORTS_MONEY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace money {

inline constexpr std::int64_t kPriceScale = 10000;  // a price's unit: a ten-thousandth
inline constexpr int kMaxWholeDigits = 6;           // a price below a million per pulse

// Digits, optionally a "." and 1 to 4 more digits ("0.12", "3", "0.0125"): the price in
// ten-thousandths. Nothing for anything else: a comma, a sign, a fifth decimal place.
std::optional<std::int64_t> ParsePrice(std::string_view text);

// Three capital letters, as EUR.
bool IsCurrencyCode(std::string_view text);

// pulses at pricePerPulse (ten-thousandths), in cents rounded half up; nothing when it would not fit.
std::optional<std::int64_t> CostInCents(std::int64_t pulses, std::int64_t pricePerPulse);

// pulses at pricePerPulse, in ten-thousandths as they are, for a group priced at several prices
// whose parts are added before the one rounding; nothing when it would not fit.
std::optional<std::int64_t> ExactCost(std::int64_t pulses, std::int64_t pricePerPulse);

// Ten-thousandths in cents rounded half up; nothing when it would not fit.
std::optional<std::int64_t> RoundedToCents(std::int64_t tenThousandths);

// 1235 as "12.35", 5 as "0.05".
std::string FormatCents(std::int64_t cents);

// A price in ten-thousandths with at least two decimal places and no more than it has: 1000 as
// "0.10", 125 as "0.0125", 30000 as "3.00".
std::string FormatPrice(std::int64_t tenThousandths);

// The price of a report's pulses: none (no cost shown), or ten-thousandths of currency per pulse.
// Stored tariffs (store::TariffRow) price a report's calls by their site and start; this one prices
// the calls that none is in force for, or, with overridesStored, every call (a what-if).
struct Tariff {
  std::optional<std::int64_t> pricePerPulse;
  std::string currency = "EUR";
  bool overridesStored = false;  // typed for this report: the stored tariffs are not asked
};

}  // namespace money

#endif
