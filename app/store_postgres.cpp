#include "store_postgres.h"

namespace store {

app::Result<std::unique_ptr<Database>> PostgresDatabase::Open(const std::string&, Database::OpenMode, int) {
  return app::Failure::Io("database: this centrala cannot store into PostgreSQL yet");
}

}  // namespace store
