# centrala_add_test(NAME SOURCES... [LIBS libs...])
# One GoogleTest executable, linked with the module's code and the test fakes, its cases discovered
# by CTest. Every test starts from the build directory; fixtures that touch record files move into a
# fresh temporary directory of their own.
function(centrala_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE centrala-test-fakes GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# The directories of the CTest fixtures pg and pgbouncer (tests/pg/): one PostgreSQL server per build
# directory, and one PgBouncer in front of it.
set(CENTRALA_TEST_PG_DIR ${CMAKE_BINARY_DIR}/pg-server)
set(CENTRALA_TEST_PGBOUNCER_DIR ${CMAKE_BINARY_DIR}/pgbouncer)

# centrala_add_pg_test(NAME [POOLED] SOURCES... [LIBS libs...])
# As centrala_add_test, for tests against the fixture's PostgreSQL server: every case needs the
# fixture pg and finds the server through CENTRALA_TEST_PG_DIR (pgtest::TheFixtureServer), the
# password of the password role through PGPASSFILE. POOLED: every case needs the fixture pgbouncer
# instead, which holds pg for as long (pgtest::TheFixturePooler as well).
function(centrala_add_pg_test name)
  cmake_parse_arguments(ARG "POOLED" "" "SOURCES;LIBS" ${ARGN})
  set(fixture pg)
  if(ARG_POOLED)
    set(fixture pgbouncer)
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE centrala-test-pg centrala-test-fakes GTest::gtest GTest::gmock
    GTest::gtest_main ${ARG_LIBS})
  include(GoogleTest)
  # Two properties, one variable each: gtest_discover_tests does not keep a list value whole.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED ${fixture}
    ENVIRONMENT CENTRALA_TEST_PG_DIR=${CENTRALA_TEST_PG_DIR}
    ENVIRONMENT_MODIFICATION PGPASSFILE=set:${CENTRALA_TEST_PG_DIR}/pgpass)
endfunction()
