// The groups of a report in SQL: for each GroupBy its key over calls c, whether the groups are an
// extension of a site each (then the site is grouped by too, and the extension's name joined to
// each group after the grouping, so the names are looked up once per group, not once per call),
// and the order. In PostgreSQL the keys are grouped and ordered by their bytes (COLLATE "C"), as
// SQLite orders, whatever the database's collation. Only these fixed texts ever go into a report's
// SQL; what the operator typed picks one of them and is never part of it. A grouping more is a row
// more here.
#ifndef CENTRALA_APP_STORE_STORE_GROUPS_H
#define CENTRALA_APP_STORE_STORE_GROUPS_H

#include "store/store.h"

namespace store {

struct GroupSql {
  GroupBy by;
  const char* key;  // the group's key, over calls c
  bool perSite;     // an extension is one of its site: 201 in Zagreb and 201 in Split are two groups
  bool named;       // the extension's name and department beside each group
  // The groups are departments: the calls are grouped by extension of a site first (key, perSite),
  // then those groups joined to their extensions' departments and added up by department, so a
  // department is looked up once per extension, not once per call.
  bool byDepartment;
};

inline constexpr GroupSql kGroupSql[] = {
    {GroupBy::kExtension, "c.extension", true, true, false},
    {GroupBy::kDay, "substr(c.start, 1, 10)", false, false, false},
    {GroupBy::kMonth, "substr(c.start, 1, 7)", false, false, false},
    {GroupBy::kNumber, "c.dialled_number", false, false, false},
    {GroupBy::kSite, "c.site", false, false, false},
    // A call of an extension without a department, or without a row in extensions, is in none ('').
    {GroupBy::kDepartment, "c.extension", true, false, true},
};

// Calls c with the names e of their extensions, where there are names.
inline constexpr const char* kCallsWithNamesSql =
    "calls c LEFT JOIN extensions e ON e.site = c.site AND e.extension = c.extension";

// The start of the tariff of a call c's site in force at its start, NULL for none: the latest
// valid_from not after the start (both texts YYYY-MM-DD HH:MM:SS, so they compare), found through
// the tariffs' key (site, valid_from).
inline constexpr const char* kTariffFromSql =
    "(SELECT max(u.valid_from) FROM tariffs u WHERE u.site = c.site AND u.valid_from <= c.start)";

inline const GroupSql& GroupSqlOf(GroupBy by) {
  for (const GroupSql& group : kGroupSql) {
    if (group.by == by) return group;
  }
  return kGroupSql[0];  // not reached: every GroupBy has its row
}

}  // namespace store

#endif
