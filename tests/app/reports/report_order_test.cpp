// The order of a report's rows and its top: the natural order of keys, --sort and its ties, the
// other row's sums, and the layout's refusals, each against orders and sums written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reports/report_order.h"

namespace {

using reports::SortBy;

struct CompareCase {
  const char* a;
  const char* b;
  int expected;  // the sign of NaturalCompare(a, b)
};

// A comparison's size carries no meaning here, only its sign, so results are folded to -1, 0 or 1
// before they are compared.
int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

TEST(NaturalOrder, ReadsRunsOfDigitsAsNumbersAndTheRestAsBytes) {
  // In a2 and a10 the letters are equal and 2 is less than 10, so a2 comes first, where plain
  // bytes would put a10 first. Leading zeros are held back as a last resort: 07a and 7b have equal
  // numbers, so a before b decides, although 7b has fewer zeros. The 23-digit keys must differ in
  // their last digit, which a conversion to a 64-bit integer could not keep.
  const CompareCase cases[] = {
      {"104", "105", -1},
      {"105", "1005", -1},          // a longer number is the larger, whatever its first digit
      {"99", "100", -1},
      {"9", "12345678901234567890123", -1},  // past any integer type
      {"12345678901234567890124", "12345678901234567890123", 1},
      {"7", "07", -1},              // the same number: fewer leading zeros first
      {"07", "007", -1},
      {"0", "00", -1},
      {"0123456", "0915550000", -1},  // dialled numbers as numbers: 123456 before 915550000
      {"07a", "7b", -1},            // leading zeros decide only when nothing else does
      {"7a", "07a", -1},
      {"", "0", -1},                // the empty key first
      {"", "a", -1},
      {"", "", 0},
      {"201", "201", 0},
      {"abc", "abd", -1},
      {"a", "ab", -1},
      {"a2", "a10", -1},
      {"zagreb2", "zagreb10", -1},
      {"zagreb", "zagreb2", -1},
      {"1 2", "1 10", -1},
      {"*21", "21", -1},            // a sign that is no digit compares as its byte
      {"21", "A", -1},
      {"21#", "21*", -1},
      {"2026-02-28", "2026-03-01", -1},  // days and months in time order
      {"2025-12-31", "2026-01-01", -1},
      {"2025-12", "2026-01", -1},
      {"2026-09", "2026-10", -1},
      {"\xC4\x8C", "Z", 1},         // UTF-8 after ASCII, as bytes
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(Sign(reports::NaturalCompare(c.a, c.b)), c.expected);
    // Swapping the two keys must flip the sign and leave a tie a tie; a sort that relies on the
    // comparison needs this.
    EXPECT_EQ(Sign(reports::NaturalCompare(c.b, c.a)), -c.expected);
  }
}

// Makes one row by hand. The cents are given and not worked out from the pulses, so a case can
// choose costs that tie or are rounded.
reports::PricedGroup Group(const char* key, std::int64_t calls, std::int64_t seconds, std::int64_t pulses,
                           std::int64_t cents, const char* site = "") {
  reports::PricedGroup priced;
  priced.group.key = key;
  priced.group.site = site;
  priced.group.calls = calls;
  priced.group.durationSeconds = seconds;
  priced.group.pulses = pulses;
  priced.cents = cents;
  return priced;
}

// Adds up the rows as the caller of Arrange must, since the total is passed in. The cents are the
// sum of costs already rounded for each group. Key and site stay empty.
reports::PricedGroup TotalOf(const std::vector<reports::PricedGroup>& groups) {
  reports::PricedGroup total;
  for (const auto& g : groups) {
    total.group.calls += g.group.calls;
    total.group.durationSeconds += g.group.durationSeconds;
    total.group.pulses += g.group.pulses;
    total.cents += g.cents;
  }
  return total;
}

struct ArrangeCase {
  const char* name;
  std::vector<reports::PricedGroup> groups;  // as a store might return them
  // Empty braces mean the natural order with no top, so all the groups are shown.
  reports::ReportLayout layout;
  std::vector<std::string> shown;            // "site/key" of the rows shown, in order
  bool withOther;
  // Compared only when the other row is expected; the cases without it carry zeros as filler.
  std::int64_t otherGroups, otherCalls, otherSeconds, otherPulses, otherCents;
};

TEST(ArrangedReport, ShowsTheGroupsInTheLayoutsOrderAndAddsUpThoseAfterItsTop) {
  // Five groups: calls 3, 5, 3, 5, 1; a price of 0.125 a pulse, each group's cost rounded on its own.
  const std::vector<reports::PricedGroup> five = {Group("20", 5, 50, 1, 13),   Group("3", 3, 300, 4, 50),
                                                 Group("100", 5, 60, 3, 38), Group("4", 3, 40, 1, 13),
                                                 Group("1005", 1, 10, 2, 25)};
  // Measures sort from the largest down, while ties go by the natural order of the keys upwards:
  // calls of 5, 5, 3, 3 and 1 give 20, 100, 3, 4, 1005. With a top of 2 the other row takes keys
  // 3, 4 and 1005: 3 + 3 + 1 = 7 calls, 300 + 40 + 10 = 350 seconds, 4 + 1 + 2 = 7 pulses and 50 +
  // 13 + 25 = 88 cents. The row appears only when groups are left over, so a top equal to or above
  // their number brings none. Sites are compared naturally as well, zagreb2 before zagreb10.
  const ArrangeCase cases[] = {
      {"natural order of mixed keys",
       {Group("1005", 1, 1, 1, 0), Group("abc", 1, 1, 1, 0), Group("104", 1, 1, 1, 0), Group("07", 1, 1, 1, 0),
        Group("", 1, 1, 1, 0), Group("105", 1, 1, 1, 0), Group("7", 1, 1, 1, 0)},
       {},
       {"/", "/7", "/07", "/104", "/105", "/1005", "/abc"},
       false, 0, 0, 0, 0, 0},
      {"by extension: site first, then the extension",
       {Group("202", 1, 1, 1, 0, "zagreb"), Group("10", 1, 1, 1, 0, "zagreb10"), Group("202", 1, 1, 1, 0, "split"),
        Group("10", 1, 1, 1, 0, "zagreb"), Group("9", 1, 1, 1, 0, "zagreb2")},
       {},
       {"split/202", "zagreb/10", "zagreb/202", "zagreb2/9", "zagreb10/10"},
       false, 0, 0, 0, 0, 0},
      {"days in time order", {Group("2026-03-01", 1, 1, 1, 0), Group("2025-12-31", 1, 1, 1, 0), Group("2026-02-28", 1, 1, 1, 0)},
       {}, {"/2025-12-31", "/2026-02-28", "/2026-03-01"}, false, 0, 0, 0, 0, 0},
      {"by calls, ties naturally", five, {SortBy::kCalls}, {"/20", "/100", "/3", "/4", "/1005"}, false, 0, 0, 0, 0, 0},
      {"by duration", five, {SortBy::kDuration}, {"/3", "/100", "/20", "/4", "/1005"}, false, 0, 0, 0, 0, 0},
      {"by pulses, ties naturally", five, {SortBy::kPulses}, {"/3", "/100", "/1005", "/4", "/20"}, false, 0, 0, 0, 0,
       0},
      // 13 cents from 1 pulse each for 20 and 4: a tie in cost, broken by key, not by pulses.
      {"by cost, ties naturally",
       {Group("20", 1, 1, 2, 13), Group("4", 1, 1, 1, 13), Group("9", 1, 1, 5, 63)},
       {SortBy::kCost},
       {"/9", "/4", "/20"},
       false, 0, 0, 0, 0, 0},
      {"top 2 by calls: the rest in one row", five, {SortBy::kCalls, 2}, {"/20", "/100"}, true, 3, 7, 350, 7, 88},
      // 13 + 13 + 38 + 25 = 89 cents: the groups' rounded costs, not 7 pulses at 0.125 (0.88).
      {"top 1 in the natural order", five, {SortBy::kNatural, 1}, {"/3"}, true, 4, 14, 160, 7, 89},
      {"top as many as the groups: no other row", five, {SortBy::kCalls, 5}, {"/20", "/100", "/3", "/4", "/1005"},
       false, 0, 0, 0, 0, 0},
      {"top more than the groups: no other row", five, {SortBy::kNatural, 100}, {"/3", "/4", "/20", "/100", "/1005"},
       false, 0, 0, 0, 0, 0},
      {"top of no groups", {}, {SortBy::kCalls, 3}, {}, false, 0, 0, 0, 0, 0},
      {"top 4 of five: one group in the other row", five, {SortBy::kPulses, 4}, {"/3", "/100", "/1005", "/4"}, true, 1,
       5, 50, 1, 13},
  };
  for (const ArrangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const reports::PricedGroup total = TotalOf(c.groups);
    const reports::ArrangedReport arranged = reports::Arrange(c.groups, total, c.layout);
    std::vector<std::string> shown;
    // The site is joined in so that two rows with the same extension at different sites can be
    // told apart; a group without a site begins with the slash.
    for (const auto& g : arranged.groups) shown.push_back(g.group.site + "/" + g.group.key);
    EXPECT_EQ(shown, c.shown);
    // Presence is settled first, because the checks below dereference the other row.
    ASSERT_EQ(arranged.other.has_value(), c.withOther);
    if (c.withOther) {
      EXPECT_EQ(arranged.otherGroups, c.otherGroups);
      EXPECT_EQ(arranged.other->group.calls, c.otherCalls);
      EXPECT_EQ(arranged.other->group.durationSeconds, c.otherSeconds);
      EXPECT_EQ(arranged.other->group.pulses, c.otherPulses);
      EXPECT_EQ(arranged.other->cents, c.otherCents);
      // The empty key can also belong to a real group, as in the first case, so the other row is
      // known by its own field and not by its key.
      EXPECT_EQ(arranged.other->group.key, "");
    }
    // The total stays every group's, the other row's included.
    EXPECT_EQ(arranged.total.group.calls, total.group.calls);
    EXPECT_EQ(arranged.total.cents, total.cents);
  }
}

TEST(ArrangedReport, GivesTheSameRowsWhateverOrderTheStoreReturnedThemIn) {
  std::vector<reports::PricedGroup> groups = {Group("105", 2, 1, 1, 0), Group("1005", 2, 1, 1, 0),
                                              Group("104", 2, 1, 1, 0), Group("0104", 2, 1, 1, 0),
                                              Group("x", 1, 1, 1, 0)};
  // next_permutation runs through all the orders only when it starts from the first one under the
  // same comparison. The five keys differ, so that makes 120 orders.
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.group.key < b.group.key; });
  do {
    const auto arranged = reports::Arrange(groups, TotalOf(groups), {SortBy::kCalls, 3});
    std::vector<std::string> shown;
    for (const auto& g : arranged.groups) shown.push_back(g.group.key);
    // Four groups tie at 2 calls and the top cuts through the tie, so the keys alone decide who is
    // shown. 104 and 0104 are the same number and the one without the zero leads; 105 follows, and
    // 1005 falls into the other row with x.
    ASSERT_EQ(shown, (std::vector<std::string>{"104", "0104", "105"}));
    // ASSERT ends the test at the first order that goes wrong instead of repeating the failure for
    // the orders that follow.
    ASSERT_EQ(arranged.otherGroups, 2);
  } while (std::next_permutation(groups.begin(), groups.end(),
                                 [](const auto& a, const auto& b) { return a.group.key < b.group.key; }));
}

TEST(OtherRow, IsLabelledWithItsNumberOfGroups) {
  // The number one takes the singular.
  EXPECT_EQ(reports::OtherLabel(1), "OTHER (1 group)");
  EXPECT_EQ(reports::OtherLabel(12), "OTHER (12 groups)");
}

struct LayoutCase {
  const char* sort;
  std::optional<std::int64_t> top;
  // Says whether a price is known, which matters only to the cost sort in these cases.
  bool priced;
  const char* refusedOption;  // nullptr: accepted
  // Compared for accepted layouts only; in the refused cases it is a filler.
  SortBy sortBy;
};

TEST(ReportLayout, TakesASortAndATopAndRefusesACostWithoutAPriceAndATopBelowOne) {
  // The names are matched exactly, so Calls is refused where calls is taken. The same cost sort
  // passes with a price and fails without one. A top of 1 is the smallest accepted; 0 and -3 are
  // refused under --top even when the sort is good.
  const LayoutCase cases[] = {
      {"", std::nullopt, false, nullptr, SortBy::kNatural},
      {"calls", std::nullopt, false, nullptr, SortBy::kCalls},
      {"duration", 5, false, nullptr, SortBy::kDuration},
      {"pulses", 1, false, nullptr, SortBy::kPulses},
      {"cost", std::nullopt, true, nullptr, SortBy::kCost},
      {"cost", std::nullopt, false, "--sort", SortBy::kNatural},
      {"Calls", std::nullopt, false, "--sort", SortBy::kNatural},
      {"name", std::nullopt, true, "--sort", SortBy::kNatural},
      {"", 0, false, "--top", SortBy::kNatural},
      {"calls", -3, true, "--top", SortBy::kNatural},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::string(c.sort) + " top " + (c.top ? std::to_string(*c.top) : "none"));
    std::string refused;
    auto layout = reports::MakeReportLayout(c.sort, c.top, false, c.priced, &refused);
    if (c.refusedOption != nullptr) {
      // The failure may be read only once the layout is known to be refused, hence ASSERT before
      // the checks on it.
      ASSERT_FALSE(layout);
      EXPECT_EQ(refused, c.refusedOption);
      EXPECT_EQ(layout.failure().exitCode, 64);
      EXPECT_NE(layout.failure().message.find(c.refusedOption), std::string::npos) << layout.failure().message;
    } else {
      ASSERT_TRUE(layout) << layout.failure().message;
      EXPECT_EQ(layout->sort, c.sortBy);
      // An absent top is stored as 0. A typed 0 would look the same as none and show all the
      // groups, which is why it has to be refused.
      EXPECT_EQ(layout->top, c.top.value_or(0));
    }
  }
  // Called without the last argument: the place for the refused option's name may be left out, and
  // the message must still say what is wanting.
  auto refused = reports::MakeReportLayout("cost", std::nullopt, false, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.failure().message.find("needs a price"), std::string::npos) << refused.failure().message;
  // The third argument turns the total off, so it is the opposite of the field it sets.
  EXPECT_FALSE(reports::MakeReportLayout("", std::nullopt, true, false)->withTotal);
  EXPECT_TRUE(reports::MakeReportLayout("", std::nullopt, false, false)->withTotal);
}

}  // namespace
