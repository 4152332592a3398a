// The site a command talks to: the one given, or the one the database's calls tell; the refusals of
// a write that names no site the database has.
#include "store/site_choice.h"

#include <algorithm>

namespace store {
namespace {

// "a", "a" and "b", "a", "b" and "c"; past kSitesNamed, "... and N more".
std::string NameSites(const std::vector<std::string>& sites) {
  const std::size_t named = std::min(sites.size(), kSitesNamed);
  std::string text;
  for (std::size_t i = 0; i < named; ++i) {
    const bool last = i + 1 == named && named == sites.size();
    text += (i == 0 ? "" : last ? " and " : ", ") + ("\"" + sites[i] + "\"");
  }
  if (named < sites.size()) text += " and " + std::to_string(sites.size() - named) + " more";
  return text;
}

std::vector<std::string> Names(const std::vector<SiteCount>& sites) {
  std::vector<std::string> names;
  for (const SiteCount& s : sites) names.push_back(s.site);
  return names;
}

}  // namespace

app::Result<std::string> ChooseSite(const std::vector<SiteCount>& sites, const SiteAsked& asked,
                                    const std::string& database) {
  if (!asked.site.empty()) {
    const bool known =
        std::any_of(sites.begin(), sites.end(), [&](const SiteCount& s) { return s.site == asked.site; });
    if (!asked.write || known || asked.newSite) return asked.site;
    const std::string which = sites.empty()
                                  ? ", which has no sites yet; give"
                                  : ", whose sites are " + NameSites(Names(sites)) + "; check --site, or give";
    return app::Failure::Data("site \"" + asked.site + "\" has no calls and no requests in " + database + which +
                              " --new-site for a site whose collector has not stored a call yet");
  }
  if (!asked.write) return sites.size() == 1 ? sites.front().site : std::string();
  std::vector<std::string> collected;
  for (const SiteCount& s : sites) {
    if (s.calls > 0 && !s.site.empty()) collected.push_back(s.site);
  }
  if (collected.size() == 1) return collected.front();
  if (collected.size() > 1) {
    return app::Failure::Data(database + " holds the calls of several sites, " + NameSites(collected) +
                              ": name one with --site");
  }
  if (sites.empty()) {
    return app::Failure::Data(database +
                              " has no sites yet: name the site with --site and give --new-site (the site is the "
                              "one its collector stores its calls under, run's --site)");
  }
  return app::Failure::Data(database + " holds no calls of a named site yet (its sites are " + NameSites(Names(sites)) +
                            "): name the site with --site, and give --new-site for a site not among them");
}

app::Result<std::string> ChooseSite(Database& db, const SiteAsked& asked, const std::string& database) {
  const app::Result<std::vector<SiteCount>> sites = db.Sites();
  if (!sites) return app::Failure::Io("database: " + sites.failure().message);
  return ChooseSite(*sites, asked, database);
}

}  // namespace store
