// The choice of a site where the end-to-end table does not reach: the calls stored before sites,
// and a refusal that would have to name more sites than a line holds.
#include "store/site_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using store::SiteCount;

struct Case {
  const char* name;
  std::vector<SiteCount> sites;
  store::SiteAsked asked;
  std::string site;  // chosen; empty with said for a refusal
  std::string said;  // the refusal's message, whole
};

TEST(SiteChoice, LeavesTheCallsStoredBeforeSitesOutOfAWritesDefault) {
  std::vector<SiteCount> many;
  for (char c = 'a'; c <= 'l'; ++c) many.push_back({std::string(1, c), 1, 0});
  const Case cases[] = {
      {"old calls beside one site's", {{"", 40, 0}, {"zagreb", 2, 0}}, {"", true, false}, "zagreb", ""},
      {"old calls alone",
       {{"", 40, 0}},
       {"", true, false},
       "",
       "database d holds no calls of a named site yet (its sites are \"\"): name the site with --site, and give "
       "--new-site for a site not among them"},
      {"a read of old calls alone covers them", {{"", 40, 0}}, {"", false, false}, "", ""},
      {"a read of the one site", {{"zagreb", 0, 3}}, {"", false, false}, "zagreb", ""},
      {"twelve sites",
       many,
       {"", true, false},
       "",
       "database d holds the calls of several sites, \"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", \"i\", "
       "\"j\" and 2 more: name one with --site"},
      {"ten sites",
       std::vector<SiteCount>(many.begin(), many.begin() + 10),
       {"", true, false},
       "",
       "database d holds the calls of several sites, \"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", \"i\" "
       "and \"j\": name one with --site"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const app::Result<std::string> chosen = store::ChooseSite(c.sites, c.asked, "database d");
    if (c.said.empty()) {
      ASSERT_TRUE(chosen) << chosen.failure().message;
      EXPECT_EQ(*chosen, c.site);
    } else {
      ASSERT_FALSE(chosen) << *chosen;
      EXPECT_EQ(chosen.failure().exitCode, 65);
      EXPECT_EQ(chosen.failure().message, c.said);
    }
  }
}

}  // namespace
