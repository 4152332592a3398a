// The groups of a report in SQL, the same text in both dialects: for each GroupBy the key, the
// site and the extension's name shown beside it, what GROUP BY takes and the order (in PostgreSQL by bytes, as SQLite
// orders, whatever the database's collation). Only these fixed texts ever go into a
// report's SQL; what the operator typed picks one of them and is never part of it.
#ifndef CENTRALA_APP_STORE_STORE_GROUPS_H
#define CENTRALA_APP_STORE_STORE_GROUPS_H

#include "store/store.h"

namespace store {

struct GroupSql {
  GroupBy by;
  const char* key;      // the group's key, over calls c
  const char* site;     // the site beside the key ('' where groups span sites)
  const char* name;     // the extension's name beside it ('' but by extension)
  const char* groupBy;          // GROUP BY, and ORDER BY in SQLite
  const char* postgresOrderBy;  // ORDER BY in PostgreSQL
};

// An extension is one of its site: 201 in Zagreb and 201 in Split are two groups.
inline constexpr GroupSql kGroupSql[] = {
    {GroupBy::kExtension, "c.extension", "c.site", "coalesce(e.name, '')", "c.site, c.extension, e.name",
     "c.site COLLATE \"C\", c.extension COLLATE \"C\""},
    {GroupBy::kDay, "substr(c.start, 1, 10)", "''", "''", "substr(c.start, 1, 10)", "substr(c.start, 1, 10)"},
    {GroupBy::kMonth, "substr(c.start, 1, 7)", "''", "''", "substr(c.start, 1, 7)", "substr(c.start, 1, 7)"},
    {GroupBy::kNumber, "c.dialled_number", "''", "''", "c.dialled_number", "c.dialled_number COLLATE \"C\""},
    {GroupBy::kSite, "c.site", "''", "''", "c.site", "c.site COLLATE \"C\""},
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
