// The store on a PostgreSQL server, shared by the hosts of many sites.
#ifndef CENTRALA_APP_STORE_POSTGRES_H
#define CENTRALA_APP_STORE_POSTGRES_H

#include <memory>
#include <string>

#include "store.h"

namespace store {

class PostgresDatabase {
 public:
  // uri: a libpq connection URI.
  static app::Result<std::unique_ptr<Database>> Open(const std::string& uri, Database::OpenMode mode,
                                                     int busyTimeoutMs);
};

}  // namespace store

#endif
