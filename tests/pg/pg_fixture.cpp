// Reads what pg_server.sh wrote into the fixture's directory.
#include "pg_fixture.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace pgtest {

namespace {

std::string FirstLine(const std::filesystem::path& name, const std::string& fixture = "PostgreSQL",
                      const std::string& start = "pg.start") {
  std::ifstream in(name);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) {
    throw std::runtime_error("the " + fixture + " fixture left no " + name.string() + " (did " + start + " pass?)");
  }
  return line;
}

}  // namespace

FixtureServer TheFixtureServer() {
  const char* dir = std::getenv("CENTRALA_TEST_PG_DIR");
  if (dir == nullptr || *dir == '\0') {
    throw std::runtime_error(
        "CENTRALA_TEST_PG_DIR is not set: run this test through ctest, which starts the server first "
        "(pg.start), or start one with tests/pg/pg_server.sh start DIR and set it to DIR");
  }
  FixtureServer server;
  server.dir = dir;
  server.uri = FirstLine(server.dir / "uri");
  server.passwordUri = FirstLine(server.dir / "uri_password");
  server.passFile = server.dir / "pgpass";
  return server;
}

FixtureServer TheFixturePooler() {
  FixtureServer server = TheFixtureServer();
  FixtureServer pooler;
  pooler.dir = CENTRALA_TEST_PGBOUNCER_DIR;
  pooler.uri = FirstLine(pooler.dir / "uri", "PgBouncer", "pgbouncer.start");
  pooler.passwordUri = FirstLine(pooler.dir / "uri_password", "PgBouncer", "pgbouncer.start");
  pooler.passFile = server.passFile;
  return pooler;
}

}  // namespace pgtest
