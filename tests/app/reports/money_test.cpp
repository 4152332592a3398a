// Prices read as decimals and costs rounded to cents, against amounts worked out by hand.
#include <gtest/gtest.h>

#include "reports/money.h"

namespace {

TEST(Money, ReadsPricesWithUpToFourDecimalPlacesAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> tenThousandths;
  };
  const Case cases[] = {
      {"0.12", 1200},       {"0.1", 1000},       {"0.0125", 125},   {"3", 30000},
      {"12.5", 125000},     {"0.0001", 1},       {"0", 0},          {"999999.9999", 9999999999},
      {"007.10", 71000},    {"0,12", std::nullopt}, {"0.12345", std::nullopt}, {".5", std::nullopt},
      {"1.", std::nullopt}, {"-0.12", std::nullopt}, {"+1", std::nullopt},    {"1e3", std::nullopt},
      {"", std::nullopt},   {"0.12 ", std::nullopt}, {"1000000", std::nullopt}, {"0.1.2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(money::ParsePrice(c.text), c.tenThousandths) << c.text;
}

TEST(Money, RoundsACostHalfUpToCentsOnce) {
  struct Case {
    std::int64_t pulses;
    const char* price;
    const char* cost;
  };
  const Case cases[] = {
      {0, "0.12", "0.00"},      {1, "0.12", "0.12"},       {3, "0.12", "0.36"},
      {1, "0.0050", "0.01"},    // exactly half a cent goes up
      {1, "0.0049", "0.00"},    // less than half goes down
      {3, "0.0125", "0.04"},    // 0.0375
      {5, "0.0125", "0.06"},    // 0.0625
      {2, "0.0125", "0.03"},    // 0.025: half up, not to even
      {10, "0.0125", "0.13"},   // 0.125: half up, not to even
      {7, "0.1234", "0.86"},    // 0.8638
      {1000, "0.0001", "0.10"}, {1, "999999.9999", "1000000.00"},
      {123456789, "0.0375", "4629629.59"},  // 4629629.58750
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.price);
    const auto price = money::ParsePrice(c.price);
    ASSERT_TRUE(price);
    const auto cents = money::CostInCents(c.pulses, *price);
    ASSERT_TRUE(cents);
    EXPECT_EQ(money::FormatCents(*cents), c.cost) << c.pulses << " pulses";
  }
  EXPECT_FALSE(money::CostInCents(std::int64_t{1} << 62, 9999999999)) << "too big to hold";
}

TEST(Money, AcceptsOnlyThreeCapitalLettersAsACurrency) {
  EXPECT_TRUE(money::IsCurrencyCode("EUR"));
  EXPECT_TRUE(money::IsCurrencyCode("HRK"));
  for (const char* bad : {"eur", "EU", "EURO", "E1R", "", "€"}) EXPECT_FALSE(money::IsCurrencyCode(bad)) << bad;
}

TEST(Money, ShowsAPriceWithTwoDecimalPlacesOrAsManyAsItHas) {
  struct Case {
    std::int64_t tenThousandths;
    const char* shown;
  };
  const Case cases[] = {{1000, "0.10"}, {1200, "0.12"}, {125, "0.0125"}, {30000, "3.00"},
                        {1, "0.0001"},  {0, "0.00"},    {125000, "12.50"}, {9999999999, "999999.9999"}};
  for (const Case& c : cases) EXPECT_EQ(money::FormatPrice(c.tenThousandths), c.shown) << c.tenThousandths;
}

}  // namespace
