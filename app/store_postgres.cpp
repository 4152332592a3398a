#include "store_postgres.h"

namespace store {

std::unique_ptr<Database> PostgresDatabase::Open(const std::string&, Database::OpenMode, int, std::string* error) {
  *error = "this centrala cannot store into PostgreSQL yet";
  return nullptr;
}

}  // namespace store
