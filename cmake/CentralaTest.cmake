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
