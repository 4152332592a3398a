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
  bool named;       // the extension's name beside each group
};

inline constexpr GroupSql kGroupSql[] = {
    {GroupBy::kExtension, "c.extension", true, true},
    {GroupBy::kDay, "substr(c.start, 1, 10)", false, false},
    {GroupBy::kMonth, "substr(c.start, 1, 7)", false, false},
    {GroupBy::kNumber, "c.dialled_number", false, false},
    {GroupBy::kSite, "c.site", false, false},
};

// Calls c with the names e of their extensions, where there are names.
inline constexpr const char* kCallsWithNamesSql =
    "calls c LEFT JOIN extensions e ON e.site = c.site AND e.extension = c.extension";

inline const GroupSql& GroupSqlOf(GroupBy by) {
  for (const GroupSql& group : kGroupSql) {
    if (group.by == by) return group;
  }
  return kGroupSql[0];  // not reached: every GroupBy has its row
}

}  // namespace store

#endif
