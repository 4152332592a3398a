// Which site a command other than the collector talks to. The collector names its site (run --site,
// default the host name) and stores it with every call; every other command follows the database,
// so that a write without --site goes where the collector's calls are, and a write for a site the
// database has never seen (a typo, or the host name of a machine that is not the collector) is
// refused unless the operator says that the site is new.
#ifndef CENTRALA_APP_STORE_SITE_CHOICE_H
#define CENTRALA_APP_STORE_SITE_CHOICE_H

#include <cstddef>
#include <string>
#include <vector>

#include "base/failure.h"
#include "store/store.h"

namespace store {

// What a command was told about its site.
struct SiteAsked {
  std::string site;      // --site; empty when not given (a given site is never empty)
  bool write = false;    // the command writes for the site: extension set and remove, request add
  bool newSite = false;  // --new-site: the site may be one with no calls and no requests yet
};

// A refusal names at most this many of the database's sites, then how many more there are.
inline constexpr std::size_t kSitesNamed = 10;

// The site to talk to, from the database's sites (Database::Sites) and what the command was told;
// empty means every site, which only a read gets. database names the database in a refusal
// ("database centrala.db").
// - --site given: that site. A write for a site that has no calls and no requests is refused (65)
//   unless newSite, naming the sites the database has, or saying that it has none.
// - No --site, a read: the database's one site when it has one, else every site, so that a read
//   never hides another site's rows (a request queued for a mistaken site shows with its site).
// - No --site, a write: the one site whose calls the database holds, when the calls of exactly one
//   site are there (the calls stored before sites, of the empty site, make no site). Else refused
//   (65), naming the sites, or, with none, asking for --site and --new-site.
app::Result<std::string> ChooseSite(const std::vector<SiteCount>& sites, const SiteAsked& asked,
                                    const std::string& database);

// As above, with the sites asked of db; a failure to ask is 74, "database: " and the store's words.
app::Result<std::string> ChooseSite(Database& db, const SiteAsked& asked, const std::string& database);

}  // namespace store

#endif
