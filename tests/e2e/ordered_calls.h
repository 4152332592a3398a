// Calls whose keys a byte order puts otherwise than a natural one (extension 1005 before 104 and
// 99 last; number 0038591000 before 0123456), for the report's order end to end on both stores.
#ifndef CENTRALA_TESTS_E2E_ORDERED_CALLS_H
#define CENTRALA_TESTS_E2E_ORDERED_CALLS_H

#include <gtest/gtest.h>

#include <string>

#include "store/store.h"

namespace e2e {

inline const store::CallRow kOrderedCalls[] = {
    {"2026-03-02 10:00:00", 60, "104", "0915551234", 3, "2026-03-02 10:01:05", "zagreb"},
    {"2026-03-05 11:00:00", 30, "104", "0123456", 1, "2026-03-05 11:00:35", "zagreb"},
    {"2026-03-10 09:00:00", 120, "1005", "0915551234", 4, "2026-03-10 09:02:05", "zagreb"},
    {"2026-03-11 09:00:00", 10, "105", "0038591000", 1, "2026-03-11 09:00:15", "zagreb"},
    {"2026-03-12 09:00:00", 20, "105", "0123456", 1, "2026-03-12 09:00:25", "zagreb"},
    {"2026-03-31 23:59:59", 40, "105", "0915551234", 2, "2026-04-01 00:00:45", "zagreb"},
    {"2026-02-28 08:00:00", 300, "99", "0123456", 5, "2026-02-28 08:05:05", "zagreb"},
    {"2026-04-01 00:00:00", 5, "104", "0123456", 1, "2026-04-01 00:00:10", "zagreb"},
};

// kOrderedCalls stored in a new database at target (a file or a server's URI).
inline void StoreOrderedCalls(const std::string& target) {
  auto opened = store::Database::Open(target, store::Database::OpenMode::kCreate, 1000);
  ASSERT_TRUE(opened) << opened.failure().message;
  for (const auto& call : kOrderedCalls) ASSERT_EQ((*opened)->StoreCall(call), store::Stored::kStored);
}

// report --by extension --csv of kOrderedCalls, in the natural order.
inline constexpr const char* kOrderedByExtensionCsv =
    "extension,site,name,department,calls,duration_seconds,pulses\n"
    "99,zagreb,,,1,300,5\n"
    "104,zagreb,,,3,95,5\n"
    "105,zagreb,,,3,70,4\n"
    "1005,zagreb,,,1,120,4\n"
    "TOTAL,,,,8,585,18\n";

}  // namespace e2e

#endif
