// The groups of a report in SQL: for each GroupBy its key over calls c, whether the groups are an
// extension of a site each (then the site is grouped by too, and the extension's name joined to
// each group after the grouping, so the names are looked up once per group, not once per call),
// and the order. In PostgreSQL the keys are grouped and ordered by their bytes (COLLATE "C"), as
// SQLite orders, whatever the database's collation. Only these fixed texts ever go into a report's
// SQL; what the operator typed picks one of them and is never part of it. A grouping more is a row
// more here.
#ifndef CENTRALA_APP_STORE_STORE_GROUPS_H
#define CENTRALA_APP_STORE_STORE_GROUPS_H

#include <string>

#include "store/store.h"

namespace store {

// How a dialect reads the times of calls c: as the texts YYYY-MM-DD HH:MM:SS (a day YYYY-MM-DD, a
// month YYYY-MM) in both, whatever the column's type. SQLite keeps the texts themselves; PostgreSQL
// keeps timestamps and writes them with to_char, whose text no session's DateStyle changes.
struct TimeSql {
  const char* start;       // c.start
  const char* receivedAt;  // c.received_at
  const char* day;         // the day of c.start
  const char* month;       // the month of c.start
};

inline constexpr TimeSql kSqliteTimes = {
    .start = "c.start",
    .receivedAt = "c.received_at",
    .day = "substr(c.start, 1, 10)",
    .month = "substr(c.start, 1, 7)",
};
inline constexpr TimeSql kPostgresTimes = {
    .start = "to_char(c.start, 'YYYY-MM-DD HH24:MI:SS')",
    .receivedAt = "to_char(c.received_at, 'YYYY-MM-DD HH24:MI:SS')",
    .day = "to_char(c.start, 'YYYY-MM-DD')",
    .month = "to_char(c.start, 'YYYY-MM')",
};

struct GroupSql {
  GroupBy by;
  const char* TimeSql::*timeKey;  // the group's key when it is a time of the start: the dialect's words
  const char* key;                // else the group's key, over calls c
  bool perSite;     // an extension is one of its site: 201 in Zagreb and 201 in Split are two groups
  bool named;       // the extension's name and department beside each group
  // The groups are departments: the calls are grouped by extension of a site first (key, perSite),
  // then those groups joined to their extensions' departments and added up by department, so a
  // department is looked up once per extension, not once per call.
  bool byDepartment;
};

inline constexpr GroupSql kGroupSql[] = {
    {GroupBy::kExtension, nullptr, "c.extension", true, true, false},
    {GroupBy::kDay, &TimeSql::day, nullptr, false, false, false},
    {GroupBy::kMonth, &TimeSql::month, nullptr, false, false, false},
    {GroupBy::kNumber, nullptr, "c.dialled_number", false, false, false},
    {GroupBy::kSite, nullptr, "c.site", false, false, false},
    // A call of an extension without a department, or without a row in extensions, is in none ('').
    {GroupBy::kDepartment, nullptr, "c.extension", true, false, true},
};

// Calls c with the names e of their extensions, where there are names.
inline constexpr const char* kCallsWithNamesSql =
    "calls c LEFT JOIN extensions e ON e.site = c.site AND e.extension = c.extension";

// The group's key over calls c in a dialect's words.
inline const char* KeyOf(const GroupSql& group, const TimeSql& times) {
  return group.timeKey != nullptr ? times.*group.timeKey : group.key;
}

// The start of the tariff of a call c's site in force at its start, NULL for none: the latest
// valid_from not after the start (both texts YYYY-MM-DD HH:MM:SS, so they compare), found through
// the tariffs' key (site, valid_from).
inline std::string TariffFromSql(const TimeSql& times) {
  return std::string("(SELECT max(u.valid_from) FROM tariffs u WHERE u.site = c.site AND u.valid_from <= ") +
         times.start + ")";
}

inline const GroupSql& GroupSqlOf(GroupBy by) {
  for (const GroupSql& group : kGroupSql) {
    if (group.by == by) return group;
  }
  return kGroupSql[0];  // not reached: every GroupBy has its row
}

}  // namespace store

#endif
