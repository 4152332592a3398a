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
  const char* department;       // the extension's department beside it ('' but by extension)
  const char* groupBy;          // GROUP BY, and ORDER BY in SQLite
  const char* postgresOrderBy;  // ORDER BY in PostgreSQL
};

// An extension is one of its site: 201 in Zagreb and 201 in Split are two groups.
inline constexpr GroupSql kGroupSql[] = {
    {GroupBy::kExtension, "c.extension", "c.site", "coalesce(e.name, '')", "coalesce(e.department, '')",
     "c.site, c.extension, e.name, e.department", "c.site COLLATE \"C\", c.extension COLLATE \"C\""},
    {GroupBy::kDay, "substr(c.start, 1, 10)", "''", "''", "''", "substr(c.start, 1, 10)", "substr(c.start, 1, 10)"},
    {GroupBy::kMonth, "substr(c.start, 1, 7)", "''", "''", "''", "substr(c.start, 1, 7)", "substr(c.start, 1, 7)"},
    {GroupBy::kNumber, "c.dialled_number", "''", "''", "''", "c.dialled_number", "c.dialled_number COLLATE \"C\""},
    {GroupBy::kSite, "c.site", "''", "''", "''", "c.site", "c.site COLLATE \"C\""},
    // A call of an extension without a department, or without a row in extensions, is in none ('').
    {GroupBy::kDepartment, "coalesce(e.department, '')", "''", "''", "''", "coalesce(e.department, '')",
     "coalesce(e.department, '') COLLATE \"C\""},
};

// Calls c with the names e of their extensions, where there are names.
inline constexpr const char* kCallsWithNamesSql =
    "calls c LEFT JOIN extensions e ON e.site = c.site AND e.extension = c.extension";

// And with the tariff t of their site in force at their start, where there is one: the one with
// the latest valid_from not after the start (both texts YYYY-MM-DD HH:MM:SS, so they compare).
inline constexpr const char* kCallsWithTariffsSql =
    " LEFT JOIN tariffs t ON t.site = c.site AND t.valid_from = (SELECT max(u.valid_from) FROM tariffs u "
    "WHERE u.site = c.site AND u.valid_from <= c.start)";

inline const GroupSql& GroupSqlOf(GroupBy by) {
  for (const GroupSql& group : kGroupSql) {
    if (group.by == by) return group;
  }
  return kGroupSql[0];  // not reached: every GroupBy has its row
}

}  // namespace store

#endif
