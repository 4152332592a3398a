// What a report leaves out, at its foot: the calls of its period and site set aside in PACKET.BAD
// and PACKET.ERR, their pulses and cost at the report's tariff, in every format; and report --by
// setaside listing them. The figures are worked out by hand.
#include <gtest/gtest.h>

#include <sstream>

#include "fakes/temp_dir.h"
#include "reports/reports.h"
#include "store/store.h"
#include "store_answers.h"

namespace {

// Builds a small store of two priced calls and five set-aside ones, then prints reports from it
// and compares the text with figures worked out by hand. SetUp fills the database file before each
// test, and the tests reach it afterwards through its path in db_, as the report functions open it
// themselves. The rows sit on both sides of the filter kMarch, by site and by the second, so a
// wrong bound changes a count. Changing a row in SetUp therefore means working out the expected
// texts again.
class ReportFoot : public testing::Test {
 protected:
  // A failed ASSERT here keeps the test's body from running, so no test compares figures against a
  // half-filled store.
  void SetUp() override {
    db_ = (dir_.path() / "centrala.db").string();
    auto opened = store::Database::Open(db_, store::Database::OpenMode::kCreate, 2000);
    ASSERT_TRUE(opened) << opened.failure().message;
    auto& db = *opened;
    ASSERT_EQ(db->StoreCall({"2026-03-01 09:00:00", 60, "201", "0915551234", 10, "2026-03-01 09:01:05", "zagreb"}, "a"),
              store::Stored::kStored);
    ASSERT_EQ(db->StoreCall({"2026-03-02 10:00:00", 30, "202", "0215550000", 5, "2026-03-02 10:01:00", "zagreb"}, "b"),
              store::Stored::kStored);
    // The starts have no year, and some name days that do not exist, so only the last field, the
    // time seen, can place a call in a period. The third row falls on the last second of March and
    // counts; the fourth, one second later, does not, and its 100 pulses would stand out in a sum.
    // The fifth differs from the first in its site.
    const store::SetAsideCall setAside[] = {
        {"zagreb", "PACKET.BAD", "02-30 10:15", 90, 4, "201", "0915551234", "journal:1:61", "2026-03-01 10:16:00"},
        {"zagreb", "PACKET.ERR", "03-05 08:00", 45, 2, "203", "0915559999", "journal:1:122", "2026-03-06 08:00:00"},
        {"zagreb", "PACKET.BAD", "04-31 11:00", 30, 3, "202", "0215550000", "journal:1:183", "2026-03-31 23:59:59"},
        {"zagreb", "PACKET.BAD", "04-31 12:00", 30, 100, "202", "0215550000", "journal:1:244", "2026-04-01 00:00:00"},
        {"split", "PACKET.BAD", "02-30 10:15", 90, 50, "201", "0915551234", "journal:2:61", "2026-03-01 10:16:00"},
    };
    for (const store::SetAsideCall& call : setAside) ASSERT_EQ(answers::Held(db->RecordSetAside(call)), true);
  }

  // A null price leaves the tariff without one, which takes the cost out of the table's rows.
  std::string Report(reports::Format format, const char* price = "0.12") {
    std::ostringstream out;
    money::Tariff tariff;
    if (price != nullptr) tariff.pricePerPulse = money::ParsePrice(price);
    const app::Outcome failed = reports::PrintReport(db_, kMarch, store::GroupBy::kSite, tariff, format, out);
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_FALSE(failed) << failed->message;
    return out.str();
  }

  // Both bounds are inclusive, to the second.
  const store::CallFilter kMarch{"zagreb", "2026-03-01 00:00:00", "2026-03-31 23:59:59", "", "", 0};
  fakes::TempDir dir_;
  std::string db_;
};

// In March at zagreb: PACKET.BAD 2 calls, 90 + 30 s, 4 + 3 pulses, 0.48 + 0.36 EUR; PACKET.ERR
// one call, 45 s, 2 pulses, 0.24 EUR. The April one and split's are not the report's.
TEST_F(ReportFoot, SaysBelowTheTotalWhatItLeavesOutInEachFormat) {
  struct Case {
    const char* name;
    reports::Format format;
    const char* price;
    std::string foot;  // what follows the total
  };
  const Case cases[] = {
      {"table", reports::Format::kTable, "0.12",
       "left out: PACKET.BAD      2       0:02:00     7         0.84 EUR\n"
       "left out: PACKET.ERR      1       0:00:45     2         0.24 EUR\n"},
      {"table without a price", reports::Format::kTable, nullptr,
       "left out: PACKET.BAD      2       0:02:00     7         \n"
       "left out: PACKET.ERR      1       0:00:45     2         \n"},
      {"CSV", reports::Format::kCsv, "0.12",
       "left out: PACKET.BAD,2,120,7,0.84,EUR\n"
       "left out: PACKET.ERR,1,45,2,0.24,EUR\n"},
      {"JSON", reports::Format::kJson, "0.12",
       "{\"left_out\":\"PACKET.BAD\",\"calls\":2,\"duration_seconds\":120,\"pulses\":7,\"cost\":\"0.84\","
       "\"currency\":\"EUR\"}\n"
       "{\"left_out\":\"PACKET.ERR\",\"calls\":1,\"duration_seconds\":45,\"pulses\":2,\"cost\":\"0.24\","
       "\"currency\":\"EUR\"}\n"},
  };
  // Runs parallel to cases: entry i is the total that comes before the foot of case i, so a new
  // case needs its total at the same place. 60 + 30 s make 0:01:30, and 10 + 5 pulses at 0.12 make
  // 1.80. The CSV entry starts at the comma, as only the report's end is compared.
  const std::string totals[] = {"TOTAL                     2       0:01:30     15        1.80 EUR\n",
                                "TOTAL                     2       0:01:30     15        \n", ",2,90,15,1.80,EUR\n",
                                "{\"total\":true,\"calls\":2,\"duration_seconds\":90,\"pulses\":15,\"cost\":\"1.80\","
                                "\"currency\":\"EUR\"}\n"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string report = Report(c.format, c.price);
    const std::string ending = totals[i] + c.foot;
    // Without this a report shorter than the ending would wrap the unsigned subtraction below, and
    // substr would throw.
    ASSERT_GE(report.size(), ending.size()) << report;
    // Comparing the very end also shows that nothing follows the foot.
    EXPECT_EQ(report.substr(report.size() - ending.size()), ending) << report;
  }
}

TEST_F(ReportFoot, SaysInThePagesFootWhatItLeavesOut) {
  std::ostringstream out;
  money::Tariff tariff;
  tariff.pricePerPulse = money::ParsePrice("0.12");
  const std::string page = (dir_.path() / "report.html").string();
  ASSERT_FALSE(reports::PrintReport(db_, kMarch, store::GroupBy::kSite, tariff, reports::Format::kTable, out, page));
  const std::string html = fakes::ReadFile(page);
  const std::size_t foot = html.find("<tfoot>");
  ASSERT_NE(foot, std::string::npos);
  // Cut to the foot, so that a match elsewhere in the page cannot satisfy the checks.
  const std::string rows = html.substr(foot, html.find("</tfoot>") - foot);
  EXPECT_NE(rows.find("<tr class=\"left-out\"><th>Left out: PACKET.BAD</th><td class=\"num\">2</td><td "
                      "class=\"num\">0:02:00</td><td class=\"num\">7</td><td class=\"num\">0.84</td></tr>"),
            std::string::npos)
      << rows;
  EXPECT_NE(rows.find("<th>Left out: PACKET.ERR</th><td class=\"num\">1</td>"), std::string::npos) << rows;
}

TEST_F(ReportFoot, SaysNothingMoreWhenNothingOfItsPeriodIsSetAside) {
  std::ostringstream out;
  money::Tariff tariff;
  // The calls with start 02-30 were seen in March, so a February report must not pick them up by
  // their start.
  const store::CallFilter february{"zagreb", "2026-02-01 00:00:00", "2026-02-28 23:59:59", "", "", 0};
  ASSERT_FALSE(reports::PrintReport(db_, february, store::GroupBy::kSite, tariff, reports::Format::kCsv, out));
  // With no price and no stored tariff the cost and currency columns are gone, but the total
  // stays, with zeros.
  EXPECT_EQ(out.str(), "site,calls,duration_seconds,pulses\nTOTAL,0,0,0\n");
}

TEST_F(ReportFoot, ListsTheCallsSetAsideByWhenTheyWereSeenWithTheirCost) {
  std::ostringstream out;
  money::Tariff tariff;
  tariff.pricePerPulse = money::ParsePrice("0.12");
  ASSERT_FALSE(reports::PrintSetAside(db_, kMarch, tariff, reports::Format::kCsv, out));
  // Each cost is the row's own pulses at 0.12: 4 give 0.48, 2 give 0.24, 3 give 0.36.
  EXPECT_EQ(out.str(),
            "seen_at,site,file,start,duration_seconds,pulses,extension,dialled_number,cost,currency\n"
            "2026-03-01T10:16:00,zagreb,PACKET.BAD,02-30 10:15,90,4,201,0915551234,0.48,EUR\n"
            "2026-03-06T08:00:00,zagreb,PACKET.ERR,03-05 08:00,45,2,203,0915559999,0.24,EUR\n"
            "2026-03-31T23:59:59,zagreb,PACKET.BAD,04-31 11:00,30,3,202,0215550000,0.36,EUR\n");
  std::ostringstream table;
  ASSERT_FALSE(reports::PrintSetAside(db_, kMarch, tariff, reports::Format::kTable, table));
  const std::string text = table.str();
  // Each file has a total of its own: 90 + 30 s and 4 + 3 pulses for PACKET.BAD.
  EXPECT_NE(text.find("TOTAL PACKET.BAD: 2 calls, 0:02:00, 7 pulses, 0.84 EUR\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TOTAL PACKET.ERR: 1 calls, 0:00:45, 2 pulses, 0.24 EUR\n"), std::string::npos) << text;
}

// --no-total leaves the total out and keeps the foot, whose rows are labelled. Priced by stored
// tariffs alone, the groups have their cost and the foot none: no tariff is in force at a start
// with no year.
TEST_F(ReportFoot, KeepsTheFootWithoutTheTotalAndCostsItOnlyAtTheReportsPrice) {
  {
    // The block ends this handle's life before the reports open the same file.
    auto opened = store::Database::Open(db_, store::Database::OpenMode::kExisting, 2000);
    ASSERT_TRUE(opened) << opened.failure().message;
    // In force from January, so before both stored calls. 1000 stands for 0.10 EUR a pulse, which
    // makes the 15 pulses cost 1.50.
    ASSERT_FALSE((*opened)->AddTariff({"zagreb", "2026-01-01 00:00:00", 1000, "EUR"}));
  }
  reports::ReportLayout layout;
  layout.withTotal = false;
  std::ostringstream out;
  ASSERT_FALSE(reports::PrintReport(db_, kMarch, store::GroupBy::kSite, money::Tariff{}, reports::Format::kCsv, out, {},
                                    {}, layout));
  // The foot's cost is empty rather than 0.00, while its currency is still given to keep the
  // columns in line.
  EXPECT_EQ(out.str(),
            "site,calls,duration_seconds,pulses,cost,currency\n"
            "zagreb,2,90,15,1.50,EUR\n"
            "left out: PACKET.BAD,2,120,7,,EUR\n"
            "left out: PACKET.ERR,1,45,2,,EUR\n");
  std::ostringstream json;
  ASSERT_FALSE(reports::PrintReport(db_, kMarch, store::GroupBy::kSite, money::Tariff{}, reports::Format::kJson, json,
                                    {}, {}, layout));
  // JSON says the same with null.
  EXPECT_NE(json.str().find("{\"left_out\":\"PACKET.ERR\",\"calls\":1,\"duration_seconds\":45,\"pulses\":2,"
                            "\"cost\":null,\"currency\":\"EUR\"}\n"),
            std::string::npos)
      << json.str();
  EXPECT_EQ(json.str().find("\"total\""), std::string::npos) << json.str();
}

}  // namespace
