// The PostgreSQL server of the CTest fixture pg (pg_server.sh), for the tests that store calls in
// PostgreSQL. CTest names its directory in CENTRALA_TEST_PG_DIR and its password file in PGPASSFILE;
// the server listens only on a Unix socket there, never on TCP, and is removed after the tests.
#ifndef CENTRALA_TESTS_PG_PG_FIXTURE_H
#define CENTRALA_TESTS_PG_PG_FIXTURE_H

#include <filesystem>
#include <string>

namespace pgtest {

struct FixtureServer {
  std::filesystem::path dir;  // the fixture's directory: uri, uri_password, pgpass
  std::string uri;            // libpq URI of the role centrala, trusted, owner of the database centrala
  std::string passwordUri;    // libpq URI of the role centrala_pw, refused without its password
  std::filesystem::path passFile;  // the libpq password file that holds centrala_pw's password
};

// The fixture's server as pg_server.sh described it. Throws std::runtime_error, saying what is
// missing, when the test runs outside CTest or the fixture did not start.
FixtureServer TheFixtureServer();

// The fixture pgbouncer's PgBouncer in front of that server, in transaction pooling, as
// pgbouncer.sh described it: uri and passwordUri reach the same roles through it, and any database
// of the server by its name; passFile is the server's. Throws as TheFixtureServer does.
FixtureServer TheFixturePooler();

}  // namespace pgtest

#endif
