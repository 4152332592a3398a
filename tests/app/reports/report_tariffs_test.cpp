// A report across a change of tariff, its costs worked out by hand: each call at the price in
// force at its start, a group's parts added exactly and rounded to cents once, a typed price in
// place of every stored one, the file's price for the calls that none is in force for, and the
// refusals of a report that cannot be priced in one currency.
#include <gtest/gtest.h>

#include <sstream>

#include "fakes/temp_dir.h"
#include "reports/reports.h"
#include "store/store.h"

namespace {

// Zagreb's tariffs: 0.0125 from the first of January, 0.0333 from 15 March 12:00.
// 201: 1 pulse at 11:59:59 (0.0125) and 1 at 12:00:00 (0.0333): 0.0458, 0.05 rounded once; rounded
//      per tariff it would be 0.01 + 0.03 = 0.04, at either price alone 0.03 or 0.07.
// 202: 10 pulses on 20 March (0.333), 0.33.
// 204: 4 pulses on 31 December 2025, before the first tariff.
void StoreCallsAndTariffs(const std::string& path) {
  auto opened = store::Database::Open(path, store::Database::OpenMode::kCreate, 1000);
  ASSERT_TRUE(opened) << opened.failure().message;
  store::Database& db = **opened;
  const store::CallRow calls[] = {
      {"2026-03-15 11:59:59", 30, "201", "0915551234", 1, "2026-03-15 12:00:30", "zagreb"},
      {"2026-03-15 12:00:00", 40, "201", "0915551234", 1, "2026-03-15 12:00:45", "zagreb"},
      {"2026-03-20 08:00:00", 600, "202", "0123456", 10, "2026-03-20 08:10:05", "zagreb"},
      {"2025-12-31 23:59:59", 200, "204", "0999", 4, "2026-01-01 00:03:30", "zagreb"},
  };
  for (const auto& call : calls) ASSERT_EQ(db.StoreCall(call), store::Stored::kStored);
  ASSERT_FALSE(db.AddTariff({"zagreb", "2026-01-01 00:00:00", 125, "EUR"}));
  ASSERT_FALSE(db.AddTariff({"zagreb", "2026-03-15 12:00:00", 333, "EUR"}));
}

money::Tariff Typed(std::int64_t price, const char* currency) { return {price, currency, true}; }
money::Tariff FromTheFile(std::int64_t price, const char* currency) { return {price, currency, false}; }

TEST(ReportAcrossATariffChange, PricesEachCallAtTheTariffInForceAndRoundsEachGroupOnce) {
  fakes::TempDir dir;
  StoreCallsAndTariffs("calls.db");
  struct Case {
    const char* name;
    store::GroupBy by;
    const char* from;  // the filter's start; "" for every call
    money::Tariff tariff;
    reports::Format format;
    std::string out;  // expected, when the report is printed
    int refusal;      // expected exit code, 0 when printed
  };
  const Case cases[] = {
      {"by extension, from the first tariff on",
       store::GroupBy::kExtension,
       "2026-01-01",
       {},
       reports::Format::kTable,
       "EXTENSION                 SITE            NAME                    CALLS   DURATION    PULSES    COST\n"
       "201                       zagreb                                  2       0:01:10     2         0.05 EUR\n"
       "202                       zagreb                                  1       0:10:00     10        0.33 EUR\n"
       "TOTAL                                                             3       0:11:10     12        0.38 EUR\n",
       0},
      {"by day: the day of the change holds both prices",
       store::GroupBy::kDay,
       "2026-01-01",
       {},
       reports::Format::kCsv,
       "day,calls,duration_seconds,pulses,cost,currency\n"
       "2026-03-15,2,70,2,0.05,EUR\n"
       "2026-03-20,1,600,10,0.33,EUR\n"
       "TOTAL,3,670,12,0.38,EUR\n",
       0},
      {"by month: one group over the change, 0.0125 + 0.0333 + 0.333 = 0.3788",
       store::GroupBy::kMonth,
       "2026-01-01",
       {},
       reports::Format::kCsv,
       "month,calls,duration_seconds,pulses,cost,currency\n"
       "2026-03,3,670,12,0.38,EUR\n"
       "TOTAL,3,670,12,0.38,EUR\n",
       0},
      {"the file's price for the call before the first tariff: 4 x 0.05", store::GroupBy::kMonth, "",
       FromTheFile(500, "EUR"), reports::Format::kJson,
       "{\"month\":\"2025-12\",\"calls\":1,\"duration_seconds\":200,\"pulses\":4,\"cost\":\"0.20\",\"currency\":"
       "\"EUR\"}\n"
       "{\"month\":\"2026-03\",\"calls\":3,\"duration_seconds\":670,\"pulses\":12,\"cost\":\"0.38\",\"currency\":"
       "\"EUR\"}\n"
       "{\"total\":true,\"calls\":4,\"duration_seconds\":870,\"pulses\":16,\"cost\":\"0.58\",\"currency\":\"EUR\"}\n",
       0},
      {"a typed price prices every call, the stored tariffs aside: 16 x 0.10", store::GroupBy::kMonth, "",
       Typed(1000, "HRK"), reports::Format::kCsv,
       "month,calls,duration_seconds,pulses,cost,currency\n"
       "2025-12,1,200,4,0.40,HRK\n"
       "2026-03,3,670,12,1.20,HRK\n"
       "TOTAL,4,870,16,1.60,HRK\n",
       0},
      {"a call that no price is in force for", store::GroupBy::kMonth, "", {}, reports::Format::kCsv, "", 65},
      {"the file's price in another currency than the stored tariffs'", store::GroupBy::kMonth, "",
       FromTheFile(500, "USD"), reports::Format::kCsv, "", 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto filter = reports::MakeCallFilter("", {c.from, "", "", false}, "", "", std::nullopt);
    ASSERT_TRUE(filter);
    std::ostringstream out;
    const app::Outcome failed = reports::PrintReport("calls.db", *filter, c.by, c.tariff, c.format, out);
    EXPECT_EQ(failed ? failed->exitCode : 0, c.refusal) << (failed ? failed->message : "");
    EXPECT_EQ(out.str(), c.out);
  }
  // The calls before any tariff, without a price, are reported as before: without cost.
  auto before = reports::MakeCallFilter("", {"", "2025-12-31", "", false}, "", "", std::nullopt);
  ASSERT_TRUE(before);
  std::ostringstream out;
  EXPECT_FALSE(reports::PrintReport("calls.db", *before, store::GroupBy::kMonth, {}, reports::Format::kCsv, out));
  EXPECT_EQ(out.str(), "month,calls,duration_seconds,pulses\n2025-12,1,200,4\nTOTAL,1,200,4\n");
}

// The stored tariffs are a price to sort by, and the order and the other row of --top hold for
// them as for a typed price; --sort cost of calls that nothing prices is refused (64).
TEST(ReportAcrossATariffChange, SortsByTheStoredTariffsCostAndCutsAtTheTop) {
  fakes::TempDir dir;
  StoreCallsAndTariffs("calls.db");
  auto filter = reports::MakeCallFilter("", {"2026-01-01", "", "", false}, "", "", std::nullopt);
  ASSERT_TRUE(filter);
  auto layout = reports::MakeReportLayout("cost", 1, false, true);
  ASSERT_TRUE(layout);
  std::ostringstream out;
  ASSERT_FALSE(reports::PrintReport("calls.db", *filter, store::GroupBy::kExtension, {}, reports::Format::kCsv, out, "",
                                    "", *layout));
  EXPECT_EQ(out.str(),
            "extension,site,name,department,calls,duration_seconds,pulses,cost,currency\n"
            "202,zagreb,,,1,600,10,0.33,EUR\n"
            "OTHER (1 group),,,,2,70,2,0.05,EUR\n"
            "TOTAL,,,,3,670,12,0.38,EUR\n");
  auto before = reports::MakeCallFilter("", {"", "2025-12-31", "", false}, "", "", std::nullopt);
  ASSERT_TRUE(before);
  std::ostringstream none;
  const app::Outcome refused = reports::PrintReport("calls.db", *before, store::GroupBy::kMonth, {},
                                                    reports::Format::kCsv, none, "", "", *layout);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->exitCode, 64);
  EXPECT_EQ(refused->message, reports::kSortCostNeedsAPrice);
  EXPECT_EQ(none.str(), "");
}

}  // namespace
