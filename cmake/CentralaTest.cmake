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

# The directory of the CTest fixture pg (tests/pg/): one PostgreSQL server per build directory.
set(CENTRALA_TEST_PG_DIR ${CMAKE_BINARY_DIR}/pg-server)

# centrala_add_pg_test(NAME SOURCES... [LIBS libs...])
# As centrala_add_test, for tests against the fixture's PostgreSQL server: every case needs the
# fixture pg and finds the server through CENTRALA_TEST_PG_DIR (pgtest::TheFixtureServer), the
# password of the password role through PGPASSFILE.
function(centrala_add_pg_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE centrala-test-pg centrala-test-fakes GTest::gtest GTest::gmock
    GTest::gtest_main ${ARG_LIBS})
  include(GoogleTest)
  # Two properties, one variable each: gtest_discover_tests does not keep a list value whole.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED pg
    ENVIRONMENT CENTRALA_TEST_PG_DIR=${CENTRALA_TEST_PG_DIR}
    ENVIRONMENT_MODIFICATION PGPASSFILE=set:${CENTRALA_TEST_PG_DIR}/pgpass)
endfunction()
