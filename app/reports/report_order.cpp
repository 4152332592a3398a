/*
 * Checks the operator's sort, top and total choices into a layout, then applies a layout to groups
 * that are already priced. Arrange relies on the check of top: it takes the number as it stands
 * and cuts only when that is above zero. It sorts by one measure, settles ties with
 * NaturalCompare, and folds what lies past the cut into one sum. No state is kept between calls,
 * and the store is not asked.
 */
#include "reports/report_order.h"

#include <algorithm>

namespace reports {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Sign(std::int64_t value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// By extension a group is (site, extension); the others have no site, so the key alone decides.
bool NaturallyBefore(const store::CallGroup& a, const store::CallGroup& b) {
  if (const int site = NaturalCompare(a.site, b.site); site != 0) return site < 0;
  return NaturalCompare(a.key, b.key) < 0;
}

std::int64_t Measure(const PricedGroup& priced, SortBy sort) {
  switch (sort) {
    case SortBy::kCalls:
      return priced.group.calls;
    case SortBy::kDuration:
      return priced.group.durationSeconds;
    case SortBy::kPulses:
      return priced.group.pulses;
    case SortBy::kCost:
      return priced.cents;
    case SortBy::kNatural:
      break;
  }
  return 0;
}

}  // namespace

app::Result<ReportLayout> MakeReportLayout(const std::string& sort, std::optional<std::int64_t> top, bool noTotal,
                                           bool priced, std::string* refusedOption) {
  const auto refuse = [&](const char* option, std::string message) {
    if (refusedOption != nullptr) *refusedOption = option;
    return app::Failure::Usage(std::move(message));
  };
  ReportLayout layout;
  if (sort == "calls") {
    layout.sort = SortBy::kCalls;
  } else if (sort == "duration") {
    layout.sort = SortBy::kDuration;
  } else if (sort == "pulses") {
    layout.sort = SortBy::kPulses;
  } else if (sort == "cost") {
    if (!priced) {
      return refuse("--sort", kSortCostNeedsAPrice);
    }
    layout.sort = SortBy::kCost;
  } else if (!sort.empty()) {
    return refuse("--sort", "--sort: \"" + sort + "\" is not calls, duration, pulses or cost");
  }
  // 0 is refused because the layout uses 0 for no cut: --top 0 would show every group.
  if (top && *top < 1) return refuse("--top", "--top must be a number of groups, 1 or more");
  layout.top = top.value_or(0);
  layout.withTotal = !noTotal;
  return layout;
}

int NaturalCompare(std::string_view a, std::string_view b) {
  // Equal numbers written with different leading zeros decide only when nothing else does.
  int zeros = 0;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (!IsDigit(a[i]) || !IsDigit(b[j])) {
      // Compared as unsigned, so bytes from 0x80 up come after ASCII even where char is signed. A
      // digit against a non-digit is settled here too, as the two bytes always differ.
      const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
      if (ca != cb) return ca < cb ? -1 : 1;
      ++i, ++j;
      continue;
    }
    std::size_t aEnd = i, bEnd = j;
    while (aEnd < a.size() && IsDigit(a[aEnd])) ++aEnd;
    while (bEnd < b.size() && IsDigit(b[bEnd])) ++bEnd;
    std::size_t aFrom = i, bFrom = j;  // the first digit that is not a leading zero
    while (aFrom < aEnd && a[aFrom] == '0') ++aFrom;
    while (bFrom < bEnd && b[bFrom] == '0') ++bFrom;
    // Digits of any length: a longer number is the larger, one of the same length compares digit by digit.
    if (aEnd - aFrom != bEnd - bFrom) return aEnd - aFrom < bEnd - bFrom ? -1 : 1;
    // Both runs have the same number of significant digits here, so comparing them as text gives
    // the numeric order: "0104" against "105" compares "104" with "105" and answers -1.
    if (const int digits = a.substr(aFrom, aEnd - aFrom).compare(b.substr(bFrom, bEnd - bFrom)); digits != 0) {
      return Sign(digits);
    }
    // The first difference in leading zeros is the one kept: "007" against "07" skips 2 and 1,
    // which gives 1, so "007" comes later.
    if (zeros == 0) zeros = Sign(static_cast<std::int64_t>(aFrom - i) - static_cast<std::int64_t>(bFrom - j));
    i = aEnd, j = bEnd;
  }
  // Leftover bytes outweigh the zeros: "07" against "7a" has zeros at 1, yet answers -1 because b
  // goes on.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return zeros;
}

ArrangedReport Arrange(std::vector<PricedGroup> groups, const PricedGroup& total, const ReportLayout& layout) {
  // std::sort may reorder equal elements, but groups that differ in site or key do not compare
  // equal, so the result does not depend on the order they came in.
  std::sort(groups.begin(), groups.end(), [&](const PricedGroup& a, const PricedGroup& b) {
    if (layout.sort != SortBy::kNatural) {
      const std::int64_t ma = Measure(a, layout.sort), mb = Measure(b, layout.sort);
      if (ma != mb) return ma > mb;
    }
    return NaturallyBefore(a.group, b.group);
  });
  ArrangedReport arranged;
  arranged.total = total;
  const auto top = static_cast<std::size_t>(layout.top);
  // Sorted by cost, groups of 500, 300, 200 and 100 cents with a top of 2 leave an other row of
  // 300 cents for 2 groups. With no more groups than top there is no other row.
  if (layout.top > 0 && groups.size() > top) {
    PricedGroup other;
    for (auto rest = groups.begin() + static_cast<std::ptrdiff_t>(top); rest != groups.end(); ++rest) {
      other.group.calls += rest->group.calls;
      other.group.durationSeconds += rest->group.durationSeconds;
      other.group.pulses += rest->group.pulses;
      other.cents += rest->cents;  // no larger than the total's, whose sum was checked
    }
    arranged.otherGroups = static_cast<std::int64_t>(groups.size() - top);
    arranged.other = other;
    groups.resize(top);
  }
  arranged.groups = std::move(groups);
  return arranged;
}

std::string OtherLabel(std::int64_t groups) {
  return "OTHER (" + std::to_string(groups) + (groups == 1 ? " group)" : " groups)");
}

}  // namespace reports
